// Arbitrary bytes through every rendezvous and punch parser: nothing is read
// past the length, and whatever parses encodes to a datagram that parses to
// the same fields (a request's entry ports aside: requests carry port 0).
#include <cstdint>
#include <cstdlib>

#include "engine/net/rendezvous_packet.h"

namespace {
// Encodes an accepted packet, parses the encoded bytes and aborts unless that second parse
// succeeds and compares equal with operator==. Encode must return a container with data() and
// size(), and Parse something that tests false on rejection.
template <typename Packet, typename Encode, typename Parse>
void RoundTrip(const Packet &packet, Encode encode, Parse parse)
{
    const auto bytes = encode(packet);
    const auto again = parse(bytes.data(), bytes.size());
    if (!again || !(*again == packet))
        std::abort();
}
} // namespace

// Every parser sees the same raw bytes on its own, so one input may be accepted by several of
// them, and each one that accepts it must round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (auto registration = ParseRegistration(data, size))
        RoundTrip(*registration, EncodeRegistration, ParseRegistration);
    if (auto registered = ParseRegistrationAnswer(data, size))
        RoundTrip(*registered, EncodeRegistrationAnswer, ParseRegistrationAnswer);
    if (auto report = ParsePublicAddressReport(data, size))
        RoundTrip(*report, EncodePublicAddressReport, ParsePublicAddressReport);
    if (auto notice = ParseIntroductionNotice(data, size))
        RoundTrip(*notice, EncodeIntroductionNotice, ParseIntroductionNotice);
    if (auto punch = ParsePunch(data, size))
        RoundTrip(*punch, EncodePunch, ParsePunch);
    if (auto answer = ParseIntroductionAnswer(data, size)) {
        // The answer encodes to a TIntroductionBytes whose length is the separate size field
        // rather than a size() call, so it is checked here instead of through RoundTrip.
        const TIntroductionBytes bytes = EncodeIntroductionAnswer(*answer);
        const auto again = ParseIntroductionAnswer(bytes.data.data(), bytes.size);
        if (!again || !(*again == *answer))
            std::abort();
    }
    if (auto request = ParseIntroductionRequest(data, size)) {
        // The loop below indexes entries by entryCount, so a parsed request must already hold
        // between 1 and kIntroductionMaxEntries entries.
        if (request->entryCount < 1 || request->entryCount > kIntroductionMaxEntries)
            std::abort();
        // Zeroing the ports lets the request compare equal with its re-parse whatever ports the
        // parse filled in.
        for (size_t i = 0; i < request->entryCount; ++i)
            request->entries[i].port = 0;
        const TIntroductionBytes bytes = EncodeIntroductionRequest(*request);
        const auto again = ParseIntroductionRequest(bytes.data.data(), bytes.size);
        // Unlike the other types, a request must also encode back to exactly the input's length,
        // so an accepted request cannot have trailing bytes.
        if (bytes.size != size || !again || !(*again == *request))
            std::abort();
    }
    (void)IsKeepAlive(data, size);
    return 0;
}
