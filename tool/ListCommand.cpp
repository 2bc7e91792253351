// dpk list: what a kit holds, read by the installer's own loader, with its verdict.
#include "tool/Commands.h"
#include "tool/KitText.h"
#include "tool/KitTrust.h"
#include "tool/Report.h"
#include "tool/Json.h"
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

using Progress = kit::LoadProgress<files::FileSystem>;
using FileTable = std::vector<config::FileData<files::FileSystem>>;

// Every layout value other than kSingleProductLayout is named a product table.
std::string LayoutName(const Progress& progress) {
    return progress.layout == kit::kSingleProductLayout ? "single product" : "product table";
}

// What the loader made of the kit.
struct Listing {
    std::string kitName;
    // 0 when the kit loaded, else the code LoadChecked refused it with.
    std::uint32_t code = 0;
    // How far the loader got: layout, inflated size, position and the files it had read.
    Progress progress;
    std::vector<config::ProductInfo> products;
    FileTable files;
    std::vector<std::string> warnings;
    trust::KitVerdict check;  // what the files beside the kit said of it
};

void PrintText(const Listing& listing) {
    std::cout << "Kit: " << listing.kitName << '\n';
    // The layout line appears only once at least 4 bytes were inflated.
    if (listing.progress.inflatedSize >= 4) {
        std::cout << "Layout: " << LayoutName(listing.progress) << " (flag " << listing.progress.layout << ")\n";
    }
    std::cout << "Products: " << listing.products.size() << '\n';
    for (const config::ProductInfo& product : listing.products) {
        std::cout << "  " << Printable(product.language) << "  name \"" << Printable(product.name) << "\", vendor \""
                  << Printable(product.vendor) << "\", description \"" << Printable(product.description) << "\"\n";
    }
    std::cout << "Files: " << listing.files.size() << '\n';
    for (const auto& file : listing.files) {
        // The size is right-aligned in a column 10 characters wide.
        std::cout << "  " << std::setw(10) << file.dataSize << "  " << kit::FormatFileTime(file.LastWriteTime()) << "  "
                  << Printable(file.name) << '\n';
    }
    if (listing.code == 0) {
        std::cout << "Verdict: sound; " << listing.progress.inflatedSize << " bytes inflated, data area at byte "
                  << listing.progress.position;
        for (const std::string& warning : listing.warnings) {
            // Each warning is appended to the same verdict line after "; but".
            std::cout << "; but " << warning;
        }
        std::cout << '\n';
        return;
    }
    std::cout << "Verdict: refused with code " << listing.code << " (" << KitLoadFailure(listing.code) << ")";
    // A refusal before any byte was inflated gets no position.
    if (listing.progress.inflatedSize != 0) {
        std::cout << " at byte " << listing.progress.position << " of " << listing.progress.inflatedSize
                  << " inflated";
    }
    std::cout << '\n';
}

void PrintDocument(const Listing& listing, const stdx::ustring& kitPath) {
    JsonNames names;
    Json document = {
        {"command", "list"}, {"result", listing.code == 0 ? "ok" : "failed"}, {"kit", names.Name(kitPath)}};
    if (listing.progress.inflatedSize >= 4) {
        document["layout"] = LayoutName(listing.progress);
        document["layout_flag"] = listing.progress.layout;
    }
    Json products = Json::array();
    for (const config::ProductInfo& product : listing.products) {
        products.push_back({{"language", Utf8(product.language)},
                            {"name", Utf8(product.name)},
                            {"vendor", Utf8(product.vendor)},
                            {"description", names.Name(product.description)}});
    }
    document["products"] = products;
    Json table = Json::array();
    for (const auto& file : listing.files) {
        table.push_back({{"name", names.Name(file.name)},
                         {"size", file.dataSize},
                         {"time", kit::FormatFileTime(file.LastWriteTime())}});
    }
    document["files"] = table;
    document["inflated_size"] = listing.progress.inflatedSize;
    if (listing.code == 0) {
        document["data_area"] = listing.progress.position;
        Json warnings = Json::array();
        for (const std::string& warning : listing.warnings) {
            warnings.push_back(Utf8FromLocale(warning));
        }
        document["warnings"] = warnings;
    } else {
        // The message is the same one Report prints on the error stream, converted from the locale
        // to UTF-8.
        document["error"] = {{"code", listing.code},
                             {"message", Utf8FromLocale(listing.kitName + ": " +
                                                        KitRefusal(listing.code, listing.check, listing.kitName))},
                             {"position", listing.progress.position}};
    }
    document["kit_check"] = CheckDocument(listing.check);
    // Must follow every names.Name call above, or "name_bytes" would miss names.
    names.AddTo(document);
    PrintJson(document);
}

}  // namespace

int List(const CommandLine& line) {
    const std::string kitName = TakeOperands(line, 1, "list", "exactly one kit")[0];
    const stdx::ustring kitPath = ExactPathOrFail(kitName);
    Kit data;
    Listing listing;
    listing.kitName = kitName;
    // After a refusal, data may still hold what was read, so the products are copied either way.
    listing.code = LoadChecked(data, kitPath, &listing.progress, &listing.check);
    listing.products = data.products;
    // On a refusal, the file table comes from the progress, which has the files read before it.
    listing.files = listing.code == 0 ? data.files : listing.progress.files;
    std::vector<stdx::ustring> names;
    // These names matter only for a sound kit, as warnings are computed only when the code is 0.
    for (const auto& file : data.files) {
        names.push_back(file.name);
    }
    // Listing holds its own copies, so the kit can be unloaded before printing.
    data.Unload();
    if (listing.code == 0) {
        listing.warnings = KitWarnings(listing.products, names);
    }
    // Of a kit that is not there, there is nothing to list; nor of one that
    // its checksum or signature refuses, of which nothing is read.
    const bool nothingRead = (listing.code == files::kNotFound && listing.progress.inflatedSize == 0) ||
                             listing.check.Code() != 0;
    // The JSON document is written even when nothing was read, since it carries the error and the
    // kit check.
    if (line.Has(kJsonOption.name)) {
        PrintDocument(listing, kitPath);
    } else if (!nothingRead) {
        PrintText(listing);
    }
    // On refusal the message goes through Report, whose result is the exit status.
    return listing.code == 0 ? kSuccess
                             : Report(kitName + ": " + KitRefusal(listing.code, listing.check, kitName), kFailure);
}

}  // namespace dpk
