#include "engine/core/piece_availability.h"

void TPieceAvailability::Walk(std::vector<int32_t> &in, const std::vector<uint8_t> &bits, int32_t step)
{
    if (in.size() < bits.size() * 8)
        in.resize(bits.size() * 8, 0);
    for (size_t byte = 0; byte < bits.size(); ++byte) {
        uint8_t value = bits[byte];
        // Most bytes of a leecher's map are empty or full.
        if (value == 0)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            if ((value & (0x80 >> bit)) != 0)
                in[byte * 8 + static_cast<size_t>(bit)] += step;
        }
    }
}

void TPieceAvailability::Step(std::vector<int32_t> &in, int32_t piece, int32_t step)
{
    if (piece < 0)
        return;
    auto at = static_cast<size_t>(piece);
    if (step > 0) {
        if (in.size() <= at)
            in.resize(at + 1, 0);
        ++in[at];
    } else if (at < in.size() && in[at] > 0) {
        --in[at];
    }
}

void TPieceAvailability::AddMap(const std::vector<uint8_t> &bits)
{
    Walk(counts, bits, 1);
}

void TPieceAvailability::RemoveMap(const std::vector<uint8_t> &bits)
{
    Walk(counts, bits, -1);
}

void TPieceAvailability::AddPiece(int32_t piece)
{
    Step(counts, piece, 1);
}

void TPieceAvailability::RemovePiece(int32_t piece)
{
    Step(counts, piece, -1);
}

void TPieceAvailability::AddSupplierMap(const std::vector<uint8_t> &bits)
{
    Walk(suppliers, bits, 1);
}

void TPieceAvailability::RemoveSupplierMap(const std::vector<uint8_t> &bits)
{
    Walk(suppliers, bits, -1);
}

void TPieceAvailability::AddSupplierPiece(int32_t piece)
{
    Step(suppliers, piece, 1);
}

void TPieceAvailability::RemoveSupplierPiece(int32_t piece)
{
    Step(suppliers, piece, -1);
}
