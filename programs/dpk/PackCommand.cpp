// dpk pack: every regular file below a directory, with product texts, into a kit.
#include "Commands.h"
#include "SealedKit.h"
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

// Options after parsing: plan carries the products and the layout, time overrides every file's own
// time when set, and an empty secretKey means the kit is not signed.
struct PackOptions {
    std::string directory;
    std::string output;
    kit::KitPlan plan;
    bool single = false;
    kit::Separator separator = kit::Separator::Slash;
    int level = 9;
    std::optional<files::FileTime> time;
    std::string secretKey;       // --sign
    std::string trustedComment;  // --trusted-comment
};

// Splits text at its first count - 1 colons into exactly count fields; the rest, colons included,
// is the last field. For example, "en:App:Acme:docs/a:b.txt" with count 4 gives "en", "App",
// "Acme" and "docs/a:b.txt". Too few colons throw a UsageError quoting the option and the expected
// form.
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
    // Indexed by field position; both callers pass exactly four fields, which the fixed read of
    // texts[0] to texts[3] below requires.
    static constexpr const char* kFieldNames[] = {"LANG", "NAME", "VENDOR", "DESCRIPTION"};
    std::vector<stdx::ustring> texts;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string what = "the " + std::string(kFieldNames[i]) + " field of " + option + " number " +
                                 std::to_string(number);
        // KitText converts the field from the locale's encoding, and the error it gives names the
        // field through what.
        texts.push_back(kit::KitText(fields[i], what));
    }
    return {texts[0], texts[1], texts[2], texts[3]};
}

int Level(const std::string& text) {
    int level = -1;
    // from_chars must consume the whole text and skips no whitespace, so "9x" and " 5" are
    // rejected; "-1" parses but fails the 0 to 9 range check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (error != std::errc() || end != text.data() + text.size() || level < 0 || level > 9) {
        throw UsageError{"--level takes a number from 0 to 9, not '" + text + "'"};
    }
    return level;
}

// -o also answers to --output; --backslash is the one flag here, and every other option carries a
// value.
constexpr OptionSpec kPackOptions[] = {
    {"-o", "--output", true}, {"--product", {}, true}, {"--single", {}, true},
    {"--backslash", {}, false}, {"--level", {}, true}, {"--time", {}, true},
    {"--sign", {}, true}, {"--trusted-comment", {}, true},
};

// Every rule broken here throws a UsageError, which Run turns into exit status 2.
PackOptions Parse(const CommandLine& line) {
    PackOptions options;
    const std::vector<std::string>& operands = line.Operands();
    if (operands.size() > 1) {
        throw UsageError{"one directory only; '" + operands[1] + "' is one too many"};
    }
    // Both the directory and a nonempty -o value are required; an empty directory operand counts
    // as missing.
    if (operands.empty() || operands[0].empty() || line.Value("-o").value_or("").empty()) {
        throw UsageError{"pack needs a directory and -o KIT"};
    }
    options.directory = operands[0];
    options.output = *line.Value("-o");
    for (const std::string& value : line.Values("--product")) {
        // Products are numbered from 1 in error messages, in the order the --product options
        // appear.
        const auto fields = Fields(value, 4, "--product", "LANG:NAME:VENDOR:DESCRIPTION");
        // Only LANG has to be nonempty; NAME, VENDOR and DESCRIPTION may be empty.
        if (fields[0].empty()) {
            throw UsageError{"--product needs a language code before the first ':'"};
        }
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
        // "en" is put in front so that the three --single fields become the four fields Product
        // reads, the first being LANG.
        fields.insert(fields.begin(), "en");
        options.plan.products.push_back(Product(fields, "--single", 1));
        options.single = true;
    }
    if (const auto level = line.Value("--level")) {
        options.level = Level(*level);
    }
    if (const auto time = line.Value("--time")) {
        // ParseFileTime gives no value for text it cannot read, and that is reported with an
        // example of the accepted form.
        options.time = kit::ParseFileTime(*time);
        if (!options.time) {
            throw UsageError{"--time takes a UTC date such as 2024-03-01T12:00:00Z, not '" + *time + "'"};
        }
    }
    options.secretKey = line.Value("--sign").value_or("");
    options.trustedComment = line.Value("--trusted-comment").value_or("");
    // Has catches a --sign given with an empty value, which value_or alone would take for no
    // --sign at all.
    if (line.Has("--sign") && options.secretKey.empty()) {
        throw UsageError{"--sign needs a secret key file"};
    }
    // A trusted comment is only accepted together with a nonempty --sign.
    if (line.Has("--trusted-comment") && options.secretKey.empty()) {
        throw UsageError{"--trusted-comment goes with --sign"};
    }
    // size() counts bytes, so the limit applies to the encoded text, and a carriage return or line
    // feed anywhere is refused.
    if (options.trustedComment.find_first_of("\r\n") != std::string::npos ||
        options.trustedComment.size() > trust::kMaxTrustedComment) {
        throw UsageError{"--trusted-comment takes one line of at most " + std::to_string(trust::kMaxTrustedComment) +
                         " bytes"};
    }
    options.separator = line.Has("--backslash") ? kit::Separator::Backslash : kit::Separator::Slash;
    options.plan.layout = options.single ? kit::Layout::SingleProduct : kit::Layout::ProductTable;
    return options;
}

