#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// How many connected peers have each piece, kept as their bitfields, haves
// and departures arrive, so that picking the rarest piece costs no pass over
// every peer. Each connection adds exactly what it removes: its have-map when
// it goes, a single piece when it takes one back.
class TPieceAvailability {
public:
    // Counts every set bit of a have-map (most significant bit first).
    void AddMap(const std::vector<uint8_t> &bits);
    void RemoveMap(const std::vector<uint8_t> &bits);
    void AddPiece(int32_t piece);
    void RemovePiece(int32_t piece);
    // Peers known to have the piece.
    int32_t Count(int32_t piece) const { return CountIn(counts, piece); }

    // The same count kept only for peers that unchoke us: who can give us
    // the piece now.
    void AddSupplierMap(const std::vector<uint8_t> &bits);
    void RemoveSupplierMap(const std::vector<uint8_t> &bits);
    void AddSupplierPiece(int32_t piece);
    void RemoveSupplierPiece(int32_t piece);
    int32_t Suppliers(int32_t piece) const { return CountIn(suppliers, piece); }

private:
    static int32_t CountIn(const std::vector<int32_t> &in, int32_t piece)
    {
        return piece >= 0 && static_cast<size_t>(piece) < in.size() ? in[static_cast<size_t>(piece)] : 0;
    }
    static void Walk(std::vector<int32_t> &in, const std::vector<uint8_t> &bits, int32_t step);
    static void Step(std::vector<int32_t> &in, int32_t piece, int32_t step);

    std::vector<int32_t> counts;
    std::vector<int32_t> suppliers;
};
