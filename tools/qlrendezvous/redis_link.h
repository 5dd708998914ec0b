#pragma once
// One connection to the group's store (hiredis, blocking with short
// time-outs): commands are queued and their replies read together, one round
// trip for a whole batch, or read as they come without waiting. Replies are
// untrusted: they are built within the bounds of redis_reply.h.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qlrendezvous/redis_address.h"
#include "tools/qlrendezvous/redis_reply.h"

struct redisContext;

// Adds arg to out in the store's wire format for one argument of a command
// ("$LENGTH\r\nARG\r\n"): arguments a caller gathers over a turn go into
// one command without being kept apart first.
void AppendArgument(std::string &out, std::string_view arg);

// hiredis reads 16 KiB at a time: one reply may take at most this many reads
// (4 MiB), so a store that sends without end cannot fill our memory.
constexpr int kMostReadsPerReply = 256;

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

    void Append(std::initializer_list<std::string_view> args) { Append(args.begin(), args.size(), {}, 0); }
    void Append(const std::vector<std::string_view> &args) { Append(args.data(), args.size(), {}, 0); }
    // A command of args and then `count` more arguments already in the wire
    // format (AppendArgument).
    void Append(std::initializer_list<std::string_view> args, std::string_view encoded, size_t count)
    {
        Append(args.begin(), args.size(), encoded, count);
    }
    // Commands whose replies have not been read.
    size_t Queued() const { return queued; }
    // Writes out what was queued without waiting for replies.
    bool Send();
    // The replies to the first `most` queued commands (all by default), in
    // order. False when the connection failed on the way (it is closed then).
    bool Replies(std::vector<TRedisReply> &replies, size_t most = SIZE_MAX);
    // The replies that have come, without waiting for more. False when the
    // connection failed (it is closed then).
    bool RepliesCome(std::vector<TRedisReply> &replies);
    // Queues one command and reads its reply.
    bool Command(std::initializer_list<std::string_view> args, TRedisReply &reply);

    // Subscriber side: the socket to wait on, and the payloads of the
    // messages that arrived (at most `most`) without waiting. False when the
    // connection failed.
    int Fd() const;
    bool ReadMessages(std::vector<std::string> &payloads, size_t most);

private:
    void Append(const std::string_view *args, size_t count, std::string_view encoded, size_t encodedCount);
    // Moves the replies already read whole into replies, up to `most` in
    // all. False when the connection failed.
    bool TakeParsed(std::vector<TRedisReply> &replies, size_t most);

    redisContext *context = nullptr;
    TReplyBudget budget;
    // Commands in the store's wire format, not yet handed to hiredis: one
    // copy into its buffer per batch instead of one formatting per command.
    std::string outgoing;
    size_t queued = 0;
};
