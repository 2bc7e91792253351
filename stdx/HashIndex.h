#pragma once
// A hash table of 32-bit ids (positions in the caller's own arrays), kept in
// one flat array of 8-byte slots so that a lookup touches one or two cache
// lines however large the table grows. It holds 32 bits of each hash and the
// ids only; the caller compares the keys behind the ids it is offered, so an
// id that no longer holds what was added under a hash is harmless.
#include "LargeAllocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stdx {

class HashIndex {
public:
    // Lookups worth preparing together (see Prefetch): enough to keep the
    // memory busy with the ones ahead while one waits.
    static constexpr std::size_t kBatch = 16;

    // Throws std::length_error for an id beyond 32 bits.
    void Add(std::uint64_t hash, std::size_t id);

    // Makes room for `count` more ids at once, so that adding them moves
    // nothing; the table at least doubles when it grows.
    void Reserve(std::size_t count);

    // Calls `visit` with each id added under `hash` (and possibly others
    // whose hashes collide) until it returns true; returns whether one did.
    template <class Visitor>
    bool Find(std::uint64_t hash, Visitor visit) const {
        if (slots_.empty()) {
            return false;
        }
        const std::uint32_t check = Check(hash);
        for (std::size_t at = Home(check);; at = Next(at)) {
            const Slot& slot = slots_[at];
            if (slot.id == kEmpty) {
                return false;
            }
            if (slot.check == check && visit(static_cast<std::size_t>(slot.id))) {
                return true;
            }
        }
    }

    // Makes the slot that holds `id` under `hash` hold `by` instead.
    void Replace(std::uint64_t hash, std::size_t id, std::size_t by);

    // Starts fetching the memory that Find and Add will look at first for
    // `hash`. A large table is far larger than the caches, so nearly every
    // lookup waits for memory; fetched ahead, those waits overlap.
    void Prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[Home(Check(hash))]);
        }
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    struct Slot {
        std::uint32_t check = 0;  // the high half of the hash
        std::uint32_t id = kEmpty;
    };

    static std::uint32_t Check(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // The check, scaled to the table's size, picks the first slot to try: the
    // size need not be a power of two, and a larger table can be filled
    // from the slots alone.
    std::size_t Home(std::uint32_t check) const { return (std::uint64_t{check} * slots_.size()) >> 32; }
    std::size_t Next(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
    void Put(Slot slot);
    void Resize(std::size_t ids);

    std::vector<Slot, LargeAllocator<Slot>> slots_;  // at most two thirds used, at most 2^32 long
    std::size_t used_ = 0;
};

}  // namespace stdx
