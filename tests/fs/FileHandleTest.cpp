/*
 * Tests for FileSystem's handle operations: Open with its access codes and dispositions, Read,
 * Write, Seek, SetEnd, CopyRange, GetTimes, SetTimes, Close, and the shared last-error value. A
 * failing operation returns a numeric code and leaves the same value for GetLastError. A
 * successful Close leaves the last error alone, while successful reads, seeks and time queries
 * reset it to 0. A full disk is imitated by forking a child with a small RLIMIT_FSIZE, so the
 * limit ends with the child. File times are counted in ticks of 100 nanoseconds, with second zero
 * at tick 116444736000000000.
 */
#include "fs/FileSystem.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using files::FileSystem;
using files::FileTime;
using files::Handle;
using fstest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

// A descriptor number no process has open: far above any descriptor limit.
constexpr Handle kUnopenedDescriptor = 1 << 30;

// Runs `body` in a forked child, so that process-wide limits it sets die with
// it, and returns the child's exit status (or -1 when it did not exit).
int RunInChild(const std::function<int()>& body) {
    // The child runs body and leaves with _exit, so it never returns into the test framework and
    // never runs exit handlers or flushes stdio buffers it shares with the parent.
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all give -1, which no body
    // returns, so a caller's check against 0 fails.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    // Only the low 8 bits of an exit code survive; the codes the bodies use (0 and 10 to 13) fit.
    return WEXITSTATUS(status);
}

// Runs `body` in a child whose files may grow to `bytes` at most: the limit
// stands in for a full disk, as the system writes what fits and refuses the
// rest. 10 when the limit cannot be set.
int RunWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
    return RunInChild([&] {
        // Without this, a write past the limit would raise SIGXFSZ and kill the child; with it
        // ignored, the write stores what fits and then fails.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Only the soft limit is lowered, and the hard limit read here is kept, since a soft limit
        // may not exceed the hard one.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        // 10 tells the parent the limit could not be set, apart from the 11 to 13 the bodies use
        // for their own steps.
        return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : 10;
    });
}

class FileHandleTest : public zqtest::TempDirTest {
protected:
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; on a failure
    // the test goes on with kNoHandle.
    Handle OpenOrFail(const std::filesystem::path& path, std::uint32_t access, std::uint32_t disposition) {
        Handle handle = files::kNoHandle;
        EXPECT_EQ(FileSystem::Open(Utf16(path), access, 0, disposition, &handle, files::kAttributeNormal), 0u);
        return handle;
    }
};

// One row of the Open failure table: a path under Root(), the access and disposition, and the code
// Open must both return and leave as the last error.
struct OpenFailure {
    const char* name;
    const char* relativePath;
    std::uint32_t access;
    std::uint32_t disposition;
    std::uint32_t expected;
};

class OpenFailureTest : public FileHandleTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, ReturnsCodeSetsLastErrorAndLeavesHandle) {
    // Each case has a regular 'file' and a directory 'dir' beside it, so 'file/new' runs through a
    // regular file and 'dir' names a directory.
    WriteFile(Root() / "file", "x");
    std::filesystem::create_directory(Root() / "dir");
    const OpenFailure& c = GetParam();
    Handle handle = files::kNoHandle;
    EXPECT_EQ(FileSystem::Open(Utf16(Root() / c.relativePath), c.access, 0, c.disposition, &handle,
                               files::kAttributeNormal),
              c.expected);
    // On failure the handle is left at kNoHandle, not set to some half-opened value.
    EXPECT_EQ(handle, files::kNoHandle);
    EXPECT_EQ(FileSystem::GetLastError(), c.expected);
}

// A missing file or missing parent directory gives 2; a directory opened for writing or a path
// through a regular file gives 87.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenFailure{"MissingFile", "missing", files::kGenericRead, files::kOpenExisting, 2},
                      OpenFailure{"MissingDirectory", "nodir/new", files::kGenericWrite, files::kCreateAlways, 2},
                      OpenFailure{"DirectoryForWriting", "dir", files::kGenericWrite, files::kCreateAlways, 87},
                      OpenFailure{"BelowRegularFile", "file/new", files::kGenericWrite, files::kCreateAlways, 87},
                      OpenFailure{"TruncateMissing", "missing", files::kGenericWrite, files::kTruncateExisting, 2}),
    fstest::CaseName());

