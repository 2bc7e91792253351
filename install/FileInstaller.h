#pragma once
// One installation pass: the loaded kit's files are copied into the template
// directory as one transaction. The pass opens the directory once and works
// from it, holds its locks, first ends a transaction a killed run left
// behind, and writes down in a journal what it is about to change before
// changing it. Each kit file is written in the staging directory beside the
// templates and renamed to its name only once the journal holds its
// identity; a destination that is replaced is first moved into the staging
// directory; a destination already as new as the kit's copy is left alone.
// On failure or cancellation everything is put back before the outcome is
// reported; after a crash the next run (or "dpk recover") does it. So the
// template directory is either fully updated or exactly as it was.
//
// A dry run takes the same decisions for every file and reports them, and
// fails where the installation would fail before it writes, but changes
// nothing: no directory, no staging, no journal.
//
// The member definitions are in install/FileInstallerImpl.h, for the
// production instantiation and for tests that run the pass over another file
// layer.
#include "fs/FileSystem.h"
#include "install/InstallProcessData.h"
#include "install/Journal.h"
#include "install/PathText.h"
#include "install/TargetTree.h"
#include "install/Transaction.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace install {

// How many kit files are looked at, written and their changes written down
// between two flushes of the journal.
inline constexpr std::size_t kJournalBatch = 256;
// A dry run's result when a killed run left an installation unfinished in
// the template directory: the installation would end that first, and what
// it then finds cannot be foretold.
inline constexpr std::uint32_t kUnfinishedInstallation = 1604;

// What one pass has done to the disk, so that it can be undone.
struct InstallTransaction {
    stdx::ustring targetDir;   // the template directory, ending in '/' (or '\' as the user typed it)
    stdx::ustring stagingDir;  // ".p8stp" N at the top of targetDir, ending in '/'; empty until Begin made it
    std::vector<JournalRecord> records;  // every change announced so far, in order
};

template <class FileSystemPolicy>
class FileInstaller {
public:
    using Channel = BasicInstallProcessData<FileSystemPolicy>;
    using Kit = typename Channel::Kit;

    explicit FileInstaller(Channel& channel) : processData(channel) {}
    ~FileInstaller() { CloseMadeDirectories(); }
    FileInstaller(const FileInstaller&) = delete;
    FileInstaller& operator=(const FileInstaller&) = delete;

    // Reads the request from the channel and installs every kit file that is
    // newer than its destination, posting a report before each file and a
    // change once it is in place. A name the kit holds more than once is one
    // file: its last entry is the one installed. Ends with the final report
    // (state 0, progress 100); or, after the rollback, with the failure code
    // or 1223 (cancelled, with the text of IDS_CANCEL_FINISH) as state. A
    // failure's text is FailureMessage with the entry concerned and the
    // reason for the code; when the rollback could not put every replaced
    // file back, the staging directory that keeps them with IDS_REASON_KEPT
    // instead, and a cancelled pass then reports 2, as the template
    // directory is not as it was. An empty template directory, a destination
    // that cannot be represented exactly as a file name, or one inside a
    // staging directory fails with 87 before anything is written; so do a
    // link on the way to a destination that the link rule of TargetTree does
    // not follow (kLinkRefused) and a directory on another file system
    // (kNotSameDevice), naming it; a directory another installation holds
    // fails with 33, another user's staging directory in it with
    // kAccessDenied. Returns the state of the last report.
    std::uint32_t RunPass();

    // Makes the template directory when it is missing (recorded), opens it,
    // takes its locks, ends what a killed run left unfinished in it, and
    // makes the staging directory with its journal. In a dry run only
    // reports the missing levels, or takes the locks and fails with
    // kUnfinishedInstallation when a staging directory is there. Returns 0
    // or the failure's code.
    std::uint32_t Begin();
    // Makes every installed file durable, then the commit record; then
    // discards what the staging directory keeps. A nonzero code means the
    // pass does not stand and must be rolled back.
    std::uint32_t Commit();
    // Puts the template directory back as it was before the pass: removes
    // the files and directories the pass made, moves the entries it moved
    // aside back, then removes the staging directory. False when an entry
    // could not be moved back: the staging directory is then kept with its
    // journal, so that the next run finishes the job, and its path is
    // written to standard error.
    bool Rollback();
    // Rolls back and posts the failure report for `file`; returns `code`.
    std::uint32_t ReportError(std::uint32_t code, std::int32_t progress, const stdx::ustring& file);

