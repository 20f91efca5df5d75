// The test program's entry: run as an ordinary user, so that a device node's permissions apply as
// they do on a user's machine (as root every node opens).
#include <grp.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

constexpr uid_t kNobody = 65534;

bool RunAsUser() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!RunAsUser()) {
        std::perror("cannot leave the root account");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

