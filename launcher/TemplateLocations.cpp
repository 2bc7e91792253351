#include "launcher/TemplateLocations.h"

#include "fs/FileSystem.h"
#include "launcher/ConfigText.h"
#include "launcher/HashIndex.h"
#include "launcher/LauncherConfig.h"
#include "stdx/Convert.h"

#include <cstdint>
#include <string>
#include <functional>

namespace launcher {
namespace {

using stdx::ustring;

constexpr char16_t kLocationKey[] = u"ConfigurationTemplatesLocation";
constexpr std::int32_t kMajorVersion = 8;

ustring ProductFolderName() { return u"zqp" + stdx::FormatNumber(kMajorVersion, 10); }

ustring LauncherFile(const ustring& base, const ustring& launcherFolder) {
    return base + u"/" + launcherFolder + u"/" + u"zqlaunch.cfg";
}

// The companion file keeps the doubled '/' after the product folder; it is
// harmless and its path is only ever read.
ustring CompanionConfigPath() { return LauncherFile(UserProductFolder(), u".Zq/zqlaunch"); }

struct ConfigFiles {
    ustring first;   // read first and the one rewritten
    ustring second;  // read only
};

ConfigFiles FilesFor(bool useAltFile) {
    if (useAltFile) {
        return {AlternateConfigPath(), MainConfigPath()};
    }
    return {MainConfigPath(), CompanionConfigPath()};
}

ustring DirectoryOf(const ustring& file) {
    const std::size_t slash = file.rfind(u'/');
    return slash == ustring::npos ? ustring() : file.substr(0, slash);
}

// Two entries name the same directory when they differ only in letter case
// and a trailing separator; the surviving entry keeps its own form.
ustring ComparisonKey(const ustring& entry) {
    if (entry.empty() || entry.back() == u'/' || entry.back() == u'\\') {
        return entry;
    }
    return entry + u'/';
}

// The texts in order, less each that equals an earlier one once `compared`
// has turned both into the text to compare.
template <class Compared>
std::vector<ustring> FirstOfEach(const std::vector<ustring>& texts, Compared compared) {
    HashIndex seen;
    std::vector<ustring> kept;
    for (const ustring& text : texts) {
        const std::string form = ConfigTextKey(compared(text));
        const std::size_t hash = std::hash<std::string>{}(form);
        const bool known = seen.Find(hash, [&](std::size_t id) { return ConfigTextKey(compared(kept[id])) == form; });
        if (!known) {
            seen.Add(hash, kept.size());
            kept.push_back(text);
        }
    }
    return kept;
}

void RemoveDuplicates(std::vector<ustring>& list) { list = FirstOfEach(list, ComparisonKey); }

std::vector<ustring> Locations(const LauncherConfig& config) {
    return config.FindValues(kLocationKey).value_or(std::vector<ustring>());
}

}  // namespace

ustring UserProductFolder() { return files::ExpandHome() + u"/." + ProductFolderName() + u"/"; }

ustring DefaultTemplateRoot() { return UserProductFolder() + u"Zq/" + ProductFolderName() + u"/"; }

ustring MainConfigPath() { return LauncherFile(files::ExpandHome(), u".Zq/zqlaunch"); }

ustring AlternateConfigPath() { return LauncherFile(files::ExpandHome(), u".Zq/zqlauncht"); }

void LoadTemplateLocations(std::vector<ustring>& list, bool useAltFile) {
    const ConfigFiles files = FilesFor(useAltFile);
    LauncherConfig second;
    second.Load(files.second);
    LauncherConfig first;
    first.Load(files.first);

    std::vector<ustring> values = Locations(first);
    const std::vector<ustring> secondValues = Locations(second);
    values.insert(values.end(), secondValues.begin(), secondValues.end());
    for (const ustring& value : FirstOfEach(values, [](const ustring& text) { return text; })) {
        list.push_back(value);
    }
    for (ustring& entry : list) {
        entry.replace_all(u"\\", u"/");
    }
    RemoveDuplicates(list);
}

void RecordTemplateLocations(const std::vector<ustring>& list, bool useAltFile) {
    const ustring file = FilesFor(useAltFile).first;
    LauncherConfig config;
    config.Load(file);
    std::vector<ustring> locations = list;
    RemoveDuplicates(locations);
    config.SetValues(kLocationKey, locations);

    if (!files::FileSystem::Exists(file)) {
        files::FileSystem::MakeDirectories(DirectoryOf(file));
    }
    try {
        config.Save(file);
    } catch (int) {
        // The one folder the file needs is its own; it may have gone or never
        // have been made (the file counted as existing through a link).
        files::FileSystem::MakeDirectories(DirectoryOf(file));
        config.Save(file);
    }
}

}  // namespace launcher
