#pragma once
// The definitions of FileInstaller (install/FileInstaller.h): included where
// the pass is instantiated for a file layer.
#include "install/FailureText.h"
#include "install/FileInstaller.h"
#include "install/InstallProcessDataImpl.h"
#include "install/UpToDate.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace install {

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::RunPass() {
    Kit* kitData = nullptr;
    processData.ReadRequest(&kitData, &transaction.targetDir);
    dryRun = processData.ReadMode() == PassMode::DryRun;
    // Without a directory every destination would be relative to wherever the
    // program happens to run.
    if (kitData == nullptr || transaction.targetDir.empty()) {
        return ReportError(files::kInvalidParameter, 0, transaction.targetDir);
    }
    if (const std::uint32_t code = CheckNames(*kitData)) {
        return code;
    }
    if (const std::uint32_t code = Begin()) {
        // The innermost directory Begin got to: the template directory, or
        // the staging directory once it was made.
        const stdx::ustring& where = !leftStaging.empty()              ? leftStaging
                                     : !transaction.stagingDir.empty() ? transaction.stagingDir
                                                                       : Home();
        return ReportError(code, 0, where);
    }
    stdx::ustring where;
    if (const std::uint32_t code = CheckDirectories(*kitData, &where)) {
        return ReportError(code, 0, where);
    }
    MarkSuperseded(*kitData);
    const std::size_t count = kitData->files.size();
    for (std::size_t first = 0; first < count; first += kJournalBatch) {
        const std::size_t end = std::min(count, first + kJournalBatch);
        PlanBatch(*kitData, first, end);
        for (std::size_t i = first; i < end; ++i) {
            const auto progress = static_cast<std::int32_t>(static_cast<std::uint64_t>(i) * 100 / count);
            Planned& plan = batch[i - first];
            processData.PostReport(0, Absolute(plan.path), progress);
            if (plan.action == Action::Refuse) {
                return ReportError(plan.code, progress, Absolute(plan.where));
            }
            if (plan.action == Action::Skip || plan.action == Action::Superseded) {
                continue;
            }
            if (!dryRun) {
                if (const std::uint32_t code = WriteFile(*kitData, i, &plan)) {
                    return ReportError(code, progress, Absolute(plan.path));
                }
            }
            if (processData.IsCancelled()) {
                return Abandon(files::kCancelled, progress, l10n::GetMessage("IDS_CANCEL_FINISH"));
            }
        }
        const auto progress = static_cast<std::int32_t>(static_cast<std::uint64_t>(end - 1) * 100 / count);
        std::uint32_t code = dryRun ? 0 : staging.Flush();
        stdx::ustring failed = transaction.stagingDir + kJournalName;
        if (code == 0) {
            code = PlaceBatch(&failed);
        }
        if (code != 0) {
            return ReportError(code, progress, failed);
        }
    }
    if (dryRun) {
        Finish();
    } else if (const std::uint32_t code = Commit()) {
        return ReportError(code, count == 0 ? 0 : 99, Home());
    }
    processData.PostReport(0, l10n::GetMessage("IDS_INSTALL_FINISH"), 100);
    return 0;
}

// A name the file system cannot be given exactly would otherwise turn into
// another name, or fail half-way through the pass; one inside a staging
// directory would mix the kit's files with what the pass keeps there.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::CheckNames(const Kit& kitData) {
    for (const auto& file : kitData.files) {
        if (!Representable(Absolute(file.name)) || IsInsideStaging(file.name)) {
            return ReportError(files::kInvalidParameter, 0, Absolute(file.name));
        }
    }
    return 0;
}

// Every directory the kit's files go into, as far as it exists, must be one
// the pass may use: a refused link or another file system fails the pass
// before anything is written, naming that directory.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::CheckDirectories(const Kit& kitData, stdx::ustring* where) {
    if (!tree.IsOpen()) {
        return 0;  // a dry run of a directory still to be made
    }
    std::set<stdx::ustring> checked;
    for (const auto& file : kitData.files) {
        const stdx::ustring directory = DirectoryOf(file.name);
        if (!checked.insert(directory).second) {
            continue;
        }
        const auto lookup = tree.Resolve(directory);
        if (lookup.code == files::kLinkRefused || lookup.code == files::kNotSameDevice) {
            *where = Absolute(lookup.where);
            return lookup.code;
        }
    }
    return 0;
}

