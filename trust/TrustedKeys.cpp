/*
 * Builds TrustSettings from the environment variable and the two key files. LoadTrustSettings
 * checks the variable first, then reads the system file before the user's, so keys and problems
 * from the system file come first. ReadKeyFile reads each file whole through detail::ReadSmallFile
 * and turns any read other than Read into a problem. It then judges the owner and mode of the file
 * it actually read. ReadKeyLines walks the lines, and keeps only a require line from a file that
 * others could change.
 */
#include "trust/TrustedKeys.h"

#include "fs/FileSystem.h"
#include "stdx/Convert.h"
#include "trust/TextFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace trust {
namespace {

// 1 MiB, the size the "larger than 1 MiB" problem names.
constexpr std::size_t kMaxKeyFile = std::size_t{1} << 20;

// Why others than the running user and root could change the file, or
// nothing when they cannot.
std::optional<std::string> WhyUnsafe(const detail::FileOwnership& ownership) {
    const std::uint32_t user = ::geteuid();
    // Compared with the effective user, so a file owned by root is accepted as well.
    if (ownership.owner != user && ownership.owner != 0) {
        return "the file belongs to user " + std::to_string(ownership.owner) + ", neither you nor root";
    }
    if ((ownership.mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Only the permission bits are printed, as four octal digits: a regular file with mode
        // 0100664 gives "0664", which fits the buffer with its terminator.
        std::snprintf(mode, sizeof mode, "%04o", ownership.mode & 07777u);
        return std::string("the file is writable by its group or by others (mode ") + mode + ")";
    }
    return std::nullopt;
}

// The lines of a file that was read. A file whose keys are not to be used
// still has its say on requiring signatures, and nothing else.
void ReadKeyLines(const std::string& text, const std::string& name, bool useKeys, TrustSettings* settings) {
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // find gives npos on the last line when no newline follows, and min clamps that to the
        // end. "a\nb" yields "a" and "b", and a final "\n" adds no empty line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so "FILE:LINE" matches the line a
        // text editor shows.
        ++number;
        // Stripping '\r' lets files with CRLF line ends match the require line and parse as keys.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        const std::string where = name + ":" + std::to_string(number);
        if (line.empty() || line.starts_with('#') || line.starts_with("untrusted comment:")) {
            continue;
        }
        if (line == kRequireSignatureLine) {
            // Only the first requirement is recorded, and the variable is checked before any file,
            // so requiredBy names the variable whenever it is set.
            if (!settings->signaturesRequired) {
                settings->signaturesRequired = true;
                settings->requiredBy = where;
            }
        } else if (!useKeys) {
            continue;
        } else if (const std::optional<PublicKey> key = ParsePublicKey(line)) {
            settings->keys.push_back({*key, where});
        } else {
            settings->problems.push_back(where + ": not a minisign public key");
        }
    }
}

void ReadKeyFile(const stdx::ustring& path, TrustSettings* settings) {
    std::string text;
    detail::FileOwnership ownership;
    const std::string name = stdx::Printable(path);
    switch (detail::ReadSmallFile(path, kMaxKeyFile, &text, &ownership)) {
    case detail::FileRead::Absent:
        return;
    case detail::FileRead::NotAFile:
        settings->problems.push_back(name + ": not a regular file");
        return;
    case detail::FileRead::Unreadable:
        settings->problems.push_back(name + ": cannot be read");
        return;
    case detail::FileRead::TooLarge:
        settings->problems.push_back(name + ": larger than 1 MiB");
        return;
    case detail::FileRead::Read:
        break;
    }
    const std::optional<std::string> unsafe = WhyUnsafe(ownership);
    if (unsafe) {
        settings->problems.push_back(name + ": keys not used: " + *unsafe);
        // Listed even if the file turns out to hold no keys.
        settings->unsafeFiles.push_back(path);
    }
    ReadKeyLines(text, name, !unsafe, settings);
}

}  // namespace

// The pointers point into `keys` and last only while that vector is left unchanged.
std::vector<const TrustedKey*> TrustSettings::WithId(const KeyId& id) const {
    std::vector<const TrustedKey*> found;
    for (const TrustedKey& trusted : keys) {
        if (trusted.key.id == id) {
            found.push_back(&trusted);
        }
    }
    return found;
}

TrustLocations DefaultTrustLocations() {
    TrustLocations where;
    const stdx::ustring home = files::ExpandHome();
    // With no home directory userFile stays empty, and LoadTrustSettings skips it.
    if (!home.empty()) {
        where.userFile = home + u"/.Zq/zqlaunch/trusted-keys";
    }
    where.systemFile = u"/etc/zqp8/trusted-keys";
    return where;
}

TrustSettings LoadTrustSettings(const TrustLocations& where) {
    TrustSettings settings;
    // A null requireVariable skips the environment entirely; "0" and "" leave signatures optional.
    const char* variable = where.requireVariable != nullptr ? std::getenv(where.requireVariable) : nullptr;
    if (variable != nullptr && *variable != '\0' && std::string_view(variable) != "0") {
        settings.signaturesRequired = true;
        settings.requiredBy = where.requireVariable;
    }
    for (const stdx::ustring* file : {&where.systemFile, &where.userFile}) {
        if (!file->empty()) {
            ReadKeyFile(*file, &settings);
        }
    }
    return settings;
}

}  // namespace trust
