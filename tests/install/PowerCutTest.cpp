// Power cuts during an installation, its commit and clean-up, a rollback and
// a recovery. Every change the run makes is recorded; the disk states a power
// cut may leave (DiskModel.h: an ordered file system, and a weak one that
// loses or tears whatever no flush has covered) are made real one by one and
// ended by a recovery, in the process and as "dpk recover". The template
// directory must then be exactly as before the run or exactly as after it,
// with no staging directory left, and a new installation must leave it as
// after.
//
// The weak model's states are drawn at random; ZQ_POWER_CUT_SEED chooses the
// seed, which a failure prints.
#include "Child.h"
#include "DiskModel.h"
#include "InstallTestSupport.h"
#include "RecordingFileSystem.h"
#include "SmallTmpfs.h"

#include "install/Journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;
using diskmodel::CrashState;
using diskmodel::Op;
using diskmodel::OpKind;

using RecordedKit = kit::InstallData<kit::LZCompressor, RecordingFileSystem>;
using RecordedDirectory = BasicHeldDirectory<RecordingFileSystem>;

// Draws of the weak model after each operation.
constexpr std::size_t kDrawsPerPoint = 2;

std::uint64_t Seed() {
    const char* chosen = std::getenv("ZQ_POWER_CUT_SEED");
    return chosen != nullptr ? std::strtoull(chosen, nullptr, 10) : 20261214;
}

// The journal's records name entries by the identity the system gave them.
// A state made real elsewhere holds other identities: the records are
// rewritten to the ones the same entries have there, as the disk would still
// show them after a power cut. An entry the state lost gets an identity no
// file has. Records cut short or broken stay as they are.
void TranslateJournal(const fs::path& journal, const Recording& recording,
                      const std::map<diskmodel::Id, std::pair<std::uint64_t, std::uint64_t>>& made) {
    std::string bytes = zqtest::ReadFile(journal);
    const std::string header = install::JournalHeader();
    std::size_t at = header.size();
    while (bytes.size() >= at + 4) {
        std::size_t length = 0;
        for (int i = 3; i >= 0; --i) {
            length = length << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        }
        if (bytes.size() < at + 8 + length) {
            break;
        }
        install::JournalDecoder decoder;
        std::vector<install::JournalRecord> records;
        const std::string one = header + bytes.substr(at, 8 + length);
        decoder.Feed(one.data(), one.size(), &records);
        if (records.size() != 1) {
            break;
        }
        install::JournalRecord record = records[0];
        if (record.step != install::Step::Committed) {
            const auto known = recording.ids.find(record.id);
            const auto there = known != recording.ids.end() ? made.find(known->second) : made.end();
            record.id = there != made.end() ? files::FileId{there->second.first, there->second.second}
                                            : files::FileId{record.id.device, (std::uint64_t{1} << 62) + record.id.inode};
        }
        const std::string encoded = install::EncodeRecord(record);
        bytes.replace(at, encoded.size(), encoded);
        at += encoded.size();
    }
    zqtest::WriteFile(journal, bytes);
}

// Makes `state` of the recorded run real at `where`.
void MakeReal(const Recording& recording, const CrashState& state, const fs::path& where) {
    fs::remove_all(where);
    const auto made = diskmodel::Materialise(diskmodel::Apply(recording.before, recording.log, state), where);
    for (const std::string& staging : StagingDirectories(where)) {
        const fs::path journal = where / staging / "journal";
        struct stat status {};
        if (lstat(journal.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            struct timespec times[2] = {status.st_atim, status.st_mtim};
            TranslateJournal(journal, recording, made);
            utimensat(AT_FDCWD, journal.c_str(), times, 0);
        }
    }
}

CrashState Everything(const Recording& recording) {
    CrashState state;
    state.performed = recording.log.size();
    state.kept.assign(state.performed, true);
    return state;
}

// The staging directories, each the journal in them, and the write that put
// the commit record in the journal (the log's size when none did).
struct Landmarks {
    std::set<diskmodel::Id> staging;  // staging directories and everything made in them
    std::set<diskmodel::Id> stagingDirectories;
    diskmodel::Id journal = 0;
    std::size_t commit = 0;
};

Landmarks Find(const std::vector<Op>& log) {
    Landmarks marks;
    marks.commit = log.size();
    std::string journal;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const Op& op = log[i];
        if ((op.kind == OpKind::MakeDirectory || op.kind == OpKind::Create) &&
            (marks.staging.count(op.directory) != 0 || install::IsStagingName(Wide(op.name)))) {
            marks.staging.insert(op.id);
            if (install::IsStagingName(Wide(op.name))) {
                marks.stagingDirectories.insert(op.id);
            }
            if (op.name == "journal" && op.kind == OpKind::Create) {
                marks.journal = op.id;
                journal.clear();
            }
        }
        if (op.kind == OpKind::Write && op.id == marks.journal && marks.commit == log.size()) {
            journal.resize(std::max<std::size_t>(journal.size(), op.offset + op.bytes.size()));
            journal.replace(op.offset, op.bytes.size(), op.bytes);
            install::JournalDecoder decoder;
            std::vector<install::JournalRecord> records;
            decoder.Feed(journal.data(), journal.size(), &records);
            if (!records.empty() && records.back().step == install::Step::Committed) {
                marks.commit = i;
            }
        }
    }
    return marks;
}

