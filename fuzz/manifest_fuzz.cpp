// Reads arbitrary bytes as a manifest block (cut or zero-padded to its size),
// as a publisher block, as base64 text and as a rendezvous list, and checks
// what the decoded manifest may hold.
#include "app/base64.h"
#include "app/digest_text.h"
#include "app/package_manifest.h"
#include "app/path_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

static void Require(bool condition)
{
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string decoded = Base64Decode(text);
    // Whatever the input, the decoded text stays within the limit and holds no NUL.
    Require(decoded.size() <= kBase64DecodedLimit);
    Require(decoded.find('\0') == std::string::npos);
    // The text up to its first NUL, capped at the limit; with no NUL, find returns npos, so min
    // picks the limit.
    const std::string plain = text.substr(0, std::min<size_t>(text.find('\0'), kBase64DecodedLimit));
    if (plain.find('\0') == std::string::npos)
        Require(Base64Decode(Base64Encode(plain)) == plain);

    auto block = std::make_unique<TManifestBlock>();
    // Zeroed first so that short inputs leave zeros behind; long inputs are cut to the block's
    // size.
    std::memset(block.get(), 0, sizeof *block);
    std::memcpy(block.get(), data, std::min(size, sizeof *block));
    TDeploymentSwitches switches{};
    // The first byte also drives lanDiscovery, so runs reach both settings of the switch.
    if (size > 0)
        switches.lanDiscovery = data[0];
    PackageManifest manifest;
    DecodeManifest(*block, switches, manifest);
    for (int i = 0; i < kPackageFileCount; ++i) {
        Require(manifest.name[i].empty() || IsPlainFileName(manifest.name[i]));
        Require(manifest.md5[i].empty() || IsMd5Text(manifest.md5[i], true));
        Require(manifest.url[i].size() <= kBase64DecodedLimit);
    }
    // The package key and the installer name must mirror entry 0.
    Require(manifest.packageKey == manifest.md5[0]);
    Require(manifest.installerName == manifest.name[0]);
    // The space needed covers at least the package's own size.
    Require(manifest.SpaceRequirement() >= manifest.PackageSize());

    auto publisher = std::make_unique<TPublisherBlock>();
    std::memset(publisher.get(), 0, sizeof *publisher);
    std::memcpy(publisher.get(), data, std::min(size, sizeof *publisher));
    // The publisher block is decoded into the manifest DecodeManifest filled, so its fields are
    // layered on top of it.
    DecodePublisherBlock(*publisher, manifest);
    Require(manifest.rendezvousServers.size() <= kMaxRendezvousServers);
    Require(IsGameVersionText(manifest.gameVersion));
    std::vector<TRendezvousEntry> entries;
    std::string error;
    // Accepted hosts hold none of ':', ',', blanks or newlines, so writing the list and parsing it
    // again gives the same text.
    if (ParseRendezvousList(text, entries, error)) {
        Require(entries.size() <= kMaxRendezvousServers);
        for (const TRendezvousEntry &entry : entries)
            Require(!entry.host.empty() && entry.port != 0 && entry.host.find_first_of(":, \t\n") == std::string::npos);
        // What the stamp writes reads back the same.
        std::vector<TRendezvousEntry> again;
        Require(ParseRendezvousList(RendezvousListText(entries), again, error));
        Require(RendezvousListText(again) == RendezvousListText(entries));
    } else {
        // A rejected list must say why.
        Require(!error.empty());
    }
    return 0;
}
