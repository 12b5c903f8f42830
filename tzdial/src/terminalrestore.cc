#include "terminalrestore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <slang.h>

namespace {

termios savedSettings;
// Set from just before the screen opens until it is closed: a signal in
// the middle of newt's start finds the terminal's settings changed already.
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t screenOpen = 0;
// Filled before screenOpen is set, read only after.
char resetSequence[512];
size_t resetLength = 0;

// Appends a terminal capability, without the delays ("$<5>") that only
// the terminal library knows how to send.
void appendCapability(const char *text)
{
    if (!text)
        return;
    while (*text && resetLength + 1 < sizeof resetSequence) {
        if (text[0] == '$' && text[1] == '<') {
            const char *end = strchr(text, '>');
            if (end) {
                text = end + 1;
                continue;
            }
        }
        resetSequence[resetLength++] = *text++;
    }
}

void writeWhole(const char *text, size_t left)
{
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void saveTerminalSettings()
{
    if (tcgetattr(STDIN_FILENO, &savedSettings) == 0)
        terminalTaken = 1;
}

void noteScreenOpened()
{
    // What newt's closing sends: normal attributes, the cursor at the start
    // of the last row and visible, the keypad back in its normal mode and the
    // full-screen mode left (which brings back what the terminal showed
    // before, where the terminal keeps it).
    resetLength = 0;
    appendCapability(SLtt_tgetstr(const_cast<char *>("me")));
    if (char *move = SLtt_tgetstr(const_cast<char *>("cm")))
        appendCapability(SLtt_tgoto(move, 0, SLtt_Screen_Rows - 1));
    appendCapability(SLtt_tgetstr(const_cast<char *>("ve")));
    appendCapability(SLtt_tgetstr(const_cast<char *>("ke")));
    appendCapability(SLtt_tgetstr(const_cast<char *>("te")));
    screenOpen = 1;
}

void noteScreenClosed()
{
    screenOpen = 0;
    terminalTaken = 0;
}

void restoreTerminalFromSignal()
{
    if (screenOpen)
        writeWhole(resetSequence, resetLength);
    if (terminalTaken)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    screenOpen = 0;
    terminalTaken = 0;
}

void writeFromSignal(const char *text)
{
    writeWhole(text, strlen(text));
}
