// Captures what the savers show: the program's shown page through the headless
// back end, and the in-process layer for the savers' own steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct program_run {
    int status = -1;                // exit status, or -1 when it did not exit normally
    std::string out;                // standard output
    std::vector<std::uint8_t> page; // shown page and 6-bit palette at the last frame
};

// Runs the hushtty program headless, without pacing, with standard input from
// /dev/null, until frame `frames`; `args` follow the program name.
program_run run_program(const std::vector<std::string> &args, int frames);

// FNV-1a over a page, for golden frames.
std::uint32_t page_checksum(const std::vector<std::uint8_t> &page);

// Puts the in-process layer back to a fresh headless state with standard input
// from /dev/null, so that the key poll never sees a key.
void fresh_headless_layer();

// The shown page of the in-process layer, palette indices only.
std::vector<std::uint8_t> shown_page();

// What a saver shows after some frames run in process.
struct saver_capture {
    int mode = -1;
    std::vector<std::uint8_t> page; // shown page
    std::vector<int> palette;       // 256 entries, 6-bit components
    int prompts = 0;                // unlock prompts shown on the way
};

// Starts a saver in the in-process layer and runs `frames` frames of it. With
// key_frame above 0 a key arrives at that frame's retrace (the next key poll
// sees it) and the unlock prompt, in key mode, reads a wrong (empty) entry.
saver_capture play_saver(void (*start)(), void (*frame)(), int frames, int key_frame = 0);

// Runs a saver twice, the second time with a key at key_frame and a wrong
// entry: the prompt must show once and the saver end in the same mode, with
// the same palette and the same shown page as without the key.
void expect_prompt_returns_to_saver(void (*start)(), void (*frame)(), int frames, int key_frame,
                                    int mode);