// The directory the files go into: the template directory without its last
// separator.
template <class FileSystemPolicy>
stdx::ustring FileInstaller<FileSystemPolicy>::Home() const {
    const stdx::ustring home = TextBeforeLastSlash(transaction.targetDir);
    return home.empty() ? stdx::ustring(u"/") : home;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Begin() {
    transaction.stagingDir.clear();
    transaction.records.clear();
    leftStaging.clear();
    batch.clear();
    plannedDirs.clear();
    own.clear();
    folding = NameFolding::None;
    if (dryRun) {
        return LookBeforeInstalling();
    }
    if (const std::uint32_t code = MakeTargetDirectory()) {
        return code;
    }
    if (const std::uint32_t code = lock.Acquire(tree.Root())) {
        return code;
    }
    const RecoveryResult recovery = RecoverUnfinished(tree, lock.Handle());
    if (recovery.code != 0) {
        leftStaging = recovery.stagingDir;
        return recovery.code;
    }
    if (recovery.what != Recovered::Nothing) {
        processData.PostChange(PassChange{PassChange::Kind::Recovered, {}});
    }
    const std::uint32_t code = staging.Create(tree.Root(), transaction.records);
    if (!staging.Name().empty()) {
        transaction.stagingDir = transaction.targetDir + staging.Name() + u'/';
    }
    if (code == 0) {
        ProbeNameFolding();
    }
    return code;
}

// Opens the template directory, making each missing level (written into
// the journal as soon as it exists, by identity: only a level this pass
// made goes again on a rollback).
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MakeTargetDirectory() {
    const stdx::ustring home = Home();
    std::vector<stdx::ustring> missing;
    stdx::ustring existing;
    if (const std::uint32_t code = MissingLevels(&missing, &existing)) {
        return code;
    }
    if (missing.empty()) {
        return tree.Open(home);
    }
    files::Handle level = files::kNoHandle;
    if (const std::uint32_t code = FileSystemPolicy::OpenDirectory(existing, &level)) {
        return code;
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        files::Handle next = files::kNoHandle;
        const std::uint32_t code = MakeLevel(level, *path, NameOf(*path), &next);
        FileSystemPolicy::Close(level);
        if (code != 0) {
            return code;
        }
        level = next;
    }
    FileSystemPolicy::Close(level);
    return tree.Open(home);
}

// The levels of the template directory that are missing, deepest first, and
// the deepest that exists (links to directories count as directories).
// Something other than a directory standing at a level fails with
// kNotADirectory, as making the level would.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MissingLevels(std::vector<stdx::ustring>* missing,
                                                             stdx::ustring* existing) const {
    for (*existing = Home();;) {
        files::EntryInfo info;
        if (const std::uint32_t code = FileSystemPolicy::QueryTarget(*existing, &info)) {
            return code;
        }
        if (info.kind == files::EntryKind::Directory) {
            return 0;
        }
        if (info.kind != files::EntryKind::Missing) {
            return files::kNotADirectory;
        }
        missing->push_back(*existing);
        stdx::ustring parent;
        if (!ParentDirectory(*existing, &parent)) {
            return files::kNoParent;
        }
        *existing = parent;
    }
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MakeLevel(files::Handle parent, const stdx::ustring& path,
                                                         const stdx::ustring& name, files::Handle* level) {
    const std::uint32_t made = FileSystemPolicy::MakeDirectoryAt(parent, name, false);
    if (made != 0 && made != files::kExists) {
        return made;
    }
    if (const std::uint32_t code = FileSystemPolicy::OpenDirectoryAt(parent, name, true, level)) {
        return code;
    }
    files::EntryInfo info;
    if (made == 0 && FileSystemPolicy::QueryHandle(*level, &info) == 0) {
        transaction.records.push_back(JournalRecord{Step::CreatedParent, path, 0, info.id});
        processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, path});
    }
    return 0;
}

