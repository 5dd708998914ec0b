/*
 * Keeps one counter per piece, grown on demand and never shrunk. AddMap and RemoveMap walk a
 * have-map's set bits, adding or subtracting one for each, while AddPiece and RemovePiece adjust a
 * single counter.
 */
#include "engine/core/piece_availability.h"

void TPieceTally::Grow(size_t pieces)
{
    if (counts.size() < pieces)
        counts.resize(pieces, 0);
}

void TPieceTally::Walk(const std::vector<uint8_t> &bits, int32_t step)
{
    Grow(bits.size() * 8);
    for (size_t byte = 0; byte < bits.size(); ++byte) {
        uint8_t value = bits[byte];
        // Most bytes of a leecher's map are empty or full.
        if (value == 0)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 of a byte is 0x80, so byte 1 holding 0x40 counts piece 9.
            if ((value & (0x80 >> bit)) != 0)
                counts[byte * 8 + static_cast<size_t>(bit)] += step;
        }
    }
}

void TPieceTally::AddMap(const std::vector<uint8_t> &bits)
{
    Walk(bits, 1);
}

void TPieceTally::RemoveMap(const std::vector<uint8_t> &bits)
{
    Walk(bits, -1);
}

void TPieceTally::AddPiece(int32_t piece)
{
    if (piece < 0)
        return;
    Grow(static_cast<size_t>(piece) + 1);
    ++counts[static_cast<size_t>(piece)];
}

void TPieceTally::RemovePiece(int32_t piece)
{
    // Never grows the table and never takes a counter below zero.
    if (piece >= 0 && static_cast<size_t>(piece) < counts.size() && counts[static_cast<size_t>(piece)] > 0)
        --counts[static_cast<size_t>(piece)];
}