// Whether `file` lies in the tree below `directory`, links resolved: a kit
// written there would be packed into itself or replace a file being packed.
bool InsideTree(const fs::path& file, const fs::path& directory) {
    std::error_code error;
    // canonical needs the directory to exist; a missing directory gives false here and is reported
    // later by the packing itself.
    const fs::path root = fs::canonical(directory, error);
    if (error) {
        return false;  // packing reports a directory that is not there
    }
    // weakly_canonical accepts an output that does not exist yet; making the path absolute first
    // resolves a relative name against the working directory.
    const fs::path target = fs::weakly_canonical(fs::absolute(file), error);
    if (error) {
        return false;
    }
    // True when every component of root matches the start of target. For example, root /a/b holds
    // /a/b/k.kit, while /a/bc/k.kit does not, since whole components are compared; the directory
    // itself also counts as inside.
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

// The secret key of --sign, asked for its password when it has one: before
// anything is packed, so that a wrong password costs no packing.
trust::SecretKey OpenSecretKey(const std::string& file) {
    const trust::SecretKeyFile key = trust::SecretKeyFile::Read(file);
    // An unencrypted key is opened with an empty password and nothing is asked.
    return key.Open(key.Encrypted() ? KeyPassword("Password of " + file, false) : std::string());
}

int Pack(const CommandLine& line) {
    // The steps run in order: parse, refuse an output inside the tree, open the key, collect the
    // files, warn, and write.
    const PackOptions options = Parse(line);
    if (InsideTree(options.output, options.directory)) {
        return Report("cannot create " + options.output + " inside " + options.directory +
                          ", the directory being packed",
                      kFailure);
    }
    std::optional<trust::SecretKey> key;
    if (!options.secretKey.empty()) {
        try {
            // A key that cannot be read or opened ends the command with exit status 1 before any
            // file is collected.
            key = OpenSecretKey(options.secretKey);
        } catch (const std::runtime_error& error) {
            return Report(error.what(), kFailure);
        }
    }
    kit::CollectedFiles collected = kit::CollectFiles(options.directory, options.separator);
    for (const auto& skipped : collected.skipped) {
        // Skipped entries are only noted; kSuccess makes Report print without failing the command.
        Report("skipping " + skipped.string() + ": not a regular file", kSuccess);
    }
    std::uint64_t bytes = 0;
    for (kit::PackedFile& file : collected.files) {
        // --time replaces each file's own time; without it the collected time stays.
        file.time = options.time.value_or(file.time);
        // Sizes are summed in 64 bits for the summary line only.
        bytes += file.size;
    }
    // plan is a copy, because options is const and the collected files are moved into the copy.
    kit::KitPlan plan = options.plan;
    plan.files = std::move(collected.files);
    std::vector<stdx::ustring> names;
    for (const kit::PackedFile& file : plan.files) {
        names.push_back(file.name);
    }
    // Warnings are printed, but the kit is still written.
    for (const std::string& warning : KitWarnings(plan.products, names)) {
        Report("warning: " + warning, kSuccess);
    }
    // A null key writes an unsigned kit; a true result means an older KIT.minisig was removed,
    // which is reported as a note.
    if (WriteSealedKit(plan, options.output, options.level, key ? &*key : nullptr, options.trustedComment)) {
        Report("removed " + options.output + ".minisig, the signature of the kit this one replaces", kSuccess);
    }
    std::cout << "packed " << Counted(plan.files.size(), "file", "files") << " (" << Counted(bytes, "byte", "bytes")
              << ") and " << Counted(plan.products.size(), "product", "products") << " into " << options.output
              << '\n';
    // The checksum line is printed for every kit written, signed or not.
    std::cout << "wrote its SHA-256 checksum to " << options.output << ".sha256\n";
    if (key) {
        std::cout << "signed it with key " << trust::KeyIdText(key->id) << " into " << options.output
                  << ".minisig\n";
    }
    return kSuccess;
}

}  // namespace

