/*
 * Keeps the mount point and outcome for the derived mounts; the destructor detaches the mount only
 * when SetOutcome recorded success.
 */
#include "TestMount.h"

#include <sys/mount.h>

namespace zqtest {

TestMount::TestMount(const std::filesystem::path& where) : where_(where) {
    std::filesystem::create_directories(where_);
}

TestMount::~TestMount() {
    // MNT_DETACH unmounts lazily, so a mount still in use does not hold up the end of the test.
    if (mounted_) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

void TestMount::SetOutcome(bool mounted, const std::string& reason) {
    mounted_ = mounted;
    reason_ = reason;
}

}  // namespace zqtest