// A dry run's Begin: what would be made for the template directory, and
// whether the installation could start in it now.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::LookBeforeInstalling() {
    std::vector<stdx::ustring> missing;
    stdx::ustring existing;
    if (const std::uint32_t code = MissingLevels(&missing, &existing)) {
        return code;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, *level});
    }
    if (!missing.empty()) {
        return 0;
    }
    if (const std::uint32_t code = tree.Open(Home())) {
        return code;
    }
    if (const std::uint32_t code = lock.Acquire(tree.Root())) {
        return code;
    }
    const std::vector<stdx::ustring> unfinished = StagingDirectories<FileSystemPolicy>(tree.Root());
    if (!unfinished.empty()) {
        leftStaging = transaction.targetDir + unfinished.front() + u'/';
        return kUnfinishedInstallation;
    }
    return 0;
}

// A file system that folds letter case (FAT, some of macOS's) gives one
// file for names that differ only in case; probes in the staging directory,
// which holds nothing else of those names, tell whether it folds ASCII
// letters only or all letters. (Some such file systems give every spelling
// an inode of its own, so the probes ask for names, not inodes.) Slot names
// are digits: no probe name can be one.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::ProbeNameFolding() {
    if (FoldsProbe(u"probe", u"PROBE")) {
        folding = FoldsProbe(u"probe-\u00E9", u"PROBE-\u00C9") ? NameFolding::Letters : NameFolding::Ascii;
    }
}

// Whether `upper` reaches a file made as `lower`; false also where no such
// file can be made.
template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::FoldsProbe(const stdx::ustring& lower, const stdx::ustring& upper) {
    files::Handle handle = files::kNoHandle;
    if (FileSystemPolicy::OpenAt(staging.Directory(), lower, files::kGenericWrite, files::kCreateNew, &handle) != 0) {
        return false;
    }
    FileSystemPolicy::Close(handle);
    files::EntryInfo info;
    const bool folds = FileSystemPolicy::QueryEntryAt(staging.Directory(), upper, &info) == 0 &&
                       info.kind != files::EntryKind::Missing;
    FileSystemPolicy::RemoveAt(staging.Directory(), lower, false);
    return folds;
}

// The key under which the pass knows a relative path: on a file system that
// folds case, names that differ only so are one.
template <class FileSystemPolicy>
stdx::ustring FileInstaller<FileSystemPolicy>::Key(const stdx::ustring& path) const {
    return FoldedCase(path, folding);
}

// Where a kit names one file several times, its last entry is the file.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::MarkSuperseded(const Kit& kitData) {
    const std::size_t count = kitData.files.size();
    superseded.assign(count, false);
    std::unordered_map<std::u16string, std::size_t> last;
    last.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const stdx::ustring name = Key(kitData.files[i].name);
        const auto [place, added] = last.try_emplace(std::u16string(name.data(), name.size()), i);
        if (!added) {
            superseded[place->second] = true;
            place->second = i;
        }
    }
}

// Decides what happens to the kit files from `first` to `end`.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::PlanBatch(const Kit& kitData, std::size_t first, std::size_t end) {
    CloseMadeDirectories();
    batch.clear();
    for (std::size_t i = first; i < end; ++i) {
        const auto& file = kitData.files[i];
        if (superseded[i]) {
            batch.push_back(Decided(Action::Superseded, file.name));
            continue;
        }
        batch.push_back(PlanFile(file.name, file.LastWriteTime()));
    }
}

template <class FileSystemPolicy>
typename FileInstaller<FileSystemPolicy>::Planned FileInstaller<FileSystemPolicy>::PlanFile(
    const stdx::ustring& path, files::FileTime kitTime) {
    Planned plan = Decided(Action::Create, path);
    const stdx::ustring directory = DirectoryOf(path);
    const auto lookup = tree.IsOpen() ? tree.Resolve(directory) : typename TargetTree<FileSystemPolicy>::Lookup{};
    if (lookup.code != 0) {
        const bool namesDirectory = lookup.code == files::kLinkRefused || lookup.code == files::kNotSameDevice;
        return Decided(Action::Refuse, path, lookup.code, namesDirectory ? lookup.where : path);
    }
    if (!tree.IsOpen() || lookup.existing != Components(directory).size()) {
        MissingDirectories(directory, lookup.existing, &plan.directories);
        return plan;
    }
    const stdx::ustring name = NameOf(path);
    files::EntryInfo info;
    const std::uint32_t status = FileSystemPolicy::QueryEntryAt(lookup.handle, name, &info);
    // A time that cannot be read counts as older; what stands there must be
    // known all the same.
    if (status != 0 && FileSystemPolicy::QueryEntryAt(lookup.handle, name, &info) != 0) {
        return Decided(Action::Refuse, path, files::kInvalidParameter);
    }
    // A link that leads to a file as new as the kit's is the user's way of
    // keeping that file: it stays.
    files::EntryInfo target = info;
    if (info.kind == files::EntryKind::Link && FileSystemPolicy::QueryTargetAt(lookup.handle, name, &target) != 0) {
        target = files::EntryInfo{};
    }
    if (status == 0 && IsUpToDate(target, kitTime)) {
        return Decided(Action::Skip, path);
    }
    // Replacing a directory with a file would throw away everything in it.
    if (info.kind == files::EntryKind::Directory) {
        return Decided(Action::Refuse, path, files::kInvalidParameter);
    }
    if (info.kind != files::EntryKind::Missing) {
        plan.action = Action::Replace;
        plan.original = info.id;
        // Where names fold, the entry is put back under the name it had.
        if (folding != NameFolding::None) {
            plan.where = JoinPath(directory, NameOnDisk(lookup.handle, name));
        }
    }
    return plan;
}

