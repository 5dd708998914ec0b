#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A count per piece of the peers that have it, kept as their bitfields, haves
// and departures arrive, so that picking the rarest piece costs no pass over
// every peer. Each connection adds exactly what it removes: its have-map when
// it goes, a single piece when it takes one back.
class TPieceTally {
public:
    // Counts every set bit of a have-map (most significant bit first).
    void AddMap(const std::vector<uint8_t> &bits);
    void RemoveMap(const std::vector<uint8_t> &bits);
    void AddPiece(int32_t piece);
    void RemovePiece(int32_t piece);
    // Peers known to have the piece.
    int32_t Count(int32_t piece) const
    {
        return piece >= 0 && static_cast<size_t>(piece) < counts.size() ? counts[static_cast<size_t>(piece)] : 0;
    }

private:
    void Grow(size_t pieces);
    void Walk(const std::vector<uint8_t> &bits, int32_t step);

    std::vector<int32_t> counts;
};

// How many connected peers have each piece (the tally itself), and how many
// of those unchoke us: who can send us the piece now.
class TPieceAvailability : public TPieceTally {
public:
    TPieceTally &Suppliers() { return suppliers; }
    const TPieceTally &Suppliers() const { return suppliers; }

private:
    TPieceTally suppliers;
};
