#pragma once
// Shared by the tests of kit checksums and signatures: programs run as real
// child processes (sha256sum, minisign, dpk), and key pairs and kits made in
// the test's own directory.
#include "TestEnvironment.h"
#include "stdx/String.h"
#include "trust/Digest.h"
#include "trust/Minisign.h"

#include "Shell.h"

#include <filesystem>
#include <string>
#include <vector>

namespace trusttest {

using zqtest::Outcome;

// A minisign key pair made by the minisign tool: FILE.key and FILE.pub.
struct ToolKeys {
    std::filesystem::path secretFile;
    std::filesystem::path publicFile;
    trust::PublicKey publicKey;
};

// Public, so that the tables of cases can arrange their files through it.
class TrustTest : public zqtest::TempDirTest {
public:
    // Runs the program and arguments in the UTF-8 locale, with `input` on its
    // standard input and NAME=VALUE settings added to its environment (which
    // has neither ZQP8_KEY_PASSWORD nor ZQP8_REQUIRE_SIGNATURE otherwise).
    Outcome Run(const std::vector<std::string>& arguments, const std::string& input = {},
                const std::vector<std::string>& environment = {});

    // A key pair from `minisign -G`, with `password` (none: -W).
    ToolKeys MinisignKeys(const std::string& name, const std::string* password = nullptr);

    // A small sound kit of a few files, made with the kit writer.
    std::filesystem::path MakeKit(const std::string& name, const std::string& contents = "a template\n");
};

stdx::ustring PathText(const std::filesystem::path& path);
// The second line of a .pub file.
trust::PublicKey ReadPublicKeyFile(const std::filesystem::path& file);
trust::Digests DigestsOf(const std::filesystem::path& file);
// `path`'s bytes with bit `bit` of byte `offset` flipped.
void FlipBit(const std::filesystem::path& path, std::size_t offset, int bit);

}  // namespace trusttest
