#pragma once
// One connection to the group's store (hiredis, blocking with short
// time-outs): commands are queued and their replies read together, one round
// trip for a whole batch. Replies are untrusted: each is copied out only when
// its text and its item count are within bounds, else it is Unusable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qlrendezvous/redis_address.h"

struct redisContext;

constexpr size_t kMostReplyBytes = 1024;
// A look-up names up to 12 engines for each of 1,024 datagrams.
constexpr size_t kMostReplyItems = 16384;
// hiredis reads 16 KiB at a time: one reply may take at most this many reads
// (4 MiB), so a store that sends without end cannot fill our memory.
constexpr int kMostReadsPerReply = 256;

struct TRedisReply {
    enum class Kind { Nil, Integer, Text, Error, Array, Unusable };
    Kind kind = Kind::Unusable;
    int64_t integer = 0;
    std::string text;
    // One level only: an item that is an array again is Unusable.
    std::vector<TRedisReply> items;
};

class TRedisLink {
public:
    TRedisLink() = default;
    TRedisLink(const TRedisLink &) = delete;
    TRedisLink &operator=(const TRedisLink &) = delete;
    ~TRedisLink();

    // Connects and selects the database; every later command waits at most
    // timeoutMs. False (closed) when the store cannot be had.
    bool Connect(const TRedisAddress &address, uint32_t timeoutMs);
    bool Connected() const { return context != nullptr; }
    void Close();

    void Append(const std::vector<std::string_view> &args);
    // Commands whose replies have not been read.
    size_t Queued() const { return queued; }
    // Writes out what was queued without waiting for replies.
    bool Send();
    // The replies to the first `most` queued commands (all by default), in
    // order. False when the connection failed on the way (it is closed then).
    bool Replies(std::vector<TRedisReply> &replies, size_t most = SIZE_MAX);
    // Queues one command and reads its reply.
    bool Command(const std::vector<std::string_view> &args, TRedisReply &reply);

    // Subscriber side: the socket to wait on, and the payloads of the
    // messages that arrived (at most `most`) without waiting. False when the
    // connection failed.
    int Fd() const;
    bool ReadMessages(std::vector<std::string> &payloads, size_t most);

private:
    // The next reply, reading at most kMostReadsPerReply times for it.
    bool NextReply(void **reply);

    redisContext *context = nullptr;
    size_t queued = 0;
};

// Copies a hiredis reply within the bounds above.
TRedisReply CopyReply(const void *reply);
