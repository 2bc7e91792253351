/*
 * Builds the JSON report of an install run from its result and options, then prints it. Fixed
 * fields come first, then one path list and count per change kind, then the fields that only some
 * outcomes carry.
 */
#include "tool/InstallDocument.h"

#include "tool/Json.h"

#include <utility>

namespace dpk {

void PrintInstallDocument(const InstallResult& result, const InstallOptions& options, const stdx::ustring& kitPath,
                          const stdx::ustring& directory) {
    using Change = install::PassChange;
    JsonNames names;
    // Indexed by the numeric value of result.kind, so its order must follow the order of
    // InstallResult::Kind.
    static constexpr const char* kResults[] = {"ok", "failed", "cancelled"};
    Json document = {{"command", "install"},
                     {"result", kResults[static_cast<int>(result.kind)]},
                     {"changed", ChangedAnything(result)},
                     {"dry_run", options.dryRun},
                     {"kit", names.Name(kitPath)},
                     {"directory", names.Name(directory)}};
    static constexpr std::pair<Change::Kind, const char*> kLists[] = {
        {Change::Kind::Created, "created"},
        {Change::Kind::Replaced, "replaced"},
        {Change::Kind::Skipped, "skipped"},
        {Change::Kind::MadeDirectory, "directories"},
    };
    Json counts = Json::object();
    for (const auto& [kind, key] : kLists) {
        Json list = Json::array();
        for (const stdx::ustring* path : PathsOf(result.changes, kind)) {
            list.push_back(names.Name(*path));
        }
        counts[key] = list.size();
        document[key] = list;
    }
    document["counts"] = counts;
    // Recovered changes are not listed; the document only says whether any occurred.
    document["recovered"] = !PathsOf(result.changes, Change::Kind::Recovered).empty();
    document["kit_check"] = CheckDocument(result.check);
    if (result.recorded) {
        document["recorded"] = *result.recorded;
    }
    if (result.kind != InstallResult::Kind::Ok) {
        // The message is converted to UTF-8 for the document.
        document["error"] = {{"code", result.code}, {"message", Utf8FromLocale(result.message)}};
    }
    if (result.signal != 0) {
        document["signal"] = SignalName(result.signal);
    }
    // Comes after every path has gone through names.Name.
    names.AddTo(document);
    PrintJson(document);
}

}  // namespace dpk