bool ChangesTemplates(const Op& op, const Landmarks& marks) {
    if (diskmodel::IsFlush(op) || op.kind == OpKind::Write || op.kind == OpKind::Truncate ||
        op.kind == OpKind::SetTime || marks.staging.count(op.id) != 0) {
        return false;
    }
    return marks.staging.count(op.directory) == 0 ||
           (op.kind == OpKind::Rename && marks.staging.count(op.toDirectory) == 0);
}

// Where the recorded run breaks the order the transaction rests on: the
// journal's records durable before any change they announce, every file and
// backup durable before the commit record, the commit record durable before
// anything is discarded, what the staging directory kept gone from the
// disk before its journal goes, and an original moved aside durable before
// a new file takes its name.
std::vector<std::string> OrderFaults(const std::vector<Op>& log) {
    const Landmarks marks = Find(log);
    const std::vector<std::size_t> cover = diskmodel::FirstCover(log);
    std::vector<std::string> faults;
    for (std::size_t change = 0; change < log.size(); ++change) {
        if (!ChangesTemplates(log[change], marks)) {
            continue;
        }
        for (std::size_t write = 0; write < change; ++write) {
            if (log[write].kind == OpKind::Write && log[write].id == marks.journal && cover[write] > change) {
                faults.push_back("operation " + std::to_string(change) + " changes the templates before the journal " +
                                 "written by operation " + std::to_string(write) + " is on the disk");
            }
        }
    }
    for (std::size_t i = 0; i < marks.commit && marks.commit < log.size(); ++i) {
        if (cover[i] > marks.commit) {
            faults.push_back("operation " + std::to_string(i) + " is not on the disk before the commit record");
        }
    }
    for (std::size_t i = marks.commit + 1; i < log.size(); ++i) {
        if ((log[i].kind == OpKind::Remove || log[i].kind == OpKind::Rename) && cover[marks.commit] > i) {
            faults.push_back("operation " + std::to_string(i) + " discards before the commit record is on the disk");
        }
    }
    for (std::size_t aside = 0; aside < log.size(); ++aside) {
        const Op& op = log[aside];
        if (op.kind != OpKind::Rename || marks.stagingDirectories.count(op.toDirectory) == 0 ||
            marks.staging.count(op.directory) != 0) {
            continue;
        }
        for (std::size_t taken = aside + 1; taken < log.size(); ++taken) {
            const Op& later = log[taken];
            if (later.kind == OpKind::Rename && later.toDirectory == op.directory && later.toName == op.name &&
                cover[aside] > taken) {
                faults.push_back("operation " + std::to_string(taken) + " gives a name away before its original, " +
                                 "moved aside by operation " + std::to_string(aside) + ", is on the disk");
            }
        }
    }
    for (std::size_t removal = 0; removal < log.size(); ++removal) {
        const Op& op = log[removal];
        if (op.kind != OpKind::Remove || op.id != marks.journal) {
            continue;
        }
        for (std::size_t kept = 0; kept < removal; ++kept) {
            if (log[kept].kind == OpKind::Remove && marks.stagingDirectories.count(log[kept].directory) != 0 &&
                cover[kept] > removal) {
                faults.push_back("operation " + std::to_string(removal) + " removes the journal before the removal " +
                                 "of a kept entry, operation " + std::to_string(kept) + ", is on the disk");
            }
        }
    }
    return faults;
}

class PowerCutTest : public InstallTest {
protected:
    // An up-to-date file, an older file and an older link that are replaced,
    // a new file in new nested directories, a file of several sectors and an
    // empty one.
    void PlaceOriginal(const fs::path& target) {
        fs::remove_all(target);
        zqtest::WriteFile(target / "same.cf", "the user's");
        zqtest::SetMtime(target / "same.cf", kKitSeconds + 100);
        zqtest::WriteFile(target / "dir" / "old.cf", "old");
        zqtest::SetMtime(target / "dir" / "old.cf", kKitSeconds - 100);
        fs::create_symlink("dir/old.cf", target / "link.cf");
    }

