#pragma once
// Internal to the launcher module: a hash table of positions in the model,
// kept in one flat array of small slots so that a lookup touches one or two
// cache lines however large the model grows. It holds hashes and positions
// only; the caller compares the texts at the positions it is offered, so a
// position that no longer holds what was added under a hash is harmless.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace launcher {

struct Place {
    std::size_t entry;
    std::size_t value;  // position within the entry's values; 0 for keys
};

class HashIndex {
public:
    // Throws std::length_error for a position beyond 32 bits, which no
    // model that fits in memory reaches.
    void Add(std::size_t hash, Place place);

    // Calls `visit` with each place added under `hash` (and possibly others
    // whose hashes collide) until it returns true; returns whether one did.
    template <class Visitor>
    bool Find(std::size_t hash, Visitor visit) const {
        if (slots_.empty()) {
            return false;
        }
        for (std::size_t at = hash & Mask();; at = (at + 1) & Mask()) {
            const Slot& slot = slots_[at];
            if (slot.entry == kEmpty) {
                return false;
            }
            if (slot.hash == hash && visit(Place{slot.entry, slot.value})) {
                return true;
            }
        }
    }

    void Clear();

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t entry = kEmpty;
        std::uint32_t value = 0;
    };

    std::size_t Mask() const { return slots_.size() - 1; }
    void Put(const Slot& slot);
    void Grow();

    std::vector<Slot> slots_;  // a power of two long, at most half used
    std::size_t used_ = 0;
};

}  // namespace launcher
