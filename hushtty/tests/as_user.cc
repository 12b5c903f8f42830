// Starts the program's session as a set-user-ID run by another user would
// start: real user id UID, effective and saved user id 0. The graphics layer
// reads its headless settings from the environment (a set-user-ID program
// would ignore them), so tests can lock as an ordinary user on a machine
// without a framebuffer.
//
//   hushtty_as_user UID NAME [ARG]...     (NAME becomes argument 0)
//
// HUSHTTY_TEST_FAULT_FRAME=N: a real memory fault at frame N (fault_hook.h).
#include "fault_hook.h"
#include "session.h"
#include "vga/vga.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: hushtty_as_user UID NAME [ARG]...\n");
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    vga_reset_for_tests();
    fault_when_asked();
    if (setresuid(uid, 0, 0) != 0) {
        std::perror("hushtty_as_user: setresuid");
        return 2;
    }
    hushtty_main(argc - 2, argv + 2);
}
