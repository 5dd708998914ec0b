/*
 * Checks the package manifest three ways: the values LoadManifest reads from the program's own
 * manifest section, DecodeManifest turning a TManifestBlock of fixed text slots into a
 * PackageManifest, and DecodePublisherBlock reading the publisher's rendezvous list and game
 * version. The block tests build a valid block from TManifestValues with MakeManifestBlock, then
 * overwrite single slots with raw text to see how each bad slot is handled. A slot that fails to
 * decode or check is left empty while its neighbours still decode. The publisher block is taken
 * whole or not at all, and totals are checked to stop at UINT64_MAX instead of wrapping.
 */
#include "app/base64.h"
#include "app/package_manifest.h"
#include "platform/elf_sections.h"
#include "platform/program_file.h"
#include "platform/read_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// With no stamping, LoadManifest yields the built-in package: ids from 301, 32-character digests,
// and file 0 as the installer, whose digest is also the package key.
TEST(LoadManifestTest, CarriesThisBuildsPackage)
{
    PackageManifest manifest;
    LoadManifest(manifest);
    const char *names[] = {"VRNH_Setup_1_0_1_92.exe", "VRNH_92_.7z.001", "VRNH_92_.7z.002",
                           "VRNH_92_.7z.003",         "VRNH_92_.7z.004", "VRNH_92_.7z.005"};
    const uint64_t sizes[] = {18487472, 1887436800, 1887436800, 1887436800, 1887436800, 360827287};
    for (int i = 0; i < kPackageFileCount; ++i) {
        EXPECT_EQ(manifest.name[i], names[i]);
        EXPECT_EQ(manifest.size[i], sizes[i]);
        EXPECT_EQ(manifest.torrentId[i], 301 + i);
        EXPECT_EQ(manifest.md5[i].size(), 32u);
        // Servers are left to the publisher: nothing outside this machine is named.
        EXPECT_NE(manifest.url[i].find(".invalid/10192/" + manifest.name[i]), std::string::npos) << manifest.url[i];
    }
    EXPECT_EQ(manifest.md5[0], "661f39aa7d63bdb047569820cf430974");
    EXPECT_EQ(manifest.md5[5], "face35a3de907903ae0dfca77d0854f9");
    EXPECT_EQ(manifest.packageKey, manifest.md5[0]);
    EXPECT_EQ(manifest.installerName, manifest.name[0]);
    EXPECT_NE(manifest.resourceListUrl.find(".invalid/downloader/VRNHResourceList20190122.xml"), std::string::npos);
    // 18487472 + 4 × 1887436800 + 360827287 = 7929061959, and SpaceRequirement adds 104857600 on
    // top.
    EXPECT_EQ(manifest.PackageSize(), 7929061959ULL);
    EXPECT_EQ(manifest.SpaceRequirement(), 7929061959ULL + 104857600ULL);
    EXPECT_FALSE(manifest.lanDiscovery);
    EXPECT_FALSE(manifest.portMapping);
    EXPECT_TRUE(manifest.rendezvousServers.empty()) << "no server is named until a publisher names one";
    EXPECT_EQ(manifest.gameVersion, "1.0.1.92");

    std::string copy[kPackageFileCount];
    // LoadInstanceKeys fills one key per file, and each one here equals that file's digest.
    LoadInstanceKeys(copy);
    for (int i = 0; i < kPackageFileCount; ++i)
        EXPECT_EQ(copy[i], manifest.md5[i]);
}

TEST(LoadManifestTest, AProgramWithPlaceholderServersHasNoPackage)
{
    PackageManifest manifest;
    LoadManifest(manifest);
    EXPECT_TRUE(manifest.HasNoServers()) << "the unstamped build names no real server";

    // One real server among placeholders (any case, with a user, a port or a
    // trailing dot) is a package to download.
    manifest.url[0] = "http://User@Packages.Example.INVALID.:8080/a";
    // Empty and unparsable URLs count as placeholders too, so the list still names no server.
    manifest.url[1] = "";
    manifest.url[2] = "not a url";
    EXPECT_TRUE(manifest.HasNoServers());
    manifest.url[3] = "http://127.0.0.1:8080/VRNH_92_.7z.003";
    EXPECT_FALSE(manifest.HasNoServers());
    manifest.url[3] = "http://invalid.example.org/x";
    EXPECT_FALSE(manifest.HasNoServers()) << "only the reserved top-level domain is a placeholder";
}

