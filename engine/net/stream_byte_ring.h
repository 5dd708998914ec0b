#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes in order in a ring, so none is moved but into it and out of it. It
// grows (by doubling, up to the limit each append names) only as far as a
// connection fills it: most connections carry little.
class TStreamByteRing {
public:
    size_t Bytes() const { return bytes; }
    bool Empty() const { return bytes == 0; }
    // The memory the ring holds.
    size_t Size() const { return ring.size(); }
    // Appends what fits of length bytes while the ring holds at most limit;
    // the count taken.
    size_t Append(const uint8_t *data, size_t length, size_t limit);
    // Append that continues the Adler-32 state adler over the bytes it
    // copies, so they are read once.
    size_t AppendSummed(const uint8_t *data, size_t length, size_t limit, uint32_t &adler);
    // Takes back the newest count bytes (an append that proved wrong).
    void DropNewest(size_t count) { bytes -= count < bytes ? count : bytes; }
    // Moves up to most bytes of the front to out; the count moved.
    size_t Take(uint8_t *out, size_t most);
    // Take that continues the Adler-32 state adler over the bytes it moves,
    // so they are read once.
    size_t TakeSummed(uint8_t *out, size_t most, uint32_t &adler);
    // Empties the ring and gives its memory back.
    void Free();

private:
    template <typename TCopy> size_t AppendWith(const uint8_t *data, size_t length, size_t limit, TCopy copy);
    template <typename TCopy> size_t TakeWith(uint8_t *out, size_t most, TCopy copy);

    std::vector<uint8_t> ring;
    size_t start = 0;
    size_t bytes = 0;
};
