// dpk recover: ends an installation that a killed or crashed run left
// unfinished in a template directory, as the next installation would.
#include "tool/Commands.h"
#include "tool/KitText.h"
#include "tool/Report.h"
#include "fs/FileSystem.h"
#include "install/Transaction.h"
#include "stdx/Convert.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace dpk {
namespace {

using Lock = install::DirectoryLock<files::FileSystem>;
using Tree = install::TargetTree<files::FileSystem>;

// The sentence printed after the directory for each outcome, empty for a value outside these.
std::string Done(install::Recovered what) {
    switch (what) {
    case install::Recovered::Nothing:
        return "nothing to recover";
    case install::Recovered::Cleared:
        return "removed the staging directory of an interrupted installation; nothing had to be put back";
    case install::Recovered::RolledBack:
        return "rolled back an unfinished installation; the directory is as it was before it";
    case install::Recovered::Completed:
        return "finished the clean-up of a completed installation";
    }
    return {};
}

}  // namespace

int Recover(const CommandLine& line) {
    // Exactly one operand is asked for, so [0] is it.
    const std::string operand = TakeOperands(line, 1, "recover", "one directory")[0];
    std::string absolute;
    // absolute is used only in the messages, and directory is what the file layer opens.
    const stdx::ustring directory = TemplateDirectoryOrFail(operand, &absolute);
    Tree tree;
    Lock lock;
    std::uint32_t code = tree.Open(directory);
    if (code == 0) {
        // The lock is tried only once the tree opened, and the first nonzero code is the one
        // reported.
        code = lock.Acquire(tree.Root());
    }
    if (code != 0) {
        // kLocked tells a running installation apart from any other failure to open or lock.
        return Report(code == files::kLocked ? "another installation is writing to " + absolute
                                             : absolute + ": not a directory that can be opened",
                      kFailure);
    }
    // Runs while the lock taken above is held, so no installation writes to the directory
    // meanwhile.
    const install::RecoveryResult result = install::RecoverUnfinished(tree, lock.Handle());
    // Staging left by another user is not touched; the message names the command that user can
    // run.
    if (result.code == files::kAccessDenied) {
        return Report(Printable(result.stagingDir) +
                          " is an unfinished installation of another user; it is left as it is. That user can end it "
                          "with 'dpk recover " + absolute + "'",
                      kFailure);
    }
    if (result.code != 0) {
        return Report(Printable(result.stagingDir) + " could not be dealt with (code " +
                          std::to_string(result.code) +
                          "); it is left as it is: a backup could not be put back, or it is not an installation's",
                      kFailure);
    }
    // Every outcome, including Nothing, ends in success.
    std::cout << absolute << ": " << Done(result.what) << std::endl;
    return kSuccess;
}

}  // namespace dpk
