#include "trust/TrustedKeys.h"

#include "fs/FileSystem.h"
#include "stdx/Convert.h"
#include "trust/TextFile.h"

#include <cstdlib>

namespace trust {
namespace {

constexpr std::size_t kMaxKeyFile = std::size_t{1} << 20;

std::string Printable(const stdx::ustring& path) {
    const stdx::nstring narrow = stdx::ToNarrow(path);
    return std::string(narrow.c_str(), narrow.size());
}

void ReadKeyFile(const stdx::ustring& path, TrustSettings* settings) {
    std::string text;
    const std::string name = Printable(path);
    switch (detail::ReadSmallFile(path, kMaxKeyFile, &text)) {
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
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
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
            if (!settings->signaturesRequired) {
                settings->signaturesRequired = true;
                settings->requiredBy = where;
            }
        } else if (const std::optional<PublicKey> key = ParsePublicKey(line)) {
            settings->keys.push_back({*key, where});
        } else {
            settings->problems.push_back(where + ": not a minisign public key");
        }
    }
}

}  // namespace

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
    if (!home.empty()) {
        where.userFile = home + u"/.Zq/zqlaunch/trusted-keys";
    }
    where.systemFile = u"/etc/zqp8/trusted-keys";
    return where;
}

TrustSettings LoadTrustSettings(const TrustLocations& where) {
    TrustSettings settings;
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
