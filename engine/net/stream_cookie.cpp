/*
 * Derives a nonzero 32-bit connection id as HMAC-SHA256 of the connect fields and a time period
 * number, under a per-process key. A returned id is checked by recomputing it for the current and
 * the previous period.
 */
#include "engine/net/stream_cookie.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "engine/net/bt_wire.h"
#include "engine/net/stream_tuning.h"
#include "platform/random_bytes.h"
#include "platform/tick.h"

TStreamCookies::TStreamCookies()
{
    // Without the system's randomness the key is still per process, only
    // guessable: a cookie then keeps out blind floods no worse than before.
    if (!platform::RandomBytes(key, sizeof key)) {
        const uint32_t tick = platform::TickCount();
        for (size_t i = 0; i < sizeof key; ++i)
            key[i] = static_cast<uint8_t>((tick * 2654435761u) >> (i % 4 * 8)) ^ static_cast<uint8_t>(i);
    }
}

uint32_t TStreamCookies::ForPeriod(const TStreamConnectEcho &echo, uint32_t period) const
{
    // Seven big-endian fields of four bytes each, plus the 8-byte tag, fill 36 of the 40 bytes.
    uint8_t message[40];
    uint8_t *at = message;
    for (uint32_t value : {echo.ip, static_cast<uint32_t>(echo.port), echo.requesterConnectionId, echo.servicePort,
                           echo.requestedPort, echo.attempt, period}) {
        WriteBigEndian32(at, value);
        at += 4;
    }
    std::memcpy(at, echo.requesterTag, sizeof echo.requesterTag);
    at += sizeof echo.requesterTag;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, sizeof key, message, static_cast<size_t>(at - message), digest, &length);
    const uint32_t id = ReadBigEndian32(digest);
    // Zero maps to 1, so Make never returns zero.
    return id == 0 ? 1 : id;
}

uint32_t TStreamCookies::Make(const TStreamConnectEcho &echo, uint32_t now) const
{
    return ForPeriod(echo, now / stream_tuning::kCookiePeriodMs);
}

bool TStreamCookies::Check(uint32_t id, const TStreamConnectEcho &echo, uint32_t now) const
{
    const uint32_t period = now / stream_tuning::kCookiePeriodMs;
    // Accepting the previous period keeps a cookie made just before a period boundary valid, so
    // each cookie lives between one and two periods.
    return id == ForPeriod(echo, period) || id == ForPeriod(echo, period - 1);
}
