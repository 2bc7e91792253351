#pragma once
// Kits for the tests, built from bytes: a small builder of container bytes,
// raw deflate through zlib, and a fixture whose TMPDIR is where the loader
// puts its inflated copy.
#include "TestEnvironment.h"
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kittest {

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;

// Container bytes under construction, little-endian as a kit holds them.
class Container {
public:
    Container& U32(std::uint32_t value);
    Container& Text(std::u16string_view text);  // a counted UTF-16LE string
    Container& Raw(std::string_view bytes);
    // A record whose size field counts its own four bytes and `fields`.
    Container& Record(const Container& fields);
    // A record whose size field says `size`, whatever follows.
    Container& RecordSized(std::uint32_t size, const Container& fields);

    const std::string& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

Container ProductFields(std::u16string_view language, std::u16string_view name, std::u16string_view vendor,
                        std::u16string_view description);
Container FileFields(std::u16string_view name, std::uint32_t timeLow, std::uint32_t timeHigh,
                     std::uint32_t dataOffset, std::uint32_t dataSize);

// The times of the example container's two files.
inline constexpr std::uint32_t kTimeLowA = 0x89ABCDEF;
inline constexpr std::uint32_t kTimeHighA = 0x01D9A0B1;
inline constexpr std::uint32_t kTimeLowB = 0x12345678;
inline constexpr std::uint32_t kTimeHighB = 0x01DA0000;

// One product (en, Demo, Team, a.txt) and two files, a.txt ("abc") and
// d\b.cf ("wxyz"): 139 bytes, the contents at 132 and 135.
Container ExampleContainer();

// Raw deflate (no header, no checksum) of `data` at `level`.
std::string DeflateRaw(std::string_view data, int level = 9);
// `data` left uncompressed, as stored blocks of nearly equal size (at most
// 65535 bytes each, 5 bytes of header each). When not final, more blocks must
// follow.
std::string StoredBlocks(std::string_view data, bool final = true);
// How many bytes of data StoredBlocks turns into a stream of `streamSize`.
std::size_t StoredDataSize(std::size_t streamSize);

// `size` bytes that deflate barely compresses, the same for the same seed.
std::string Noise(std::size_t size, unsigned seed);

std::string Ustr(const stdx::ustring& text);  // for comparisons in assertions

class KitTest : public zqtest::TempDirTest {
protected:
    // Writes `bytes` as a kit file outside TMPDIR and returns its path.
    std::filesystem::path WriteKit(std::string_view bytes, const std::string& name = "kit.dpk");
    // The container deflated into a kit file.
    std::filesystem::path WriteContainer(const Container& container, const std::string& name = "kit.dpk");
    // What loads have left in TMPDIR (zqtest::LeftInTemp).
    std::vector<std::string> TempEntries() const;
};

stdx::ustring U(std::u16string_view text);
// A path as the file layer takes it.
stdx::ustring PathText(const std::filesystem::path& path);

}  // namespace kittest
