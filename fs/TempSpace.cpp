/*
 * Finds the temporary directory and measures space for the file layer. GetTempDirectory prefers
 * TMPDIR when it names an existing directory and converts to a path, else the platform default,
 * and always ends the result in '/'. GetFreeSpace measures the file system under that directory,
 * CreateTempFile makes an exclusive probe file in a named directory, GetWritableSpace measures the
 * file system of an open descriptor, and ExpandHome finds the user's home.
 */
#include "fs/FileSystem.h"
#include "fs/SystemError.h"
#include "platform/Platform.h"
#include "stdx/Convert.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace files {
namespace {

// The largest value GetFreeSpace's 32-bit result can hold; more free space is reported as this.
constexpr std::uint64_t kMaxReportedBytes = 0xFFFFFFFFu;

// stat follows links, so a link to a directory counts; a null name (unset variable) is false.
bool IsDirectoryName(const char* path) {
    struct stat status {};
    return path != nullptr && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// An empty or missing HOME (a service, `env -i`, `HOME= command`) would put
// every path below the root directory; the password database knows where
// the running user's home is.
std::string PasswordDatabaseHome() {
    // sysconf may give -1 when it suggests no size; 1024 is tried then, and ERANGE doubles the
    // buffer until the entry fits.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other error, or no entry for the user, gives an empty home.
        return error == 0 && found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
    }
}

}  // namespace

std::uint32_t FileSystem::GetTempDirectory(stdx::ustring* path) {
    const char* fromEnvironment = std::getenv("TMPDIR");
    stdx::ustring result;
    if (!IsDirectoryName(fromEnvironment) || !stdx::ToUtf16Path(stdx::nstring(fromEnvironment), &result)) {
        result = stdx::ToUtf16(stdx::nstring(platform::DefaultTempDirectory()));
    }
    // "/tmp" becomes "/tmp/"; an empty result stays empty.
    if (!result.empty() && *(result.end() - 1) != u'/') {
        result += u'/';
    }
    *path = result;
    return kSuccess;
}

// The file is left on disk and closed; only its name goes back, and the caller removes it.
std::uint32_t FileSystem::CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                         stdx::ustring* path) {
    *path = stdx::ustring();
    std::string name;
    std::string namePrefix;
    // Both paths are non-empty from here on, so name.back() is defined.
    if (!SystemPath(prefix, &namePrefix) || !SystemPath(directory, &name)) {
        return kCannotMakeTemp;
    }
    // Exactly where the caller asks: a probe file that went anywhere else
    // would vouch for a directory it never touched.
    if (name.back() != '/') {
        name += '/';
    }
    name += namePrefix;
    // mkostemp replaces the six X's: directory "/var/tmp" and prefix "ab" give
    // "/var/tmp/abXXXXXX", then a name such as "/var/tmp/ab" with six chosen characters.
    name += "XXXXXX";
    // Created exclusively and owner-only: in a shared temporary directory a
    // name chosen beforehand could be taken over by a planted file or link.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return kCannotMakeTemp;
    }
    ::close(fd);
    // A name that cannot go back into the program's form is removed, so no file is left that
    // nobody can name.
    if (!stdx::ToUtf16Path(stdx::nstring(name.c_str(), name.size()), path)) {
        ::unlink(name.c_str());
        return kCannotMakeTemp;
    }
    return kSuccess;
}

std::uint32_t FileSystem::GetFreeSpace(std::uint32_t* bytes) {
    if (bytes == nullptr) {
        return kInvalidParameter;
    }
    *bytes = 0;
    stdx::ustring directory;
    GetTempDirectory(&directory);
    std::string narrow;
    struct statvfs filesystem {};
    // A directory that cannot be measured reports 0 bytes, still with success.
    if (!SystemPath(directory, &narrow) || ::statvfs(narrow.c_str(), &filesystem) != 0) {
        return kSuccess;
    }
    const std::uint64_t blocks = filesystem.f_bfree;
    const std::uint64_t blockSize = filesystem.f_frsize;
    // Comparing blocks against the cap divided by the block size avoids the overflow: 2,000,000
    // blocks of 4096 bytes exceed 4,294,967,295 / 4096 = 1,048,575, so the cap is reported.
    const bool beyondLimit = blockSize != 0 && blocks > kMaxReportedBytes / blockSize;
    *bytes = static_cast<std::uint32_t>(beyondLimit ? kMaxReportedBytes : blocks * blockSize);
    return kSuccess;
}

std::uint32_t FileSystem::GetWritableSpace(Handle handle, std::uint64_t* bytes) {
    struct statvfs filesystem {};
    if (bytes == nullptr || ::fstatvfs(handle, &filesystem) != 0) {
        return kInvalidHandle;
    }
    // Blocks reserved for the superuser are writable only by a process running as root.
    const std::uint64_t blocks = ::geteuid() == 0 ? filesystem.f_bfree : filesystem.f_bavail;
    const std::uint64_t blockSize = filesystem.f_frsize;
    *bytes = blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
    return kSuccess;
}

stdx::ustring ExpandHome() {
    const char* fromEnvironment = std::getenv("HOME");
    std::string home = fromEnvironment != nullptr ? fromEnvironment : "";
    if (home.empty()) {
        // Only an unset or empty HOME falls back to the password database.
        home = PasswordDatabaseHome();
    }
    stdx::ustring result;
    if (!stdx::ToUtf16Path(stdx::nstring(home.c_str(), home.size()), &result)) {
        return {};
    }
    return result;
}

}  // namespace files
