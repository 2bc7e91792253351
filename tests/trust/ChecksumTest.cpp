// The checksum file: written as sha256sum writes it, read as sha256sum -c
// reads it, and nothing else taken for one.
#include "TrustFixture.h"
#include "trust/Checksum.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using trusttest::Outcome;
namespace fs = std::filesystem;

class ChecksumTest : public trusttest::TrustTest {};

// Names sha256sum writes as they are, and names it escapes.
TEST_F(ChecksumTest, LineIsTheOneSha256sumWritesAndChecks) {
    // The four names run from one sha256sum writes as it is (plain, with a space) to ones it
    // escapes (a backslash, a line break), which puts a backslash before the line.
    for (const std::string name : {"zqp8.dpk", "with space.dpk", "back\\slash.dpk", "line\nbreak.dpk"}) {
        SCOPED_TRACE(name);
        // Every name goes into the same directory, and SUMS is written over each time, so each
        // check sees only the current name's line.
        const fs::path dir = Root() / "kits";
        zqtest::WriteFile(dir / name, "the kit's bytes for " + name);
        // The line is built from the digest of the file's bytes, without sha256sum, so the two can
        // be compared.
        const std::string line = trust::ChecksumLine(trusttest::DigestsOf(dir / name).sha256, name);

        // The directory and the name reach the script as $0 and $1, so the name needs no quoting.
        // cd makes sha256sum print the bare name, and "--" keeps a name from being taken as an
        // option.
        const Outcome written = Run({"sh", "-c", "cd \"$0\" && sha256sum -- \"$1\"", dir.string(), name});
        ASSERT_EQ(written.status, 0) << written.err;
        // Byte for byte: the two spaces, any leading backslash, the escapes and the final line
        // feed must all agree.
        EXPECT_EQ(line, written.out);

        zqtest::WriteFile(dir / "SUMS", line);
        // --strict makes an improperly formatted line fail the check, where sha256sum would
        // otherwise only warn.
        const Outcome checked = Run({"sh", "-c", "cd \"$0\" && sha256sum -c --strict SUMS", dir.string()});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        // The parser is given the unescaped name and must still match the escaped line, giving
        // back the same digest.
        EXPECT_EQ(trust::ParseChecksumFile(line, name), trusttest::DigestsOf(dir / name).sha256);
    }
}

// what labels a failing case. accepted says whether the parser must return a digest at all.
struct ParseCase {
    const char* what;
    std::string text;
    bool accepted;
};

TEST_F(ChecksumTest, OnlyOneLineForTheKitIsAChecksumFile) {
    const trust::Sha256Digest digest = trusttest::DigestsOf(MakeKit("zqp8.dpk")).sha256;
    const std::string line = trust::ChecksumLine(digest, "zqp8.dpk");
    // A plain name needs no escape, so the line starts with the 64 hex digits of the 32-byte
    // digest.
    const std::string hex = line.substr(0, 64);
    std::string upper = hex;
    for (char& c : upper) {
        // The cast to unsigned char keeps std::toupper from getting a negative char, which is
        // undefined.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Seven forms are accepted: the line as written, the binary mark, upper-case digits, no final
    // line feed, CR LF, and a byte order mark with or without CR LF. Every other case, from a
    // second line to an escape sha256sum would not write, is refused.
    const ParseCase cases[] = {
        {"as written", line, true},
        {"binary mark", hex + " *zqp8.dpk\n", true},
        {"upper-case digits", upper + "  zqp8.dpk\n", true},
        {"no final line break", hex + "  zqp8.dpk", true},
        {"empty", "", false},
        {"two lines", line + line, false},
        {"an empty line after it", line + "\n", false},
        {"a line of another file before it", trust::ChecksumLine(digest, "other.dpk") + line, false},
        {"another name", hex + "  other.dpk\n", false},
        {"a path", hex + "  dist/zqp8.dpk\n", false},
        {"63 digits", hex.substr(1) + "  zqp8.dpk\n", false},
        {"65 digits", hex + "0  zqp8.dpk\n", false},
        {"not hexadecimal", "g" + hex.substr(1) + "  zqp8.dpk\n", false},
        {"one space", hex + " zqp8.dpk\n", false},
        {"a tab", hex + "\tzqp8.dpk\n", false},
        {"CR LF", hex + "  zqp8.dpk\r\n", true},
        {"a byte order mark", "\xEF\xBB\xBF" + line, true},
        {"a byte order mark and CR LF", "\xEF\xBB\xBF" + hex + "  zqp8.dpk\r\n", true},
        {"a byte order mark alone", "\xEF\xBB\xBF", false},
        {"a byte order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + line, false},
        {"a carriage return without a line feed", hex + "  zqp8.dpk\r", false},
        {"a carriage return inside the name", hex + "  zqp8\r.dpk\n", false},
        {"two lines with CR LF", hex + "  zqp8.dpk\r\n" + hex + "  zqp8.dpk\r\n", false},
        {"CR CR LF", hex + "  zqp8.dpk\r\r\n", false},
        {"the tagged form", "SHA256 (zqp8.dpk) = " + hex + "\n", false},
        {"an escape sha256sum does not write", "\\" + hex + "  zqp8\\t.dpk\n", false},
        {"a backslash at the end", "\\" + hex + "  zqp8.dpk\\\n", false},
    };
    for (const ParseCase& c : cases) {
        const std::optional<trust::Sha256Digest> parsed = trust::ParseChecksumFile(c.text, "zqp8.dpk");
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.what;
        if (parsed) {
            // An accepted case must also give the kit's own digest, so upper-case digits must
            // decode to the same bytes.
            EXPECT_EQ(*parsed, digest) << c.what;
        }
    }
}

}  // namespace
