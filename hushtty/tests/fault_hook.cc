/*
 * Reads the frame number from the environment and hooks every frame; at that frame only, a store
 * into a fresh PROT_NONE mapping raises SIGSEGV.
 */
#include "fault_hook.h"

#include "vga/vga.h"

#include <cstdlib>
#include <sys/mman.h>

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

void fault_when_asked()
{
    if (const char *frame = std::getenv("HUSHTTY_TEST_FAULT_FRAME")) {
        fault_frame = std::atoi(frame);
        vga_set_frame_hook(fault_at_frame);
    }
}