    InstallTransaction transaction;

private:
    enum class Action { Skip, Superseded, Create, Replace, Refuse };
    struct MadeDirectory {
        stdx::ustring path;  // relative
        std::uint32_t slot = 0;
        files::FileId id;
        files::Handle handle = files::kNoHandle;
    };
    struct Planned {
        Action action = Action::Skip;
        std::uint32_t code = 0;                  // why a Refuse is refused
        stdx::ustring path;                      // the kit file's canonical name
        stdx::ustring where;                     // the entry a Refuse concerns, relative
        files::FileId original;                  // what a Replace moves aside
        std::vector<stdx::ustring> directories;  // missing before it, parents first, relative
        std::uint32_t fileSlot = 0;              // once written: where it waits in the staging directory
        files::FileId written;                   // and what it is
        std::uint32_t backupSlot = 0;
        std::vector<MadeDirectory> made;         // once written: its directories, made in the staging directory
    };

    // A decision about the kit file `path`; a refusal concerns `where`.
    static Planned Decided(Action action, const stdx::ustring& path, std::uint32_t code = 0,
                           const stdx::ustring& where = {});
    static bool Representable(const stdx::ustring& path);
    std::uint32_t CheckNames(const Kit& kitData);
    std::uint32_t CheckDirectories(const Kit& kitData, stdx::ustring* where);
    stdx::ustring Home() const;
    stdx::ustring Absolute(const stdx::ustring& path) const { return transaction.targetDir + path; }
    std::uint32_t MakeTargetDirectory();
    std::uint32_t MakeLevel(files::Handle parent, const stdx::ustring& path, const stdx::ustring& name,
                            files::Handle* level);
    std::uint32_t LookBeforeInstalling();
    void ProbeNameFolding();
    bool FoldsProbe(const stdx::ustring& lower, const stdx::ustring& upper);
    void MarkSuperseded(const Kit& kitData);
    void PlanBatch(const Kit& kitData, std::size_t first, std::size_t end);
    Planned PlanFile(const stdx::ustring& path, files::FileTime kitTime);
    void MissingDirectories(const stdx::ustring& directory, std::size_t existing, std::vector<stdx::ustring>* missing);
    std::uint32_t MissingLevels(std::vector<stdx::ustring>* missing, stdx::ustring* existing) const;
    stdx::ustring NameOnDisk(files::Handle directory, const stdx::ustring& name);
    stdx::ustring Key(const stdx::ustring& path) const;
    void Record(const JournalRecord& record);
    std::uint32_t WriteFile(Kit& kitData, std::size_t index, Planned* plan);
    std::uint32_t MakeInStaging(const stdx::ustring& path, MadeDirectory* made);
    std::uint32_t PlaceBatch(stdx::ustring* failed);
    std::uint32_t MoveAside(const Planned& plan, bool* moved);
    std::uint32_t PlaceDirectory(MadeDirectory* made);
    std::uint32_t PlaceFile(const Planned& plan);
    std::uint32_t PutInPlace(files::Handle directory, const stdx::ustring& name, std::uint32_t slot,
                             files::FileId written);
    bool IsOwn(files::Handle directory, const stdx::ustring& name);
    void ReportChanges(const Planned& plan);
    std::uint32_t Abandon(std::uint32_t code, std::int32_t progress, const stdx::ustring& text);
    void CloseMadeDirectories();
    void Finish();

    Channel& processData;
    bool dryRun = false;
    NameFolding folding = NameFolding::None;  // how the file system compares names
    TargetTree<FileSystemPolicy> tree;
    DirectoryLock<FileSystemPolicy> lock;
    Staging<FileSystemPolicy> staging;
    stdx::ustring leftStaging;  // a staging directory the recovery could not deal with
    std::vector<Planned> batch;
    std::vector<bool> superseded;             // by index: a later entry names the same file
    std::set<stdx::ustring> plannedDirs;      // directories the pass makes, relative, by Key
    std::set<files::FileId> own;              // what the pass has put in place
};

extern template class FileInstaller<files::FileSystem>;

}  // namespace install
