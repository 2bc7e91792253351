#pragma once
// An allocator for arrays of hundreds of megabytes. A block of a few
// megabytes or more is mapped on its own and, where the kernel offers it,
// marked for transparent huge pages: with small pages the faults on first
// touch and the address-translation misses of scattered lookups in such an
// array cost more than the work itself.
//
// Elements made without a value are left as the memory has them (a buffer
// about to be filled by a read need not be cleared first); types with a
// constructor are constructed as usual.
#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace stdx {

void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* block, std::size_t bytes);

template <class T>
class LargeAllocator {
public:
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    explicit LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(AllocateLarge(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { FreeLarge(block, count * sizeof(T)); }

    template <class U>
    void construct(U* at) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

// Makes room for `count` more elements in one step, so that adding them
// moves nothing; the array at least doubles when it grows, so that many
// small steps stay linear.
template <class T>
void MakeRoom(std::vector<T, LargeAllocator<T>>& array, std::size_t count) {
    if (array.capacity() - array.size() < count) {
        array.reserve(std::max(array.size() + count, 2 * array.capacity()));
    }
}

}  // namespace stdx
