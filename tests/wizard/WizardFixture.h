#pragma once
// Runs the real installer dialog against the fake window system, with real
// kits, files and the real install thread, in a throwaway home and
// temporary directory. The kit is looked for in the current directory
// (usecwd), which each test sets to its own directory.
#include "FakeWindowSystem.h"
#include "TestEnvironment.h"
#include "wizard/InstallerDlg.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqtest {

struct KitProduct {
    std::string language;
    std::string name;
    std::string vendor;
    std::string description;
};

// A tree snapshot: relative path -> contents and modification time.
struct Entry {
    std::string bytes;
    std::int64_t mtime;
    bool directory;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;
Snapshot TakeSnapshot(const std::filesystem::path& root);

class WizardTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path KitDir() const { return Root() / "kitdir"; }
    std::filesystem::path KitFile() const { return KitDir() / "zqp8.dpk"; }
    std::filesystem::path MainConfig() const { return Home() / ".Zq/zqlaunch/zqlaunch.cfg"; }
    std::filesystem::path AlternateConfig() const { return Home() / ".Zq/zqlauncht/zqlaunch.cfg"; }
    std::filesystem::path DefaultTarget() const { return Home() / ".zqp8/Zq/zqp8/tmplts"; }
    // Where the recording stand-in for the document opener writes its arguments.
    std::filesystem::path OpenerLog() const { return Root() / "opened.txt"; }

    // Packs `files` (relative name -> contents, all with time `seconds`) and
    // `products` into the kit beside which the installer will look.
    void MakeKit(const std::map<std::string, std::string>& files, const std::vector<KitProduct>& products,
                 std::int64_t seconds = 1700000000);
    void MakeDemoKit();

    // Builds the dialog as the program entry would, with the given flags.
    wizard::CInstallerDlg& Dialog(bool startAtOnce = false, const char* language = "en");
    std::string Text(const char* key) const;

    FakeWindowSystem ui;

private:
    std::unique_ptr<wizard::CInstallerDlg> dialog_;
    std::filesystem::path oldCwd_;
    std::string oldPath_;
    char programName_[8] = "setup";
    char* argv_[2] = {programName_, nullptr};
};

}  // namespace zqtest
