// Downloads one file over https from nginx on loopback with qlget and curl
// in the same run and prints wall time, CPU seconds and peak memory of each,
// with the ratios. Both check the server against the same certificate, made
// for the run, and speak the TLS version nginx prefers.
//
//   bench_https_download [--size-mb N] [--rounds N] [--qlget PATH] [--keep]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tool_runs.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/tls_certificates.h"

namespace fs = std::filesystem;
using namespace bench;

int main(int argc, char **argv)
{
    TBenchArgs args;
    if (!ParseBenchArgs(argc, argv, "/usr/sbin/nginx", args))
        return 2;
    fs::path folder = fs::temp_directory_path() / ("ql-bench-https-" + std::to_string(platform::TickCount()));
    fs::path www = folder / "www";
    fs::path out = folder / "out";
    fs::create_directories(www);
    fs::create_directories(out);
    const int64_t size = args.sizeMiB * 1024 * 1024;
    std::printf("https_download: %lld MiB over https from nginx on loopback\n", static_cast<long long>(args.sizeMiB));
    platform::ChildResult synced;
    if (!WriteContent(www / "file.bin", size) || !RunChild({"/bin/sync"}, synced)) {
        std::fprintf(stderr, "cannot write the test file in %s\n", folder.c_str());
        return 1;
    }
    TTestCertificate certificate = MakeTestCertificate(folder, "server", "IP:127.0.0.1");
    if (certificate.certificate.empty()) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return 1;
    }
    TNginxOptions options;
    options.listenParameters = " ssl";
    options.serverDirectives = NginxTlsDirectives(certificate);
    TNginxServer nginx;
    if (!nginx.Start(www, options)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/file.bin";
    const std::string ca = certificate.certificate.string();
    fs::path target = out / "file.bin";

    std::printf("one URL (median of %d rounds):\n", args.rounds);
    std::vector<TRun> runs =
        MeasureRounds({{"qlget", {args.qlgetPath, "--force", "--ca-certificate", ca, "-o", target.string(), url}},
                       {"curl", {"/usr/bin/curl", "-s", "--cacert", ca, "-o", target.string(), url}}},
                      args.rounds, target, size);
    std::printf("ratios (below 1 favours qlget):\n");
    Ratios(runs[0], runs[1]);

    nginx.Stop();
    if (!args.keep) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return runs[0].ok && runs[1].ok ? 0 : 1;
}
