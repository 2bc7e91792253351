/*
 * Tests stdx::HashIndex, which maps 64-bit hashes to ids and hands candidate ids to a callback.
 * Find calls the callback with each stored id whose hash shares the kept high half, in the order
 * they were added. It stops at the first call that returns true and reports whether one did. The
 * helpers build colliding hashes, collect every offered id by always answering false, and give
 * each id a distinct hash.
 */
#include "stdx/HashIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// The index keeps the high half of each hash; hashes that share it collide.
constexpr std::uint64_t Colliding(std::uint32_t check, std::uint32_t low) {
    return std::uint64_t{check} << 32 | low;
}

// Every id the index offers for `hash`, in the order it offers them.
std::vector<std::size_t> Offered(const stdx::HashIndex& index, std::uint64_t hash) {
    std::vector<std::size_t> ids;
    index.Find(hash, [&](std::size_t id) {
        ids.push_back(id);
        return false;
    });
    return ids;
}

// The multiplier is odd, so multiplying is a bijection modulo 2^64 and distinct ids get distinct
// hashes; the +1 keeps id 0 from hashing to zero.
std::uint64_t Spread(std::size_t id) { return (id + 1) * 0x9e3779b97f4a7c15ull; }

TEST(HashIndex, AnEmptyIndexOffersNothing) {
    const stdx::HashIndex index;
    index.Prefetch(Spread(1));
    EXPECT_TRUE(Offered(index, Spread(1)).empty());
}

TEST(HashIndex, FindsEveryIdAcrossGrowth) {
    stdx::HashIndex index;
    constexpr std::size_t kIds = 100000;
    for (std::size_t id = 0; id < kIds; ++id) {
        index.Add(Spread(id), id);
    }
    for (std::size_t id = 0; id < kIds; ++id) {
        index.Prefetch(Spread(id));
        const bool found = index.Find(Spread(id), [&](std::size_t offered) { return offered == id; });
        ASSERT_TRUE(found) << id;
    }
    EXPECT_FALSE(index.Find(Spread(kIds), [&](std::size_t offered) { return offered == kIds; }));
}

TEST(HashIndex, CollidingHashesOfferEachOtherAndStopAtTheFirstMatch) {
    stdx::HashIndex index;
    index.Reserve(3);
    index.Add(Colliding(7, 1), 10);
    index.Add(Colliding(7, 2), 20);
    index.Add(Colliding(8, 1), 30);
    // Colliding(7, 3) was never added, yet ids 10 and 20 come back because only the high half 7 is
    // compared; Find offers candidates, and the caller must check them itself.
    EXPECT_EQ(Offered(index, Colliding(7, 3)), (std::vector<std::size_t>{10, 20}));
    EXPECT_EQ(Offered(index, Colliding(8, 9)), (std::vector<std::size_t>{30}));

    std::vector<std::size_t> visited;
    EXPECT_TRUE(index.Find(Colliding(7, 1), [&](std::size_t id) {
        visited.push_back(id);
        return id == 10;
    }));
    EXPECT_EQ(visited, (std::vector<std::size_t>{10}));
}

TEST(HashIndex, ReplaceMovesOneIdUnderItsHash) {
    stdx::HashIndex index;
    index.Add(Colliding(5, 0), 1);
    index.Add(Colliding(5, 0), 2);
    // Only the entry holding id 2 under this hash changes, and it keeps its place after id 1.
    index.Replace(Colliding(5, 0), 2, 9);
    EXPECT_EQ(Offered(index, Colliding(5, 0)), (std::vector<std::size_t>{1, 9}));
    index.Replace(Colliding(6, 0), 1, 4);
    EXPECT_EQ(Offered(index, Colliding(5, 0)), (std::vector<std::size_t>{1, 9})) << "another hash changes nothing";
}

TEST(HashIndex, IdsBeyondThirtyTwoBitsAreRefused) {
    stdx::HashIndex index;
    // UINT32_MAX itself is refused, not only larger ids, and a refused Replace leaves the old id
    // in place, as the last check shows.
    EXPECT_THROW(index.Add(Spread(0), std::size_t{UINT32_MAX}), std::length_error);
    index.Add(Spread(0), 3);
    EXPECT_THROW(index.Replace(Spread(0), 3, std::size_t{1} << 32), std::length_error);
    EXPECT_EQ(Offered(index, Spread(0)), (std::vector<std::size_t>{3}));
}

}  // namespace
