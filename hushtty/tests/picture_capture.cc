/*
 * Runs the hushtty program as a child with the headless back end, and also drives savers in
 * process with a scripted key. run_program forks, points the child's standard streams at files in
 * a fresh temporary directory, passes settings through environment variables, then reads back the
 * output and final page and deletes the files. play_saver resets the in-process layer and can feed
 * standard input from a pipe that a per-frame hook writes into. It captures standard output to
 * count unlock prompts, and expect_prompt_returns_to_saver compares a plain run with a keyed run
 * of the same saver.
 */
#include "picture_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>

#include "session.h"
#include "vga/vga.h"

namespace
{

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens path and moves it onto fd; the descriptor from open is closed whether or not dup2 worked,
// so only fd stays open, and false means either step failed.
bool redirect(int fd, const char *path, int flags)
{
    int opened = open(path, flags, 0600);
    if (opened < 0)
        return false;
    bool done = dup2(opened, fd) == fd;
    close(opened);
    return done;
}

} // namespace

program_run run_program(const std::vector<std::string> &args, int frames)
{
    char dir_template[] = "/tmp/hushtty-savers-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    program_run run;
    // Without a temporary directory the run comes back with status -1 and empty output and page.
    if (dir == nullptr)
        return run;
    std::string page_path = std::string(dir) + "/page";
    std::string out_path = std::string(dir) + "/out";
    std::string err_path = std::string(dir) + "/err";
    std::string frames_text = std::to_string(frames);

    pid_t pid = fork();
    if (pid == 0) {
        // In the child, a failed redirect exits with 126 and a failed execv with 127, so these
        // differ from the program's own exit statuses.
        if (!redirect(0, "/dev/null", O_RDONLY) ||
            !redirect(1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC) ||
            !redirect(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC))
            _exit(126);
        setenv("HUSHTTY_BACKEND", "headless", 1);
        setenv("HUSHTTY_HZ", "0", 1);
        setenv("HUSHTTY_NO_CONSOLE_CHECK", "1", 1);
        setenv("HUSHTTY_FRAMES", frames_text.c_str(), 1);
        setenv("HUSHTTY_PAGE", page_path.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(HUSHTTY_PROGRAM));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(HUSHTTY_PROGRAM, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    run.out = slurp(out_path);
    std::string page = slurp(page_path);
    run.page.assign(page.begin(), page.end());
    for (const std::string &path : {page_path, out_path, err_path})
        std::remove(path.c_str());
    rmdir(dir);
    return run;
}

std::uint32_t page_checksum(const std::vector<std::uint8_t> &page)
{
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t byte : page) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

void fresh_headless_layer()
{
    redirect(0, "/dev/null", O_RDONLY);
    vga_reset_for_tests();
    vga_init();
}

std::vector<std::uint8_t> shown_page()
{
    std::vector<std::uint8_t> page(vga_page_width() * vga_page_height());
    vga_copy_shown_page(page.data());
    return page;
}

namespace
{

int key_pipe = -1;
int key_frame_number = 0;

// Called from the frame hook; closing the write end and clearing key_pipe means only one write
// happens, and the reader then sees end of input.
void type_key_at_frame(int frame)
{
    if (frame != key_frame_number || key_pipe < 0)
        return;
    // Two bytes wake the saver; end of input then gives the prompt an empty entry.
    if (write(key_pipe, "ab", 2) != 2)
        ADD_FAILURE() << "cannot type the key";
    close(key_pipe);
    key_pipe = -1;
}

int count_of(const std::string &text, const std::string &what)
{
    int count = 0;
    // Restarting the search one past each match also counts overlapping occurrences.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

} // namespace

saver_capture play_saver(void (*start)(), void (*frame)(), int frames, int key_frame)
{
    fresh_headless_layer();
    password_mode = 0;
    std::strcpy(lock_key, "right");
    int fds[2] = {-1, -1};
    if (key_frame > 0) {
        // Standard input becomes the pipe's read end; the original read descriptor is closed
        // because descriptor 0 now refers to it.
        if (pipe(fds) != 0 || dup2(fds[0], 0) != 0) {
            ADD_FAILURE() << "no pipe for the key";
            return {};
        }
        close(fds[0]);
        key_pipe = fds[1];
        key_frame_number = key_frame;
        vga_set_frame_hook(type_key_at_frame);
    }
    // Both runs made by expect_prompt_returns_to_saver seed the same way, so the saver sees the
    // same random sequence and the pages can be compared.
    srandom(1);
    testing::internal::CaptureStdout();
    start();
    for (int i = 0; i < frames; i++)
        frame();
    std::string out = testing::internal::GetCapturedStdout();
    vga_set_frame_hook(nullptr);
    // The pipe is still open here only when the key frame was never reached.
    if (key_pipe >= 0)
        close(key_pipe);
    key_pipe = -1;

    saver_capture capture;
    capture.mode = vga_getcurrentmode();
    capture.page = shown_page();
    capture.palette.resize(3 * VGA_COLORS);
    vga_getpalvec(0, VGA_COLORS, capture.palette.data());
    capture.prompts = count_of(out, "Enter key to unlock: ");
    // Resetting again puts standard input back on /dev/null, dropping the pipe.
    fresh_headless_layer();
    return capture;
}

void expect_prompt_returns_to_saver(void (*start)(), void (*frame)(), int frames, int key_frame,
                                    int mode)
{
    saver_capture plain = play_saver(start, frame, frames);
    saver_capture woken = play_saver(start, frame, frames, key_frame);
    EXPECT_EQ(plain.prompts, 0);
    EXPECT_EQ(woken.prompts, 1);
    EXPECT_EQ(plain.mode, mode);
    EXPECT_EQ(woken.mode, mode);
    EXPECT_EQ(woken.palette, plain.palette);
    EXPECT_EQ(woken.page, plain.page);
}
