/*
 * Tests TFlatIndex, a map from 64-bit keys to 32-bit values with a bound on how many keys it
 * holds. The tests show it starting at 16 buckets, doubling once more than four fifths are filled,
 * refusing new keys at the bound and returning kAbsent for missing keys. Put on a held key
 * replaces its value; EraseIf removes a key only while it still holds the given value. The last
 * test runs random operations on both the index and std::unordered_map, which serves as the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "tools/qlrendezvous/flat_index.h"

namespace {

// The same seed for every index keeps each run of these tests repeatable.
constexpr uint64_t kSeed = 0x5EED;

TEST(FlatIndexTest, GrowsByDoublingPastFourFifthsAndKeepsEveryKey)
{
    // A bound of 1000 but only 16 buckets at the start: the bucket count follows the keys held,
    // not the bound.
    TFlatIndex index(1000, kSeed);
    EXPECT_EQ(index.Buckets(), 16u);
    // Keys are spaced 0x10000 apart, so 0x10001, checked at the end, lies near them but was never
    // put.
    for (uint32_t i = 0; i < 12; ++i)
        ASSERT_TRUE(index.Put(i * 0x10000, i));
    EXPECT_EQ(index.Buckets(), 16u) << "12 of 16 is under four fifths";
    // 13 of 16 is past four fifths of 16 (12.8), so this put doubles the table to 32.
    ASSERT_TRUE(index.Put(12 * 0x10000, 12));
    EXPECT_EQ(index.Buckets(), 32u);
    for (uint32_t i = 13; i < 1000; ++i)
        ASSERT_TRUE(index.Put(i * 0x10000, i));
    // 1000 keys exceed 1024 × 0.8 = 819 but not 2048 × 0.8 = 1638, so doubling stops at 2048.
    EXPECT_EQ(index.Buckets(), 2048u);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(index.Find(i * 0x10000), i);
    EXPECT_EQ(index.Find(0x10001), TFlatIndex::kAbsent);
}

TEST(FlatIndexTest, ABoundReachedRefusesNewKeysButUpdatesAndTakesKeysAgainAfterAnErase)
{
    // With bound 3, a fourth new key is refused, but rewriting key 3 succeeds and leaves Size at
    // 3. After an erase, the freed place takes key 4.
    TFlatIndex index(3, kSeed);
    ASSERT_TRUE(index.Put(1, 10));
    ASSERT_TRUE(index.Put(2, 20));
    ASSERT_TRUE(index.Put(3, 30));
    EXPECT_FALSE(index.Put(4, 40));
    EXPECT_EQ(index.Find(4), TFlatIndex::kAbsent);
    EXPECT_TRUE(index.Put(3, 31)) << "a held key is not a new one";
    EXPECT_EQ(index.Find(3), 31u);
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_TRUE(index.Erase(1));
    EXPECT_TRUE(index.Put(4, 40));
    EXPECT_EQ(index.Find(4), 40u);
    EXPECT_EQ(index.Size(), 3u);
}

TEST(FlatIndexTest, EraseIfLeavesAKeyTakenOverByAnotherValue)
{
    TFlatIndex index(10, kSeed);
    ASSERT_TRUE(index.Put(7, 1));
    // This put replaces the value 1, so the EraseIf with the old value must leave key 7 in place.
    ASSERT_TRUE(index.Put(7, 2));
    EXPECT_FALSE(index.EraseIf(7, 1));
    EXPECT_EQ(index.Find(7), 2u);
    EXPECT_TRUE(index.EraseIf(7, 2));
    EXPECT_EQ(index.Find(7), TFlatIndex::kAbsent);
    EXPECT_FALSE(index.Erase(7));
    EXPECT_EQ(index.Size(), 0u);
}

// Every key stays reachable after removals in the middle of a run, and
// across the end of the array (the run wraps), with no tombstone left
// behind: a full cycle of puts and erases leaves an index as new.
TEST(FlatIndexTest, ErasesInsideRunsThatWrapKeepEveryOtherKeyReachable)
{
    // Twelve random keys in 16 buckets fill them to three quarters, just under the growth point,
    // so runs are long and often wrap past the last bucket.
    TFlatIndex index(12, kSeed);
    std::mt19937_64 random(1);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint64_t> keys;
        for (int i = 0; i < 12; ++i) {
            keys.push_back(random());
            ASSERT_TRUE(index.Put(keys.back(), static_cast<uint32_t>(i)));
        }
        ASSERT_EQ(index.Buckets(), 16u);
        std::shuffle(keys.begin(), keys.end(), random);
        // After each erase, every key not yet erased is looked up, so a key lost by that erase is
        // caught at once.
        for (size_t gone = 0; gone < keys.size(); ++gone) {
            ASSERT_TRUE(index.Erase(keys[gone]));
            for (size_t left = gone + 1; left < keys.size(); ++left)
                ASSERT_NE(index.Find(keys[left]), TFlatIndex::kAbsent) << "round " << round;
        }
        ASSERT_EQ(index.Size(), 0u);
    }
}

// Random puts, erases, conditional erases and clears against
// std::unordered_map, on a key space small enough that runs collide and
// the bound is reached often.
TEST(FlatIndexTest, RandomOperationsAgreeWithAnUnorderedMap)
{
    // Bounds of 5, 64 and 3000, each with a key space twice the bound: only half the possible keys
    // fit at once, so puts often meet the bound.
    for (const size_t most : {size_t{5}, size_t{64}, size_t{3000}}) {
        TFlatIndex index(most, kSeed + most);
        std::unordered_map<uint64_t, uint32_t> model;
        std::mt19937_64 random(most);
        const uint64_t keySpace = most * 2;
        for (int step = 0; step < 200000; ++step) {
            // A draw from keySpace values is multiplied by a fixed odd constant, so keys spread
            // over 64 bits. The model sees the same keys, so only agreement is tested.
            const uint64_t key = (random() % keySpace) * 0x9E3779B97F4A7C15ull;
            const uint32_t value = static_cast<uint32_t>(random() % 4);
            // Of 16 outcomes, one may clear, five put, three erase, two erase conditionally, and
            // the last five look up.
            switch (random() % 16) {
            case 0:
                // Case 0 clears only on steps that are multiples of 1000, so clears stay rare and
                // the index can fill up to its bound.
                if (step % 1000 == 0) {
                    index.Clear();
                    model.clear();
                }
                break;
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: {
                // A put must succeed for a held key or while fewer than most keys are held, and
                // the model takes the key only then.
                const bool fits = model.count(key) != 0 || model.size() < most;
                ASSERT_EQ(index.Put(key, value), fits);
                if (fits)
                    model[key] = value;
                break;
            }
            case 6:
            case 7:
            case 8:
                ASSERT_EQ(index.Erase(key), model.erase(key) == 1);
                break;
            case 9:
            case 10: {
                auto found = model.find(key);
                const bool matches = found != model.end() && found->second == value;
                ASSERT_EQ(index.EraseIf(key, value), matches);
                if (matches)
                    model.erase(found);
                break;
            }
            default: {
                auto found = model.find(key);
                ASSERT_EQ(index.Find(key), found == model.end() ? TFlatIndex::kAbsent : found->second);
            }
            }
            // Size is compared after every step, so a count that drifts is caught at the operation
            // that caused it.
            ASSERT_EQ(index.Size(), model.size());
        }
        for (const auto &[key, value] : model)
            ASSERT_EQ(index.Find(key), value);
    }
}

} // namespace
