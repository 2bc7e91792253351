// dpk pack: every regular file below a directory, with product texts, into a kit.
#include "tool/Commands.h"
#include "tool/KitText.h"
#include "tool/Password.h"
#include "tool/Report.h"
#include "tool/SealedKit.h"
#include "kit/KitTime.h"
#include "kit/KitWriter.h"
#include "trust/Signing.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

namespace dpk {
namespace {

namespace fs = std::filesystem;

// The parsed command line; plan gets its products and layout here and its files only in Pack.
struct PackOptions {
    std::string directory;
    std::string output;
    kit::KitPlan plan;
    bool single = false;
    kit::Separator separator = kit::Separator::Slash;
    // The compression level; 9 unless --level gives another from 0 to 9.
    int level = 9;
    // When set, every packed file gets this time instead of its own.
    std::optional<files::FileTime> time;
    std::string secretKey;       // --sign
    std::string trustedComment;  // --trusted-comment
};

// Splits at the first count - 1 colons, so the last field keeps any further colons; e.g.
// "en:App:Co:docs/a:b.txt" with count 4 gives "en", "App", "Co" and "docs/a:b.txt". Too few colons
// throw a UsageError.
std::vector<std::string> Fields(const std::string& text, std::size_t count, const std::string& option,
                                const std::string& form) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            throw UsageError{option + " takes " + form + ", not '" + text + "'"};
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The product of the fields LANG, NAME, VENDOR and DESCRIPTION of the
// `number`th product option; a field the locale cannot represent is named in
// the error (--single has no LANG of its own).
config::ProductInfo Product(const std::vector<std::string>& fields, const std::string& option, std::size_t number) {
    // Callers always pass four fields (--single gets its LANG prepended), so the index stays
    // within these four names and texts[3] exists.
    static constexpr const char* kFieldNames[] = {"LANG", "NAME", "VENDOR", "DESCRIPTION"};
    std::vector<stdx::ustring> texts;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string what = "the " + std::string(kFieldNames[i]) + " field of " + option + " number " +
                                 std::to_string(number);
        // KitText converts one field, with `what` to name it if the locale cannot represent it.
        texts.push_back(kit::KitText(fields[i], what));
    }
    return {texts[0], texts[1], texts[2], texts[3]};
}

int Level(const std::string& text) {
    int level = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    // Rejects an empty or non-numeric text, trailing characters such as "5x", and numbers outside
    // 0 to 9, including negative ones.
    if (error != std::errc() || end != text.data() + text.size() || level < 0 || level > 9) {
        throw UsageError{"--level takes a number from 0 to 9, not '" + text + "'"};
    }
    return level;
}

PackOptions Parse(const CommandLine& line) {
    PackOptions options;
    const std::vector<std::string>& operands = line.Operands();
    if (operands.size() > 1) {
        throw UsageError{"one directory only; '" + operands[1] + "' is one too many"};
    }
    // value_or("") makes a missing -o and an empty -o fail alike.
    if (operands.empty() || operands[0].empty() || line.Value("-o").value_or("").empty()) {
        throw UsageError{"pack needs a directory and -o KIT"};
    }
    options.directory = operands[0];
    options.output = *line.Value("-o");
    for (const std::string& value : line.Values("--product")) {
        const auto fields = Fields(value, 4, "--product", "LANG:NAME:VENDOR:DESCRIPTION");
        if (fields[0].empty()) {
            throw UsageError{"--product needs a language code before the first ':'"};
        }
        // The number is the 1-based position of this --product among those given, for the error
        // message.
        options.plan.products.push_back(Product(fields, "--product", options.plan.products.size() + 1));
    }
    const std::vector<std::string> singles = line.Values("--single");
    if (singles.size() > 1) {
        throw UsageError{"--single may be given once"};
    }
    if (!singles.empty()) {
        if (!options.plan.products.empty()) {
            throw UsageError{"--single and --product exclude each other"};
        }
        auto fields = Fields(singles[0], 3, "--single", "NAME:VENDOR:DESCRIPTION");
        // --single takes its language as "en", giving Product the four fields it expects.
        fields.insert(fields.begin(), "en");
        options.plan.products.push_back(Product(fields, "--single", 1));
        options.single = true;
    }
    if (const auto level = line.Value("--level")) {
        options.level = Level(*level);
    }
    if (const auto time = line.Value("--time")) {
        options.time = kit::ParseFileTime(*time);
        // ParseFileTime yields nothing for text it cannot read as a time.
        if (!options.time) {
            throw UsageError{"--time takes a UTC date such as 2024-03-01T12:00:00Z, not '" + *time + "'"};
        }
    }
    options.secretKey = line.Value("--sign").value_or("");
    options.trustedComment = line.Value("--trusted-comment").value_or("");
    // An option that is present with an empty value counts as given without its file.
    if (line.Has("--sign") && options.secretKey.empty()) {
        throw UsageError{"--sign needs a secret key file"};
    }
    // Tested against the key file, not the option's presence, so an empty --sign value also
    // refuses a comment.
    if (line.Has("--trusted-comment") && options.secretKey.empty()) {
        throw UsageError{"--trusted-comment goes with --sign"};
    }
    // Runs even without the option; an empty comment passes both tests.
    if (options.trustedComment.find_first_of("\r\n") != std::string::npos ||
        options.trustedComment.size() > trust::kMaxTrustedComment) {
        throw UsageError{"--trusted-comment takes one line of at most " + std::to_string(trust::kMaxTrustedComment) +
                         " bytes"};
    }
    options.separator = line.Has("--backslash") ? kit::Separator::Backslash : kit::Separator::Slash;
    // Only --single gives the single-product layout; everything else, including no product at all,
    // is a product table.
    options.plan.layout = options.single ? kit::Layout::SingleProduct : kit::Layout::ProductTable;
    return options;
}

// Whether `file` lies in the tree below `directory`, links resolved: a kit
// written there would be packed into itself or replace a file being packed.
bool InsideTree(const fs::path& file, const fs::path& directory) {
    std::error_code error;
    // canonical needs the directory to exist; weakly_canonical lets the kit file not exist yet.
    const fs::path root = fs::canonical(directory, error);
    if (error) {
        return false;  // packing reports a directory that is not there
    }
    const fs::path target = fs::weakly_canonical(fs::absolute(file), error);
    if (error) {
        return false;
    }
    // Compares whole path components, so root /a/b holds /a/b/kit but not /a/bc/kit.
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

// The secret key of --sign, asked for its password when it has one: before
// anything is packed, so that a wrong password costs no packing.
trust::SecretKey OpenSecretKey(const std::string& file) {
    const trust::SecretKeyFile key = trust::SecretKeyFile::Read(file);
    // The password is asked only for an encrypted key file; a wrong one reaches Pack as a
    // runtime_error.
    return key.Open(key.Encrypted() ? KeyPassword("Password of " + file, false) : std::string());
}

}  // namespace

int Pack(const CommandLine& line) {
    const PackOptions options = Parse(line);
    // This test comes before the key is opened and before any file is collected.
    if (InsideTree(options.output, options.directory)) {
        return Report("cannot create " + options.output + " inside " + options.directory +
                          ", the directory being packed",
                      kFailure);
    }
    std::optional<trust::SecretKey> key;
    if (!options.secretKey.empty()) {
        try {
            key = OpenSecretKey(options.secretKey);
        } catch (const std::runtime_error& error) {
            return Report(error.what(), kFailure);
        }
    }
    kit::CollectedFiles collected = kit::CollectFiles(options.directory, options.separator);
    // Skipped entries are reported but do not stop packing.
    for (const auto& skipped : collected.skipped) {
        Report("skipping " + skipped.string() + ": not a regular file", kSuccess);
    }
    std::uint64_t bytes = 0;
    for (kit::PackedFile& file : collected.files) {
        // With --time set, it replaces every file's own time.
        file.time = options.time.value_or(file.time);
        // The total of the files' sizes, only for the summary line.
        bytes += file.size;
    }
    kit::KitPlan plan = options.plan;
    plan.files = std::move(collected.files);
    // The names are taken after the files moved into plan, since collected.files is left empty.
    std::vector<stdx::ustring> names;
    for (const kit::PackedFile& file : plan.files) {
        names.push_back(file.name);
    }
    // Warnings are printed but packing goes on.
    for (const std::string& warning : KitWarnings(plan.products, names)) {
        Report("warning: " + warning, kSuccess);
    }
    // WriteSealedKit also writes the .sha256 file and, given a key, the .minisig; a true result
    // means an older signature beside the output was removed.
    if (WriteSealedKit(plan, options.output, options.level, key ? &*key : nullptr, options.trustedComment)) {
        Report("removed " + options.output + ".minisig, the signature of the kit this one replaces", kSuccess);
    }
    // The counts come from plan, so the summary matches what was written.
    std::cout << "packed " << Counted(plan.files.size(), "file", "files") << " (" << Counted(bytes, "byte", "bytes")
              << ") and " << Counted(plan.products.size(), "product", "products") << " into " << options.output
              << '\n';
    std::cout << "wrote its SHA-256 checksum to " << options.output << ".sha256\n";
    if (key) {
        std::cout << "signed it with key " << trust::KeyIdText(key->id) << " into " << options.output
                  << ".minisig\n";
    }
    return kSuccess;
}

}  // namespace dpk
