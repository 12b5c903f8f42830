// Giving the terminal back from a signal handler, where newt's own closing
// (which allocates and writes through stdio) must not run: the settings
// saved before the screen opened are put back and the escape sequences
// that leave the full-screen mode, found while the screen opened, written
// with write(2).
#pragma once

// Just before the screen opens: keeps the terminal's settings.
void saveTerminalSettings();

// Once the screen is open: finds the sequences that close it as newt does
// and marks it open.
void noteScreenOpened();

// Marks the screen closed by newt itself.
void noteScreenClosed();

// Closes the screen, if it is open, and puts the terminal's settings back,
// with async-signal-safe calls only.
void restoreTerminalFromSignal();

// Writes text to standard output whole, async-signal-safe.
void writeFromSignal(const char *text);
