/*
 * Finds the kit's full path, returned in UTF-16, in one of three places: the current directory,
 * the running program's directory, or the directory holding the program's application bundle when
 * the platform asks for that.
 */
#include "wizard/KitLocation.h"

#include "platform/Platform.h"
#include "stdx/Convert.h"

#include <unistd.h>

#include <vector>

namespace wizard {

stdx::nstring KitDirectory(const stdx::nstring& programPath, bool besideBundle) {
    static constexpr char kBundleTail[] = ".app/Contents/MacOS";
    constexpr std::size_t kTailLength = sizeof kBundleTail - 1;
    std::size_t end = programPath.size();
    if (besideBundle && programPath.size() >= kTailLength) {
        // For /Apps/X.app/Contents/MacOS/setup the tail is found at 7, so head becomes "/Apps/X."
        // and its last slash yields "/Apps".
        const std::size_t bundle = programPath.rfind(kBundleTail, kTailLength);
        if (bundle != stdx::nstring::npos) {
            end = bundle + 1;
        }
    }
    const stdx::nstring head = programPath.substr(0, end);
    const std::size_t slash = head.rfind('/');
    if (slash == stdx::nstring::npos) {
        return {};
    }
    return programPath.substr(0, slash);
}

stdx::ustring KitPath(bool useCwd) {
    stdx::nstring directory;
    if (useCwd) {
        std::vector<char> buffer(4096, '\0');
        if (getcwd(buffer.data(), buffer.size()) == nullptr) {
            return {};
        }
        directory = buffer.data();
    } else {
        const stdx::nstring program = platform::ProgramPath();
        if (program.empty()) {
            return {};
        }
        directory = KitDirectory(program, platform::KitBesideBundle());
        // A program at "/setup" gives an empty directory but is absolute, so the kit becomes
        // "/zqp8.dpk"; a bare relative name gives no path.
        if (directory.empty() && program[0] != '/') {
            return {};
        }
    }
    return stdx::ToUtf16(directory + "/" + kKitFileName);
}

}  // namespace wizard
