/*
 * Adds ids to an open-addressing table with linear probing, keyed by the high 32 bits of each
 * hash. Add reserves room, then Put stores the slot in the first free place from its home. Resize
 * rebuilds the whole table by reinserting every used slot. Ids are never removed, only rewritten
 * by Replace.
 */
#include "HashIndex.h"

#include <algorithm>
#include <stdexcept>

namespace stdx {
namespace {

constexpr std::size_t kFirstIds = 32;
// Home() scales a 32-bit check to the table's size.
constexpr std::size_t kMostSlots = std::size_t{1} << 32;

// Linear probing stays short up to two thirds full.
std::size_t SlotsFor(std::size_t ids) { return ids + ids / 2 + 1; }

}  // namespace

void HashIndex::Add(std::uint64_t hash, std::size_t id) {
    // kEmpty marks a free slot, so it cannot be an id.
    if (id >= kEmpty) {
        throw std::length_error("hash index");
    }
    Reserve(1);
    Put(Slot{Check(hash), static_cast<std::uint32_t>(id)});
}

void HashIndex::Reserve(std::size_t count) {
    if (SlotsFor(used_ + count) > slots_.size()) {
        // Growing doubles at least: with 100 used, adding one resizes for 200 ids, which gives 301
        // slots.
        Resize(std::max({used_ + count, 2 * used_, kFirstIds}));
    }
}

void HashIndex::Replace(std::uint64_t hash, std::size_t id, std::size_t by) {
    if (by >= kEmpty) {
        throw std::length_error("hash index");
    }
    const std::uint32_t check = Check(hash);
    // When no slot matches, nothing changes.
    for (std::size_t at = Home(check); slots_[at].id != kEmpty; at = Next(at)) {
        if (slots_[at].check == check && slots_[at].id == id) {
            slots_[at].id = static_cast<std::uint32_t>(by);
            return;
        }
    }
}

void HashIndex::Put(Slot slot) {
    std::size_t at = Home(slot.check);
    // A free slot always exists, because Reserve keeps the table at most two-thirds full.
    while (slots_[at].id != kEmpty) {
        at = Next(at);
    }
    slots_[at] = slot;
    ++used_;
}

void HashIndex::Resize(std::size_t ids) {
    const std::size_t size = SlotsFor(ids);
    if (size > kMostSlots) {
        throw std::length_error("hash index");
    }
    std::vector<Slot, LargeAllocator<Slot>> old(size);
    old.swap(slots_);
    // Put counts the slots again as it reinserts them.
    used_ = 0;
    for (const Slot& slot : old) {
        if (slot.id != kEmpty) {
            Put(slot);
        }
    }
}

}  // namespace stdx