// The directories below the template directory that `directory` still
// needs, parents first, past the `existing` levels that are there and
// those the pass already makes.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::MissingDirectories(const stdx::ustring& directory, std::size_t existing,
                                                         std::vector<stdx::ustring>* missing) {
    const std::vector<stdx::ustring> parts = Components(directory);
    stdx::ustring level;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        level = JoinPath(level, parts[i]);
        if (i >= existing && plannedDirs.insert(Key(level)).second) {
            missing->push_back(level);
        }
    }
}

// The name under which the entry the kit file's `name` reaches stands in
// `directory`, as the directory lists it, on a file system that folds case;
// the kit's spelling when none is listed.
template <class FileSystemPolicy>
stdx::ustring FileInstaller<FileSystemPolicy>::NameOnDisk(files::Handle directory, const stdx::ustring& name) {
    std::vector<files::DirectoryEntry> entries;
    FileSystemPolicy::ListDirectory(directory, &entries);
    for (const files::DirectoryEntry& entry : entries) {
        if (entry.name == name) {
            return name;
        }
        if (Key(entry.name) == Key(name)) {
            return entry.name;
        }
    }
    return name;
}

// Into the journal and the rollback's records alike.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::Record(const JournalRecord& record) {
    staging.Add(record);
    transaction.records.push_back(record);
}

// Writes the kit file in a slot of the staging directory, with the
// directories it needs, and writes down what will be put in place and what
// will be moved aside.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::WriteFile(Kit& kitData, std::size_t index, Planned* plan) {
    for (const stdx::ustring& directory : plan->directories) {
        MadeDirectory made;
        if (const std::uint32_t code = MakeInStaging(directory, &made)) {
            return code;
        }
        plan->made.push_back(made);
    }
    plan->fileSlot = staging.NextSlot();
    const stdx::ustring slot = SlotName(plan->fileSlot);
    files::Handle out = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystemPolicy::OpenAt(staging.Directory(), slot, files::kGenericWrite, files::kCreateNew, &out)) {
        return code;
    }
    std::uint32_t code = kitData.ExtractFile(index, out);
    files::EntryInfo written;
    if (code == 0) {
        code = FileSystemPolicy::QueryHandle(out, &written);
    }
    FileSystemPolicy::Close(out);
    if (code != 0) {
        return code;
    }
    plan->written = written.id;
    Record(JournalRecord{Step::NewFile, plan->path, plan->fileSlot, written.id});
    if (plan->action == Action::Replace) {
        plan->backupSlot = staging.NextSlot();
        Record(JournalRecord{Step::BackedUp, plan->where, plan->backupSlot, plan->original});
    }
    return 0;
}

// Makes the directory for `path` in a slot of the staging directory, where
// nobody else can reach it before its identity is written down.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MakeInStaging(const stdx::ustring& path, MadeDirectory* made) {
    made->path = path;
    made->slot = staging.NextSlot();
    const stdx::ustring slot = SlotName(made->slot);
    if (const std::uint32_t code = FileSystemPolicy::MakeDirectoryAt(staging.Directory(), slot, false)) {
        return code;
    }
    files::EntryInfo info;
    std::uint32_t code = FileSystemPolicy::OpenDirectoryAt(staging.Directory(), slot, false, &made->handle);
    if (code == 0) {
        code = FileSystemPolicy::QueryHandle(made->handle, &info);
    }
    if (code != 0) {
        CloseHandle<FileSystemPolicy>(&made->handle);
        return code;
    }
    made->id = info.id;
    Record(JournalRecord{Step::CreatedDirectory, path, made->slot, info.id});
    return 0;
}

