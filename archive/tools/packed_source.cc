#include "packed_source.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "vek.h"

extern "C" {
unsigned char head[VEK_HEAD_SIZE];
struct vek_fhead *t_fhead;
struct vek_mhead *t_mhead;
struct vek_adat adat;
int f_err, f_ovrall;
uint32_t *buf_rd;
}

namespace vekpack {

namespace {
PackedSource *current_source;
}

int MemorySource::read(char *dest, int count)
{
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (n > remaining())
        n = remaining();
    if (n > 0)
        std::memcpy(dest, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
}

int FileSource::read(char *dest, int count)
{
    if (count <= 0)
        return 0;
    if (left_ == 0) {
        note_fill(dest, count, 0);
        return 0;
    }
    size_t want = static_cast<size_t>(count);
    if (want > left_)
        want = static_cast<size_t>(left_);
    size_t got = std::fread(dest, 1, want, file_);
    if (got < want)
        failed_ = true;
    left_ -= got;
    if (got < want)
        left_ = 0;
    note_fill(dest, count, static_cast<int>(got));
    return static_cast<int>(got);
}

// The decoder's first fill puts up to 4096 bytes at word 0; a refill moves
// words 1022 and 1023 to the front and puts up to 4088 bytes behind them.
void FileSource::note_fill(const char *dest, int count, int got)
{
    const char *words = reinterpret_cast<const char *>(buf_rd);
    constexpr long kBuffer = VEK_BUF_RD_WORDS * 4, kCarried = 8;
    if (dest == words && count == kBuffer) {
        valid_end_ = got;
    } else if (dest == words + kCarried && count == kBuffer - kCarried) {
        long carried = valid_end_ - (kBuffer - kCarried);
        if (carried < kCarried) {
            valid_end_ = carried;
            stale_refill_ = true;
        } else {
            valid_end_ = kCarried + got;
        }
    }
}

bool FileSource::overran() const
{
    if (stale_refill_ && valid_end_ < 0)
        return true;
    // The packer ends the stream on a whole word; bits of the last word
    // beyond the data are never consumed, but allow them.
    long consumed_bits = static_cast<long>(rpos) * 32 + bits_rd;
    long valid_bits = (valid_end_ + 3) / 4 * 32;
    return consumed_bits > valid_bits;
}

bool FileSource::skip_rest()
{
    if (left_ > 0 && !failed_ && fseeko(file_, static_cast<off_t>(left_), SEEK_CUR) == 0) {
        left_ = 0;
        struct stat st;
        if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && ftello(file_) > st.st_size)
            failed_ = true;  // a seek past the end: the archive is cut short
        return !failed_;
    }
    char scrap[4096];
    while (left_ > 0 && !failed_)
        read(scrap, sizeof scrap);
    return !failed_;
}

void reader_setup()
{
    t_fhead = reinterpret_cast<struct vek_fhead *>(head);
    t_mhead = reinterpret_cast<struct vek_mhead *>(head);
    if (buf_rd == nullptr)
        buf_rd = static_cast<uint32_t *>(std::calloc(VEK_BUF_RD_WORDS, sizeof(uint32_t)));
    if (buf_rd == nullptr) {
        std::fputs("out of memory\n", stderr);
        std::exit(2);
    }
}

void set_packed_source(PackedSource *source)
{
    current_source = source;
}

}  // namespace vekpack

extern "C" int read_adds_blk(char *dest, int count)
{
    if (count <= 0 || vekpack::current_source == nullptr)
        return 0;
    return vekpack::current_source->read(dest, count);
}
