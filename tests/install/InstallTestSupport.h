#pragma once
// Shared by the installation tests: real kits made with the kit writer, a
// file layer whose calls a test can watch, hold up or fail, the installation
// run on the real worker thread, and snapshots of directory trees.
#include "TestEnvironment.h"
#include "fs/FileSystem.h"
#include "install/FileInstaller.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/Transaction.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/String.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace installtest {

// Texts and paths as the tests write them and as the file layer takes them.
std::string Narrow(const stdx::ustring& text);
stdx::ustring Wide(const std::string& text);

enum class Call {
    Read,
    Write,
    CopyRange,
    Seek,
    Close,
    SetTimes,
    SetEnd,
    Open,
    OpenDirectory,
    MakeDirectory,
    Move,
    RemoveFile,
    RemoveDirectory,
    RemoveTree,
    List,
    QueryEntry,
    QueryTarget,
    QueryHandle,
    CurrentUser,
    Flush,
    FlushFileSystem,
    LockExclusive,
    LockShared,
    TempDirectory,
    CreateTempFile
};

// Calls relative to an open directory are seen with the directory's path
// joined to the name, as the system names the open directory.
struct CallInfo {
    Call call;
    std::string path;         // the path, or the source of a move; a listed directory's; empty for other handle operations
    std::string destination;  // the destination of a move
    std::uint32_t access = 0; // the access code of an open
    std::uint32_t count = 0;  // the bytes a read or a copy asks for
};

// Decides one call: 0 lets it through to the real file layer, any other value
// makes it fail with that code without touching anything.
using Script = std::function<std::uint32_t(const CallInfo&)>;

// The real file layer with a script in front of every call the installation
// and the kit loader make. It declares each operation of files::FileSystem
// they use and no other, and derives from nothing: a call the templates
// start to make without it being scripted here fails to compile instead of
// reaching the disk unseen. Installed before the worker starts and removed
// after it has ended.
class ScriptedFileSystem {
public:
    static void SetScript(Script script);

    // --- handles ---
    static std::uint32_t Read(files::Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                              const void* reserved);
    static std::uint32_t Write(files::Handle handle, const void* buffer, std::uint32_t count,
                               std::uint32_t* bytesWritten, const void* reserved);
    static std::uint32_t CopyRange(files::Handle from, files::Handle to, std::uint32_t count,
                                   std::uint32_t* bytesCopied);
    static std::int64_t Seek(files::Handle handle, std::int64_t distance, std::uint32_t origin);
    static std::uint32_t Close(files::Handle handle);
    static std::uint32_t SetTimes(files::Handle handle, const files::FileTime* creation,
                                  const files::FileTime* lastAccess, const files::FileTime* lastWrite);
    static std::uint32_t SetEnd(files::Handle handle);
    static std::uint32_t Flush(files::Handle handle);
    static std::uint32_t FlushFileSystem(files::Handle handle);
    static std::uint32_t OpenDirectory(const stdx::ustring& path, files::Handle* handle);
    static std::uint32_t LockExclusive(files::Handle handle);
    // The code of the last failed call, scripted or real.
    static std::uint32_t GetLastError();

    // --- relative to an open directory ---
    static std::uint32_t QueryEntryAt(files::Handle directory, const stdx::ustring& name, files::EntryInfo* info);
    static std::uint32_t QueryTargetAt(files::Handle directory, const stdx::ustring& name, files::EntryInfo* info);
    static std::uint32_t QueryHandle(files::Handle handle, files::EntryInfo* info);
    static std::uint32_t OpenAt(files::Handle directory, const stdx::ustring& name, std::uint32_t access,
                                std::uint32_t disposition, files::Handle* handle);
    static std::uint32_t OpenDirectoryAt(files::Handle directory, const stdx::ustring& name, bool followLink,
                                         files::Handle* handle);
    static std::uint32_t MakeDirectoryAt(files::Handle directory, const stdx::ustring& name, bool ownerOnly);
    static std::uint32_t RenameAt(files::Handle fromDirectory, const stdx::ustring& fromName,
                                  files::Handle toDirectory, const stdx::ustring& toName, files::Replacing replacing);
    static std::uint32_t RemoveAt(files::Handle directory, const stdx::ustring& name, bool isDirectory);
    static std::uint32_t RemoveTreeAt(files::Handle directory, const stdx::ustring& name);
    static std::uint32_t ReopenDirectory(files::Handle directory, files::Handle* handle);
    static std::uint32_t OpenParentDirectory(files::Handle directory, files::Handle* handle);
    static std::uint32_t LockShared(files::Handle handle);
    // A scripted failure lists nothing.
    static std::uint32_t ListDirectory(files::Handle directory, std::vector<files::DirectoryEntry>* entries);

