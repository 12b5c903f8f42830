// Threads that compress the members of a non-solid archive, each member on
// its own with a fresh start, so that the packed bytes never depend on which
// thread did the work or on how many there are.
#ifndef VEK_TOOLS_COMPRESS_POOL_H
#define VEK_TOOLS_COMPRESS_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lz_encoder.h"

namespace vekpack {

// Members of a non-solid archive up to this size go through the pool whole;
// larger ones are streamed through one encoder, in order. Either way a
// member is packed on its own from a fresh start, so the choice changes
// only memory and speed, never the archive's bytes.
constexpr uint64_t kPooledMemberMax = 4u << 20;

struct CompressJob {
    std::vector<uint8_t> data;
    std::vector<uint8_t> packed;  // empty: store data as it is
    uint32_t crc = 0;             // standard CRC-32 of data
    std::promise<void> done;
};

class CompressPool {
public:
    CompressPool(int threads, const EncoderOptions &options);
    ~CompressPool();
    CompressPool(const CompressPool &) = delete;
    CompressPool &operator=(const CompressPool &) = delete;
    void submit(std::shared_ptr<CompressJob> job);

private:
    void work();

    EncoderOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<CompressJob>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Members longer than this whose first kPackedProbe bytes look packed
// already (compressed files, mostly) are stored without being compressed:
// compressing them costs as much as any other member and saves nothing.
// The decision depends on the bytes alone, so the archive does not depend
// on the path or thread a member takes.
constexpr size_t kPackedProbe = 64u << 10;

// Whether start (the first bytes of a member) looks like packed data:
// nearly 8 bits of entropy a byte, and LZ77 shrinks it by less than 2%.
// False for fewer than kPackedProbe bytes. Uses encoder for a member on its
// own.
bool looks_packed(StreamEncoder &encoder, std::span<const uint8_t> start);

// Packed data of one member compressed on its own; empty when the member is
// to be stored (compression does not make it smaller, or it is longer than
// kPackedProbe and looks packed).
std::vector<uint8_t> compress_alone(StreamEncoder &encoder, std::span<const uint8_t> data);

}  // namespace vekpack

#endif
