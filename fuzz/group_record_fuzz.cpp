// The group's records and messages come from a store every instance writes;
// the store's address comes from the command line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/qlrendezvous/group_record.h"
#include "tools/qlrendezvous/redis_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // What is taken encodes back to a record that parses to the same.
    if (const auto entry = ParseGroupEntry(text)) {
        if (!IsInstanceName(entry->instance) || entry->publicAddress.port == 0 ||
            ParseGroupEntry(EncodeGroupEntry(*entry)) != entry)
            std::abort();
    }
    if (const auto message = ParseGroupMessage(text)) {
        if (ParseGroupMessage(EncodeGroupMessage(*message)) != message)
            std::abort();
    }
    if (const auto address = ParseRedisAddress(text)) {
        if (address->host.empty() || address->port == 0 || address->database > 15)
            std::abort();
    }
    return 0;
}
