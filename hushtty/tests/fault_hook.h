// A real memory fault in the middle of a lock, for the tests of what the
// locker does on a fault it cannot prevent: with HUSHTTY_TEST_FAULT_FRAME=N in
// the environment, frame N of the saver stores into a page it may not write,
// and the kernel raises SIGSEGV as it would for a bug.
#pragma once

// Installs the fault as the graphics layer's frame hook when the environment
// asks for it; after vga_reset_for_tests, which clears the hook.
void fault_when_asked();
