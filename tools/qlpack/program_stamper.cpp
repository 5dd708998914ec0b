/*
 * Writes publisher values into a copy of a built 64-bit ELF program and reads them back out. Both
 * directions first locate four named sections, each of which must exist and be exactly the size of
 * the block struct it holds. Values are then copied byte for byte at the section's file offset.
 * Stamping cuts the image at the appendedOffset of any resource directory read from it, overwrites
 * the four sections, and appends a directory built from values.resources. Reading decodes the
 * sections and reports whether a valid directory is appended.
 */
#include "tools/qlpack/program_stamper.h"

#include "platform/elf_sections.h"

#include <cstring>

namespace {

struct TSections {
    platform::ElfSection manifest;
    platform::ElfSection keyCopy;
    platform::ElfSection deployment;
    platform::ElfSection publisher;
};

// Returns an empty string on success. A size mismatch means the program was built with a different
// layout of the block struct.
std::string FindSection(const std::string &image, const char *name, uint64_t size, platform::ElfSection &out)
{
    switch (platform::FindElfSection(image, name, out)) {
    case platform::ElfLookup::Found:
        break;
    case platform::ElfLookup::NotElf:
        return "not a 64-bit little-endian ELF program";
    case platform::ElfLookup::Missing:
        return std::string("has no ") + name + " section: not a program built with the package manifest";
    case platform::ElfLookup::Corrupt:
        return "its ELF section table is damaged";
    }
    if (out.size != size)
        return std::string("its ") + name + " section has " + std::to_string(out.size) + " bytes, not the " +
               std::to_string(size) + " of this qlpack's layout";
    return std::string();
}

// The lookups stop at the first failing section, and its message is returned.
std::string FindSections(const std::string &image, TSections &sections)
{
    std::string error = FindSection(image, kManifestSectionName, sizeof(TManifestBlock), sections.manifest);
    if (error.empty())
        error = FindSection(image, kKeyCopySectionName, sizeof(TManifestKeyCopy), sections.keyCopy);
    if (error.empty())
        error = FindSection(image, kDeploymentSectionName, sizeof(TDeploymentSwitches), sections.deployment);
    if (error.empty())
        error = FindSection(image, kPublisherSectionName, sizeof(TPublisherBlock), sections.publisher);
    return error;
}

// Writes exactly sizeof value bytes, which FindSection has already matched to the section's size.
template <typename T> void Put(std::string &image, const platform::ElfSection &section, const T &value)
{
    std::memcpy(image.data() + section.offset, &value, sizeof value);
}

template <typename T> void Get(const std::string &image, const platform::ElfSection &section, T &value)
{
    std::memcpy(&value, image.data() + section.offset, sizeof value);
}

} // namespace

std::string StampProgramImage(const std::string &image, const TStampValues &values, std::string &stamped)
{
    TSections sections;
    std::string error = FindSections(image, sections);
    if (!error.empty())
        return error;
    // The directory is read from the input image only to learn where its appended part begins.
    CMemoryByteSource source(image);
    TResourceDirectory earlier;
    switch (ReadResourceDirectory(source, earlier)) {
    case ResourceDirectoryStatus::Absent:
    case ResourceDirectoryStatus::Valid:
        break;
    case ResourceDirectoryStatus::Corrupt:
    case ResourceDirectoryStatus::Unreadable:
        return "its appended resource directory is damaged";
    }
    stamped = image.substr(0, static_cast<size_t>(earlier.appendedOffset));
    for (const platform::ElfSection *section :
         {&sections.manifest, &sections.keyCopy, &sections.deployment, &sections.publisher}) {
        // Every section must end inside the kept prefix, otherwise Put would write beyond the end
        // of stamped.
        if (section->offset + section->size > stamped.size())
            return "its manifest sections lie inside its resource directory";
    }

    // Value-initialised, so any fields not copied below start zeroed.
    TManifestValues plain{};
    plain.resourceListUrl = values.resourceListUrl;
    for (int i = 0; i < kPackageFileCount; ++i) {
        plain.url[i] = values.url[i];
        plain.name[i] = values.name[i];
        plain.size[i] = values.size[i];
        plain.md5[i] = values.md5[i];
        plain.torrentId[i] = values.torrentId[i];
    }
    const TManifestBlock block = MakeManifestBlock(plain);
    // The block and its key copy are both made from the same plain values.
    const TManifestKeyCopy keyCopy = MakeKeyCopy(plain);
    TDeploymentSwitches switches{};
    switches.lanDiscovery = values.lanDiscovery ? 1 : 0;
    switches.portMapping = values.portMapping ? 1 : 0;
    Put(stamped, sections.manifest, block);
    Put(stamped, sections.keyCopy, keyCopy);
    Put(stamped, sections.deployment, switches);
    // Zero-initialised before the two encoded slots are filled in.
    TPublisherBlock publisher{};
    publisher.rendezvous = EncodedSlot(values.rendezvous);
    publisher.gameVersion = EncodedSlot(values.gameVersion);
    Put(stamped, sections.publisher, publisher);
    // stamped.size() is passed as the offset where the new directory will begin.
    stamped += BuildResourceDirectory(stamped.size(), values.resources);
    return std::string();
}

std::string ReadProgramImage(const std::string &image, TProgramContents &contents)
{
    TSections sections;
    std::string error = FindSections(image, sections);
    if (!error.empty())
        return error;
    TManifestBlock block;
    TManifestKeyCopy keyCopy;
    TDeploymentSwitches switches;
    TPublisherBlock publisher;
    Get(image, sections.manifest, block);
    Get(image, sections.keyCopy, keyCopy);
    Get(image, sections.deployment, switches);
    Get(image, sections.publisher, publisher);
    // The block and switches fill contents.manifest first, and the publisher block then adds to
    // the same manifest.
    DecodeManifest(block, switches, contents.manifest);
    DecodePublisherBlock(publisher, contents.manifest);
    DecodeKeyCopy(keyCopy, contents.keyCopy);
    CMemoryByteSource source(image);
    const ResourceDirectoryStatus directory = ReadResourceDirectory(source, contents.resources);
    // Only Corrupt is an error here. Absent and Unreadable both leave hasResourceDirectory false.
    if (directory == ResourceDirectoryStatus::Corrupt)
        return "its appended resource directory is damaged";
    contents.hasResourceDirectory = directory == ResourceDirectoryStatus::Valid;
    return std::string();
}
