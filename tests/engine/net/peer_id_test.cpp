#include "engine/net/peer_id.h"

#include <gtest/gtest.h>

#include "engine/net/host_lookup.h"
#include "engine/net/ipv4_address.h"

namespace {

// A record released when the test ends.
struct Parsed {
    explicit Parsed(const std::string &url) : id(new TPeerId) { ok = id->Parse(url); }
    ~Parsed() { id->Release(); }
    TPeerId *operator->() const { return id; }
    TPeerId *id;
    bool ok = false;
};

uint32_t Loopback(uint32_t last)
{
    return HostToNetwork32(0x7F000000u | last);
}

TEST(PeerUrlTest, HttpUrlIsEscapedAndSplit)
{
    Parsed p("http://127.0.0.1:8080/dir/my file\\part.bin?x=1");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p->kind, PEER_KIND_HTTP);
    EXPECT_EQ(p->url, "http://127.0.0.1:8080/dir/my%20file/part.bin?x=1");
    EXPECT_EQ(p->port, 8080);
    EXPECT_EQ(p->address, Loopback(1));
    EXPECT_EQ(p->Parts().host, "127.0.0.1");
    EXPECT_EQ(p->Parts().requestPath, "/dir/my%20file/part.bin?x=1");
    EXPECT_EQ(p->Parts().fileName, "part.bin?x=1");

    Parsed bare("HTTP://127.0.0.1");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare->port, 80);
    EXPECT_EQ(bare->Parts().requestPath, "/");
    EXPECT_TRUE(bare->Parts().fileName.empty());
}

TEST(PeerUrlTest, HttpsUrlIsSecureWithItsOwnDefaultPort)
{
    Parsed p("HTTPS://127.0.0.1/dir/a b.bin");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p->kind, PEER_KIND_HTTP);
    EXPECT_TRUE(p->secure);
    EXPECT_EQ(p->port, 443);
    EXPECT_EQ(p->url, "HTTPS://127.0.0.1/dir/a%20b.bin");
    EXPECT_EQ(p->Parts().fileName, "a b.bin");
    EXPECT_TRUE(p->CopyForAddress(Loopback(2))->secure) << "another address of the host is https too";

    Parsed plain("http://127.0.0.1:8443/f.bin");
    ASSERT_TRUE(plain.ok);
    EXPECT_FALSE(plain->secure);
    EXPECT_FALSE(Parsed("https://127.0.0.1:0/f.bin").ok);
}

TEST(PeerUrlTest, Ipv6LiteralIsReachedThroughAStandIn)
{
    Parsed p("http://[::1]:8080/f.bin");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p->overIpv6);
    EXPECT_EQ(p->Parts().host, "::1");
    EXPECT_EQ(p->port, 8080);
    EXPECT_TRUE(p->HasValidAddress());
    EXPECT_EQ(NetworkToHost32(p->address) >> 28, 0xFu) << "the stand-in lies in 240.0.0.0/4";
    EXPECT_EQ(p->address6[15], 1);

    Parsed other("ftp://[2001:db8::7]/pub/f.bin");
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other->port, 21);
    EXPECT_NE(other->address, p->address) << "two servers, two stand-ins";
    EXPECT_EQ(Parsed("https://[::1]/g.bin")->address, p->address) << "one server, one stand-in";
    EXPECT_FALSE(Parsed("http://[::1/f.bin").ok);
    EXPECT_FALSE(Parsed("btnode://[::1]:6881").ok) << "peers stay IPv4";
}

TEST(PeerUrlTest, FtpUrlIsDecodedWithAnonymousDefaults)
{
    Parsed p("ftp://127.0.0.1/pub/my%20file.bin");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p->kind, PEER_KIND_FTP);
    EXPECT_EQ(p->url, "ftp://127.0.0.1/pub/my file.bin");
    EXPECT_EQ(p->Parts().user, "anonymous");
    EXPECT_FALSE(p->Parts().password.empty());
    EXPECT_EQ(p->port, 21);
    EXPECT_EQ(p->Parts().path, "/pub/my file.bin");

    Parsed user("ftp://bob:secret@127.0.0.1:2121");
    ASSERT_TRUE(user.ok);
    EXPECT_EQ(user->Parts().user, "bob");
    EXPECT_EQ(user->Parts().password, "secret");
    EXPECT_EQ(user->port, 2121);
    EXPECT_EQ(user->Parts().path, "/");

    // An "@" after the host is part of the path, not a user part.
    Parsed at("ftp://127.0.0.1/pub/a@b.bin");
    ASSERT_TRUE(at.ok);
    EXPECT_EQ(at->Parts().user, "anonymous");
    EXPECT_EQ(at->Parts().path, "/pub/a@b.bin");
    EXPECT_EQ(at->Parts().fileName, "a@b.bin");
}

TEST(PeerUrlTest, FtpUrlWithDecodedLineBreaksOrNulFails)
{
    for (const char *url : {"ftp://127.0.0.1/a%0d%0aDELE%20x", "ftp://127.0.0.1/a%0ab", "ftp://127.0.0.1/a%00b",
                            "ftp://bob%0d%0aDELE:x@127.0.0.1/f", "ftp://bob:x%0a@127.0.0.1/f"}) {
        Parsed p(url);
        EXPECT_FALSE(p.ok) << url;
    }
}

