// Starts the install worker in a process that may not create threads and
// prints the report that follows. Root is exempt from the limit on the
// number of processes, so root first becomes an unprivileged user.
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "stdx/Convert.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

int main() {
    const uid_t nobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
        std::perror("cannot leave root");
        return 2;
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) {
        std::perror("cannot limit the processes");
        return 2;
    }
    install::InstallProcessData channel;
    channel.PostRequest(nullptr, u"/nowhere");
    install::InstallThread worker;
    worker.Start(&channel);
    worker.Wait();

    std::uint32_t state = 0;
    stdx::ustring message;
    std::int32_t progress = 0;
    channel.ReadReport(&state, &message, &progress);
    std::printf("state=%u progress=%d message=%s started=%s\n", static_cast<unsigned>(state), static_cast<int>(progress),
                stdx::ToNarrow(message).c_str(), worker.StartStatus() == 0 ? "yes" : "no");
    std::fflush(stdout);
    // A leak checker run at exit would need a thread of its own, which this
    // process may not create.
    _exit(0);
}
