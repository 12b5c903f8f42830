// Terminal and system services of the extractor: the overwrite question, the
// bell, the break key and a 16-bit fill for the decoding tables.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "vek.h"

namespace {

constexpr char kEscape = 27;

const char *answer_word(int answer)
{
    static const char *const words[] = {"Yes", "Always", "No", "Cancel"};
    return words[answer];
}

int answer_of_key(char key)
{
    if (key >= 'a' && key <= 'z')
        key = static_cast<char>(key - 'a' + 'A');
    switch (key) {
    case 'Y': return VEK_ANSWER_YES;
    case 'A': return VEK_ANSWER_ALWAYS;
    case 'N': return VEK_ANSWER_NO;
    case 'C':
    case kEscape: return VEK_ANSWER_CANCEL;
    default: return -1;
    }
}

// One key from standard input, unbuffered so that whatever follows the answer
// stays in the input for the next question. The end of input, and a read
// broken off by the break key, count as Cancel.
int read_answer()
{
    for (;;) {
        char key;
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) {
            int answer = answer_of_key(key);
            if (answer >= 0)
                return answer;
            continue;
        }
        if (got < 0 && errno == EINTR && f_err != ERR_USER)
            continue;
        return VEK_ANSWER_CANCEL;
    }
}

}  // namespace

extern "C" int wrask(const char *question)
{
    std::fflush(stdout);  // messages so far come before the question
    std::fprintf(stderr, "\n %s (Yes,Always,No,Cancel) ", question);
    std::fflush(stderr);
    int answer = read_answer();
    std::fprintf(stderr, "%s", answer_word(answer));
    std::fflush(stderr);
    return answer;
}

extern "C" void beep(void)
{
    std::putchar(7);
}

extern "C" int cancel(void)
{
    return f_err;
}

extern "C" void my_signalhandler(int)
{
    static const char message[] = "\nUser break\n";
    int saved_errno = errno;
    f_err = ERR_USER;
    ssize_t ignored = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)ignored;
    errno = saved_errno;
}

// No SA_RESTART: a question waiting for a key gives up at the break.
extern "C" void set_handler(void)
{
    struct sigaction action {};
    action.sa_handler = my_signalhandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

// Why the doubling: the decoder fills tables of 2048 entries after every
// block header; eight copies of what is already filled take the place of a
// loop over every entry (which an instrumented build, as the fuzzers', runs
// entry by entry).
extern "C" void memset16(uint16_t *dest, uint16_t value, int count)
{
    constexpr int kSeed = 16;
    if (count <= kSeed) {
        for (int i = 0; i < count; i++)
            dest[i] = value;
        return;
    }
    if ((value & 0xFF) == (value >> 8)) {  // 0 above all: one byte fill
        std::memset(dest, value & 0xFF, static_cast<size_t>(count) * 2);
        return;
    }
    for (int i = 0; i < kSeed; i++)
        dest[i] = value;
    for (int filled = kSeed; filled < count;) {
        int n = filled < count - filled ? filled : count - filled;
        std::memcpy(dest + filled, dest, static_cast<size_t>(n) * 2);
        filled += n;
    }
}
