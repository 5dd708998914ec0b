// The store's replies as the bounded reader builds them: what a damaged or
// hostile store can make an instance allocate, and what it gets back.
#include <gtest/gtest.h>

#include <string>

#include "tools/qlrendezvous/redis_reply.h"

namespace {

// Each call gets a fresh reader, so every case starts from an empty buffer and an unbroken state;
// only the first reply in `bytes` is read.
TRedisReplyReader::Result Read(const std::string &bytes, TRedisReply &reply)
{
    TRedisReplyReader reader;
    reader.Feed(bytes);
    return reader.Next(reply);
}

// Builds an array header followed by that many integer replies, counting from 0; for example,
// Integers(2) gives "*2\r\n:0\r\n:1\r\n".
std::string Integers(size_t count)
{
    std::string bytes = "*" + std::to_string(count) + "\r\n";
    for (size_t i = 0; i < count; ++i)
        bytes += ":" + std::to_string(i) + "\r\n";
    return bytes;
}

TEST(RedisReplyTest, ADeclaredCountBeyondTheBoundBreaksTheReaderBeforeAnyItemComes)
{
    TRedisReply reply;
    for (const char *declared : {"*2147483647\r\n", "*16385\r\n", "*-2\r\n"})
        EXPECT_EQ(Read(declared, reply), TRedisReplyReader::Result::Broken) << declared;
    // The bound counts the items of every array in one reply.
    EXPECT_EQ(Read("*2\r\n*10000\r\n", reply), TRedisReplyReader::Result::NeedMore);
    // substr(8) drops the 8-byte header "*10000\r\n" so that the inner array gets exactly its
    // 10000 items. The next inner array declares 7000, and 10000 + 7000 passes the same bound that
    // a single declared 16385 passes.
    EXPECT_EQ(Read("*2\r\n*10000\r\n" + Integers(10000).substr(8) + "*7000\r\n", reply),
              TRedisReplyReader::Result::Broken);
}

TEST(RedisReplyTest, TheBoundIsPerReplyAndABrokenReaderStaysBroken)
{
    TRedisReplyReader reader;
    // Two arrays of the full bound sit in one buffer. Both come out whole, so the item count
    // restarts with each reply.
    reader.Feed(Integers(kMostReplyItems) + Integers(kMostReplyItems));
    TRedisReply reply;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(reader.Next(reply), TRedisReplyReader::Result::Reply);
        ASSERT_EQ(reply.kind, TRedisReply::Kind::Array);
        EXPECT_EQ(reply.items.size(), kMostReplyItems);
        EXPECT_EQ(reply.items.back().integer, static_cast<int64_t>(kMostReplyItems - 1));
    }
    // A drained buffer is NeedMore, not Broken.
    EXPECT_EQ(reader.Next(reply), TRedisReplyReader::Result::NeedMore);
    reader.Feed("*99999\r\n");
    EXPECT_EQ(reader.Next(reply), TRedisReplyReader::Result::Broken);
    // Once broken, the reader refuses even a well-formed reply; it never resynchronises.
    reader.Feed("+OK\r\n");
    EXPECT_EQ(reader.Next(reply), TRedisReplyReader::Result::Broken);
}

TEST(RedisReplyTest, EachKindIsTakenAndWhatIsTooLongOrTooDeepIsUnusable)
{
    TRedisReplyReader reader;
    reader.Feed("+OK\r\n-ERR no\r\n:42\r\n$-1\r\n$3\r\nabc\r\n$2000\r\n" + std::string(2000, 'x') +
                "\r\n*3\r\n*1\r\n:1\r\n$1\r\nz\r\n*-1\r\n");
    TRedisReply reply;
    // Checks that a reply came and returns a copy. `reply` keeps that value, so the lines after a
    // call inspect the same reply.
    const auto next = [&] {
        EXPECT_EQ(reader.Next(reply), TRedisReplyReader::Result::Reply);
        return reply;
    };
    EXPECT_EQ(next().text, "OK");
    EXPECT_EQ(reply.kind, TRedisReply::Kind::Text);
    EXPECT_EQ(next().kind, TRedisReply::Kind::Error);
    EXPECT_EQ(reply.text, "ERR no");
    EXPECT_EQ(next().integer, 42);
    EXPECT_EQ(next().kind, TRedisReply::Kind::Nil);
    EXPECT_EQ(next().text, "abc");
    EXPECT_EQ(next().kind, TRedisReply::Kind::Unusable) << "longer than any record";
    // The 2000 bytes are consumed but not kept, since the array after them still reads correctly.
    EXPECT_TRUE(reply.text.empty());
    ASSERT_EQ(next().kind, TRedisReply::Kind::Array);
    ASSERT_EQ(reply.items.size(), 3u);
    EXPECT_EQ(reply.items[0].kind, TRedisReply::Kind::Unusable) << "arrays go one level deep only";
    EXPECT_EQ(reply.items[1].text, "z");
    EXPECT_EQ(reply.items[2].kind, TRedisReply::Kind::Nil);
    EXPECT_EQ(reader.Next(reply), TRedisReplyReader::Result::NeedMore);
}

TEST(RedisReplyTest, AReplySplitAnywhereReadsAsWhole)
{
    const std::string bytes = "*3\r\n$5\r\nhello\r\n:-7\r\n$-1\r\n";
    TRedisReplyReader reader;
    TRedisReply reply;
    // Every prefix, fed one byte at a time, must give NeedMore, never a partial reply or Broken.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        reader.Feed(bytes.substr(i, 1));
        ASSERT_EQ(reader.Next(reply), TRedisReplyReader::Result::NeedMore) << "after byte " << i;
    }
    reader.Feed(bytes.substr(bytes.size() - 1));
    ASSERT_EQ(reader.Next(reply), TRedisReplyReader::Result::Reply);
    ASSERT_EQ(reply.items.size(), 3u);
    EXPECT_EQ(reply.items[0].text, "hello");
    EXPECT_EQ(reply.items[1].integer, -7);
    EXPECT_EQ(reply.items[2].kind, TRedisReply::Kind::Nil);
}

} // namespace
