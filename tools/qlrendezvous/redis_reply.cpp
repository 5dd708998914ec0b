#include "tools/qlrendezvous/redis_reply.h"

#include <hiredis.h>

#include <memory>

namespace {
// Where the object for task goes: a new root, or its slot in the parent's
// items (sized when the parent was made, so the slot stays put). hiredis
// frees only the root; the items belong to it.
TRedisReply *Place(const redisReadTask *task)
{
    if (task->parent == nullptr)
        return new TRedisReply;
    auto *parent = static_cast<TRedisReply *>(task->parent->obj);
    if (parent == nullptr || task->idx < 0 || static_cast<size_t>(task->idx) >= parent->items.size())
        return nullptr;
    return &parent->items[static_cast<size_t>(task->idx)];
}

void *CreateString(const redisReadTask *task, char *text, size_t length)
{
    TRedisReply *reply = Place(task);
    if (reply == nullptr || length > kMostReplyBytes)
        return reply;
    reply->kind = task->type == REDIS_REPLY_ERROR ? TRedisReply::Kind::Error : TRedisReply::Kind::Text;
    reply->text.assign(text, length);
    return reply;
}

// The count is checked before the items are made: nullptr makes hiredis
// stop with an error, and the connection is given up.
void *CreateArray(const redisReadTask *task, int count)
{
    auto &budget = *static_cast<TReplyBudget *>(task->privdata);
    if (task->parent == nullptr)
        budget.items = 0;
    if (count < 0 || static_cast<size_t>(count) > kMostReplyItems - budget.items)
        return nullptr;
    TRedisReply *reply = Place(task);
    if (reply == nullptr)
        return nullptr;
    budget.items += static_cast<size_t>(count);
    reply->items.resize(static_cast<size_t>(count));
    reply->kind = task->parent == nullptr ? TRedisReply::Kind::Array : TRedisReply::Kind::Unusable;
    return reply;
}

void *CreateInteger(const redisReadTask *task, long long value)
{
    TRedisReply *reply = Place(task);
    if (reply != nullptr) {
        reply->kind = TRedisReply::Kind::Integer;
        reply->integer = value;
    }
    return reply;
}

void *CreateNil(const redisReadTask *task)
{
    TRedisReply *reply = Place(task);
    if (reply != nullptr)
        reply->kind = TRedisReply::Kind::Nil;
    return reply;
}

void FreeReply(void *reply)
{
    delete static_cast<TRedisReply *>(reply);
}

redisReplyObjectFunctions kBoundedFunctions = {CreateString, CreateArray, CreateInteger, CreateNil, FreeReply};
} // namespace

void BoundReplies(redisReader *reader, TReplyBudget &budget)
{
    reader->fn = &kBoundedFunctions;
    reader->privdata = &budget;
}

TRedisReplyReader::TRedisReplyReader() : reader(redisReaderCreateWithFunctions(&kBoundedFunctions))
{
    if (reader != nullptr)
        reader->privdata = &budget;
}

TRedisReplyReader::~TRedisReplyReader()
{
    if (reader != nullptr)
        redisReaderFree(reader);
}

void TRedisReplyReader::Feed(std::string_view bytes)
{
    if (reader != nullptr && reader->err == 0)
        redisReaderFeed(reader, bytes.data(), bytes.size());
}

TRedisReplyReader::Result TRedisReplyReader::Next(TRedisReply &reply)
{
    void *raw = nullptr;
    if (reader == nullptr || reader->err != 0 || redisReaderGetReply(reader, &raw) != REDIS_OK)
        return Result::Broken;
    if (raw == nullptr)
        return Result::NeedMore;
    const std::unique_ptr<TRedisReply> owned(static_cast<TRedisReply *>(raw));
    reply = std::move(*owned);
    return Result::Reply;
}
