// HTTP sources over TLS against nginx serving https with certificates the
// test makes: the stream, session resumption on reconnects, and the
// failures that give a source up instead of retrying it (a certificate for
// another name, an expired one, one nobody vouches for, and a server that
// speaks plain HTTP on the port).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "engine/net/http_peer.h"
#include "engine/net/tls_client_context.h"
#include "tests/engine/net/memory_peer_task.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"
#include "tests/integration/tls_certificates.h"

namespace {

constexpr int32_t kPiece = 262144;
constexpr int64_t kSize = 12 * kPiece - 5000;

std::vector<std::string> Lines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string HttpsUrl(const TNginxServer &nginx, const std::string &path)
{
    return "https://127.0.0.1:" + std::to_string(nginx.Port()) + path;
}

class HttpsSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch.path / "www";
        fs::create_directories(root);
        std::string bytes = PatternBytes(kSize, 7);
        content.assign(bytes.begin(), bytes.end());
        WriteAll(root / "file.bin", bytes);
        good = MakeTestCertificate(scratch.path, "good", "IP:127.0.0.1");
        ASSERT_FALSE(good.certificate.empty());
        Trust(good);
    }
    void TearDown() override { SetTlsTrust(TTlsTrust()); }

    static void Trust(const TTestCertificate &certificate)
    {
        TTlsTrust trust;
        trust.caFile = certificate.certificate.string();
        SetTlsTrust(trust);
    }

    bool StartTls(TNginxServer &nginx, const TTestCertificate &certificate, const std::string &more = "",
                  const std::string &protocols = "TLSv1.2 TLSv1.3")
    {
        TNginxOptions options;
        options.listenParameters = " ssl";
        options.httpDirectives = "  log_format tls '$ssl_protocol $ssl_session_reused $status $http_range';";
        options.serverDirectives = NginxTlsDirectives(certificate, protocols) + "    access_log " +
                                   (scratch.path / "tls.log").string() + " tls;\n" + more;
        return nginx.Start(root, options);
    }

    // Drives one peer like the pool does; see DriveUntilComplete.
    bool Download(const std::string &url, int maxAttaches = 20)
    {
        address.reset(new TPeerId);
        if (!address->Parse(url))
            return false;
        peer.reset(new THttpPeer(&task));
        int attaches = 0;
        return DriveUntilComplete(task, *peer, address.get(), attaches, maxAttaches);
    }

    // A source that fails for good: one failure, given up, the address
    // removed, not a byte stored.
    void ExpectGivenUp(const std::string &url, const std::string &why)
    {
        task.failures.clear();
        task.removed.clear();
        EXPECT_FALSE(Download(url, 1));
        ASSERT_FALSE(task.failures.empty()) << url;
        EXPECT_EQ(task.failures.front(), why + " (given up)");
        EXPECT_EQ(task.removed, std::vector<std::string>{url});
        EXPECT_EQ(task.writes, 0);
        EXPECT_TRUE(task.penalties.empty()) << "a given-up source was treated as a network failure";
    }

    // Holes make the source move its stream: with the server closing after
    // each answer, each move is a new connection, which must resume the
    // session of the one before.
    void ExpectDeliveredAndResumed(const std::string &protocol)
    {
        for (int32_t piece : {0, 3, 4, 5, 9})
            task.MarkPresent(piece, piece, content);
        TNginxServer nginx;
        ASSERT_TRUE(StartTls(nginx, good, "    keepalive_timeout 0;\n", protocol));
        ASSERT_TRUE(Download(HttpsUrl(nginx, "/file.bin")));
        EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
        nginx.Stop();

        std::vector<std::string> lines = Lines(ReadAll(scratch.path / "tls.log"));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].substr(0, protocol.size() + 2), protocol + " .") << lines[0];
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, protocol.size() + 6), protocol + " r 206") << lines[i];
    }

    TScratch scratch;
    fs::path root;
    std::vector<uint8_t> content;
    TTestCertificate good;
    TMemoryPeerTask task{kSize, kPiece};
    std::unique_ptr<TPeerId, Released> address;
    std::unique_ptr<THttpPeer, Released> peer;
};

TEST_F(HttpsSourceTest, Tls12DeliversAndResumesOnReconnect)
{
    ExpectDeliveredAndResumed("TLSv1.2");
}

TEST_F(HttpsSourceTest, Tls13DeliversAndResumesOnReconnect)
{
    ExpectDeliveredAndResumed("TLSv1.3");
}

TEST_F(HttpsSourceTest, CertificateFailuresNameTheReasonAndGiveTheSourceUp)
{
    TTestCertificate elsewhere = MakeTestCertificate(scratch.path, "elsewhere", "DNS:elsewhere.invalid");
    TTestCertificate expired = MakeTestCertificate(scratch.path, "expired", "IP:127.0.0.1", true);
    ASSERT_FALSE(elsewhere.certificate.empty());
    ASSERT_FALSE(expired.certificate.empty());
    struct TCase {
        const TTestCertificate &served;
        const TTestCertificate &trusted;
        std::string reason;
    };
    for (const TCase &check : {TCase{elsewhere, elsewhere, "IP address mismatch"},
                               TCase{expired, expired, "certificate has expired"},
                               TCase{good, elsewhere, "self-signed certificate"}}) {
        SCOPED_TRACE(check.reason);
        Trust(check.trusted);
        TNginxServer nginx;
        ASSERT_TRUE(StartTls(nginx, check.served));
        ExpectGivenUp(HttpsUrl(nginx, "/file.bin"), "certificate of 127.0.0.1 refused: " + check.reason);
    }
}

TEST_F(HttpsSourceTest, InsecureAcceptsACertificateNobodyVouchesFor)
{
    TTestCertificate expired = MakeTestCertificate(scratch.path, "expired", "DNS:elsewhere.invalid", true);
    TTlsTrust trust;
    trust.insecure = true;
    SetTlsTrust(trust);
    TNginxServer nginx;
    ASSERT_TRUE(StartTls(nginx, expired));
    ASSERT_TRUE(Download(HttpsUrl(nginx, "/file.bin")));
    EXPECT_TRUE(task.data == content);
}

TEST_F(HttpsSourceTest, PlainHttpOnTheTlsPortIsGivenUp)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    ExpectGivenUp(HttpsUrl(nginx, "/file.bin"), "TLS with 127.0.0.1 failed: wrong version number");
}

// The program end to end: a plain mirror that sends everyone to https, an
// answer checked against the CA file the user names, and a certificate
// failure told with its reason and never retried.
TEST_F(HttpsSourceTest, QlgetFollowsARedirectToHttpsAndTellsACertificateFailure)
{
    TNginxServer secure;
    ASSERT_TRUE(StartTls(secure, good));
    TNginxOptions plainOptions;
    plainOptions.serverDirectives = "    return 301 " + HttpsUrl(secure, "") + "$request_uri;\n";
    TNginxServer plain;
    ASSERT_TRUE(plain.Start(root, plainOptions));

    const fs::path output = scratch.path / "out.bin";
    std::string said;
    ASSERT_EQ(RunQlget({"-o", output.string(), "--ca-certificate", good.certificate.string(), plain.Url("/file.bin")},
                       said),
              0)
        << said;
    EXPECT_EQ(ReadAll(output), std::string(content.begin(), content.end()));

    fs::remove(output);
    EXPECT_EQ(RunQlget({"-o", output.string(), HttpsUrl(secure, "/file.bin")}, said), 13) << said;
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(secure.Port()) +
                        ": certificate of 127.0.0.1 refused: self-signed certificate; this source is given up"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("retrying"), std::string::npos) << said;
}

} // namespace
