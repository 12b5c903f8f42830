// The archive being written: a temporary file beside the target, renamed
// over it only when everything is written, and removed on failure, on
// destruction and on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and the fatal
// signals. An older
// archive of the same name is never touched before the rename.
#ifndef VEK_TOOLS_TEMP_OUTPUT_H
#define VEK_TOOLS_TEMP_OUTPUT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vekpack {

// Writes all of data, again after interruptions; false with errno set (ENOSPC
// for a write that takes nothing).
bool write_all(int fd, const uint8_t *data, size_t len);

class TempOutput {
public:
    TempOutput() = default;
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;
    ~TempOutput();

    // Creates the temporary file; why says what failed.
    bool open(const std::string &target, std::string &why);
    bool write(const uint8_t *data, size_t len);
    bool write(const std::vector<uint8_t> &bytes) { return write(bytes.data(), bytes.size()); }
    // Rewrites bytes already written (a head whose fields are known later).
    bool patch(uint64_t offset, const std::vector<uint8_t> &bytes);
    bool truncate_to(uint64_t offset);
    uint64_t offset() const { return offset_; }
    // The system's reason of the first failure.
    int error() const { return error_; }
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }
    // Flushes, gives the file the usual mode (0666 less umask) and renames it
    // to the target.
    bool commit(std::string &why);

private:
    bool flush();
    bool failed(int err);
    void discard();

    int fd_ = -1;
    std::string target_, temp_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
    int error_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace vekpack

#endif
