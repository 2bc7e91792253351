#include "stdx/LargeAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

template <class T>
using LargeArray = std::vector<T, stdx::LargeAllocator<T>>;

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Small blocks come from the heap, large ones are mapped: both hold what is
// written to them, to the last element.
TEST(LargeAllocator, SmallAndLargeArraysHoldTheirElements) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, 3 * kHugePage / sizeof(std::uint32_t) + 5}) {
        LargeArray<std::uint32_t> array(count);
        std::iota(array.begin(), array.end(), 0u);
        EXPECT_EQ(array.front(), 0u);
        EXPECT_EQ(array.back(), count - 1) << count;
    }
}

// A huge page can back only an aligned stretch of its size.
TEST(LargeAllocator, LargeBlocksStartOnAHugePage) {
    const LargeArray<char> array(kHugePage + 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % kHugePage, 0u);
}

TEST(LargeAllocator, ElementsWithAConstructorAreConstructed) {
    struct Counted {
        int value = 42;
    };
    const LargeArray<Counted> array(kHugePage);
    EXPECT_EQ(array.front().value, 42);
    EXPECT_EQ(array.back().value, 42);
}

TEST(LargeAllocator, MakeRoomLetsTheNextElementsArriveWithoutAMove) {
    LargeArray<int> array(10);
    stdx::MakeRoom(array, 1000);
    const int* before = array.data();
    EXPECT_GE(array.capacity(), 1010u);
    array.resize(1010);
    EXPECT_EQ(array.data(), before);

    const std::size_t capacity = array.capacity();
    array.resize(capacity);
    stdx::MakeRoom(array, 1);
    EXPECT_GE(array.capacity(), 2 * capacity) << "many small steps stay linear";
}

}  // namespace
