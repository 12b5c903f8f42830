// The archive reader's side of the modules: the shared buffers and flags,
// and read_adds_blk over whichever source of packed data is current.
#ifndef VEK_TOOLS_PACKED_SOURCE_H
#define VEK_TOOLS_PACKED_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <span>

namespace vekpack {

class PackedSource {
public:
    virtual ~PackedSource() = default;
    // Up to count next bytes of the member's packed data; 0 at its end.
    virtual int read(char *dest, int count) = 0;
};

// Packed data in memory.
class MemorySource : public PackedSource {
public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
    int read(char *dest, int count) override;
    size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// The next limit bytes of an open file.
class FileSource : public PackedSource {
public:
    FileSource(std::FILE *file, uint64_t limit) : file_(file), left_(limit) {}
    int read(char *dest, int count) override;
    // Moves the file past what the decoder did not read; false on a short file.
    bool skip_rest();
    bool failed() const { return failed_; }
    // Whether the decoder of a compressed member has consumed bits beyond the
    // member's packed data (what it decodes from there is not the member's).
    bool overran() const;

private:
    void note_fill(const char *dest, int count, int got);

    std::FILE *file_;
    uint64_t left_;
    bool failed_ = false;
    // Bytes of buf_rd, from its start, that hold the member's packed data;
    // negative once the decoder's refill carried words past them to the front.
    long valid_end_ = 0;
    bool stale_refill_ = false;
};

// Allocates the bit buffer (once) and points t_fhead and t_mhead at head.
void reader_setup();
// The source that read_adds_blk reads from; nullptr: none (it returns 0).
void set_packed_source(PackedSource *source);

}  // namespace vekpack

#endif
