/*
 * Issues and checks tokens that bind a source address to a time period under a 128-bit key. Of
 * hashes the address with SipHash, mixing the period into the first key word, so a token changes
 * each period and cannot be made without the key.
 */
#include "tools/qlrendezvous/rendezvous_token.h"

#include <algorithm>
#include <stdexcept>

#include "platform/random_bytes.h"

namespace {
uint64_t Rotl(uint64_t x, int b)
{
    // b is only 13, 16, 17, 21 or 32 here, so neither shift reaches 64.
    return (x << b) | (x >> (64 - b));
}

void SipRound(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3)
{
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
}

// SipHash-2-4 of one 64-bit word: a keyed hash no outsider can compute or
// invert, cheap enough for every registration.
uint64_t SipHash(uint64_t k0, uint64_t k1, uint64_t word)
{
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    // The final block carries the message length, 8 bytes, in its top byte.
    const uint64_t last = uint64_t{8} << 56;
    for (uint64_t m : {word, last}) {
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}
} // namespace

TRendezvousTokens::TRendezvousTokens(uint32_t periodSeconds) : periodSeconds(std::max<uint32_t>(periodSeconds, 1))
{
    uint64_t key[2];
    if (!platform::RandomBytes(key, sizeof key))
        throw std::runtime_error("no random source for the token key");
    key0 = key[0];
    key1 = key[1];
}

TRendezvousTokens::TRendezvousTokens(uint32_t periodSeconds, uint64_t key0, uint64_t key1)
    : periodSeconds(std::max<uint32_t>(periodSeconds, 1)), key0(key0), key1(key1)
{
}

TRendezvousToken TRendezvousTokens::Of(TRendezvousEndpoint source, uint32_t period) const
{
    // The address fills the high 32 bits and the port the next 16; the low 16 bits are zero.
    const uint64_t word = uint64_t{source.ipv4} << 32 | uint64_t{source.port} << 16;
    const uint64_t token = SipHash(key0 ^ period, key1, word);
    // 0 means "no token" on the wire.
    return token == 0 ? 1 : token;
}

TRendezvousToken TRendezvousTokens::Issue(TRendezvousEndpoint source, uint32_t now) const
{
    return Of(source, now / periodSeconds);
}

bool TRendezvousTokens::Valid(TRendezvousToken token, TRendezvousEndpoint source, uint32_t now) const
{
    if (token == 0)
        return false;
    const uint32_t period = now / periodSeconds;
    // For example, with a 600 s period, now 1250 gives period 2: tokens of periods 2 and 1 pass,
    // and one issued at now 599 (period 0) fails. At period 0 there is no previous period.
    return token == Of(source, period) || (period > 0 && token == Of(source, period - 1));
}
