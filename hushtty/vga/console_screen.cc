// The text on the locked console, kept aside while it is locked. The unlock
// prompt is drawn in text mode, over whatever the console last showed: a
// command line with a password on it, a mail. So the text is kept and the
// screen cleared at the lock, cleared again for each prompt, and written back
// only at the unlock. Root reads and writes it through the console's screen
// memory device, /dev/vcsaN: rows, columns, cursor column and row, then a
// character and an attribute byte per cell.
#include "vga/layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr unsigned VCS_MAJOR = 7;
constexpr unsigned VCSA_MINOR = 128;  // /dev/vcsa; /dev/vcsaN is 128 + N
constexpr size_t HEADER = 4;
// Rows and columns are single bytes in the header.
constexpr size_t LARGEST = HEADER + 2 * 255 * 255;

unsigned char kept[LARGEST];
size_t kept_size = 0;
int screen_fd = -1;

// "/dev/vcsaN" for console N (0: the console in front, /dev/vcsa).
void device_path(unsigned console, char (&path)[16])
{
    const char *prefix = "/dev/vcsa";
    size_t at = 0;
    while (prefix[at]) {
        path[at] = prefix[at];
        ++at;
    }
    if (console >= 10)
        path[at++] = static_cast<char>('0' + console / 10);
    if (console > 0)
        path[at++] = static_cast<char>('0' + console % 10);
    path[at] = '\0';
}

int open_screen_memory(unsigned console)
{
    char path[16];
    device_path(console, path);
    const int fd = open_as_root(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != VCS_MAJOR ||
        minor(st.st_rdev) != VCSA_MINOR + console) {
        close(fd);
        return -1;
    }
    return fd;
}

bool read_whole(int fd, unsigned char *into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool write_whole(int fd, const unsigned char *from, size_t size, size_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, from + done, size - done, static_cast<off_t>(offset + done));
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The console's size as it is now (a font change resizes it).
size_t current_size()
{
    unsigned char header[HEADER];
    if (!read_whole(screen_fd, header, HEADER))
        return 0;
    return HEADER + 2u * header[0] * header[1];
}

// Without the device: the clear through the terminal, and no way back.
void clear_through_the_terminal()
{
    static const char clear[] = "\033[H\033[2J\033[3J";
    [[maybe_unused]] const ssize_t put = write(STDERR_FILENO, clear, sizeof clear - 1);
}

}  // namespace

void screen_keep(unsigned console)
{
    screen_fd = open_screen_memory(console);
    if (screen_fd >= 0) {
        kept_size = current_size();
        if (kept_size <= HEADER || !read_whole(screen_fd, kept, kept_size))
            kept_size = 0;
    }
    screen_clear();
}

void screen_clear()
{
    if (screen_fd < 0) {
        clear_through_the_terminal();
        return;
    }
    const size_t size = current_size();
    // Blank cells, light grey on black, written a piece at a time.
    static unsigned char blanks[512];
    for (size_t i = 0; i < sizeof blanks; i += 2) {
        blanks[i] = ' ';
        blanks[i + 1] = 0x07;
    }
    for (size_t at = HEADER; at < size; at += sizeof blanks)
        write_whole(screen_fd, blanks, size - at < sizeof blanks ? size - at : sizeof blanks, at);
    // The cursor to the top left corner.
    static const unsigned char home[2] = {0, 0};
    write_whole(screen_fd, home, sizeof home, 2);
}

void screen_bring_back()
{
    if (screen_fd < 0)
        return;
    if (kept_size > HEADER && current_size() == kept_size)
        write_whole(screen_fd, kept + 2, kept_size - 2, 2);
    screen_forget();
}

void screen_forget()
{
    if (screen_fd >= 0)
        close(screen_fd);
    screen_fd = -1;
    kept_size = 0;
}
