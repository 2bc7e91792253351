// dpk verify: whether a template directory holds a kit, file by file, as
// the installer would judge it.
#include "tool/Commands.h"
#include "tool/KitText.h"
#include "tool/KitTrust.h"
#include "tool/Report.h"
#include "tool/Json.h"
#include "fs/FileSystem.h"
#include "install/Verification.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"

#include <filesystem>
#include <iostream>

namespace dpk {
namespace {

using State = install::VerifiedFile::State;

// Unlike the other commands, 1 is an answer here, as with cmp and diff:
// trouble is 2.
constexpr int kDoesNotHold = 1;
// Returned when the kit cannot be loaded or the directory cannot be read.
constexpr int kTrouble = 2;

// Ties a file state to its key in the JSON document and its word in a text line; Document builds
// its lists in the order of kKinds.
struct Kind {
    State state;
    const char* key;   // of the JSON document
    const char* word;  // of a text line
};
constexpr Kind kKinds[] = {
    {State::Missing, "missing", "missing"},
    {State::Different, "different", "different"},
    {State::Older, "older", "older"},
    {State::Identical, "identical", "identical"},
};

// A linear count over every file, done once per use.
std::size_t CountOf(const std::vector<install::VerifiedFile>& files, State state) {
    std::size_t count = 0;
    for (const install::VerifiedFile& file : files) {
        count += file.state == state ? 1 : 0;
    }
    return count;
}

void PrintText(const std::vector<install::VerifiedFile>& files, const std::string& directory, bool holds,
               const trust::KitVerdict& check, const std::string& kit) {
    // The kit check's lines come before the file lines.
    for (const std::string& line : CheckLines(check, kit)) {
        std::cout << line << '\n';
    }
    for (const install::VerifiedFile& file : files) {
        // Identical files are only counted, never listed.
        if (file.state != State::Identical) {
            // A state missing from kKinds prints no line.
            for (const Kind& kind : kKinds) {
                if (kind.state == file.state) {
                    std::cout << kind.word << ' ' << Printable(file.path) << '\n';
                }
            }
        }
    }
    const std::size_t identical = CountOf(files, State::Identical);
    if (holds) {
        std::cout << directory << " holds the kit: " << Counted(identical, "file", "files") << " as installed\n";
        return;
    }
    std::cout << directory << " does not hold the kit: " << CountOf(files, State::Missing) << " missing, "
              << CountOf(files, State::Different) << " different, " << CountOf(files, State::Older)
              << " older; " << Counted(identical, "file", "files") << " as installed\n";
}

// Each kind gets the list of its files under its own key and the list's size under counts; two
// missing files give a two-name "missing" list and a "missing" count of 2.
Json Document(const std::vector<install::VerifiedFile>& files, const stdx::ustring& kitPath,
              const stdx::ustring& directory, bool trouble, bool holds, const trust::KitVerdict& check) {
    JsonNames names;
    Json document = {{"command", "verify"},
                     {"result", trouble ? "failed" : "ok"},
                     {"holds_kit", holds},
                     {"kit", names.Name(kitPath)},
                     {"directory", names.Name(directory)}};
    Json counts = Json::object();
    for (const Kind& kind : kKinds) {
        Json list = Json::array();
        for (const install::VerifiedFile& file : files) {
            if (file.state == kind.state) {
                list.push_back(names.Name(file.path));
            }
        }
        // The size is taken before the list is copied into the document.
        counts[kind.key] = list.size();
        document[kind.key] = list;
    }
    document["counts"] = counts;
    document["kit_check"] = CheckDocument(check);
    names.AddTo(document);
    return document;
}

}  // namespace

int Verify(const CommandLine& line) {
    const std::vector<std::string> operands = TakeOperands(line, 2, "verify", "a kit and a directory");
    const bool json = line.Has(kJsonOption.name);
    const stdx::ustring kitPath = ExactPathOrFail(operands[0]);
    std::string absolute;
    const stdx::ustring shown = TemplateDirectoryOrFail(operands[1], &absolute);
    stdx::ustring directory = shown;
    // Only the path given to VerifyInstalled gets the slash, and shown keeps the form returned for
    // the JSON document.
    if (directory.back() != u'/') {
        directory += u'/';
    }
    Kit data;
    data.AllocateBuffer();
    trust::KitVerdict check;
    // check is filled here and used both by KitRefusal on failure and by the printed kit check.
    std::uint32_t code = LoadChecked(data, kitPath, nullptr, &check);
    std::string failure;
    std::vector<install::VerifiedFile> files;
    if (code != 0) {
        failure = operands[0] + ": " + KitRefusal(code, check, operands[0]);
    } else if ((code = install::VerifyInstalled(data, directory, &files)) != 0) {
        failure = absolute + ": the check stopped with code " + std::to_string(code) +
                  ": a file or its status could not be read";
    }
    // The kit is unloaded before printing, since files holds all that is printed.
    data.Unload();
    // Any file not identical, such as one older among ten, means the kit does not hold; an empty
    // file list with no error holds.
    const bool holds = code == 0 && files.size() == CountOf(files, State::Identical);
    if (json) {
        // The JSON document is printed even on failure, with an error member, and the Report and
        // exit status 2 still follow.
        Json document = Document(files, kitPath, shown, code != 0, holds, check);
        if (code != 0) {
            document["error"] = {{"code", code}, {"message", Utf8FromLocale(failure)}};
        }
        PrintJson(document);
    }
    if (code != 0) {
        return Report(failure, kTrouble);
    }
    // Text output is given only on success and only without the JSON option.
    if (!json) {
        PrintText(files, absolute, holds, check, operands[0]);
    }
    return holds ? kSuccess : kDoesNotHold;
}

}  // namespace dpk