TEST_F(FileHandleTest, CreateKeepsOldBytesUntilSetEnd) {
    const auto path = Root() / "out";
    WriteFile(path, "0123456789");
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kCreateAlways);
    std::uint32_t written = 0;
    ASSERT_EQ(FileSystem::Write(handle, "abc", 3, &written, nullptr), 0u);
    EXPECT_EQ(written, 3u);
    // kCreateAlways did not truncate: 'abc' overwrote the first 3 bytes and '3456789' stays until
    // SetEnd cuts at position 3.
    EXPECT_EQ(ReadFile(path), "abc3456789");
    EXPECT_EQ(FileSystem::SetEnd(handle), 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(FileHandleTest, TruncateDispositionEmptiesTheFile) {
    const auto path = Root() / "out";
    WriteFile(path, "0123456789");
    // kTruncateExisting empties the file as it opens it, unlike kCreateAlways above.
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kTruncateExisting);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileHandleTest, CreatedFileGetsOwnerAndGroupReadWrite) {
    // The umask is cleared so that the mode seen is the one Open asks for, 0660, and it is
    // restored right after the open.
    const mode_t previous = umask(0);
    const auto path = Root() / "new";
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kCreateAlways);
    umask(previous);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write);
}

TEST_F(FileHandleTest, AccessCodesChooseTheOpenMode) {
    const auto path = Root() / "file";
    WriteFile(path, "data");
    char buffer[8] = {};
    std::uint32_t count = 99;

    const Handle readOnly = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    // A read-only handle refuses a write with 87 and sets the count to 0 from its 99.
    EXPECT_EQ(FileSystem::Write(readOnly, "x", 1, &count, nullptr), 87u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(FileSystem::Close(readOnly), 0u);

    const Handle writeOnly = OpenOrFail(path, files::kGenericWrite, files::kOpenExisting);
    EXPECT_EQ(FileSystem::Read(writeOnly, buffer, 4, &count, nullptr), 87u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(FileSystem::Close(writeOnly), 0u);

    const Handle both = OpenOrFail(path, files::kGenericRead | files::kGenericWrite, files::kOpenExisting);
    EXPECT_EQ(FileSystem::Write(both, "XY", 2, &count, nullptr), 0u);
    EXPECT_EQ(FileSystem::Read(both, buffer, 4, &count, nullptr), 0u);
    // Reading and writing share one position: 'XY' goes in at 0, so the read starts at 2 and gets
    // 'ta' of 'data'.
    EXPECT_EQ(std::string(buffer, count), "ta");
    EXPECT_EQ(FileSystem::Close(both), 0u);
    EXPECT_EQ(ReadFile(path), "XYta");
}

TEST_F(FileHandleTest, ReadNearTheEndReturnsTheRestThenNothing) {
    const auto path = Root() / "file";
    WriteFile(path, std::string(1000, 'a') + std::string(40, 'z'));
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    ASSERT_EQ(FileSystem::Seek(handle, 1000, 0), 1000);
    char buffer[100] = {};
    std::uint32_t count = 0;
    EXPECT_EQ(FileSystem::Read(handle, buffer, 100, &count, nullptr), 0u);
    EXPECT_EQ(std::string(buffer, count), std::string(40, 'z'));
    count = 77;
    // The first read asks for 100 bytes and gets the 40 that are left; at the end a read still
    // returns 0 and sets the count to 0 from 77.
    EXPECT_EQ(FileSystem::Read(handle, buffer, 100, &count, nullptr), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
}

TEST_F(FileHandleTest, ReadWithoutOutCountReadsNothing) {
    const auto path = Root() / "file";
    WriteFile(path, "data");
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    char buffer[4] = {};
    // With neither a count pointer nor the reserved pointer the read is refused with 87. With the
    // reserved pointer it succeeds but reads nothing, since the position is still 0 afterwards.
    EXPECT_EQ(FileSystem::Read(handle, buffer, 4, nullptr, nullptr), 87u);
    EXPECT_EQ(FileSystem::GetLastError(), 87u);
    const int reserved = 0;
    EXPECT_EQ(FileSystem::Read(handle, buffer, 4, nullptr, &reserved), 0u);
    EXPECT_EQ(FileSystem::GetLastError(), 0u);
    EXPECT_EQ(FileSystem::Seek(handle, 0, 1), 0);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
}

// A packet socket hands out one packet per read call, so a read that stopped
// after the first short system read would return only "abc".
TEST_F(FileHandleTest, ReadContinuesAfterAShortSystemRead) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    ASSERT_EQ(write(ends[1], "defg", 4), 4);
    char buffer[8] = {};
    std::uint32_t count = 0;
    // Asking for 7 bytes: the first system read returns the 3-byte packet, and the loop asks for
    // the 4 still wanted and gets 'defg'.
    EXPECT_EQ(FileSystem::Read(ends[0], buffer, 7, &count, nullptr), 0u);
    EXPECT_EQ(std::string(buffer, count), "abcdefg");
    close(ends[0]);
    close(ends[1]);
}

TEST_F(FileHandleTest, WriteArgumentChecks) {
    std::uint32_t count = 5;
    // With a count pointer, a kNoHandle write fails with 6; with none it fails with 87, so the
    // count pointer is checked before the handle.
    EXPECT_EQ(FileSystem::Write(files::kNoHandle, "x", 1, &count, nullptr), 6u);
    EXPECT_EQ(FileSystem::GetLastError(), 6u);
    EXPECT_EQ(FileSystem::Write(files::kNoHandle, "x", 1, nullptr, nullptr), 87u);
    EXPECT_EQ(FileSystem::GetLastError(), 87u);

    const auto path = Root() / "file";
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kCreateAlways);
    const int reserved = 0;
    // The reserved pointer lets a write without a count succeed, yet nothing is written, as the
    // empty file shows.
    EXPECT_EQ(FileSystem::Write(handle, "x", 1, nullptr, &reserved), 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileHandleTest, PartialWriteReportsFailureAndTheCountWritten) {
    const auto path = Root() / "limited";
    // The child has a 10-byte file size limit and the parent keeps its own; the child's codes 11
    // to 13 tell which step went wrong.
    const int result = RunWithFileSizeLimit(10, [&] {
        Handle handle = files::kNoHandle;
        if (FileSystem::Open(Utf16(path), files::kGenericWrite, 0, files::kCreateAlways, &handle,
                             files::kAttributeNormal) != 0) {
            return 11;
        }
        std::uint32_t written = 0;
        // 25 bytes meet a 10-byte limit: the system takes the 10 that fit and refuses the rest, so
        // Write reports 87 with written set to 10.
        const std::uint32_t code = FileSystem::Write(handle, std::string(25, 'w').data(), 25, &written, nullptr);
        if (code != 87 || FileSystem::GetLastError() != 87) {
            return 12;
        }
        return written == 10 ? 0 : 13;
    });
    EXPECT_EQ(result, 0);
    // The parent sees the 10 bytes the child left behind.
    EXPECT_EQ(ReadFile(path), std::string(10, 'w'));
}

TEST_F(FileHandleTest, CopyRangeCopiesFromBothPositionsOnAndEndsWithNothing) {
    const auto from = Root() / "from";
    const auto to = Root() / "to";
    WriteFile(from, "0123456789");
    WriteFile(to, "old contents here");
    const Handle in = OpenOrFail(from, files::kGenericRead, files::kOpenExisting);
    const Handle out = OpenOrFail(to, files::kGenericWrite, files::kCreateAlways);
    ASSERT_EQ(FileSystem::Seek(in, 2, 0), 2);
    ASSERT_EQ(FileSystem::Seek(out, 4, 0), 4);
    std::uint32_t copied = 99;
    ASSERT_EQ(FileSystem::CopyRange(in, out, 5, &copied), 0u);
    EXPECT_EQ(copied, 5u);
    // A copy starts at each handle's own position and moves both: in goes from 2 to 7, out from 4
    // to 9.
    EXPECT_EQ(FileSystem::Seek(in, 0, 1), 7);
    EXPECT_EQ(FileSystem::Seek(out, 0, 1), 9);
    // Asking for 100 with 3 bytes left copies 3; the call after that copies 0 with code 0, which
    // marks the end.
    ASSERT_EQ(FileSystem::CopyRange(in, out, 100, &copied), 0u);
    EXPECT_EQ(copied, 3u);
    ASSERT_EQ(FileSystem::CopyRange(in, out, 100, &copied), 0u);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(FileSystem::Close(in), 0u);
    EXPECT_EQ(FileSystem::Close(out), 0u);
    // Bytes 2 to 9 of '0123456789' landed at offset 4 over 'contents', and kCreateAlways did not
    // truncate, so ' here' remains.
    EXPECT_EQ(ReadFile(to), "old 23456789 here");
}

// A pipe is no file the system can copy into itself: the caller is told to
// copy through a buffer, and nothing has moved.
TEST_F(FileHandleTest, CopyRangeIntoAPipeIsNotSupported) {
    const auto from = Root() / "from";
    WriteFile(from, "0123456789");
    const Handle in = OpenOrFail(from, files::kGenericRead, files::kOpenExisting);
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    std::uint32_t copied = 99;
    // The pipe end is an open descriptor, so the refusal is kNotSupported rather than an invalid
    // handle, and 'in' is still at 0.
    EXPECT_EQ(FileSystem::CopyRange(in, ends[1], 10, &copied), files::kNotSupported);
    EXPECT_EQ(FileSystem::GetLastError(), files::kNotSupported);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(FileSystem::Seek(in, 0, 1), 0);
    FileSystem::Close(in);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(FileHandleTest, CopyRangeArgumentChecks) {
    const auto from = Root() / "from";
    WriteFile(from, "0123456789");
    const Handle in = OpenOrFail(from, files::kGenericRead, files::kOpenExisting);
    std::uint32_t copied = 99;
    // Either handle being kNoHandle gives kInvalidHandle and sets copied to 0.
    EXPECT_EQ(FileSystem::CopyRange(in, files::kNoHandle, 10, &copied), files::kInvalidHandle);
    EXPECT_EQ(FileSystem::GetLastError(), files::kInvalidHandle);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(FileSystem::CopyRange(files::kNoHandle, in, 10, &copied), files::kInvalidHandle);
    // Both handles are valid here, so only the null count pointer is at fault.
    EXPECT_EQ(FileSystem::CopyRange(in, in, 10, nullptr), files::kInvalidParameter);
    EXPECT_EQ(FileSystem::GetLastError(), files::kInvalidParameter);
    FileSystem::Close(in);
}

TEST_F(FileHandleTest, CopyRangeBeyondTheSizeLimitFailsAfterWhatFits) {
    const auto from = Root() / "from";
    const auto to = Root() / "limited";
    WriteFile(from, std::string(25, 'c'));
    const int result = RunWithFileSizeLimit(10, [&] {
        Handle in = files::kNoHandle;
        Handle out = files::kNoHandle;
        if (FileSystem::Open(Utf16(from), files::kGenericRead, 0, files::kOpenExisting, &in,
                             files::kAttributeNormal) != 0 ||
            FileSystem::Open(Utf16(to), files::kGenericWrite, 0, files::kCreateAlways, &out,
                             files::kAttributeNormal) != 0) {
            return 11;
        }
        std::uint32_t total = 0;
        // Each call asks for what 'from' still holds (25 - total). With a 10-byte limit the copies
        // add up to 10 bytes, and then a call must fail with 87.
        for (;;) {
            std::uint32_t copied = 0;
            const std::uint32_t code = FileSystem::CopyRange(in, out, 25 - total, &copied);
            total += copied;
            if (code != 0) {
                return code == 87 && FileSystem::GetLastError() == 87 && total == 10 ? 0 : 12;
            }
            if (copied == 0) {
                return 13;  // the limit was never met
            }
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(to), std::string(10, 'c'));
}

TEST_F(FileHandleTest, SeekOrigins) {
    const auto path = Root() / "file";
    WriteFile(path, "0123456789");
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    // Origin 7 also lands at 3 from the start. Then origin 1 counts from the current position
    // (3+2=5) and origin 2 from the end (10-4=6).
    EXPECT_EQ(FileSystem::Seek(handle, 3, 7), 3);
    EXPECT_EQ(FileSystem::Seek(handle, 2, 1), 5);
    EXPECT_EQ(FileSystem::Seek(handle, -4, 2), 6);
    EXPECT_EQ(FileSystem::Seek(handle, 4, 0), 4);
    // A negative position from the start is refused with -1 and 87. The next seek shows the
    // position is still 4, and that seek resets the last error to 0.
    EXPECT_EQ(FileSystem::Seek(handle, -1, 0), -1);
    EXPECT_EQ(FileSystem::GetLastError(), 87u);
    EXPECT_EQ(FileSystem::Seek(handle, 0, 1), 4);
    EXPECT_EQ(FileSystem::GetLastError(), 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    // A seek on kNoHandle gives -1 and leaves 6 as the last error.
    EXPECT_EQ(FileSystem::Seek(files::kNoHandle, 0, 0), -1);
    EXPECT_EQ(FileSystem::GetLastError(), 6u);
}

TEST_F(FileHandleTest, SetEndCutsAtTheCurrentPosition) {
    const auto path = Root() / "file";
    WriteFile(path, "0123456789");
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kOpenExisting);
    ASSERT_EQ(FileSystem::Seek(handle, 4, 0), 4);
    EXPECT_EQ(FileSystem::SetEnd(handle), 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    // SetEnd cut at position 4, leaving '0123'.
    EXPECT_EQ(ReadFile(path), "0123");

    const Handle readOnly = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    // A read-only handle refuses SetEnd with 87, and kNoHandle gets 6.
    EXPECT_EQ(FileSystem::SetEnd(readOnly), 87u);
    EXPECT_EQ(FileSystem::Close(readOnly), 0u);
    EXPECT_EQ(FileSystem::SetEnd(files::kNoHandle), 6u);
    EXPECT_EQ(FileSystem::GetLastError(), 6u);
}

// One conversion row: a whole second and a tick count; the ticks may carry a sub-second part, the
// seconds never do.
struct TimeConversion {
    std::int64_t seconds;
    FileTime ticks;
};

class FileTimeConversionTest : public ::testing::TestWithParam<TimeConversion> {};

TEST_P(FileTimeConversionTest, DropsTheSubSecondPart) {
    const TimeConversion& c = GetParam();
    EXPECT_EQ(files::SecondsFromFileTime(c.ticks), c.seconds);
    EXPECT_EQ(files::SecondsFromFileTime(files::FileTimeFromSeconds(c.seconds)), c.seconds);
    // FileTimeFromSeconds gives the tick at the start of the whole second, so 116444736009999999
    // must become 116444736000000000.
    EXPECT_EQ(files::FileTimeFromSeconds(c.seconds), c.ticks - c.ticks % 10000000);
}

// From the rows, second 0 is tick 116444736000000000 and one second is 10000000 ticks. Tick 0 is
// second -11644473600, because 116444736000000000 / 10000000 = 11644473600. The 1000000000 row
// carries half a second (5000000 ticks) that is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, FileTimeConversionTest,
                         ::testing::Values(TimeConversion{0, 116444736000000000u},
                                           TimeConversion{0, 116444736009999999u},
                                           TimeConversion{1, 116444736010000000u},
                                           TimeConversion{-1, 116444735990000000u},
                                           TimeConversion{1000000000, 126444736005000000u},
                                           TimeConversion{-11644473600, 0u}));

TEST_F(FileHandleTest, GetTimesAtSecondZero) {
    const auto path = Root() / "file";
    WriteFile(path, "x");
    zqtest::SetMtime(path, 0);
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    FileTime creation = 0;
    FileTime access = 0;
    FileTime write = 0;
    EXPECT_EQ(FileSystem::GetTimes(handle, &creation, &access, &write), 0u);
    // The mtime was set to second 0, and both the write time and the access time are expected at
    // that second's tick count.
    EXPECT_EQ(write, 116444736000000000u);
    EXPECT_EQ(access, 116444736000000000u);
    EXPECT_GT(creation, 116444736000000000u);  // the status change happened just now
    write = 0;
    // A null pointer skips that time, so here only the write time is fetched.
    EXPECT_EQ(FileSystem::GetTimes(handle, nullptr, nullptr, &write), 0u);
    EXPECT_EQ(write, 116444736000000000u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);

    EXPECT_EQ(FileSystem::GetTimes(files::kNoHandle, nullptr, nullptr, &write), 6u);
    // A descriptor no process has open fails with 6, as kNoHandle does.
    EXPECT_EQ(FileSystem::GetTimes(kUnopenedDescriptor, nullptr, nullptr, &write), 6u);
    EXPECT_EQ(FileSystem::GetLastError(), 6u);
}

TEST_F(FileHandleTest, SetTimesKeepsEveryTick) {
    const auto path = Root() / "file";
    WriteFile(path, "x");
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kOpenExisting);
    const FileTime justBeforeSecondOne = 116444736009999999u;
    // Only the write time is passed, yet the stat checks below expect it in both st_mtim and
    // st_atim.
    EXPECT_EQ(FileSystem::SetTimes(handle, nullptr, nullptr, &justBeforeSecondOne), 0u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 0);
    // One tick short of second 1: 9999999 ticks of 100 nanoseconds are 999999900 nanoseconds, so
    // no tick is lost.
    EXPECT_EQ(status.st_mtim.tv_nsec, 999999900);
    EXPECT_EQ(status.st_atim.tv_sec, 0);
    EXPECT_EQ(status.st_atim.tv_nsec, 999999900);
}

TEST_F(FileHandleTest, SetTimesReportsFailures) {
    const FileTime time = files::FileTimeFromSeconds(1000);
    EXPECT_EQ(FileSystem::SetTimes(files::kNoHandle, nullptr, nullptr, &time), 6u);
    // The same unopened descriptor that GetTimes answered with 6 gets 87 from SetTimes.
    EXPECT_EQ(FileSystem::SetTimes(kUnopenedDescriptor, nullptr, nullptr, &time), 87u);
    EXPECT_EQ(FileSystem::GetLastError(), 87u);

    const auto path = Root() / "file";
    WriteFile(path, "x");
    zqtest::SetMtime(path, 500);
    const Handle handle = OpenOrFail(path, files::kGenericWrite, files::kOpenExisting);
    // Creation and access times without a write time are refused with 87, and the file's mtime
    // stays at 500.
    EXPECT_EQ(FileSystem::SetTimes(handle, &time, &time, nullptr), 87u);
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(zqtest::GetMtime(path), 500);
}

TEST_F(FileHandleTest, SuccessfulCloseKeepsTheLastError) {
    const auto path = Root() / "file";
    WriteFile(path, "x");
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    Handle missing = files::kNoHandle;
    ASSERT_EQ(FileSystem::Open(Utf16(Root() / "missing"), files::kGenericRead, 0, files::kOpenExisting, &missing,
                               files::kAttributeNormal),
              2u);
    // A successful Close keeps the 2 from the failed Open; a failing Close does set the last
    // error, here to 87.
    EXPECT_EQ(FileSystem::Close(handle), 0u);
    EXPECT_EQ(FileSystem::GetLastError(), 2u);

    EXPECT_EQ(FileSystem::Close(kUnopenedDescriptor), 87u);
    EXPECT_EQ(FileSystem::GetLastError(), 87u);
}

TEST_F(FileHandleTest, EveryOtherOperationClearsTheLastError) {
    const auto path = Root() / "file";
    WriteFile(path, "x");
    const Handle handle = OpenOrFail(path, files::kGenericRead, files::kOpenExisting);
    char buffer[1];
    std::uint32_t count = 0;
    // Each of these calls succeeds, even a 0-byte read and a time query with every pointer null,
    // and each must reset the last error to 0.
    const std::function<void()> operations[] = {
        [&] { FileSystem::Read(handle, buffer, 0, &count, nullptr); },
        [&] { FileSystem::Seek(handle, 0, 0); },
        [&] { FileSystem::GetTimes(handle, nullptr, nullptr, nullptr); },
    };
    for (const auto& operation : operations) {
        // A write on kNoHandle puts 6 into the last error first, so a 0 afterwards can only come
        // from the operation.
        FileSystem::Write(files::kNoHandle, "x", 1, &count, nullptr);
        ASSERT_EQ(FileSystem::GetLastError(), 6u);
        operation();
        EXPECT_EQ(FileSystem::GetLastError(), 0u);
    }
    EXPECT_EQ(FileSystem::Close(handle), 0u);
}

// The install thread and the user-interface thread both fail operations and
// read the one value; under ThreadSanitizer this must not be a data race.
TEST_F(FileHandleTest, LastErrorIsSharedSafelyBetweenThreads) {
    const stdx::ustring missing = Utf16(Root() / "missing");
    int unexpected = 0;
    std::thread installer([&] {
        for (int i = 0; i < 500; ++i) {
            Handle handle = files::kNoHandle;
            FileSystem::Open(missing, files::kGenericRead, 0, files::kOpenExisting, &handle, 0);
        }
    });
    for (int i = 0; i < 500; ++i) {
        std::uint32_t count = 0;
        FileSystem::Write(files::kNoHandle, "x", 1, &count, nullptr);
        const std::uint32_t seen = FileSystem::GetLastError();
        // Each value read must be whole: 0, the 2 the installer thread's failed Open leaves, or
        // the 6 this thread's Write leaves.
        unexpected += seen != 0 && seen != 2 && seen != 6 ? 1 : 0;
    }
    // The installer thread is joined before the check, so all 500 of its opens have run.
    installer.join();
    EXPECT_EQ(unexpected, 0);
}

}  // namespace
