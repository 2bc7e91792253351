#include "LargeAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace stdx {
namespace {

// The size of a huge page on x86-64 and ARM64 with 4 KiB base pages; blocks
// from this size on are mapped, aligned to it.
constexpr std::size_t kLargeBlock = 2 * 1024 * 1024;

std::size_t MappedSize(std::size_t bytes) { return (bytes + kLargeBlock - 1) / kLargeBlock * kLargeBlock; }

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    if (bytes < kLargeBlock) {
        return ::operator new(bytes);
    }
    if (bytes > SIZE_MAX - 2 * kLargeBlock) {
        throw std::bad_alloc();
    }
    // A huge page needs an aligned stretch: map one block more than needed
    // and give back what lies outside the aligned part.
    const std::size_t size = MappedSize(bytes);
    void* mapped = mmap(nullptr, size + kLargeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    const std::uintptr_t end = start + size + kLargeBlock;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    }
    auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the block works the same.
    static_cast<void>(madvise(block, size, MADV_HUGEPAGE));
#endif
    return block;
}

void FreeLarge(void* block, std::size_t bytes) {
    if (bytes < kLargeBlock) {
        ::operator delete(block);
        return;
    }
    munmap(block, MappedSize(bytes));
}

}  // namespace stdx
