// Splits arbitrary text as a server source's URL. Whatever splits must name
// one of the three schemes, a host, a port in range and a rooted path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/source_url.h"

namespace {
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    TSourceUrl url;
    std::string problem;
    if (!SplitSourceUrl(text, url, problem)) {
        Check(!problem.empty());
        return 0;
    }
    Check(url.scheme == "http" || url.scheme == "https" || url.scheme == "ftp");
    Check(!url.host.empty());
    Check(url.port >= 1 && url.port <= 65535);
    Check(!url.path.empty() && url.path[0] == '/');
    return 0;
}
