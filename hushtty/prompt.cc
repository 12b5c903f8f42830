// The unlock prompt: text mode, the key or the password (through PAM, for
// the locking user and then for the superuser), and back to the saver.
#include "prompt.h"

#include "session.h"
#include "vga/vga.h"
#include "wipe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

// Set to the entry just before the PAM calls, so pam_conversation can answer hidden-input prompts
// with it.
const char *conv_password = nullptr;

namespace {

constexpr const char *UNLOCK_SERVICE = "hushtty";

int saved_palette[3 * VGA_COLORS];
termios saved_term;
bool term_saved = false;
const char *pam_user = nullptr;
const pam_conv unlock_conv{pam_conversation, nullptr};
// Entries at the unlock prompt that did not unlock.
int failed_attempts = 0;

[[noreturn]] void id_change_failed()
{
    std::fprintf(stderr, "hushtty: cannot change user id: %s\n", std::strerror(errno));
    std::exit(EXIT_HUSHTTY_ERROR);
}

// Keys typed while the saver ran are dropped until vga_getkey reports none.
void discard_pending_keys()
{
    while (vga_getkey() != 0) {
    }
}

void report_failed_attempts()
{
    if (failed_attempts == 1)
        std::fputs("hushtty: 1 failed unlock attempt while locked\n", stderr);
    else if (failed_attempts > 1)
        std::fprintf(stderr, "hushtty: %d failed unlock attempts while locked\n", failed_attempts);
}

// The right entry: the console is given back before anything is said on it.
[[noreturn]] void unlocked()
{
    // Both secrets are wiped before the console is given back and the process exits.
    wipe(entry_buf);
    wipe(lock_key);
    vga_release_console();
    report_failed_attempts();
    std::exit(0);
}

void ask(const char *prompt_text, const char *name)
{
    // prompt_text is the format; for the key prompt it has no conversion, so the null name goes
    // unused.
    std::printf(prompt_text, name);
    std::fflush(stdout);
    read_entry(entry_buf);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void check_key()
{
    ask("\nEnter key to unlock: ", nullptr);
    if (std::strcmp(entry_buf, lock_key) == 0)
        unlocked();
}

bool authenticate(const char *name)
{
    pam_user = name;
    pam_handle_t *handle = nullptr;
    // A failed start counts as a failed attempt.
    if (pam_start(UNLOCK_SERVICE, pam_user, &unlock_conv, &handle) != PAM_SUCCESS)
        return false;
    const int result = pam_authenticate(handle, 0);
    pam_end(handle, result);
    return result == PAM_SUCCESS;
}

void check_password()
{
    ask("\n%s's password: ", user_name);
    conv_password = entry_buf;
    // Root is needed to read the password database; without it (not installed
    // set-user-ID) the attempts still run, as the user.
    const uid_t user = getuid();
    // Whether the switch worked is kept so that only a raised id is dropped again.
    const bool raised = seteuid(0) == 0;
    // The locking user is tried first, then the superuser when root_name is not empty; unlocked
    // never returns.
    if (authenticate(user_name) || (root_name[0] && authenticate(root_name)))
        unlocked();
    // Staying root after a wrong entry is not allowed, so the program ends instead.
    if (raised && seteuid(user) != 0)
        id_change_failed();
}

}  // namespace

void set_prompt_terminal()
{
    term_saved = tcgetattr(STDIN_FILENO, &saved_term) == 0;
    reapply_prompt_terminal();
}

void reapply_prompt_terminal()
{
    if (!term_saved)
        return;
    termios prompt = saved_term;
    // Replacing every local flag leaves only line editing: no echo and no signal keys at the
    // prompt.
    prompt.c_lflag = ICANON;
    // Output processing turns the printed newlines into carriage return and newline.
    prompt.c_oflag |= OPOST;
    tcsetattr(STDIN_FILENO, TCSANOW, &prompt);
}

void restore_terminal()
{
    if (term_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_term);
}

void save_palette() { vga_getpalvec(0, VGA_COLORS, saved_palette); }

void restore_palette() { vga_setpalvec(0, VGA_COLORS, saved_palette); }

void unlock_prompt()
{
    discard_pending_keys();
    save_palette();
    const int saver_mode = vga_getcurrentmode();
    vga_setmode(TEXT);
    set_prompt_terminal();
    if (password_mode)
        check_password();
    else
        check_key();
    // Reached only when nothing unlocked, since both checks exit on success.
    ++failed_attempts;
    // A wrong entry is not kept in memory.
    wipe(entry_buf);
    restore_terminal();
    // Mode and palette come back in the reverse order they were left.
    vga_setmode(saver_mode);
    restore_palette();
}

int pam_conversation(int num_msg, const struct pam_message **msg, struct pam_response **resp,
                     void *)
{
    if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // Zero-filled, so any answer left unset has a null response. PAM takes ownership of the
    // returned array.
    auto *answer = static_cast<pam_response *>(std::calloc(static_cast<size_t>(num_msg),
                                                           sizeof(pam_response)));
    if (!answer)
        return PAM_CONV_ERR;
    for (int i = 0; i < num_msg; ++i) {
        bool ok = true;
        switch (msg[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // With no entry set, the response stays null and the message still counts as answered.
            if (conv_password) {
                answer[i].resp = strdup(conv_password);
                ok = answer[i].resp != nullptr;
            }
            break;
        case PAM_TEXT_INFO:
            break;
        // Echo-on prompts and error messages fail the whole conversation.
        default:
            ok = false;
            break;
        }
        if (!ok) {
            // Responses already copied are wiped before being freed, so a failure leaves no
            // password copies behind.
            for (int k = 0; k < i; ++k)
                if (answer[k].resp) {
                    wipe(answer[k].resp);
                    std::free(answer[k].resp);
                }
            std::free(answer);
            return PAM_CONV_ERR;
        }
    }
    *resp = answer;
    return PAM_SUCCESS;
}
