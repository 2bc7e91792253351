/*
 * Helpers for the trust tests that run real programs in the test's directory. Run wraps every
 * command in an `env` prefix and runs it through the shell in Root(). MinisignKeys drives
 * `minisign -G` through Run and then reads back the public key the tool wrote. MakeKit writes a
 * two-file source tree and packs it with the kit writer. The free functions turn a path into
 * UTF-16 text, read the key line of a .pub file, hash a file with SHA-256 and BLAKE2b, and flip
 * one bit of a file in place.
 */
#include "TrustFixture.h"

#include "fs/FileSystem.h"
#include "kit/KitWriter.h"
#include "stdx/Convert.h"

#include <stdexcept>

namespace trusttest {
namespace fs = std::filesystem;

Outcome TrustTest::Run(const std::vector<std::string>& arguments, const std::string& input,
                       const std::vector<std::string>& environment) {
    // The variables that change what dpk does with keys come from the test
    // alone, never from the environment it runs in.
    std::string prefix = "env -u ZQP8_KEY_PASSWORD -u ZQP8_REQUIRE_SIGNATURE LC_ALL=C.UTF-8 ";
    // Each NAME=VALUE is quoted for the shell, so a value holding spaces still reaches `env` as
    // one argument.
    for (const std::string& setting : environment) {
        prefix += zqtest::ShellQuote(setting) + " ";
    }
    return zqtest::RunShell(prefix, arguments, Root(), input);
}

ToolKeys TrustTest::MinisignKeys(const std::string& name, const std::string* password) {
    // publicKey stays empty until the tool has succeeded and its .pub file has been read.
    ToolKeys keys{Root() / (name + ".key"), Root() / (name + ".pub"), {}};
    std::vector<std::string> command = {"minisign", "-G", "-f", "-p", keys.publicFile.string(), "-s",
                                        keys.secretFile.string()};
    // Without a password the tool is told with -W to write an unencrypted key, and it gets no
    // input.
    if (password == nullptr) {
        command.push_back("-W");
    }
    // Asked twice when there is no terminal, one line each.
    const Outcome made = Run(command, password != nullptr ? *password + "\n" + *password + "\n" : "");
    if (made.status != 0) {
        throw std::runtime_error("minisign -G failed: " + made.err);
    }
    keys.publicKey = ReadPublicKeyFile(keys.publicFile);
    return keys;
}

fs::path TrustTest::MakeKit(const std::string& name, const std::string& contents) {
    const fs::path source = Root() / (name + "-source");
    zqtest::WriteFile(source / "forms" / "invoice.tmpl", contents);
    zqtest::WriteFile(source / "readme.txt", "read me\n");
    kit::KitPlan plan;
    plan.products.push_back({u"en", u"Templates", u"Team", u"readme.txt"});
    plan.files = kit::CollectFiles(source, kit::Separator::Slash).files;
    const fs::path kitPath = Root() / name;
    kit::WriteKit(plan, kitPath, 6);
    return kitPath;
}

stdx::ustring PathText(const fs::path& path) {
    stdx::ustring text;
    if (!stdx::ToUtf16Path(stdx::nstring(path.c_str()), &text)) {
        throw std::runtime_error("path not representable: " + path.string());
    }
    return text;
}

trust::PublicKey ReadPublicKeyFile(const fs::path& file) {
    const std::string text = zqtest::ReadFile(file);
    // The key is the second line: start is one past the first line break, and the length runs to
    // the next break, or to the end when there is none.
    const std::size_t start = text.find('\n') + 1;
    const std::optional<trust::PublicKey> key =
        trust::ParsePublicKey(text.substr(start, text.find('\n', start) - start));
    if (!key) {
        throw std::runtime_error(file.string() + " holds no public key");
    }
    return *key;
}

trust::Digests DigestsOf(const fs::path& file) {
    trust::Digests digests;
    // Both digests are asked for in one pass; a nonzero result throws rather than returning
    // digests that were never filled in.
    if (trust::HashFile(PathText(file), trust::kSha256 | trust::kBlake2b, &digests) != 0) {
        throw std::runtime_error("cannot hash " + file.string());
    }
    return digests;
}

void FlipBit(const fs::path& path, std::size_t offset, int bit) {
    std::string bytes = zqtest::ReadFile(path);
    // at() throws std::out_of_range for an offset past the file's end instead of writing outside
    // the string.
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ (1 << bit));
    zqtest::WriteFile(path, bytes);
}

}  // namespace trusttest