    std::vector<KitFile> KitFiles() const {
        return {{"same.cf", "kit same", TimeOf(kKitSeconds)},
                {"dir\\old.cf", "kit old", TimeOf(kKitSeconds)},
                {"link.cf", "kit link", TimeOf(kKitSeconds)},
                {"n\\e\\w.cf", "kit new", TimeOf(kKitSeconds)},
                {"sectors.bin", std::string(1300, 's') + "end", TimeOf(kKitSeconds)},
                {"zero.cf", "", TimeOf(kKitSeconds)}};
    }

    void SetUp() override {
        InstallTest::SetUp();
        kitPath_ = MakeKit(Scratch(), KitFiles());
        kit_ = LoadKit(kitPath_);
        recordedKit_ = LoadKit<RecordingFileSystem>(kitPath_);
        PlaceOriginal(Target());
        ASSERT_EQ(Install(*kit_, Target()).state, 0u);
        installed_ = TakeSnapshot(Target());
        after_ = installed_;
        PlaceOriginal(Target());
        before_ = TakeSnapshot(Target());
        // The states are made real on a file system of their own where one
        // can be mounted: its flushes cost nothing.
        states_ = std::make_unique<zqtest::SmallTmpfs>(Root() / "states", 64 << 20);
        fs::create_directories(Root() / "states");
    }

    // Runs `work` on the template directory, recording what it changes, and
    // checks that the whole log replayed on the tree as it was gives the
    // tree the run left: nothing was changed that the log does not hold.
    Recording Record(const std::function<void()>& work, FlushFilter leaveOut = {}) {
        RecordingFileSystem::Start(Target(), std::move(leaveOut));
        work();
        Recording recording = RecordingFileSystem::Stop();
        const fs::path replayed = Scratch() / "replayed";
        MakeReal(recording, Everything(recording), replayed);
        EXPECT_EQ(TakeSnapshot(replayed), TakeSnapshot(Target())) << "the log misses a change of the run";
        return recording;
    }

    Recording RecordPass(FlushFilter leaveOut = {}) {
        return Record([&] { EXPECT_EQ(Install(*recordedKit_, Target()).state, 0u); }, std::move(leaveOut));
    }

    // What went wrong when the state is ended by a recovery in the process
    // (and then a new installation) and by "dpk recover"; empty when
    // nothing did.
    std::string Verdict(const Recording& recording, const CrashState& state) {
        const fs::path here = Root() / "states" / "state";
        MakeReal(recording, state, here);
        HeldDirectory held;
        if (held.Acquire(here) != 0) {
            return "the state cannot be opened";
        }
        const install::RecoveryResult recovered = held.Recover();
        held.Release();
        std::string wrong;
        if (recovered.code != 0) {
            wrong += "recovery failed with " + std::to_string(recovered.code) + "; ";
        }
        const Snapshot now = TakeSnapshot(here);
        if (now != before_ && now != after_) {
            wrong += "recovery left neither the state before nor the state after; ";
        }
        if (Install(*kit_, here).state != 0 || TakeSnapshot(here) != installed_) {
            wrong += "the next installation did not end as after; ";
        }
        const fs::path there = Root() / "states" / "state-dpk";
        MakeReal(recording, state, there);
        const int status = zqtest::RunToEnd({ZQ_DPK_PROGRAM, "recover", there.string()});
        const Snapshot byDpk = TakeSnapshot(there);
        if (status != 0 || (byDpk != before_ && byDpk != after_)) {
            wrong += "dpk recover ended with " + std::to_string(status) + " and neither before nor after; ";
        }
        return wrong.empty() ? wrong : wrong + "\n" + state.Describe(recording.log);
    }

    // The states that were not recovered exactly, described.
    std::vector<std::string> Unrecovered(const Recording& recording, const std::vector<CrashState>& states,
                                         std::size_t enough = SIZE_MAX) {
        std::vector<std::string> failures;
        for (const CrashState& state : states) {
            std::string wrong = Verdict(recording, state);
            if (!wrong.empty()) {
                failures.push_back(std::move(wrong));
                if (failures.size() >= enough) {
                    break;
                }
            }
        }
        return failures;
    }

    std::vector<CrashState> WeakStates(const Recording& recording) {
        std::mt19937_64 random(Seed());
        return diskmodel::WeakStates(recording.log, kDrawsPerPoint, random);
    }

    // The ordered model's states, then the weak model's.
    std::vector<CrashState> BothModels(const Recording& recording) {
        std::vector<CrashState> states = diskmodel::OrderedStates(recording.log);
        const std::vector<CrashState> weak = WeakStates(recording);
        states.insert(states.end(), weak.begin(), weak.end());
        return states;
    }

    // The ordered state right after operation `index`.
    static CrashState After(std::size_t index) {
        CrashState state;
        state.performed = index + 1;
        state.kept.assign(state.performed, true);
        return state;
    }

