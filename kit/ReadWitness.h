#pragma once
// Something that must see every byte of a kit, exactly the bytes the loader
// inflates, and that has the first word on whether the kit may be used: a
// check of the kit's checksum or signature. Seeing the very bytes that are
// inflated leaves no moment in which the file could change between the check
// and its use.
#include <cstddef>
#include <cstdint>

namespace kit {

class ReadWitness {
public:
    virtual ~ReadWitness() = default;

    // The next piece of the kit, in order. The bytes stay unchanged until the
    // next call of See or End returns: a witness that works on them elsewhere
    // (on a thread of its own) is done with them by then.
    virtual void See(const unsigned char* bytes, std::size_t count) = 0;

    // Called once after the last piece: `whole` is true when every byte of the
    // kit was seen, false when reading it failed. After it returns the
    // witness touches no piece any more. Returns 0 to let the kit be used,
    // else the code with which it is refused; that code comes before any
    // failure of the inflation. Without the whole kit its answer is ignored.
    virtual std::uint32_t End(bool whole) = 0;
};

}  // namespace kit
