/*
 * Places positions in an open-addressed table by linear probing, doubling it from 64 slots
 * whenever an addition would fill more than half, so every probe ends at an empty slot.
 */
#include "launcher/HashIndex.h"

#include <stdexcept>

namespace launcher {
namespace {

constexpr std::size_t kFirstSize = 64;

}  // namespace

void HashIndex::Add(std::size_t hash, Place place) {
    // An entry equal to kEmpty would read as a free slot.
    if (place.entry >= kEmpty || place.value > UINT32_MAX) {
        throw std::length_error("launcher configuration index");
    }
    // An empty table grows too (2 > 0 gives 64 slots); with 32 of 64 used, the next addition gives
    // 66 > 64 and doubles it.
    if (2 * (used_ + 1) > slots_.size()) {
        Grow();
    }
    Put(Slot{hash, static_cast<std::uint32_t>(place.entry), static_cast<std::uint32_t>(place.value)});
}

void HashIndex::Clear() {
    slots_.clear();
    used_ = 0;
}

void HashIndex::Put(const Slot& slot) {
    std::size_t at = slot.hash & Mask();
    while (slots_[at].entry != kEmpty) {
        at = (at + 1) & Mask();
    }
    slots_[at] = slot;
    ++used_;
}

void HashIndex::Grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstSize : 2 * slots_.size());
    old.swap(slots_);
    // Put counts each moved slot again.
    used_ = 0;
    for (const Slot& slot : old) {
        if (slot.entry != kEmpty) {
            Put(slot);
        }
    }
}

}  // namespace launcher
