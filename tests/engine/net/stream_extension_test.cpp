#include <gtest/gtest.h>

#include "tests/engine/net/stream_pipe.h"

namespace {
// The extension mark of the first datagram of type in outbox, or 0.
uint32_t MarkOf(const std::deque<TPipeDatagram> &outbox, uint32_t type)
{
    for (const TPipeDatagram &datagram : outbox) {
        TStreamPacket packet;
        if (ParseStreamPacket(datagram.bytes.data(), datagram.bytes.size(), packet) && packet.type == type)
            return packet.Field(52);
    }
    return 0;
}

struct TNegotiated {
    bool client = false;
    bool server = false;
};

// Connects a (offering aOffers) to b (offering bOffers), noting the marks
// the connect and the accept carried.
TNegotiated Negotiate(bool aOffers, bool bOffers, uint32_t &connectMark, uint32_t &acceptMark)
{
    StreamPipe pipe;
    pipe.a.sockets.SetExtensionOffered(aOffers);
    pipe.b.sockets.SetExtensionOffered(bOffers);
    int32_t listener = pipe.b.sockets.Socket();
    TSockAddr bind;
    bind.port = 7000;
    pipe.b.sockets.Bind(listener, bind);
    pipe.b.sockets.Listen(listener, 5);
    int32_t client = pipe.StartConnect(7000);
    connectMark = MarkOf(pipe.a.outbox, STREAM_CONNECT);
    for (const TPipeDatagram &datagram : pipe.a.outbox)
        pipe.b.sockets.HandleDatagram(datagram.bytes.data(), datagram.bytes.size(), pipe.a.ip, pipe.a.port);
    pipe.a.outbox.clear();
    acceptMark = MarkOf(pipe.b.outbox, STREAM_ACCEPT);
    for (int i = 0; i < 3; ++i)
        pipe.Deliver();
    TSockAddr peer;
    int32_t server = pipe.b.sockets.Accept(listener, &peer);
    if (server <= 0 || pipe.a.sockets.Find(client)->state != STREAM_ESTABLISHED)
        return {};
    return {pipe.a.sockets.Find(client)->extended, pipe.b.sockets.Find(server)->extended};
}
} // namespace

TEST(StreamExtension, BothEndsMustAnnounceItAndAPlainEndKeepsThePlainWire)
{
    uint32_t connectMark = 0;
    uint32_t acceptMark = 0;
    TNegotiated both = Negotiate(true, true, connectMark, acceptMark);
    EXPECT_TRUE(both.client && both.server);
    EXPECT_EQ(connectMark, stream_tuning::kExtensionMark);
    EXPECT_EQ(acceptMark, stream_tuning::kExtensionMark);

    // A plain requester: its connect carries nothing, the listener answers
    // plainly.
    TNegotiated plainClient = Negotiate(false, true, connectMark, acceptMark);
    EXPECT_FALSE(plainClient.client || plainClient.server);
    EXPECT_EQ(connectMark, 0u);
    EXPECT_EQ(acceptMark, 0u);

    // A plain listener ignores the mark of an extended connect and still
    // accepts; the requester, seeing no mark, stays plain too.
    TNegotiated plainServer = Negotiate(true, false, connectMark, acceptMark);
    EXPECT_FALSE(plainServer.client || plainServer.server);
    EXPECT_EQ(connectMark, stream_tuning::kExtensionMark);
    EXPECT_EQ(acceptMark, 0u);
}