TEST(LoadManifestTest, ReadsTheBytesInTheProgramFile)
{
    // The stamper edits the file, so what LoadManifest reads must be the
    // section's bytes, not constants the compiler kept elsewhere.
    std::string image;
    // Reads the running test program itself, up to 1 GiB, and finds the manifest section by name.
    // The memcmp shows that the block the code uses matches the section's bytes in the file.
    ASSERT_EQ(platform::ReadWholeFile(platform::OwnProgramPath(), 1u << 30, image), platform::ReadFileStatus::Ok);
    platform::ElfSection section;
    ASSERT_EQ(platform::FindElfSection(image, kManifestSectionName, section), platform::ElfLookup::Found);
    ASSERT_EQ(section.size, sizeof(TManifestBlock));
    EXPECT_EQ(std::memcmp(image.data() + section.offset, &ProgramManifestBlock(), sizeof(TManifestBlock)), 0);
}

class DecodeManifestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every slot starts valid: a loopback URL, names file0 onward, one lowercase 32-hex
        // digest, sizes 1000 + i, and ids from -5, so a negative id passes through.
        TManifestValues values{};
        values.resourceListUrl = "https://lists.example/list.xml";
        for (int i = 0; i < kPackageFileCount; ++i) {
            names[i] = "file" + std::to_string(i);
            values.url[i] = "http://127.0.0.1/x";
            values.name[i] = names[i];
            values.size[i] = 1000 + i;
            values.md5[i] = "0123456789abcdef0123456789abcdef";
            values.torrentId[i] = -5 + i;
        }
        block = std::make_unique<TManifestBlock>(MakeManifestBlock(values));
    }
    PackageManifest Decode()
    {
        PackageManifest manifest;
        DecodeManifest(*block, switches, manifest);
        return manifest;
    }
    // Plants raw text in a slot, cut to its size and padded with NULs. This goes past
    // MakeManifestBlock, so a test can store text that would never be encoded.
    void SetSlot(TManifestTextSlot &slot, const std::string &text)
    {
        slot.fill('\0');
        std::memcpy(slot.data(), text.data(), std::min(text.size(), slot.size()));
    }

    std::string names[kPackageFileCount];
    std::unique_ptr<TManifestBlock> block;
    // The first two values decode as lanDiscovery on and portMapping off.
    TDeploymentSwitches switches{1, 0, {}};
};

TEST_F(DecodeManifestTest, TakesSizesIdsAndSwitchesAsStored)
{
    const PackageManifest manifest = Decode();
    EXPECT_EQ(manifest.size[3], 1003u);
    EXPECT_EQ(manifest.torrentId[0], -5);
    EXPECT_EQ(manifest.name[4], "file4");
    EXPECT_EQ(manifest.resourceListUrl, "https://lists.example/list.xml");
    EXPECT_TRUE(manifest.lanDiscovery);
    EXPECT_FALSE(manifest.portMapping);
}

TEST_F(DecodeManifestTest, SlotsThatDoNotDecodeLeaveTheirTextEmpty)
{
    SetSlot(block->url[1], "aHR0cDovL3g");   // length not a multiple of 4
    SetSlot(block->name[2], "ZmlsZQ==junk"); // ends at its padding: "file"
    // Four characters have a valid length but none is a base64 character. url[0] still decodes, so
    // one bad slot spoils no other.
    SetSlot(block->resourceListUrl, "!!!!");
    const PackageManifest manifest = Decode();
    EXPECT_EQ(manifest.url[1], "");
    EXPECT_EQ(manifest.name[2], "file");
    EXPECT_EQ(manifest.resourceListUrl, "");
    EXPECT_EQ(manifest.url[0], "http://127.0.0.1/x");
}