    // --- by path ---
    static std::uint32_t QueryEntry(const stdx::ustring& path, files::EntryInfo* info);
    static std::uint32_t QueryTarget(const stdx::ustring& path, files::EntryInfo* info);
    static std::uint32_t RemoveDirectory(const stdx::ustring& path);
    // The script sees the call; there is no failure to give it, so its
    // answer is not used.
    static std::uint32_t CurrentUser();
    // A scripted failure gives an empty path.
    static std::uint32_t GetTempDirectory(stdx::ustring* path);
    static std::uint32_t CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                        stdx::ustring* path);
};

static_assert(!std::is_base_of_v<files::FileSystem, ScriptedFileSystem>,
              "an operation it does not script would reach the real disk unseen");

using Kit = kit::InstallData<kit::LZCompressor, ScriptedFileSystem>;
using Channel = install::BasicInstallProcessData<ScriptedFileSystem>;
using Worker = install::BasicInstallThread<ScriptedFileSystem>;

}  // namespace installtest

// Compiled once, with every member, in ScriptedInstantiations.cpp.
extern template class install::BasicInstallProcessData<installtest::ScriptedFileSystem>;
extern template class install::FileInstaller<installtest::ScriptedFileSystem>;
extern template class install::BasicInstallThread<installtest::ScriptedFileSystem>;

