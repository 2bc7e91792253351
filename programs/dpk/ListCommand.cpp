// dpk list: what a kit holds, read by the installer's own loader, with its verdict.
#include "Commands.h"
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/KitFormat.h"
#include "kit/KitTime.h"
#include "kit/LZCompressor.h"
#include "stdx/Convert.h"

#include <iomanip>
#include <iostream>

namespace dpk {
namespace {

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;
using Progress = kit::LoadProgress<files::FileSystem>;

void PrintProducts(const Kit& data, const Progress& progress) {
    // The layout flag is shown only once at least 4 bytes were inflated; a kit that broke off
    // earlier has no layout line.
    if (progress.inflatedSize >= 4) {
        std::cout << "Layout: " << (progress.layout == kit::kSingleProductLayout ? "single product" : "product table")
                  << " (flag " << progress.layout << ")\n";
    }
    std::cout << "Products: " << data.products.size() << '\n';
    for (const config::ProductInfo& product : data.products) {
        std::cout << "  " << Printable(product.language) << "  name \"" << Printable(product.name) << "\", vendor \""
                  << Printable(product.vendor) << "\", description \"" << Printable(product.description) << "\"\n";
    }
}

void PrintFiles(const std::vector<config::FileData<files::FileSystem>>& table) {
    std::cout << "Files: " << table.size() << '\n';
    for (const auto& file : table) {
        // Each row is the size right-aligned in 10 columns, then the formatted modification time,
        // then the printable name.
        std::cout << "  " << std::setw(10) << file.dataSize << "  " << kit::FormatFileTime(file.LastWriteTime()) << "  "
                  << Printable(file.name) << '\n';
    }
}

int List(const Arguments& arguments) {
    // Exactly one operand is accepted; anything else is a usage error with exit status 2.
    if (arguments.size() != 1) {
        return Report("list needs exactly one kit (try 'dpk list --help')", kUsageError);
    }
    // A name that cannot be converted exactly is refused, so that no other file is opened in its
    // place.
    const std::optional<stdx::ustring> kitPath = ExactPath(arguments[0]);
    if (!kitPath) {
        return Report(PrintableBytes(arguments[0]) +
                          ": this name cannot be represented exactly in the locale's encoding",
                      kUsageError);
    }
    Kit data;
    Progress progress;
    // Load returns 0 for a kit the installer accepts; progress records the layout, the inflated
    // size, the position reached and the files read so far, even on failure.
    const std::uint32_t code = data.Load(*kitPath, &progress);
    std::cout << "Kit: " << arguments[0] << '\n';
    PrintProducts(data, progress);
    // A refused kit is listed from progress.files, the table as far as the loader got; a sound kit
    // is listed from data.files.
    PrintFiles(code == 0 ? data.files : progress.files);
    // The names are copied out before data.Unload(), so the warnings below do not read data.files
    // after it.
    std::vector<stdx::ustring> names;
    for (const auto& file : data.files) {
        names.push_back(file.name);
    }
    data.Unload();
    if (code == 0) {
        std::cout << "Verdict: sound; " << progress.inflatedSize << " bytes inflated, data area at byte "
                  << progress.position;
        // Warnings are appended to the same verdict line, each after "; but", and do not change
        // the exit status.
        for (const std::string& warning : KitWarnings(data.products, names)) {
            std::cout << "; but " << warning;
        }
        std::cout << '\n';
        return kSuccess;
    }
    std::cout << "Verdict: refused with code " << code << " (" << KitLoadFailure(code) << ")";
    // The byte position is printed only when something was inflated; a kit that failed before
    // inflating has no position worth showing.
    if (progress.inflatedSize != 0) {
        std::cout << " at byte " << progress.position << " of " << progress.inflatedSize << " inflated";
    }
    std::cout << '\n';
    // The verdict goes to standard output and the failure is also reported, with exit status
    // kFailure.
    return Report(arguments[0] + ": " + KitLoadFailure(code), kFailure);
}

}  // namespace

const Command kListCommand{
    "list", "KIT",
    "Prints the products and the file table (size in bytes, modification time in UTC,\n"
    "name) of the kit KIT as the installer reads them, and the installer's verdict. A\n"
    "damaged kit is listed as far as it could be read. Texts from the kit are printed\n"
    "in the encoding of the locale, with control characters and characters it cannot\n"
    "show escaped.\n\n"
    "A sound kit that would greet or finish badly (no product, or a description that\n"
    "names no file of the kit) is flagged in the verdict.\n\n"
    "Exit status: 0 for a sound kit, 1 for a kit the installer would refuse, 2 for a\n"
    "wrong command line.\n",
    List};

}  // namespace dpk
