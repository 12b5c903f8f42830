/*
 * Formats each message, putting the text of the errno saved on entry where the format says "%%m",
 * then sends it to syslog, or to standard error when debug is set or the priority is LOG_STDERR.
 * The handled signals stay blocked while it formats and writes, and errno is restored afterwards.
 * ringsm_logger formats the state machine's text first and passes it on at debug priority.
 */
#include "logger.h"

#include <signal.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "handlers.h"
#include "settings.h"

namespace {

constexpr size_t MESSAGE_SIZE = 512;

// Puts the error text where the format says "%%m" before the format is used,
// so that a "%m" inside an argument (a command, a path) stays as it is.
void expand_error_marks(const char *format, const char *error_text, char *out, size_t size)
{
    size_t used = 0;
    auto put = [&](char c) {
        // One byte is always kept for the terminator; text beyond the buffer is dropped.
        if (used + 1 < size)
            out[used++] = c;
    };
    for (const char *at = format; *at != '\0'; at++) {
        if (at[0] == '%' && at[1] == '%' && at[2] == 'm') {
            for (const char *e = error_text; *e != '\0'; e++) {
                put(*e);
                // A '%' in the error text is doubled so that vsnprintf prints it as it is.
                if (*e == '%')
                    put('%');
            }
            at += 2;
        } else if (at[0] == '%' && at[1] == '%') {
            put('%');
            put('%');
            // Skipping the pair means "%%%%m" yields a literal '%' followed by the error text, not
            // "%%" and a stray "m".
            at++;
        } else {
            put(*at);
        }
    }
    out[used] = '\0';
}

void write_message(int priority, const char *text)
{
    if (debug == 0 && priority != LOG_STDERR) {
        syslog(priority, "%s", text);
        return;
    }
    fflush(stdout);
    fprintf(stderr, "bellwatchd: %s\n", text);
    fflush(stderr);
}

void vlog_line(int priority, int verbosity, const char *format, va_list args)
{
    int saved_errno = errno;
    // A handler that interrupted the main loop in here would re-enter syslog or stdio.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked_sigs, &previous);

    // Twice the message size leaves room for the error text and doubled '%' signs.
    char expanded[2 * MESSAGE_SIZE];
    expand_error_marks(format, strerror(saved_errno), expanded, sizeof expanded);
    char text[MESSAGE_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, expanded, args);
#pragma GCC diagnostic pop
    if (verbosity <= loglevel)
        write_message(priority, text);

    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
}

}  // namespace

void log_line(int priority, int verbosity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog_line(priority, verbosity, format, args);
    va_end(args);
}

void ringsm_logger(int verbosity, const char *format, ...)
{
    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    // Passing the text as a "%s" argument keeps any '%' or "%%m" in it from being expanded again.
    log_line(LOG_DEBUG, verbosity, "%s", text);
}