// Moves aside everything the batch replaces, then puts every written file
// of the batch in place, in the kit's order, and reports each file's
// changes; *failed names the entry of a failure. The moves aside are on the
// disk before any written file takes a name they freed: a file system may
// keep a later change of a name and lose an earlier one, and a power cut
// would then have replaced an original that never reached the staging
// directory.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PlaceBatch(stdx::ustring* failed) {
    if (!dryRun) {
        bool moved = false;
        for (const Planned& plan : batch) {
            if (const std::uint32_t code = plan.action == Action::Replace ? MoveAside(plan, &moved) : 0) {
                *failed = Absolute(plan.path);
                return code;
            }
        }
        if (const std::uint32_t code = moved ? FileSystemPolicy::Flush(staging.Directory()) : 0) {
            *failed = transaction.stagingDir;
            return code;
        }
    }
    for (Planned& plan : batch) {
        if (!dryRun && (plan.action == Action::Create || plan.action == Action::Replace)) {
            for (MadeDirectory& made : plan.made) {
                if (const std::uint32_t code = PlaceDirectory(&made)) {
                    *failed = Absolute(made.path);
                    return code;
                }
            }
            if (const std::uint32_t code = PlaceFile(plan)) {
                *failed = Absolute(plan.path);
                return code;
            }
        }
        ReportChanges(plan);
    }
    return 0;
}

// Moves what a Replace replaces into its slot, after checking that it is
// still the entry that was decided on; *moved is set once something was.
// A name that is free now, or holds a file this pass put there under
// another spelling, has nothing to move.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MoveAside(const Planned& plan, bool* moved) {
    const stdx::ustring directory = DirectoryOf(plan.path);
    const auto lookup = tree.Resolve(directory);
    if (lookup.code != 0 || lookup.existing != Components(directory).size()) {
        return lookup.code != 0 ? lookup.code : std::uint32_t{files::kNotFound};
    }
    files::EntryInfo info;
    const stdx::ustring name = NameOf(plan.where);
    if (FileSystemPolicy::QueryEntryAt(lookup.handle, name, &info) != 0) {
        return files::kInvalidParameter;
    }
    if (info.id != plan.original) {
        return info.kind == files::EntryKind::Missing || own.count(info.id) != 0
                   ? 0u
                   : std::uint32_t{files::kInvalidParameter};  // changed by someone else since it was looked at
    }
    const std::uint32_t code = FileSystemPolicy::RenameAt(lookup.handle, name, staging.Directory(),
                                                          SlotName(plan.backupSlot), files::Replacing::Never);
    *moved = *moved || code == 0;
    return code;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PlaceDirectory(MadeDirectory* made) {
    const stdx::ustring directory = DirectoryOf(made->path);
    const auto lookup = tree.Resolve(directory);
    if (lookup.code != 0 || lookup.existing != Components(directory).size()) {
        return lookup.code != 0 ? lookup.code : std::uint32_t{files::kNotFound};
    }
    const stdx::ustring name = NameOf(made->path);
    const std::uint32_t code =
        FileSystemPolicy::RenameAt(staging.Directory(), SlotName(made->slot), lookup.handle, name, files::Replacing::Never);
    if (code == files::kExists && IsOwn(lookup.handle, name)) {
        // The pass made it under another spelling of the same name.
        CloseHandle<FileSystemPolicy>(&made->handle);
        return FileSystemPolicy::RemoveAt(staging.Directory(), SlotName(made->slot), true);
    }
    if (code != 0) {
        return code;
    }
    own.insert(made->id);
    tree.Adopt(made->path, made->handle, made->id);
    made->handle = files::kNoHandle;
    return 0;
}

