#include "trust/Digest.h"

#include "fs/FileSystem.h"
#include "trust/Encoding.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <new>
#include <vector>

namespace trust {

// SHA-256 comes from OpenSSL, which uses the processor's SHA instructions
// where it has them: five times libsodium's portable code, which would cost
// a kit's load a quarter more. BLAKE2b is libsodium's, the faster of the two.
struct Hasher::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> sha256{EVP_MD_CTX_new()};
    crypto_generichash_state blake2b;
};

Hasher::Hasher(unsigned kinds) : kinds_(kinds), state_(std::make_unique<State>()) {
    detail::InitialiseSodium();
    if ((kinds_ & kSha256) != 0 &&
        (state_->sha256 == nullptr || EVP_DigestInit_ex(state_->sha256.get(), EVP_sha256(), nullptr) != 1)) {
        throw std::bad_alloc();
    }
    crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Hasher::~Hasher() = default;

void Hasher::Update(const unsigned char* bytes, std::size_t count) {
    if ((kinds_ & kSha256) != 0) {
        EVP_DigestUpdate(state_->sha256.get(), bytes, count);
    }
    if ((kinds_ & kBlake2b) != 0) {
        crypto_generichash_update(&state_->blake2b, bytes, count);
    }
}

Digests Hasher::Final() {
    Digests digests;
    if ((kinds_ & kSha256) != 0) {
        EVP_DigestFinal_ex(state_->sha256.get(), digests.sha256.data(), nullptr);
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
