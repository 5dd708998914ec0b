// The store's replies: a wrong port or a man in the middle may send anything.
// The first byte splits the rest into two feeds, as reads split a stream.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/qlrendezvous/redis_reply.h"

namespace {
// What the reader promises of every reply it hands out.
size_t CheckedItems(const TRedisReply &reply, bool nested)
{
    if (reply.text.size() > kMostReplyBytes || (nested && reply.kind == TRedisReply::Kind::Array))
        std::abort();
    size_t items = reply.items.size();
    for (const TRedisReply &item : reply.items)
        items += CheckedItems(item, true);
    return items;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t split = data[0] % (bytes.size() + 1);
    TRedisReplyReader reader;
    TRedisReply reply;
    for (const std::string_view part : {bytes.substr(0, split), bytes.substr(split)}) {
        reader.Feed(part);
        while (reader.Next(reply) == TRedisReplyReader::Result::Reply)
            if (CheckedItems(reply, false) > kMostReplyItems)
                std::abort();
    }
    return 0;
}