TEST_F(DecodeManifestTest, NamesAndDigestsThatWouldLeaveTheirFolderAreRefused)
{
    // Names holding a parent step are refused, and so are an uppercase digest and one with a path
    // in it. packageKey comes from md5[0], so it goes empty with it.
    SetSlot(block->name[1], Base64Encode("../escape"));
    SetSlot(block->name[2], Base64Encode(".."));
    SetSlot(block->md5[3], "0123456789ABCDEF0123456789abcdef");
    SetSlot(block->md5[0], "../../0123456789abcdef0123456789");
    const PackageManifest manifest = Decode();
    EXPECT_EQ(manifest.name[1], "");
    EXPECT_EQ(manifest.name[2], "");
    EXPECT_EQ(manifest.md5[3], "");
    EXPECT_EQ(manifest.md5[0], "");
    EXPECT_EQ(manifest.packageKey, "");
}

TEST_F(DecodeManifestTest, SlotWithoutNulIsReadWithinItsBounds)
{
    // A slot with no NUL is read only to its end: the URL gives all 3072 characters, and a digest
    // slot full of 'a' is refused although every character is hex.
    block->url[0].fill('Q');
    block->md5[1].fill('a');
    const PackageManifest manifest = Decode();
    EXPECT_EQ(manifest.url[0].size(), 3072u);
    EXPECT_EQ(manifest.md5[1], "");
}

TEST_F(DecodeManifestTest, TotalsSaturateInsteadOfWrapping)
{
    // Every size reads as the largest value, so the sum would wrap. Instead the total and the
    // space requirement both stop at UINT64_MAX.
    for (auto &size : block->size)
        size.fill(0xff);
    const PackageManifest manifest = Decode();
    EXPECT_EQ(manifest.PackageSize(), UINT64_MAX);
    EXPECT_EQ(manifest.SpaceRequirement(), UINT64_MAX);
}

} // namespace

// The publisher's block is stamped into a file on disk by hand-made tools; a
// damaged one must leave the built-in values, never a half-read list.
TEST(DecodePublisherBlockTest, TakesWhatReadsAndKeepsTheBuiltInValuesOtherwise)
{
    // The stale server is seeded to show it is never kept. A good list replaces it, and a bad one
    // leaves the list empty.
    auto decode = [](std::string_view rendezvous, std::string_view version) {
        TPublisherBlock block{};
        block.rendezvous = EncodedSlot(rendezvous);
        block.gameVersion = EncodedSlot(version);
        PackageManifest manifest;
        manifest.rendezvousServers = {{"stale.example", 1}};
        DecodePublisherBlock(block, manifest);
        return manifest;
    };
    const PackageManifest good = decode("rv1.example:8082,10.0.0.7", "2.1 正式版");
    ASSERT_EQ(good.rendezvousServers.size(), 2u);
    EXPECT_EQ(RendezvousListText(good.rendezvousServers), "rv1.example:8082,10.0.0.7:82");
    EXPECT_EQ(good.gameVersion, "2.1 正式版");

    // These have port 0, a port above 65535, nine entries, a line break in a host, and a port that
    // is not a number. Each one drops the whole list, and the empty version falls back to the
    // built-in label.
    for (std::string_view bad : {"rv1.example:0", "rv1.example:99999", "a,b,c,d,e,f,g,h,i", "host\nname", "h:8o"}) {
        const PackageManifest manifest = decode(bad, "");
        EXPECT_TRUE(manifest.rendezvousServers.empty()) << bad;
        EXPECT_EQ(manifest.gameVersion, kBuiltInGameVersion);
    }
    EXPECT_EQ(decode("", "1.0\n2.0").gameVersion, kBuiltInGameVersion) << "a line break would split the label";
    // A 65-character version is refused while 64 characters are taken, so 64 is the limit.
    EXPECT_EQ(decode("", std::string(65, '9')).gameVersion, kBuiltInGameVersion);
    EXPECT_EQ(decode("", std::string(64, '9')).gameVersion, std::string(64, '9'));

    // Not base64 at all, and a slot with no NUL.
    TPublisherBlock block{};
    // '!' is not a base64 character, and the 'Q' fill leaves the version slot without a NUL.
    block.rendezvous.fill('!');
    block.gameVersion.fill('Q');
    PackageManifest manifest;
    DecodePublisherBlock(block, manifest);
    EXPECT_TRUE(manifest.rendezvousServers.empty());
    EXPECT_EQ(manifest.gameVersion, kBuiltInGameVersion);
}
