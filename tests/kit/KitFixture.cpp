/*
 * Builds kit files for tests from bytes. Container appends little-endian integers, counted
 * UTF-16LE strings and size-prefixed records, which the field helpers and ExampleContainer combine
 * into kits. DeflateRaw and StoredBlocks turn the bytes into raw deflate streams, and
 * StoredDataSize reverses the stored layout so a test can aim at an exact stream size. KitTest
 * writes the result to a file.
 */
#include "KitFixture.h"

#include "stdx/Convert.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kittest {

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
Container& Container::U32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes_.push_back(static_cast<char>(value >> shift & 0xFF));
    }
    return *this;
}

Container& Container::Text(std::u16string_view text) {
    // The count is in UTF-16 code units, not bytes; u"en" gives 02 00 00 00 65 00 6E 00.
    U32(static_cast<std::uint32_t>(text.size()));
    for (const char16_t unit : text) {
        bytes_.push_back(static_cast<char>(unit & 0xFF));
        bytes_.push_back(static_cast<char>(unit >> 8));
    }
    return *this;
}

Container& Container::Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

Container& Container::Record(const Container& fields) {
    // The extra 4 covers the size field itself, so 46 bytes of product fields give a size of 50.
    return RecordSized(static_cast<std::uint32_t>(fields.Size() + 4), fields);
}

Container& Container::RecordSized(std::uint32_t size, const Container& fields) {
    U32(size);
    return Raw(fields.Bytes());
}

Container ProductFields(std::u16string_view language, std::u16string_view name, std::u16string_view vendor,
                        std::u16string_view description) {
    Container fields;
    fields.Text(language).Text(name).Text(vendor).Text(description);
    return fields;
}

Container FileFields(std::u16string_view name, std::uint32_t timeLow, std::uint32_t timeHigh,
                     std::uint32_t dataOffset, std::uint32_t dataSize) {
    Container fields;
    fields.Text(name).U32(timeLow).U32(timeHigh).U32(dataOffset).U32(dataSize);
    return fields;
}

Container ExampleContainer() {
    Container container;
    // Layout: 8 bytes of counts, then a 50-byte product record, so the file count sits at 58. File
    // records of 34 and 36 bytes end at 132, where "abc" and "wxyz" begin. The data offsets 0 and
    // 3 count from 132.
    container.U32(1).U32(1).Record(ProductFields(u"en", u"Demo", u"Team", u"a.txt"));
    container.U32(2)
        .Record(FileFields(u"a.txt", kTimeLowA, kTimeHighA, 0, 3))
        .Record(FileFields(u"d\\b.cf", kTimeLowB, kTimeHighB, 3, 4));
    container.Raw("abc").Raw("wxyz");
    return container;
}

std::string DeflateRaw(std::string_view data, int level) {
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header and no checksum.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound leaves room for all of the output, so one Z_FINISH call must end the stream.
    // The stream is freed before any failure is thrown.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

namespace {

constexpr std::size_t kStoredMax = 65535;
constexpr std::size_t kStoredHeader = 5;

// Ceiling division, at least one, so empty data still gets one empty block.
std::size_t BlocksFor(std::size_t dataSize) { return std::max<std::size_t>(1, (dataSize + kStoredMax - 1) / kStoredMax); }

}  // namespace

std::string StoredBlocks(std::string_view data, bool final) {
    const std::size_t blocks = BlocksFor(data.size());
    std::string stream;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Even split, not fill-to-limit: 70000 bytes become two blocks of 35000.
        const std::size_t begin = data.size() * i / blocks;
        const std::size_t end = data.size() * (i + 1) / blocks;
        const auto length = static_cast<std::uint16_t>(end - begin);
        const auto inverse = static_cast<std::uint16_t>(~length);
        // Bit 0 is BFINAL. The padding that follows aligns LEN and NLEN to a byte.
        stream.push_back(final && i + 1 == blocks ? '\x01' : '\x00');  // block type 0: stored
        stream.push_back(static_cast<char>(length & 0xFF));
        stream.push_back(static_cast<char>(length >> 8));
        stream.push_back(static_cast<char>(inverse & 0xFF));
        stream.push_back(static_cast<char>(inverse >> 8));
        stream.append(data.substr(begin, end - begin));
    }
    return stream;
}

std::size_t StoredDataSize(std::size_t streamSize) {
    // Assumes full 65540-byte blocks, then checks that the remaining data would split into that
    // same count. For 65541 that gives two blocks and 65531 bytes, which fit in one block, so it
    // is rejected. A size of 5 gives 0.
    const std::size_t blocks = std::max<std::size_t>(1, (streamSize + kStoredMax + kStoredHeader - 1) / (kStoredMax + kStoredHeader));
    if (streamSize < kStoredHeader * blocks || BlocksFor(streamSize - kStoredHeader * blocks) != blocks) {
        throw std::invalid_argument("no stored stream has exactly that size");
    }
    return streamSize - kStoredHeader * blocks;
}

std::string Noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        // Takes the top byte because the low bits of this LCG repeat with short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Ustr(const stdx::ustring& text) {
    std::string out;
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else {
            out += "\\u" + std::to_string(static_cast<unsigned>(unit));
        }
    }
    return out;
}

stdx::ustring U(std::u16string_view text) { return stdx::ustring(text.data(), text.size()); }

stdx::ustring PathText(const std::filesystem::path& path) { return stdx::ToUtf16(stdx::nstring(path.c_str())); }

std::filesystem::path KitTest::WriteKit(std::string_view bytes, const std::string& name) {
    // The file goes under Root(), not TMPDIR, so TempEntries never lists it.
    const std::filesystem::path path = Root() / name;
    zqtest::WriteFile(path, std::string(bytes));
    return path;
}

std::filesystem::path KitTest::WriteContainer(const Container& container, const std::string& name) {
    // Kits hold their container raw-deflated, here at the default level 9.
    return WriteKit(DeflateRaw(container.Bytes()), name);
}

std::vector<std::string> KitTest::TempEntries() const { return zqtest::LeftInTemp(Tmp()); }

}  // namespace kittest
