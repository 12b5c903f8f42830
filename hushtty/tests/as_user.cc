// Starts the program's session as a set-user-ID run by another user would
// start: real user id UID, effective and saved user id 0. The graphics layer
// reads its headless settings from the environment (a set-user-ID program
// would ignore them), so tests can lock as an ordinary user on a machine
// without a framebuffer.
//
//   hushtty_as_user UID NAME [ARG]...     (NAME becomes argument 0)
//
// With HUSHTTY_TEST_FAULT_FRAME=N the locker meets a real memory fault at
// frame N of its saver (a store into a page it may not write), the kind of
// fault the kernel raises and no locker can prevent.
#include "session.h"
#include "vga/vga.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int fault_frame = 0;

void fault_at_frame(int frame)
{
    if (frame != fault_frame)
        return;
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char *>(page) = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: hushtty_as_user UID NAME [ARG]...\n");
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    vga_reset_for_tests();
    if (const char *frame = std::getenv("HUSHTTY_TEST_FAULT_FRAME")) {
        fault_frame = std::atoi(frame);
        vga_set_frame_hook(fault_at_frame);
    }
    if (setresuid(uid, 0, 0) != 0) {
        std::perror("hushtty_as_user: setresuid");
        return 2;
    }
    hushtty_main(argc - 2, argv + 2);
}
