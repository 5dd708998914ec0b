#include "tools/qlrendezvous/redis_link.h"

#include <hiredis.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

namespace {
constexpr size_t kMostPendingBytes = 64 * 1024;
// Reads of what has come, per call that does not wait: a store that keeps
// sending cannot hold the serving thread.
constexpr int kMostReadsWithoutWaiting = 64;

timeval Timeval(uint32_t ms)
{
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// "MARK NUMBER\r\n" at out, which has room; returns its end.
char *PutNumber(char *out, char mark, size_t number)
{
    *out++ = mark;
    out = std::to_chars(out, out + 20, number).ptr;
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Digits of number, for sizing the buffer before it is written.
size_t Digits(size_t number)
{
    size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

size_t ArgumentBytes(std::string_view arg)
{
    return 5 + Digits(arg.size()) + arg.size();
}

char *PutArgument(char *out, std::string_view arg)
{
    out = PutNumber(out, '$', arg.size());
    out = std::copy(arg.begin(), arg.end(), out);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

} // namespace

void AppendArgument(std::string &out, std::string_view arg)
{
    const size_t start = out.size();
    out.resize(start + ArgumentBytes(arg));
    PutArgument(out.data() + start, arg);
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
    BoundReplies(context->reader, budget);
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
    outgoing.clear();
    queued = 0;
}

// The store's wire format: an array of bulk strings. Sized first and
// written in place: a registration queues one of these, and appends piece by
// piece cost more than the bytes.
void TRedisLink::Append(const std::string_view *args, size_t count, std::string_view encoded, size_t encodedCount)
{
    if (context == nullptr || count + encodedCount == 0)
        return;
    size_t bytes = 3 + Digits(count + encodedCount) + encoded.size();
    for (size_t i = 0; i < count; ++i)
        bytes += ArgumentBytes(args[i]);
    const size_t start = outgoing.size();
    outgoing.resize(start + bytes);
    char *out = PutNumber(outgoing.data() + start, '*', count + encodedCount);
    for (size_t i = 0; i < count; ++i)
        out = PutArgument(out, args[i]);
    std::copy(encoded.begin(), encoded.end(), out);
    ++queued;
}

bool TRedisLink::Send()
{
    if (context != nullptr && !outgoing.empty()) {
        if (redisAppendFormattedCommand(context, outgoing.data(), outgoing.size()) != REDIS_OK) {
            Close();
            return false;
        }
        outgoing.clear();
    }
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
    const size_t wanted = std::min(most, queued);
    if (wanted == 0)
        return true;
    if (!Send())
        return false;
    // Each reply may take at most kMostReadsPerReply reads.
    for (int reads = 0;; ++reads) {
        const size_t before = replies.size();
        if (!TakeParsed(replies, wanted))
            return false;
        if (replies.size() == wanted)
            break;
        if (replies.size() > before)
            reads = 0;
        if (reads == kMostReadsPerReply || redisBufferRead(context) != REDIS_OK) {
            Close();
            return false;
        }
    }
    queued -= wanted;
    return true;
}

bool TRedisLink::RepliesCome(std::vector<TRedisReply> &replies)
{
    replies.clear();
    if (queued == 0)
        return true;
    if (!Send())
        return false;
    for (int reads = 0;; ++reads) {
        if (!TakeParsed(replies, queued))
            return false;
        if (replies.size() == queued || reads == kMostReadsWithoutWaiting)
            break;
        // One call whether or not anything came (hiredis's own read would
        // block).
        char buffer[16 * 1024];
        const ssize_t got = ::recv(context->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        if (got <= 0 || redisReaderFeed(context->reader, buffer, static_cast<size_t>(got)) != REDIS_OK) {
            Close();
            return false;
        }
    }
    queued -= replies.size();
    return true;
}

bool TRedisLink::TakeParsed(std::vector<TRedisReply> &replies, size_t most)
{
    while (replies.size() < most) {
        void *raw = nullptr;
        if (redisGetReplyFromReader(context, &raw) != REDIS_OK) {
            Close();
            return false;
        }
        if (raw == nullptr)
            break;
        const std::unique_ptr<TRedisReply> owned(static_cast<TRedisReply *>(raw));
        replies.push_back(std::move(*owned));
    }
    return true;
}

bool TRedisLink::Command(std::initializer_list<std::string_view> args, TRedisReply &reply)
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
    std::vector<TRedisReply> replies;
    if (!TakeParsed(replies, SIZE_MAX))
        return false;
    for (TRedisReply &reply : replies) {
        // ["message", channel, payload]; subscription confirmations and
        // anything else are passed over.
        if (payloads.size() < most && reply.kind == TRedisReply::Kind::Array && reply.items.size() == 3 &&
            reply.items[0].text == "message" && reply.items[2].kind == TRedisReply::Kind::Text)
            payloads.push_back(std::move(reply.items[2].text));
    }
    // What is left is the start of a message; none of ours is this long.
    if (context->reader->len - context->reader->pos > kMostPendingBytes) {
        Close();
        return false;
    }
    return true;
}
