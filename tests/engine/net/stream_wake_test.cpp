// Waiting callers are woken once per change they can act on: a signal
// that finds the descriptor signalled makes no system call, and a writer
// hears of acknowledgements only when it found the send backlog full.
#include <gtest/gtest.h>

#include <vector>

#include "engine/net/stream_wake_handles.h"
#include "platform/socket_os.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/stream_pipe.h"

using namespace stream_tuning;

namespace {
bool Readable(int fd)
{
    return platform::OsWait(fd, platform::WaitFor::Read, 0) == 1;
}
} // namespace

TEST(StreamWakeHandles, ASignalAfterADrainWakesAgainAndUnknownHandlesAreRefused)
{
    TStreamWakeHandles handles;
    handles.Open(3);
    const int fd = handles.Fd(3);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    EXPECT_TRUE(handles.Signal(3));
    EXPECT_TRUE(handles.Signal(3));
    EXPECT_TRUE(Readable(fd));
    handles.Drain(3);
    EXPECT_FALSE(Readable(fd));
    // The flag must follow the drain, or this wake-up would be lost.
    handles.Signal(3);
    EXPECT_TRUE(Readable(fd));
    EXPECT_FALSE(handles.Signal(4));
    EXPECT_EQ(handles.Fd(4), -1);
    handles.Close(3);
    EXPECT_FALSE(handles.Has(3));
}

TEST(StreamWake, AWriterIsWokenWhenItsFullBacklogEmptiesAndNotPerAcknowledgement)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe;
        auto [client, server] = pipe.ConnectEnds(plain);
        ASSERT_GT(client, 0);
        std::vector<uint8_t> chunk(64 * 1024, 0x5A);
        uint8_t buffer[64 * 1024];
        // Below the backlog's size: acknowledgements wake nobody.
        ASSERT_EQ(pipe.a.sockets.Send(client, chunk.data(), 1000), 1000);
        pipe.a.wakes.clear();
        for (int round = 0; round < 50; ++round) {
            pipe.Deliver();
            while (pipe.b.sockets.Recv(server, buffer, sizeof buffer) > 0) {
            }
        }
        EXPECT_EQ(pipe.a.wakes[client], 0);
        // Filled until Send refuses: the room acknowledgements make wakes it.
        while (pipe.a.sockets.Send(client, chunk.data(), static_cast<int32_t>(chunk.size())) > 0) {
        }
        EXPECT_EQ(pipe.a.sockets.LastError(), platform::WSAEWOULDBLOCK);
        EXPECT_EQ(pipe.a.sockets.Ready(client, TWaitFor::Write), 0);
        for (int round = 0; round < 2000 && pipe.a.wakes[client] == 0; ++round) {
            pipe.Deliver();
            while (pipe.b.sockets.Recv(server, buffer, sizeof buffer) > 0) {
            }
            pipe.TimerStep();
        }
        EXPECT_EQ(pipe.a.wakes[client], 1);
        EXPECT_EQ(pipe.a.sockets.Ready(client, TWaitFor::Write), 1);
    }
}
