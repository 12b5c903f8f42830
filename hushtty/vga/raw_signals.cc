// Signal calls made straight to the kernel. The C library keeps signals 32
// and 33 for itself (cancelling threads, set-id calls across threads) and
// refuses sigaction for them; a single-threaded locker needs neither, and
// without a handler either one would end it without giving the console back:
// dark, locked, and the keys going to the shell unseen.
#include "vga/layer.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's struct sigaction (not the C library's).
struct kernel_sigaction {
    void (*action)(int, siginfo_t *, void *);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

constexpr unsigned long KERNEL_SA_RESTORER = 0x04000000;

unsigned long bit_of(int signo) { return 1ul << (signo - 1); }

#if defined(__x86_64__)
// On x86-64 the kernel returns from a handler only through a restorer the
// program gives it: the rt_sigreturn call.
extern "C" void hushtty_signal_return();
asm(".text\n"
    ".p2align 4\n"
    ".type hushtty_signal_return,@function\n"
    "hushtty_signal_return:\n"
    "\tmovq $15, %rax\n"
    "\tsyscall\n"
    "\thlt\n"
    ".size hushtty_signal_return,.-hushtty_signal_return\n");
#endif

int kernel_action(int signo, const kernel_sigaction &action)
{
    return static_cast<int>(
        syscall(SYS_rt_sigaction, signo, &action, nullptr, sizeof(unsigned long)));
}

}  // namespace

void handle_reserved_signals(void (*handler)(int, siginfo_t *, void *))
{
    for (int signo : {32, 33}) {
        kernel_sigaction action{};
        action.action = handler;
        action.flags = SA_SIGINFO;
        action.mask = ~0ul;
#if defined(__x86_64__)
        action.flags |= KERNEL_SA_RESTORER;
        action.restorer = hushtty_signal_return;
#endif
        kernel_action(signo, action);
    }
}

void end_by_default_action(int signo)
{
    // SIG_DFL is 0: the handler field stays empty.
    kernel_action(signo, kernel_sigaction{});
    syscall(SYS_tgkill, getpid(), gettid(), signo);
    const unsigned long unblock = bit_of(signo);
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &unblock, nullptr, sizeof unblock);
    // Not reached: the signal, now pending and unblocked, ends the program.
    _exit(128 + signo);
}
