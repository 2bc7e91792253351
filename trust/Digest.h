#pragma once
// The digests a kit is checked by: SHA-256 for its checksum file and
// BLAKE2b-512 for its minisign signature (the prehashed form that minisign
// signs by default), computed together in one pass over the kit's bytes.
#include "stdx/String.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace trust {

using Sha256Digest = std::array<unsigned char, 32>;
using Blake2bDigest = std::array<unsigned char, 64>;

// Which digests a Hasher computes; the others stay all zero.
enum DigestKind : unsigned { kSha256 = 1, kBlake2b = 2 };

struct Digests {
    Sha256Digest sha256{};
    Blake2bDigest blake2b{};
};

class Hasher {
public:
    explicit Hasher(unsigned kinds);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Update(const unsigned char* bytes, std::size_t count);
    // Once, after the last Update.
    Digests Final();

private:
    struct State;
    unsigned kinds_;
    std::unique_ptr<State> state_;
};

// A Hasher on a thread of its own, so that hashing a kit costs the time of
// a second processor rather than adding to the inflation's.
class BackgroundHasher {
public:
    explicit BackgroundHasher(unsigned kinds);
    // Waits for the piece under way.
    ~BackgroundHasher();
    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;

    // Hands over the next piece, once the one before is hashed: the caller
    // keeps this piece unchanged until the next Give or Final returns.
    void Give(const unsigned char* bytes, std::size_t count);
    // Once, after the last Give: waits for it and gives the digests.
    Digests Final();

private:
    void Run();
    // Under the lock: until the worker holds no piece.
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

    Hasher hasher_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const unsigned char* piece_ = nullptr;
    std::size_t count_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once everything above is ready
};

// The digests of the file at `path`, read a mebibyte at a time; 0, or the
// file layer's code when it cannot be opened or read.
std::uint32_t HashFile(const stdx::ustring& path, unsigned kinds, Digests* digests);

}  // namespace trust