namespace installtest {

// True for the open that creates a kit file's contents: the pass writes each
// kit file in a numbered slot of its staging directory first.
bool WritesKitFile(const CallInfo& call);

// Every call the script saw, for looking at after the worker has ended.
class CallLog {
public:
    Script Recorder(Script inner = {});
    std::vector<CallInfo> Calls() const;
    bool Saw(Call call, const std::string& path) const;
    // Opens for writing of `path`.
    bool Wrote(const std::string& path) const;
    // Renames (moves) to `path`.
    bool MovedTo(const std::string& path) const;
    // Opens that create a kit file's contents.
    std::size_t KitFilesWritten() const;
    std::size_t Count(Call call) const;

private:
    mutable std::mutex mutex_;
    std::vector<CallInfo> calls_;
};

// Runs `work` in a child process that is killed (SIGKILL, no chance to
// clean up) as it is about to make the first call of the file layer for
// which `at` is true. True when the child was killed, false when it ended by
// itself.
bool KilledInChild(const std::function<void()>& work, const std::function<bool(const CallInfo&)>& at);

// Holds the worker at a chosen call until the test lets it go on.
class Gate {
public:
    // Called by the worker: announces its arrival and waits for Release.
    void Arrive();
    // Called by the test: waits for the worker's next arrival.
    void AwaitArrival();
    void Release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

struct KitFile {
    std::string name;   // as stored, with '/' or '\'
    std::string bytes;
    files::FileTime time = 0;
};

// 100-ns ticks of a POSIX time in seconds.
files::FileTime TimeOf(std::int64_t seconds);

// The time the tests' kits give their files (September 2020), in POSIX
// seconds: files set older or newer than it are replaced or left alone.
inline constexpr std::int64_t kKitSeconds = 1600000000;

// Writes a real kit with one English product; the contents are taken from
// files written below `scratch`.
std::filesystem::path MakeKit(const std::filesystem::path& scratch, const std::vector<KitFile>& files);

// Loads the kit as the installer does: copy buffer, inflated temporary file;
// on the scripted file layer unless another is named.
template <class Policy = ScriptedFileSystem>
std::unique_ptr<kit::InstallData<kit::LZCompressor, Policy>> LoadKit(const std::filesystem::path& kitPath) {
    auto loaded = std::make_unique<kit::InstallData<kit::LZCompressor, Policy>>();
    loaded->AllocateBuffer();
    const std::uint32_t code = loaded->Load(Wide(kitPath.string()));
    if (code != 0) {
        ADD_FAILURE() << "the kit does not load: " << code;
    }
    return loaded;
}

struct Report {
    std::uint32_t state = 0;
    std::string message;
    std::int32_t progress = 0;
};

template <class Policy>
Report ReadReport(const install::BasicInstallProcessData<Policy>& channel) {
    Report report;
    stdx::ustring message;
    channel.ReadReport(&report.state, &message, &report.progress);
    report.message = Narrow(message);
    return report;
}

// Posts the request and runs one installation on the real worker thread
// until the worker has ended, on the kit's file layer.
template <class Policy>
Report Install(kit::InstallData<kit::LZCompressor, Policy>& kit, const stdx::ustring& target) {
    install::BasicInstallProcessData<Policy> channel;
    channel.PostRequest(&kit, target);
    install::BasicInstallThread<Policy> worker;
    worker.Start(&channel);
    worker.Wait();
    return ReadReport(channel);
}

template <class Policy>
Report Install(kit::InstallData<kit::LZCompressor, Policy>& kit, const std::filesystem::path& target) {
    return Install(kit, Wide(target.string()));
}

// What a tree holds, without following a link: every entry by its relative
// path with its type, permission bits and owner; for files the bytes (beyond
// 64 bytes their size and a digest), for links their target, and for both and
// for special files the modification time to the nanosecond. The times of
// directories change whenever entries come and go, so they are not part of it.
struct Entry {
    bool directory = false;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::string bytes;
    std::int64_t mtimeNs = 0;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;
// Entries named in `passedOver` (directly in `root`) are left out, with
// everything below them.
Snapshot TakeSnapshot(const std::filesystem::path& root, const std::set<std::string>& passedOver = {});
// Every entry's inode and link count, without following a link: where a test
// must show that an entry put back is the very file that was there.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Identities(const std::filesystem::path& root);
// The same without times.
std::map<std::string, std::string> Contents(const std::filesystem::path& root);

// The staging directories (".p8stp" N, and "p8stp" N as earlier versions
// named them) in `directory`; none when it is missing.
std::vector<std::string> StagingDirectories(const std::filesystem::path& directory);

std::string Message(const char* key);
// What a failed pass reports: the text of IDS_INSTALL_ERROR, then "FILE: "
// and the reason for `code` (the reason alone without a file).
std::string FailureText(const std::string& file, std::uint32_t code);

// A template directory opened and locked as an installation (or "dpk
// recover") holds it, on the file layer `Policy`.
template <class Policy>
class BasicHeldDirectory {
public:
    // 0, or the code of the open or the lock.
    std::uint32_t Acquire(const std::filesystem::path& directory) {
        const std::uint32_t code = tree_.Open(Wide(directory.string()));
        return code != 0 ? code : lock_.Acquire(tree_.Root());
    }
    void Release() {
        lock_.Release();
        tree_.Close();
    }
    // What "dpk recover" does, while it is held.
    install::RecoveryResult Recover() { return install::RecoverUnfinished(tree_, lock_.Handle()); }

private:
    install::TargetTree<Policy> tree_;
    install::DirectoryLock<Policy> lock_;
};
using HeldDirectory = BasicHeldDirectory<files::FileSystem>;

// A temporary directory per test (see zqtest::TempDirTest) with the template
// directory `Target()` in it; the script is removed after every test.
class InstallTest : public zqtest::TempDirTest {
protected:
    void TearDown() override;

    std::filesystem::path Target() const { return Root() / "templates"; }
    std::filesystem::path Scratch() const { return Root() / "scratch"; }
    // Makes and loads a kit of `files`.
    std::unique_ptr<Kit> KitOf(const std::vector<KitFile>& files);
};

// The template directory holding "old.cf", older than the kits' files, so
// that an installation of a kit with that file replaces it.
class OlderFileTest : public InstallTest {
protected:
    void SetUp() override;
};

}  // namespace installtest
