#include "launcher/TemplateLocations.h"

#include "fs/FileLock.h"
#include "fs/FileSystem.h"
#include "launcher/ConfigText.h"
#include "launcher/LauncherConfig.h"
#include "stdx/Convert.h"
#include "stdx/HashIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>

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

// Removes from `texts` each text that equals an earlier one once `compared`
// has turned both into the text to compare; the others keep their order.
template <class Compared>
void KeepFirstOfEach(std::vector<ustring>& texts, Compared compared) {
    const TextForms forms;
    stdx::HashIndex seen;
    seen.Reserve(texts.size());
    // As a large file's lines are: the forms of a batch first, with the
    // slots of their hashes fetched ahead, then their lookups.
    std::array<std::string, stdx::HashIndex::kBatch> batch;
    std::array<std::uint64_t, stdx::HashIndex::kBatch> hashes{};
    std::size_t kept = 0;
    for (std::size_t start = 0; start < texts.size(); start += batch.size()) {
        const std::size_t count = std::min(batch.size(), texts.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            batch[i] = forms.Key(compared(texts[start + i]));
            hashes[i] = forms.Hash(FormView{batch[i].data(), batch[i].size(), true});
            seen.Prefetch(hashes[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const bool known =
                seen.Find(hashes[i], [&](std::size_t id) { return forms.Key(compared(texts[id])) == batch[i]; });
            if (!known) {
                seen.Add(hashes[i], kept);
                if (kept != start + i) {
                    texts[kept] = std::move(texts[start + i]);
                }
                ++kept;
            }
        }
    }
    texts.resize(kept);
}

void RemoveDuplicates(std::vector<ustring>& list) { KeepFirstOfEach(list, ComparisonKey); }

// Something other than a regular file at the path (links followed) is
// never replaced; it is refused before its folder or its lock file is made.
bool IsOtherThanAFile(const stdx::nstring& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::vector<ustring> Locations(const LauncherConfig& config) {
    return config.FindValues(kLocationKey).value_or(std::vector<ustring>());
}

// The locations a file holds; its model is gone once they are out, as it
// takes several times the file's size.
std::vector<ustring> LocationsIn(const ustring& file) {
    LauncherConfig config;
    config.Load(file);
    return Locations(config);
}

// The values of the first file, then those of the second file, one model at
// a time.
std::vector<ustring> ReadLocations(bool useAltFile) {
    const ConfigFiles files = FilesFor(useAltFile);
    const std::vector<ustring> secondValues = LocationsIn(files.second);
    std::vector<ustring> values = LocationsIn(files.first);
    values.insert(values.end(), secondValues.begin(), secondValues.end());
    return values;
}

// A location as a load gives it.
ustring Normalised(ustring location) {
    location.replace_all(u"\\", u"/");
    return location;
}

// Whether each location of the file is, exactly and in the file's order,
// one of the list's: so the file names nothing the list does not. This is
// the usual case (the list was read from the file), and it is found in one
// pass that never holds all of a large file's values at once.
bool ListCoversInOrder(const std::vector<ustring>& list, const LauncherConfig& config) {
    std::size_t at = 0;
    return config.EachValue(kLocationKey, [&](const ustring& value) {
        const ustring location = Normalised(value);
        while (at < list.size() && list[at] != location) {
            ++at;
        }
        return at++ < list.size();
    });
}

// What recording `list` into the file whose model is `config` writes: the
// list, then each location of the file that the list does not name, as a
// load would give it. A directory that another program recorded after the
// list was read stays in the file.
std::vector<ustring> RecordedList(const std::vector<ustring>& list, const LauncherConfig& config) {
    std::vector<ustring> locations = list;
    if (!ListCoversInOrder(list, config)) {
        for (const ustring& location : Locations(config)) {
            locations.push_back(Normalised(location));
        }
    }
    RemoveDuplicates(locations);
    return locations;
}

}  // namespace

ustring UserProductFolder() { return files::ExpandHome() + u"/." + ProductFolderName() + u"/"; }

ustring DefaultTemplateRoot() { return UserProductFolder() + u"Zq/" + ProductFolderName() + u"/"; }

ustring MainConfigPath() { return LauncherFile(files::ExpandHome(), u".Zq/zqlaunch"); }

ustring AlternateConfigPath() { return LauncherFile(files::ExpandHome(), u".Zq/zqlauncht"); }

void LoadTemplateLocations(std::vector<ustring>& list, bool useAltFile) {
    std::vector<ustring> values = ReadLocations(useAltFile);
    KeepFirstOfEach(values, [](const ustring& text) -> const ustring& { return text; });
    list.insert(list.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    for (ustring& entry : list) {
        entry.replace_all(u"\\", u"/");
    }
    RemoveDuplicates(list);
}

void RecordTemplateLocations(const std::vector<ustring>& list, bool useAltFile) {
    const ustring file = FilesFor(useAltFile).first;
    stdx::nstring narrowFile;
    if (!stdx::ToNarrowPath(file, &narrowFile) || IsOtherThanAFile(narrowFile)) {
        throw int{kCannotOpen};
    }
    if (!files::FileSystem::Exists(file)) {
        files::FileSystem::MakeDirectories(DirectoryOf(file));
    }
    // From the read to the replacement no other program may change the
    // file, or what it recorded meanwhile would be lost.
    const files::FileLock lock(narrowFile);
    if (!lock.Held()) {
        throw int{kCannotOpen};
    }
    LauncherConfig config;
    config.Load(file);
    config.SetValues(kLocationKey, RecordedList(list, config));
    try {
        config.Save(file);
    } catch (int) {
        // The one folder the file needs is its own; it may have gone or never
        // have been made (the file counted as existing through a link).
        files::FileSystem::MakeDirectories(DirectoryOf(file));
        config.Save(file);
    }
}

bool TemplateLocationsRecorded(const std::vector<ustring>& list, bool useAltFile) {
    LauncherConfig config;
    config.Load(FilesFor(useAltFile).first);
    return Locations(config) == RecordedList(list, config);
}

LauncherFiles ReadLauncherFiles() {
    LauncherFiles files;
    files.recordAlternate = files::FileSystem::Exists(AlternateConfigPath());
    if (files::FileSystem::Exists(MainConfigPath())) {
        LoadTemplateLocations(files.locations, false);
    } else if (files.recordAlternate) {
        LoadTemplateLocations(files.locations, true);
        files.recordMain = files.locations.empty();
    }
    return files;
}

std::vector<ustring> WithDirectoryFirst(const LauncherFiles& files, const ustring& directory) {
    ustring first = directory;
    if (!first.empty() && (first.back() == u'/' || first.back() == u'\\')) {
        first.erase(first.size() - 1);
    }
    std::vector<ustring> list = files.locations;
    list.insert(list.begin(), first);
    return list;
}

void RecordInstalledDirectory(const LauncherFiles& files, const ustring& directory, ustring* failed) {
    const std::vector<ustring> list = WithDirectoryFirst(files, directory);
    for (const bool alternate : {false, true}) {
        if (!(alternate ? files.recordAlternate : files.recordMain)) {
            continue;
        }
        if (failed != nullptr) {
            *failed = alternate ? AlternateConfigPath() : MainConfigPath();
        }
        RecordTemplateLocations(list, alternate);
    }
}

bool InstalledDirectoryRecorded(const LauncherFiles& files, const ustring& directory) {
    const std::vector<ustring> list = WithDirectoryFirst(files, directory);
    return (!files.recordMain || TemplateLocationsRecorded(list, false)) &&
           (!files.recordAlternate || TemplateLocationsRecorded(list, true));
}

}  // namespace launcher
