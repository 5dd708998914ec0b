#pragma once
// The store's replies as the group reads them. A redis-server is trusted
// infrastructure, but a wrong port or a man in the middle answers too, and
// hiredis would allocate an array from its declared count before a single
// item arrived ("*2147483647" asks for 16 GiB). So hiredis parses, but the
// objects are ours: each is built within bounds checked before anything is
// allocated, and a reply past them breaks the reader instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct redisReader;

// Longer texts are not copied: no record of ours comes near it.
constexpr size_t kMostReplyBytes = 1024;
// Items in one reply, counted over all its arrays: a look-up names up to 12
// engines for each of 1,024 datagrams. A reply declaring more breaks the
// reader.
constexpr size_t kMostReplyItems = 16384;

struct TRedisReply {
    enum class Kind { Nil, Integer, Text, Error, Array, Unusable };
    Kind kind = Kind::Unusable;
    int64_t integer = 0;
    std::string text;
    // One level only: an item that is an array again is Unusable.
    std::vector<TRedisReply> items;
};

// What a bounded reader counts of the reply it is building.
struct TReplyBudget {
    size_t items = 0;
};

// Makes reader build TRedisReply objects within the bounds above, counting
// in budget (which outlives the reader). What the reader then hands out is
// a TRedisReply the caller owns; hiredis's freeReplyObject must never see it.
void BoundReplies(redisReader *reader, TReplyBudget &budget);

// A bounded reader over bytes given to it, for what is not a connection.
class TRedisReplyReader {
public:
    TRedisReplyReader();
    ~TRedisReplyReader();
    TRedisReplyReader(const TRedisReplyReader &) = delete;
    TRedisReplyReader &operator=(const TRedisReplyReader &) = delete;

    enum class Result { Reply, NeedMore, Broken };
    void Feed(std::string_view bytes);
    // The next whole reply; once Broken, always Broken.
    Result Next(TRedisReply &reply);

private:
    TReplyBudget budget;
    redisReader *reader = nullptr;
};