    fs::path kitPath_;
    std::unique_ptr<Kit> kit_;
    std::unique_ptr<RecordedKit> recordedKit_;
    std::unique_ptr<zqtest::SmallTmpfs> states_;
    Snapshot before_;
    Snapshot after_;      // what the recorded run leaves
    Snapshot installed_;  // what an installation of the kit leaves
};

std::string Joined(const std::vector<std::string>& failures) {
    std::string text = "seed " + std::to_string(Seed()) + ", " + std::to_string(failures.size()) + " states:";
    for (std::size_t i = 0; i < failures.size() && i < 5; ++i) {
        text += "\n" + failures[i];
    }
    return text;
}

TEST_F(PowerCutTest, EveryStateOfAnOrderedDiskIsRecoveredExactly) {
    const Recording pass = RecordPass();
    const std::vector<CrashState> states = diskmodel::OrderedStates(pass.log);
    ASSERT_GT(states.size(), 30u);
    const std::vector<std::string> failures = Unrecovered(pass, states);
    EXPECT_TRUE(failures.empty()) << Joined(failures);
}

TEST_F(PowerCutTest, EveryStateOfAWeakDiskIsRecoveredExactly) {
    const Recording pass = RecordPass();
    const std::vector<std::string> failures = Unrecovered(pass, WeakStates(pass));
    EXPECT_TRUE(failures.empty()) << Joined(failures);
}

TEST_F(PowerCutTest, ThePassFlushesInTheOrderTheTransactionRestsOn) {
    const Recording pass = RecordPass();
    const Landmarks marks = Find(pass.log);
    ASSERT_NE(marks.journal, 0u);
    ASSERT_LT(marks.commit, pass.log.size()) << "no commit record was written";
    const std::vector<std::string> faults = OrderFaults(pass.log);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// A pass that fails as it puts its last file in place, after it has moved
// files aside and put others in place, and rolls back: the next recovery
// must leave the templates as before, whatever part of the rollback reached
// the disk.
TEST_F(PowerCutTest, EveryStateOfARollbackIsRecoveredExactly) {
    ScriptedFileSystem::SetScript([](const CallInfo& call) {
        return call.call == Call::Move && fs::path(call.destination).filename() == "zero.cf" ? files::kDiskFull : 0u;
    });
    const Recording rollback = Record([&] { EXPECT_EQ(Install(*recordedKit_, Target()).state, files::kDiskFull); });
    ScriptedFileSystem::SetScript({});
    ASSERT_EQ(TakeSnapshot(Target()), before_);
    after_ = before_;
    ASSERT_GT(std::count_if(rollback.log.begin(), rollback.log.end(),
                            [](const Op& op) { return op.kind == OpKind::Rename; }),
              5);

    const std::vector<std::string> failures = Unrecovered(rollback, BothModels(rollback));
    EXPECT_TRUE(failures.empty()) << Joined(failures);
}

// A power cut leaves a pass half done; the recovery that follows is itself
// cut at every step, and the next recovery must still end it exactly.
TEST_F(PowerCutTest, EveryStateOfARecoveryIsRecoveredExactly) {
    const Recording pass = RecordPass();
    const Landmarks marks = Find(pass.log);
    ASSERT_LT(marks.commit, pass.log.size());
    // The last moment before the commit record (a rollback to come) and the
    // first after it (a clean-up to finish).
    for (const CrashState& cut : {After(marks.commit - 1), After(marks.commit)}) {
        SCOPED_TRACE(cut.Describe(pass.log));
        const fs::path target = Target();
        fs::remove_all(target);
        MakeReal(pass, cut, target);
        const Recording recovery = Record([&] {
            RecordedDirectory held;
            ASSERT_EQ(held.Acquire(target), 0u);
            EXPECT_EQ(held.Recover().code, 0u);
        });
        ASSERT_FALSE(recovery.log.empty());
        const std::vector<std::string> failures = Unrecovered(recovery, BothModels(recovery));
        EXPECT_TRUE(failures.empty()) << Joined(failures);
    }
}

// The tests above notice a flush that is missing: without the journal's
// flush before a batch is carried out, or without the flush of the file
// system before the commit record, a state is found that no recovery can
// end exactly, and the order check names the operation.
TEST_F(PowerCutTest, AMissingFlushIsNoticed) {
    const std::vector<std::pair<const char*, FlushFilter>> missing = {
        {"the journal's flush",
         [](const std::string& path, bool whole) { return !whole && fs::path(path).filename() == "journal"; }},
        {"the flush before the commit record", [](const std::string&, bool whole) { return whole; }},
    };
    for (const auto& [name, leaveOut] : missing) {
        SCOPED_TRACE(name);
        PlaceOriginal(Target());
        const Recording pass = RecordPass(leaveOut);
        EXPECT_FALSE(OrderFaults(pass.log).empty());
        EXPECT_FALSE(Unrecovered(pass, WeakStates(pass), 1).empty());
    }
}

}  // namespace
}  // namespace installtest
