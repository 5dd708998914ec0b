#include "tools/qlrendezvous/redis_link.h"

#include <hiredis.h>

#include <string>

namespace {
constexpr size_t kMostPendingBytes = 64 * 1024;

timeval Timeval(uint32_t ms)
{
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

TRedisReply CopyOne(const redisReply *reply, bool nested)
{
    TRedisReply copy;
    if (reply == nullptr)
        return copy;
    switch (reply->type) {
    case REDIS_REPLY_NIL:
        copy.kind = TRedisReply::Kind::Nil;
        break;
    case REDIS_REPLY_INTEGER:
        copy.kind = TRedisReply::Kind::Integer;
        copy.integer = reply->integer;
        break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
        if (static_cast<size_t>(reply->len) > kMostReplyBytes || reply->str == nullptr)
            break;
        copy.kind = reply->type == REDIS_REPLY_ERROR ? TRedisReply::Kind::Error : TRedisReply::Kind::Text;
        copy.text.assign(reply->str, static_cast<size_t>(reply->len));
        break;
    case REDIS_REPLY_ARRAY:
        if (nested || reply->elements > kMostReplyItems || (reply->elements > 0 && reply->element == nullptr))
            break;
        copy.kind = TRedisReply::Kind::Array;
        copy.items.reserve(reply->elements);
        for (size_t i = 0; i < reply->elements; ++i)
            copy.items.push_back(CopyOne(reply->element[i], true));
        break;
    default:
        break;
    }
    return copy;
}
} // namespace

TRedisReply CopyReply(const void *reply)
{
    return CopyOne(static_cast<const redisReply *>(reply), false);
}

TRedisLink::~TRedisLink()
{
    Close();
}

bool TRedisLink::Connect(const TRedisAddress &address, uint32_t timeoutMs)
{
    Close();
    context = redisConnectWithTimeout(address.host.c_str(), address.port, Timeval(timeoutMs));
    if (context == nullptr || context->err != 0 || redisSetTimeout(context, Timeval(timeoutMs)) != REDIS_OK) {
        Close();
        return false;
    }
    redisEnableKeepAlive(context);
    TRedisReply reply;
    const std::string database = std::to_string(address.database);
    if (!Command({"SELECT", database}, reply) || reply.kind != TRedisReply::Kind::Text) {
        Close();
        return false;
    }
    return true;
}

void TRedisLink::Close()
{
    if (context != nullptr)
        redisFree(context);
    context = nullptr;
    queued = 0;
}

void TRedisLink::Append(const std::vector<std::string_view> &args)
{
    if (context == nullptr || args.empty())
        return;
    std::vector<const char *> pointers;
    std::vector<size_t> lengths;
    for (const std::string_view arg : args) {
        pointers.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    if (redisAppendCommandArgv(context, static_cast<int>(args.size()), pointers.data(), lengths.data()) == REDIS_OK)
        ++queued;
}

bool TRedisLink::Send()
{
    int done = 0;
    while (context != nullptr && !done) {
        if (redisBufferWrite(context, &done) != REDIS_OK) {
            Close();
            return false;
        }
    }
    return context != nullptr;
}

bool TRedisLink::Replies(std::vector<TRedisReply> &replies, size_t most)
{
    replies.clear();
    while (queued > 0 && replies.size() < most) {
        if (context == nullptr)
            return false;
        void *reply = nullptr;
        if (!NextReply(&reply)) {
            Close();
            return false;
        }
        replies.push_back(CopyReply(reply));
        freeReplyObject(reply);
        --queued;
    }
    return true;
}

bool TRedisLink::NextReply(void **reply)
{
    if (!Send())
        return false;
    for (int reads = 0; reads <= kMostReadsPerReply; ++reads) {
        if (redisGetReplyFromReader(context, reply) != REDIS_OK)
            return false;
        if (*reply != nullptr)
            return true;
        if (reads == kMostReadsPerReply || redisBufferRead(context) != REDIS_OK)
            return false;
    }
    return false;
}

bool TRedisLink::Command(const std::vector<std::string_view> &args, TRedisReply &reply)
{
    Append(args);
    std::vector<TRedisReply> replies;
    if (!Replies(replies) || replies.size() != 1)
        return false;
    reply = std::move(replies.front());
    return true;
}

int TRedisLink::Fd() const
{
    return context != nullptr ? context->fd : -1;
}

bool TRedisLink::ReadMessages(std::vector<std::string> &payloads, size_t most)
{
    payloads.clear();
    if (context == nullptr || redisBufferRead(context) != REDIS_OK) {
        Close();
        return false;
    }
    // Everything one read brought is taken, so nothing waits in the reader
    // unseen by the next wait; past `most` the messages are dropped.
    while (true) {
        void *raw = nullptr;
        if (redisGetReplyFromReader(context, &raw) != REDIS_OK) {
            Close();
            return false;
        }
        if (raw == nullptr)
            break;
        const TRedisReply reply = CopyReply(raw);
        freeReplyObject(raw);
        // ["message", channel, payload]; subscription confirmations and
        // anything else are passed over.
        if (payloads.size() < most && reply.kind == TRedisReply::Kind::Array && reply.items.size() == 3 &&
            reply.items[0].text == "message" && reply.items[2].kind == TRedisReply::Kind::Text)
            payloads.push_back(reply.items[2].text);
    }
    // What is left is the start of a message; none of ours is this long.
    if (context->reader->len - context->reader->pos > kMostPendingBytes) {
        Close();
        return false;
    }
    return true;
}