// Renames the written file to its name, which the batch's moves aside
// have freed where it was taken.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PlaceFile(const Planned& plan) {
    const stdx::ustring directory = DirectoryOf(plan.path);
    const auto lookup = tree.Resolve(directory);
    if (lookup.code != 0 || lookup.existing != Components(directory).size()) {
        return lookup.code != 0 ? lookup.code : std::uint32_t{files::kNotFound};
    }
    return PutInPlace(lookup.handle, NameOf(plan.path), plan.fileSlot, plan.written);
}

// Renames the written file `written` in `slot` to `name`, which must be
// free, or hold what this pass itself put there under another spelling.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PutInPlace(files::Handle directory, const stdx::ustring& name,
                                                          std::uint32_t slot, files::FileId written) {
    std::uint32_t code =
        FileSystemPolicy::RenameAt(staging.Directory(), SlotName(slot), directory, name, files::Replacing::Never);
    if (code == files::kExists && IsOwn(directory, name)) {
        code = FileSystemPolicy::RenameAt(staging.Directory(), SlotName(slot), directory, name,
                                          files::Replacing::Allowed);
    }
    if (code == 0) {
        own.insert(written);
    }
    return code;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::IsOwn(files::Handle directory, const stdx::ustring& name) {
    files::EntryInfo info;
    return FileSystemPolicy::QueryEntryAt(directory, name, &info) == 0 && info.kind != files::EntryKind::Missing &&
           own.count(info.id) != 0;
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::ReportChanges(const Planned& plan) {
    if (plan.action == Action::Superseded) {
        return;
    }
    for (const stdx::ustring& directory : plan.directories) {
        processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, directory});
    }
    const PassChange::Kind kind = plan.action == Action::Skip     ? PassChange::Kind::Skipped
                                  : plan.action == Action::Create ? PassChange::Kind::Created
                                                                  : PassChange::Kind::Replaced;
    processData.PostChange(PassChange{kind, plan.path});
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::CloseMadeDirectories() {
    for (Planned& plan : batch) {
        for (MadeDirectory& made : plan.made) {
            CloseHandle<FileSystemPolicy>(&made.handle);
        }
    }
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::Finish() {
    CloseMadeDirectories();
    batch.clear();
    staging.Close();
    lock.Release();
    tree.Close();
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Commit() {
    if (const std::uint32_t code = staging.Commit(lock.Handle())) {
        return code;
    }
    // What a crash leaves of this is cleared by the next run.
    staging.Discard(tree.Root());
    transaction.records.clear();
    Finish();
    return 0;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Rollback() {
    staging.CloseJournal();
    CloseMadeDirectories();
    if (tree.IsOpen() && !UndoRecords(tree, staging.Directory(), transaction.records)) {
        std::fprintf(stderr, "Replaced files could not all be put back; they are kept in %s\n",
                     stdx::ToNarrow(transaction.stagingDir).c_str());
        Finish();
        return false;
    }
    if (!staging.Name().empty()) {
        // What was put back is on the disk before the journal goes.
        FileSystemPolicy::FlushFileSystem(lock.Handle());
        staging.Discard(tree.Root());
    }
    Finish();
    RemoveCreatedParents<FileSystemPolicy>(transaction.records);
    transaction.records.clear();
    return true;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::ReportError(std::uint32_t code, std::int32_t progress,
                                                           const stdx::ustring& file) {
    return Abandon(code, progress, FailureMessage(file, ReasonFor(code)));
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Abandon(std::uint32_t code, std::int32_t progress,
                                                       const stdx::ustring& text) {
    if (Rollback()) {
        processData.PostReport(code, text, progress);
        return code;
    }
    // A cancel is reported as such only when it left the template directory
    // as it was; here it did not, and the reader must not say so.
    const std::uint32_t kept = code == files::kCancelled ? kOriginalsKept : code;
    processData.PostReport(kept, FailureMessage(transaction.stagingDir, l10n::GetMessage("IDS_REASON_KEPT")), progress);
    return kept;
}

template <class FileSystemPolicy>
typename FileInstaller<FileSystemPolicy>::Planned FileInstaller<FileSystemPolicy>::Decided(
    Action action, const stdx::ustring& path, std::uint32_t code, const stdx::ustring& where) {
    Planned plan;
    plan.action = action;
    plan.code = code;
    plan.path = path;
    plan.where = where.empty() ? path : where;
    return plan;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Representable(const stdx::ustring& path) {
    stdx::nstring narrow;
    return stdx::ToNarrowPath(path, &narrow);
}

}  // namespace install
