/*
 * Turns the program's embedded manifest, publisher and key-copy blocks into a PackageManifest.
 * Each fixed text slot is cut at its first NUL and Base64-decoded where it holds text; sizes and
 * torrent ids are read as little-endian bytes. Names and MD5 texts that fail their checks end up
 * empty. The manifest also answers whether any URL names a real server, and gives package size and
 * space need, both pinned at UINT64_MAX instead of wrapping.
 */
#include "app/package_manifest.h"

#include "app/base64.h"
#include "app/digest_text.h"
#include "app/path_text.h"
#include "engine/base/reserved_host.h"

#include <string_view>

namespace {

// Gives the text up to the first NUL, or the whole slot when there is none, as a view into the
// slot.
std::string_view SlotText(const TManifestTextSlot &slot)
{
    std::string_view text(slot.data(), slot.size());
    return text.substr(0, text.find('\0'));
}

// Empty unless the slot passes the MD5 text test with the strict flag set.
std::string Md5Of(const TManifestTextSlot &slot)
{
    std::string_view text = SlotText(slot);
    return IsMd5Text(text, true) ? std::string(text) : std::string();
}

// Byte 0 is the least significant: the bytes 10 27 00 00 (hex) give 10000.
template <size_t N> uint64_t LittleEndian(const std::array<uint8_t, N> &bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < N; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// The host of "scheme://[user@]host[:port]/...", empty when there is none.
std::string HostOf(const std::string &url)
{
    size_t start = url.find("://");
    if (start == std::string::npos)
        return std::string();
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    return authority.substr(0, authority.find(':'));
}

} // namespace

// Only an empty or reserved host counts as no server; a single other host makes the answer false.
bool PackageManifest::HasNoServers() const
{
    for (const std::string &address : url) {
        std::string host = HostOf(address);
        if (!host.empty() && !IsReservedHostName(host))
            return false;
    }
    return true;
}

uint64_t PackageManifest::PackageSize() const
{
    // Saturates: a damaged slot must not wrap the total into a small number
    // that passes every space test.
    uint64_t total = 0;
    for (uint64_t each : size)
        total = each > UINT64_MAX - total ? UINT64_MAX : total + each;
    return total;
}

uint64_t PackageManifest::SpaceRequirement() const
{
    const uint64_t total = PackageSize();
    // Adds kPackageSpaceReserve, pinned to UINT64_MAX the same way PackageSize is.
    return total > UINT64_MAX - kPackageSpaceReserve ? UINT64_MAX : total + kPackageSpaceReserve;
}

void DecodeManifest(const TManifestBlock &block, const TDeploymentSwitches &switches, PackageManifest &manifest)
{
    // packageKey is the MD5 text of slot 0, the installer.
    manifest.packageKey = Md5Of(block.md5[0]);
    for (int i = 0; i < kPackageFileCount; ++i) {
        manifest.url[i] = Base64Decode(SlotText(block.url[i]));
        std::string name = Base64Decode(SlotText(block.name[i]));
        // A decoded name that is not a plain file name is blanked; URLs are kept as decoded,
        // unchecked.
        manifest.name[i] = IsPlainFileName(name) ? name : std::string();
        manifest.size[i] = LittleEndian(block.size[i]);
        manifest.md5[i] = Md5Of(block.md5[i]);
        // The id is narrowed to 32 bits and read as signed, so the bytes FF FF FF FF give -1.
        manifest.torrentId[i] = static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(block.torrentId[i])));
    }
    manifest.resourceListUrl = Base64Decode(SlotText(block.resourceListUrl));
    manifest.installerName = manifest.name[0];
    manifest.lanDiscovery = switches.lanDiscovery != 0;
    manifest.portMapping = switches.portMapping != 0;
}

// A version is valid when it is non-empty, at most kMaxGameVersionBytes long, and has no control
// byte or DEL; bytes above 0x7F pass.
bool IsGameVersionText(std::string_view text)
{
    if (text.empty() || text.size() > kMaxGameVersionBytes)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

void DecodePublisherBlock(const TPublisherBlock &block, PackageManifest &manifest)
{
    std::string error;
    // A list that fails to parse is emptied rather than kept in part, and the parse error text is
    // dropped.
    if (!ParseRendezvousList(Base64Decode(SlotText(block.rendezvous)), manifest.rendezvousServers, error))
        manifest.rendezvousServers.clear();
    const std::string version = Base64Decode(SlotText(block.gameVersion));
    manifest.gameVersion = IsGameVersionText(version) ? version : kBuiltInGameVersion;
}

void LoadManifest(PackageManifest &manifest)
{
    DecodeManifest(ProgramManifestBlock(), ProgramDeploymentSwitches(), manifest);
    DecodePublisherBlock(ProgramPublisherBlock(), manifest);
}

void DecodeKeyCopy(const TManifestKeyCopy &copy, std::string (&md5)[kPackageFileCount])
{
    // Uses the same strict MD5 test as the main block, so both copies can be compared as texts.
    for (int i = 0; i < kPackageFileCount; ++i)
        md5[i] = Md5Of(copy.md5[i]);
}

void LoadInstanceKeys(std::string (&md5)[kPackageFileCount])
{
    DecodeKeyCopy(ProgramKeyCopy(), md5);
}
