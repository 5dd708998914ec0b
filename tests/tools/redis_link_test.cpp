// ctest-labels: threading
// The link to the store against a stand-in that answers whatever the test
// scripts: a store is trusted no more than the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tools/qlrendezvous/redis_link.h"

namespace {

// Accepts one connection, answers the SELECT with +OK, then sends `script`
// after the next command and keeps the connection open until the test ends.
class TScriptedStore {
public:
    explicit TScriptedStore(std::string script) : script(std::move(script))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~TScriptedStore()
    {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }

    uint16_t port = 0;

private:
    void Serve()
    {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        WaitCommand(client);
        ::send(client, "+OK\r\n", 5, MSG_NOSIGNAL);
        WaitCommand(client);
        for (size_t sent = 0; sent < script.size();) {
            const ssize_t went = ::send(client, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
            if (went <= 0)
                break;
            sent += static_cast<size_t>(went);
        }
        // Held open: the link must give up by itself.
        pollfd wait{client, POLLIN, 0};
        ::poll(&wait, 1, 3000);
        ::close(client);
    }
    static void WaitCommand(int client)
    {
        char buffer[4096];
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 2000) > 0)
            ::recv(client, buffer, sizeof buffer, 0);
    }

    std::string script;
    int listener = -1;
    std::thread thread;
};

TEST(RedisLinkTest, AnArgumentIsWrittenAsABulkStringOfItsLength)
{
    std::string out;
    AppendArgument(out, "HSET");
    AppendArgument(out, "");
    AppendArgument(out, std::string(12, 'x'));
    EXPECT_EQ(out, "$4\r\nHSET\r\n$0\r\n\r\n$12\r\nxxxxxxxxxxxx\r\n");
}

// What the link makes of the reply the store scripted to a GET.
bool Get(const std::string &script, TRedisReply &reply)
{
    TScriptedStore store(script);
    TRedisLink link;
    if (!link.Connect({"127.0.0.1", store.port, 0}, 250))
        return false;
    return link.Command({"GET", "k"}, reply);
}

TEST(RedisLinkTest, RepliesWithinTheirBoundsAreTakenAndLargerOnesAreUnusable)
{
    TRedisReply reply;
    ASSERT_TRUE(Get("$5\r\nhello\r\n", reply));
    EXPECT_EQ(reply.kind, TRedisReply::Kind::Text);
    EXPECT_EQ(reply.text, "hello");

    ASSERT_TRUE(Get("$2000\r\n" + std::string(2000, 'x') + "\r\n", reply));
    EXPECT_EQ(reply.kind, TRedisReply::Kind::Unusable) << "longer than any record";

    ASSERT_TRUE(Get("*2\r\n*1\r\n:1\r\n:2\r\n", reply));
    ASSERT_EQ(reply.kind, TRedisReply::Kind::Array);
    EXPECT_EQ(reply.items[0].kind, TRedisReply::Kind::Unusable) << "arrays go one level deep only";
    EXPECT_EQ(reply.items[1].integer, 2);

}

TEST(RedisLinkTest, AnArrayDeclaredLargerThanAnyReplyOfOursFailsTheLinkAtOnce)
{
    TRedisReply reply;
    // Nothing is allocated for the declared count: the link gives up before
    // the first item (which never comes here) instead of waiting for it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Get("*2147483647\r\n", reply));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    std::string many = "*" + std::to_string(kMostReplyItems + 1) + "\r\n";
    for (size_t i = 0; i <= kMostReplyItems; ++i)
        many += ":1\r\n";
    EXPECT_FALSE(Get(many, reply));
}

TEST(RedisLinkTest, AReplyThatNeverEndsOrNeverComesFailsTheLinkInBoundedTime)
{
    TRedisReply reply;
    // A bulk longer than the link reads for one reply, sent in full.
    EXPECT_FALSE(Get("$8388608\r\n" + std::string(8 << 20, 'x') + "\r\n", reply));
    // Half a reply, then silence: the time-out ends it.
    EXPECT_FALSE(Get("$10\r\nabc", reply));
}

} // namespace
