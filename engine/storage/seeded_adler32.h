#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Adler-32 (modulus 65,521) continued from a starting value whose low 16
// bits are the sum A and high 16 bits the sum B. The state file's records
// start it from a piece index instead of 1, so a record moved to another
// piece no longer matches.
uint32_t SeededAdler32(uint32_t start, const uint8_t *bytes, size_t length);

// SeededAdler32 that also copies the bytes to out (which must not overlap
// them) as it reads them: a datagram built from a buffer is summed without
// reading its bytes a second time.
uint32_t CopySeededAdler32(uint32_t start, uint8_t *out, const uint8_t *bytes, size_t length);

// The ways of summing: SeededAdler32 takes the widest this processor has.
enum class EAdlerPath { Plain, Avx2, Avx512 };

// The paths this processor can run, plain first and widest last.
std::vector<EAdlerPath> AvailableAdlerPaths();

// SeededAdler32 (or CopySeededAdler32, given out) on one path; one not
// available sums plainly. For tests and benchmarks that compare them.
uint32_t SeededAdler32On(EAdlerPath path, uint32_t start, const uint8_t *bytes, size_t length,
                         uint8_t *out = nullptr);
