// The unlock prompt and the terminal settings it shares with the key set-up.
#pragma once

#include <security/pam_appl.h>

// Asks for the key or password in text mode. Exits 0 on success; otherwise
// restores the terminal, the saver's video mode and palette, and returns.
void unlock_prompt();

int pam_conversation(int num_msg, const struct pam_message **msg, struct pam_response **resp,
                     void *appdata);
// The text the conversation answers password prompts with (null: no text).
extern const char *conv_password;

// Canonical input without echo or signal characters, output post-processing on.
void set_prompt_terminal();
// The prompt's settings again, for a console opened anew (a hang-up resets
// its modes); restore_terminal still gives back those set_prompt_terminal found.
void reapply_prompt_terminal();
void restore_terminal();

void save_palette();
void restore_palette();