const Command kPackCommand{
    "pack", "DIR -o KIT [--product LANG:NAME:VENDOR:DESCRIPTION]... [--single NAME:VENDOR:DESCRIPTION] "
            "[--backslash] [--level N] [--time DATE] [--sign SECRETKEY [--trusted-comment TEXT]]",
    "Packs every regular file below DIR into the kit KIT, sorted by name, named relative\n"
    "to DIR with '/' separators, each with its modification time to the 100 nanoseconds.\n"
    "Symbolic links and other special files are skipped with a note. Texts and names are\n"
    "read in the encoding of the locale.\n\n"
    "  -o, --output KIT   the kit to write; never inside DIR. One that exists is\n"
    "                     replaced only once the new kit, its checksum and its\n"
    "                     signature are all on the disk: a failed pack leaves them\n"
    "                     as they were\n"
    "  --product LANG:NAME:VENDOR:DESCRIPTION\n"
    "                     one product of the product table, for the interface language\n"
    "                     LANG; DESCRIPTION is the path of the description file relative\n"
    "                     to the template directory (it may contain ':'); repeatable\n"
    "  --single NAME:VENDOR:DESCRIPTION\n"
    "                     the single-product layout instead of the product table; the\n"
    "                     product is English\n"
    "  --backslash        store names with '\\' separators, as kits made elsewhere do\n"
    "  --level N          deflate level 0 to 9 (default 9)\n"
    "  --time DATE        give every file this modification time instead of its own, a\n"
    "                     UTC date such as 2024-03-01T12:00:00Z (for reproducible kits)\n"
    "  --sign SECRETKEY   also sign the kit with this minisign secret key (made by\n"
    "                     'dpk keygen' or 'minisign -G') into KIT.minisig; the\n"
    "                     password of an encrypted key is taken from ZQP8_KEY_PASSWORD\n"
    "                     or asked on the terminal\n"
    "  --trusted-comment TEXT\n"
    "                     the signature's trusted comment, which the installer shows\n"
    "                     as the signer: your name as users know it (default, as\n"
    "                     minisign's: timestamp:SECONDS<tab>file:NAME<tab>hashed)\n\n"
    "The kit's SHA-256 checksum is written beside it as KIT.sha256, the line\n"
    "sha256sum writes; the installer and dpk check a kit against it. Without --sign\n"
    "a KIT.minisig of the kit this one replaces is removed, once the new kit is in\n"
    "place.\n\n"
    "A kit without any product, or whose description names no file of the kit, is\n"
    "written with a warning: the installer would greet or finish badly with it.\n\n"
    "Exit status: 0 when the kit was written, 1 when it could not be, 2 for a wrong\n"
    "command line.\n",
    kPackOptions, Pack};

}  // namespace dpk