TEST(PeerUrlTest, TrackerUrlCarriesItsTransport)
{
    Parsed udp("tracker://udp://127.0.0.1:6969/announce?key=1");
    ASSERT_TRUE(udp.ok);
    EXPECT_EQ(udp->kind, PEER_KIND_TRACKER);
    EXPECT_EQ(udp->trackerTransport, 0);
    EXPECT_EQ(udp->port, 6969);
    EXPECT_EQ(udp->Parts().requestPath, "/announce");
    EXPECT_EQ(udp->Parts().query, "key=1");
    EXPECT_EQ(udp->Parts().trackerScheme, "udp");

    Parsed http("tracker://http://127.0.0.1");
    ASSERT_TRUE(http.ok);
    EXPECT_EQ(http->trackerTransport, 1);
    EXPECT_EQ(http->port, 80);
    EXPECT_EQ(http->Parts().requestPath, "/");

    EXPECT_FALSE(Parsed("tracker://wss://127.0.0.1/announce").ok);
}

TEST(PeerUrlTest, BtNodeIsReadWithoutLookup)
{
    Parsed p("btnode://10.1.2.3:6881");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p->kind, PEER_KIND_BT);
    EXPECT_EQ(p->address, HostToNetwork32(0x0A010203));
    EXPECT_EQ(p->port, 6881);
    EXPECT_FALSE(Parsed("btnode://10.1.2.3").ok);
    EXPECT_FALSE(Parsed("btnode://host.name:6881").ok);
}

TEST(PeerUrlTest, BadInputIsRefused)
{
    EXPECT_FALSE(Parsed("gopher://127.0.0.1/").ok);
    EXPECT_FALSE(Parsed("").ok);
    EXPECT_FALSE(Parsed("http://127.0.0.1:0/").ok);
    EXPECT_FALSE(Parsed("http://127.0.0.1:70000/").ok);
    EXPECT_FALSE(Parsed("http://127.0.0.1:80x/").ok);
    EXPECT_FALSE(Parsed("http://:80/").ok);
    EXPECT_FALSE(Parsed("http://127.0.0.1/" + std::string(kMaxPeerUrlBytes, 'a')).ok);
    // Escaping may not push a URL past the limit either.
    EXPECT_FALSE(Parsed("http://127.0.0.1/" + std::string(kMaxPeerUrlBytes / 2, ' ')).ok);

    Parsed unknown("http://nowhere.invalid/file");
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown->invalidHost);
    EXPECT_EQ(unknown->address, kNoAddress);
}

TEST(PeerUrlTest, PercentDecodingStopsAtATruncatedEscape)
{
    EXPECT_EQ(PercentDecode("a%41b%4"), "aAb");
    EXPECT_EQ(PercentDecode("%zz%20"), "%zz ");
    EXPECT_EQ(PercentDecode("abcdef", 3), "abc");
    EXPECT_EQ(PercentEncodeUnsafe(std::string("a b\x7f\x80", 5)), "a%20b\x7f%80");
}

TEST(PeerUrlTest, NextParseTakesTheHostsNextAddress)
{
    SetHostLookup([](const std::string &host, std::vector<uint32_t> &out) {
        if (host != "mirror.test")
            return 11001;
        out = {Loopback(2), Loopback(3)};
        return 0;
    });
    Parsed p("http://mirror.test/f");
    ASSERT_TRUE(p.ok);
    uint32_t first = p->address;
    ASSERT_TRUE(p->Parse(p->url));
    EXPECT_NE(p->address, first);
    ASSERT_TRUE(p->Parse(p->url));
    EXPECT_EQ(p->address, first);
    EXPECT_EQ(p->Parts().resolved.size(), 2u);
    SetHostLookup({});
}

TEST(PeerIdentityTest, SamePartyFollowsTheKindsRules)
{
    Parsed a("http://127.0.0.1/File.bin");
    Parsed b("HTTP://127.0.0.1/file.BIN");
    Parsed c("http://127.0.0.1/other.bin");
    EXPECT_TRUE(a->SameParty(*b.id));
    EXPECT_FALSE(a->SameParty(*c.id));

    Parsed x("btnode://10.0.0.1:1000");
    Parsed y("btnode://10.0.0.2:1000");
    EXPECT_TRUE(x->SameParty(*y.id)) << "two unknown (zero) peer ids are one party";
    y->peerId[0] = 1;
    EXPECT_FALSE(x->SameParty(*y.id));
    x->peerId[0] = 1;
    EXPECT_TRUE(x->SameParty(*y.id)) << "the same peer id from another address";

    Parsed udp("tracker://udp://127.0.0.1:6969/a");
    Parsed tcp("tracker://http://127.0.0.1:6969/a");
    EXPECT_FALSE(udp->SameParty(*tcp.id));
    EXPECT_FALSE(udp->SameParty(*x.id));
}

TEST(RefObjectTest, LastReleaseDeletesTheRecord)
{
    auto *id = new TPeerId;
    EXPECT_EQ(id->RefCount(), 1);
    id->AddRef();
    EXPECT_EQ(id->Release(), 1);
    EXPECT_EQ(id->Release(), 0);
}

} // namespace
