#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/block_spill.h"
#include "platform/atomic_replace.h"

// Writes a block spill file as a whole: records are gathered into batches of
// about 1 MiB, each written under the process-wide disk lock, and the file
// replaces the old one only at Finish. A writer dropped before Finish leaves
// the old file as it was.
class TBlockSpillWriter {
public:
    TBlockSpillWriter(std::string path, const uint8_t *infoHash);

    bool Begin();
    // Adds one piece's bytes after its flushed prefix; false when a write failed.
    bool Add(int32_t piece, const uint8_t *data, size_t length);
    // Replaces the file when any record was added, otherwise removes it
    // (false then, as there is nothing to read back).
    bool Finish();

private:
    bool WriteLocked(const std::string &bytes);

    const std::string path;
    const uint8_t *infoHash;
    platform::ReplacementFile out;
    std::string batch;
    std::string record;
    int32_t records = 0;
};

// Reads the spill file at path and calls apply for each good record in file
// order until apply returns false or a record is bad (TBlockSpillReader).
// False when the file cannot be opened.
bool ReadBlockSpillFile(const std::string &path, const uint8_t *infoHash, int32_t pieceLength, int32_t pieceCount,
                        const std::function<bool(const TSpillRecord &)> &apply);
