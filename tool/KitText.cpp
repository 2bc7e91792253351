/*
 * Helpers shared by the commands. They turn command-line bytes into exact UTF-16 paths, failing
 * with a UsageError that names the bytes escaped when the locale cannot represent them. They also
 * count words, name the loader's result codes and warn about kits that load but greet or finish
 * badly. In KitWarnings, descriptions and stored file names are both compared in slash form.
 */
#include "tool/KitText.h"

#include "tool/CommandLine.h"
#include "core/TemplateDirectory.h"
#include "fs/FileSystem.h"
#include "kit/KitFormat.h"
#include "stdx/Convert.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace dpk {
namespace {

// A stored path with '/' separators, as the installer turns it when it opens
// the description or writes a file.
std::u16string SlashForm(const stdx::ustring& path) {
    // A std::u16string copy so that KitWarnings can keep the forms in a std::set.
    std::u16string slashes(path.data(), path.size());
    std::replace(slashes.begin(), slashes.end(), u'\\', u'/');
    return slashes;
}

}  // namespace

std::optional<stdx::ustring> ExactPath(const std::string& argument) {
    stdx::ustring path;
    // A failed conversion means the bytes have no exact UTF-16 form; the empty optional leaves the
    // message to the caller.
    if (!stdx::ToUtf16Path(stdx::nstring(argument.c_str(), argument.size()), &path)) {
        return std::nullopt;
    }
    return path;
}

stdx::ustring ExactPathOrFail(const std::string& argument) {
    std::optional<stdx::ustring> path = ExactPath(argument);
    if (!path) {
        // The argument is escaped with PrintableBytes because it may hold bytes the terminal
        // cannot show.
        throw UsageError{PrintableBytes(argument) + ": this name cannot be represented exactly in the locale's encoding",
                         false};
    }
    return *path;
}

stdx::ustring TemplateDirectoryOrFail(const std::string& argument, std::string* spelled) {
    // The normalized spelling is both what *spelled receives and what is converted, so the two
    // always agree.
    const std::string normal = core::NormalTemplateDirectory(argument);
    if (spelled != nullptr) {
        *spelled = normal;
    }
    return ExactPathOrFail(normal);
}

std::string Counted(std::size_t count, std::string_view singular, std::string_view plural) {
    // Only a count of exactly 1 takes the singular: 0 gives "0 files".
    return std::to_string(count) + ' ' + std::string(count == 1 ? singular : plural);
}

std::string PrintableBytes(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7F) {
            out.push_back(byte);
        } else {
            // Five bytes hold the backslash, the x, two hex digits and the terminator; e.g. byte
            // 0x1B becomes \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
            out += escaped;
        }
    }
    return out;
}

std::string KitLoadFailure(std::uint32_t code) {
    switch (code) {
    case files::kNotFound:
        return "the kit does not exist";
    case kit::kDamagedKit:
        return "damaged kit";
    case files::kCannotMakeTemp:
        return "no temporary file could be made";
    case files::kDiskFull:
        return "too little temporary space to inflate the kit";
    case files::kNotEnoughMemory:
        return "not enough memory to load the kit";
    // Any code not listed above gets this general reason.
    default:
        return "the kit or its inflated copy could not be read";
    }
}

std::vector<std::string> KitWarnings(const std::vector<config::ProductInfo>& products,
                                     const std::vector<stdx::ustring>& fileNames) {
    std::vector<std::string> warnings;
    if (products.empty()) {
        warnings.push_back("the kit has no product: the installer greets with its default texts");
    }
    // Every kit file name goes into the set in slash form, so a description matches regardless of
    // separator; e.g. "docs\readme.txt" finds the file "docs/readme.txt".
    std::set<std::u16string> names;
    for (const stdx::ustring& name : fileNames) {
        names.insert(SlashForm(name));
    }
    for (const config::ProductInfo& product : products) {
        // A product with an empty description is not checked.
        if (!product.description.empty() && names.count(SlashForm(product.description)) == 0) {
            warnings.push_back("the description \"" + Printable(product.description) + "\" of the product for " +
                               Printable(product.language) + " names no file of the kit");
        }
    }
    return warnings;
}

}  // namespace dpk
