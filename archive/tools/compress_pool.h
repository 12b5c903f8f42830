// Threads that compress the members of a non-solid archive, each member on
// its own with a fresh start, so that the packed bytes never depend on which
// thread did the work or on how many there are.
#ifndef VEK_TOOLS_COMPRESS_POOL_H
#define VEK_TOOLS_COMPRESS_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "lz_encoder.h"

namespace vekpack {

// Members of a non-solid archive up to this size go through the pool whole;
// larger ones in pieces of kPieceBytes, packed at once on the pool's threads
// and joined in order. Either way the bytes depend on the member alone, not
// on the threads.
constexpr uint64_t kPooledMemberMax = 4u << 20;
constexpr size_t kPieceBytes = 1u << 20;
// Bytes of members read but not yet written: what bounds the packer's
// memory, and how far its reading runs ahead of its writing.
constexpr uint64_t kPooledInFlight = 8u << 20;

// A member's bytes, kept from member to member when the job is reused; a
// larger member gets a new allocation, not cleared here (its reader decides).
class ReadBuffer {
public:
    // Room for n bytes, their contents undefined; size() becomes n.
    uint8_t *resize_for_overwrite(size_t n);
    void shrink_to(size_t n) { size_ = n < size_ ? n : size_; }
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

struct CompressJob {
    ReadBuffer data;
    std::vector<uint8_t> packed;  // empty: store data as it is
    uint32_t crc = 0;             // standard CRC-32 of data
    // Set for a piece of a long member (StreamEncoder::compress_piece):
    // data's first history bytes are the member's bytes before the piece,
    // its packed bits are kept whatever their size (the member decides
    // whether it is stored), and no CRC is taken.
    bool piece = false;
    size_t history = 0;
    uint64_t bits = 0;  // of packed, that belong to the piece

private:
    friend class CompressPool;
    uint64_t order = 0;  // of submission
    bool taken = false;  // by a thread: no longer queued (under the pool's lock)
    std::atomic<bool> done{false};
    std::exception_ptr error;

    // The order jobs are taken in: the largest first (of the same size, the
    // older), or the older first.
    struct TakeOrder {
        bool largest_first;
        bool operator()(const std::shared_ptr<CompressJob> &a, const std::shared_ptr<CompressJob> &b) const
        {
            if (largest_first && a->data.size() != b->data.size())
                return a->data.size() > b->data.size();
            return a->order < b->order;
        }
    };
};

// Jobs are submitted, waited for and recycled by one thread, the caller. With
// more than one thread compressing, the largest queued job is taken first, so
// that a large member near the end does not leave one thread working alone;
// with one, in order, so that the oldest job, which the caller waits for, is
// done first and the members in flight keep moving.
class CompressPool {
public:
    // threads compress at once: with one, a thread of the pool does all the
    // compressing while the caller reads and writes beside it; with more, the
    // caller is one of them whenever it waits for a job. Throws
    // std::system_error when a thread cannot be started.
    CompressPool(int threads, const EncoderOptions &options);
    ~CompressPool();
    CompressPool(const CompressPool &) = delete;
    CompressPool &operator=(const CompressPool &) = delete;

    // An empty job, with the buffers of a recycled one when there is one.
    std::shared_ptr<CompressJob> new_job();
    void submit(std::shared_ptr<CompressJob> job);
    static bool is_done(const CompressJob &job) { return job.done.load(std::memory_order_acquire); }
    // Returns once job is done, compressing queued jobs meanwhile if the
    // caller counts as a thread; rethrows what compressing job threw.
    void wait(CompressJob &job);
    // A job done and written, its buffers kept for a later one.
    void recycle(std::shared_ptr<CompressJob> job);

private:
    void stop();  // ends and joins the threads; what is queued is left
    void work();
    std::shared_ptr<CompressJob> take(CompressJob *wanted);
    void run(CompressJob &job, std::unique_ptr<StreamEncoder> &encoder);

    EncoderOptions options_;
    bool caller_helps_;
    std::mutex mutex_;
    std::condition_variable wake_;      // workers: a job is queued, or stop
    std::condition_variable finished_;  // the caller: a job is done
    std::set<std::shared_ptr<CompressJob>, CompressJob::TakeOrder> queue_;
    uint64_t submitted_ = 0;
    bool stopping_ = false;
    bool caller_waiting_ = false;
    std::vector<std::thread> threads_;
    std::unique_ptr<StreamEncoder> caller_encoder_;
    std::vector<std::shared_ptr<CompressJob>> spare_;  // the caller's alone
    uint64_t spare_bytes_ = 0;
};

// Members longer than this whose first kPackedProbe bytes look packed
// already (compressed files, mostly) are stored without being compressed:
// compressing them costs as much as any other member and saves nothing.
// The decision depends on the bytes alone, so the archive does not depend
// on the path or thread a member takes.
constexpr size_t kPackedProbe = 64u << 10;

// Whether start (the first bytes of a member) has nearly 8 bits of entropy a
// byte, as packed data and noise have. False for fewer than kPackedProbe
// bytes.
bool looks_random(std::span<const uint8_t> start);

// Whether start (the first bytes of a member) looks like packed data:
// nearly 8 bits of entropy a byte, and LZ77 shrinks it by less than 2%.
// False for fewer than kPackedProbe bytes. Uses encoder for a member on its
// own.
bool looks_packed(StreamEncoder &encoder, std::span<const uint8_t> start);

// Sets the heap up for the pool's buffers, once, before any is taken: every
// pooled member or piece is read into a buffer (up to 4 MiB) and packed into
// another, and the pool keeps only a few for later members. Left to the
// defaults, freed buffers are mapped afresh or handed back to the system,
// and their pages faulted in and zeroed again for every member; kept in the
// heap they are reused. The heap stays bounded by what is in flight at once.
void keep_freed_buffers();

// Packed data of one member compressed on its own; empty when the member is
// to be stored (compression does not make it smaller, or it is longer than
// kPackedProbe and looks packed).
std::vector<uint8_t> compress_alone(StreamEncoder &encoder, std::span<const uint8_t> data);
// The same into packed, whose memory is reused.
void compress_alone(StreamEncoder &encoder, std::span<const uint8_t> data, std::vector<uint8_t> &packed);

}  // namespace vekpack

#endif
