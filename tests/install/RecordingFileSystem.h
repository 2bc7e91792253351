#pragma once
// The scripted file layer (InstallTestSupport.h), recording every change the
// real one makes below one directory
// as the disk model's operations (DiskModel.h), with the bytes written and
// the flushes that make them durable. Recording starts from a scan of the
// tree; every entry seen or made is then held open (O_PATH) until the
// recording stops, so the system gives no identity twice meanwhile and the
// model's numbers stand for one file each.
//
// A test may leave flushes out (they return success and reach neither the
// disk nor the log), to show that a power-cut test notices a missing one.
#include "DiskModel.h"
#include "InstallTestSupport.h"
#include "fs/FileSystem.h"
#include "stdx/String.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace installtest {

struct Recording {
    diskmodel::Tree before;
    std::vector<diskmodel::Op> log;
    // The identities the system gave, as the model knows them.
    std::map<files::FileId, diskmodel::Id> ids;
};

// Decides which flushes are left out: the flush's path (as the system names
// the open file or directory) and whether it is syncfs.
using FlushFilter = std::function<bool(const std::string& path, bool wholeFileSystem)>;

class RecordingFileSystem : public ScriptedFileSystem {
public:
    // Scans the tree at `root` and records from now on.
    static void Start(const std::filesystem::path& root, FlushFilter leaveOut = {});
    static Recording Stop();

    static std::uint32_t Write(files::Handle handle, const void* buffer, std::uint32_t count,
                               std::uint32_t* bytesWritten, const void* reserved);
    static std::uint32_t CopyRange(files::Handle from, files::Handle to, std::uint32_t count,
                                   std::uint32_t* bytesCopied);
    static std::uint32_t SetTimes(files::Handle handle, const files::FileTime* creation,
                                  const files::FileTime* lastAccess, const files::FileTime* lastWrite);
    static std::uint32_t SetEnd(files::Handle handle);
    static std::uint32_t Flush(files::Handle handle);
    static std::uint32_t FlushFileSystem(files::Handle handle);
    static std::uint32_t OpenAt(files::Handle directory, const stdx::ustring& name, std::uint32_t access,
                                std::uint32_t disposition, files::Handle* handle);
    static std::uint32_t MakeDirectoryAt(files::Handle directory, const stdx::ustring& name, bool ownerOnly);
    static std::uint32_t RenameAt(files::Handle fromDirectory, const stdx::ustring& fromName,
                                  files::Handle toDirectory, const stdx::ustring& toName, files::Replacing replacing);
    static std::uint32_t RemoveAt(files::Handle directory, const stdx::ustring& name, bool isDirectory);
    static std::uint32_t RemoveTreeAt(files::Handle directory, const stdx::ustring& name);
    // Calls that would change the tree by path are not recorded: a run that
    // makes them fails the check that the whole log replays to the tree the
    // run left.
};

}  // namespace installtest

// Compiled once, in RecordingFileSystem.cpp.
extern template class install::BasicInstallProcessData<installtest::RecordingFileSystem>;
extern template class install::FileInstaller<installtest::RecordingFileSystem>;
extern template class install::BasicInstallThread<installtest::RecordingFileSystem>;
