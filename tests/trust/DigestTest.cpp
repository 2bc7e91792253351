// The digests: the standard's test vectors, the same digests however the
// bytes are cut into pieces, and pieces handed to the background hasher kept
// only as long as its contract says.
#include "TrustFixture.h"
#include "trust/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(bytes[i]));
        text += digits;
    }
    return text;
}

std::vector<unsigned char> Pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = 2463534242u;
    for (unsigned char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    return bytes;
}

TEST(Digest, StandardTestVectors) {
    trust::Hasher hasher(trust::kSha256 | trust::kBlake2b);
    hasher.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    const trust::Digests digests = hasher.Final();
    // FIPS 180-2 and RFC 7693.
    EXPECT_EQ(Hex(digests.sha256.data(), digests.sha256.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(digests.blake2b.data(), digests.blake2b.size()),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Digest, OnlyTheKindsAskedForAreComputed) {
    trust::Hasher hasher(trust::kSha256);
    hasher.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(hasher.Final().blake2b, trust::Blake2bDigest{});
}

// The giver reuses each piece's buffer as soon as the contract allows: right
// after the following Give returns. A hasher still reading it then would
// hash the scribbled bytes (and ThreadSanitizer would see the race).
TEST(Digest, BackgroundHasherGivesTheDigestsOfTheWholeAndLetsGoOfEachPieceInTime) {
    const std::vector<unsigned char> data = Pattern(3 * 1048576 + 12345);
    trust::Hasher whole(trust::kSha256 | trust::kBlake2b);
    whole.Update(data.data(), data.size());
    const trust::Digests expected = whole.Final();

    for (const std::size_t pieceSize : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{777}}) {
        SCOPED_TRACE(pieceSize);
        trust::BackgroundHasher hasher(trust::kSha256 | trust::kBlake2b);
        std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(pieceSize),
                                                 std::vector<unsigned char>(pieceSize)};
        std::size_t turn = 0;
        for (std::size_t at = 0; at < data.size(); at += pieceSize, ++turn) {
            std::vector<unsigned char>& piece = buffers[turn % 2];
            const std::size_t count = std::min(pieceSize, data.size() - at);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), count, piece.begin());
            hasher.Give(piece.data(), count);
            std::fill(buffers[(turn + 1) % 2].begin(), buffers[(turn + 1) % 2].end(), 0xA5);
        }
        const trust::Digests digests = hasher.Final();
        EXPECT_EQ(digests.sha256, expected.sha256);
        EXPECT_EQ(digests.blake2b, expected.blake2b);
    }
}

// A hasher dropped without Final (a kit refused half-way) waits for the
// piece under way and ends its worker: the destructor returns, where a
// worker left waiting for a next piece would hang it, and the piece may be
// freed at once, where a worker still reading it would read freed memory
// (which AddressSanitizer reports).
TEST(Digest, BackgroundHasherLeftWithoutFinalEndsCleanly) {
    std::future<bool> ended = std::async(std::launch::async, [] {
        auto data = std::make_unique<std::vector<unsigned char>>(Pattern(1048576));
        {
            trust::BackgroundHasher hasher(trust::kBlake2b);
            hasher.Give(data->data(), data->size());
        }
        data.reset();
        return true;
    });
    ASSERT_EQ(ended.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the destructor does not return";
    EXPECT_TRUE(ended.get());
}

class HashFileTest : public trusttest::TrustTest {};

TEST_F(HashFileTest, DigestsOfAFileAreThoseOfItsBytes) {
    const std::vector<unsigned char> data = Pattern(2 * 1048576 + 3);
    zqtest::WriteFile(Root() / "file", std::string(data.begin(), data.end()));
    trust::Hasher hasher(trust::kSha256 | trust::kBlake2b);
    hasher.Update(data.data(), data.size());
    const trust::Digests expected = hasher.Final();
    const trust::Digests digests = trusttest::DigestsOf(Root() / "file");
    EXPECT_EQ(digests.sha256, expected.sha256);
    EXPECT_EQ(digests.blake2b, expected.blake2b);

    trust::Digests none;
    EXPECT_EQ(trust::HashFile(trusttest::PathText(Root() / "missing"), trust::kSha256, &none), 2u);
    EXPECT_NE(trust::HashFile(trusttest::PathText(Root()), trust::kSha256, &none), 0u);
}

}  // namespace
