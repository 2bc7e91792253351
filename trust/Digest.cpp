#include "trust/Digest.h"

#include "fs/FileSystem.h"
#include "trust/Encoding.h"

#include <nettle/sha2.h>
#include <sodium.h>

#include <vector>

namespace trust {

// SHA-256 comes from Nettle, which uses the processor's SHA instructions
// where it has them: five times libsodium's portable code, which added a
// quarter to the load of a large kit. (OpenSSL is as fast but costs a
// loaded program 3 MiB more.) BLAKE2b is libsodium's.
struct Hasher::State {
    sha256_ctx sha256;
    crypto_generichash_state blake2b;
};

Hasher::Hasher(unsigned kinds) : kinds_(kinds), state_(std::make_unique<State>()) {
    detail::InitialiseSodium();
    sha256_init(&state_->sha256);
    crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Hasher::~Hasher() = default;

void Hasher::Update(const unsigned char* bytes, std::size_t count) {
    if ((kinds_ & kSha256) != 0) {
        sha256_update(&state_->sha256, count, bytes);
    }
    if ((kinds_ & kBlake2b) != 0) {
        crypto_generichash_update(&state_->blake2b, bytes, count);
    }
}

Digests Hasher::Final() {
    Digests digests;
    if ((kinds_ & kSha256) != 0) {
        sha256_digest(&state_->sha256, digests.sha256.size(), digests.sha256.data());
    }
    if ((kinds_ & kBlake2b) != 0) {
        crypto_generichash_final(&state_->blake2b, digests.blake2b.data(), digests.blake2b.size());
    }
    return digests;
}

BackgroundHasher::BackgroundHasher(unsigned kinds) : hasher_(kinds), worker_([this] { Run(); }) {}

BackgroundHasher::~BackgroundHasher() {
    {
        std::unique_lock lock(mutex_);
        WaitUntilIdle(lock);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BackgroundHasher::Give(const unsigned char* bytes, std::size_t count) {
    {
        std::unique_lock lock(mutex_);
        WaitUntilIdle(lock);
        piece_ = bytes;
        count_ = count;
        busy_ = true;
    }
    changed_.notify_all();
}

Digests BackgroundHasher::Final() {
    std::unique_lock lock(mutex_);
    WaitUntilIdle(lock);
    return hasher_.Final();
}

void BackgroundHasher::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !busy_; });
}

void BackgroundHasher::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (!busy_) {
            return;
        }
        const unsigned char* piece = piece_;
        const std::size_t count = count_;
        // The piece is the worker's alone until busy_ is cleared; the giver
        // waits for that before it hands over another.
        lock.unlock();
        hasher_.Update(piece, count);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

std::uint32_t HashFile(const stdx::ustring& path, unsigned kinds, Digests* digests) {
    using files::FileSystem;
    files::Handle handle = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystem::Open(path, files::kGenericRead, 0, files::kOpenExisting, &handle, files::kSequentialScan)) {
        return code;
    }
    Hasher hasher(kinds);
    std::vector<unsigned char> piece(std::size_t{1} << 20);
    for (;;) {
        std::uint32_t got = 0;
        if (const std::uint32_t code =
                FileSystem::Read(handle, piece.data(), static_cast<std::uint32_t>(piece.size()), &got, nullptr)) {
            FileSystem::Close(handle);
            return code;
        }
        if (got == 0) {
            break;
        }
        hasher.Update(piece.data(), got);
    }
    FileSystem::Close(handle);
    *digests = hasher.Final();
    return 0;
}

}  // namespace trust
