#include "compress_pool.h"

#include <malloc.h>

#include <array>
#include <cmath>

#include "container.h"

namespace vekpack {

void keep_freed_buffers()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

bool looks_random(std::span<const uint8_t> start)
{
    if (start.size() < kPackedProbe)
        return false;
    start = start.first(kPackedProbe);
    // Text and machine code stay well below 8 bits a byte; packed data is
    // within a fraction of a percent of it.
    std::array<uint32_t, 256> count{};
    for (uint8_t b : start)
        count[b]++;
    double bits = 0;
    for (uint32_t c : count)
        if (c > 0)
            bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(start.size()));
    return bits >= 7.9 * static_cast<double>(start.size());
}

bool looks_packed(StreamEncoder &encoder, std::span<const uint8_t> start)
{
    if (!looks_random(start))
        return false;
    start = start.first(kPackedProbe);
    // Repeats of noise have that entropy too, but copies shrink them.
    size_t packed = 0;
    ByteSink sink = [&packed](std::span<const uint8_t> bytes) { packed += bytes.size(); };
    encoder.begin(false);
    encoder.feed(start, sink);
    encoder.finish(sink);
    return packed * 100 >= start.size() * 98;
}

std::vector<uint8_t> compress_alone(StreamEncoder &encoder, std::span<const uint8_t> data)
{
    std::vector<uint8_t> packed;
    compress_alone(encoder, data, packed);
    return packed;
}

void compress_alone(StreamEncoder &encoder, std::span<const uint8_t> data, std::vector<uint8_t> &packed)
{
    packed.clear();
    if (data.size() > kPackedProbe && looks_packed(encoder, data))
        return;
    ByteSink sink = [&](std::span<const uint8_t> bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
    encoder.begin(false);
    encoder.feed(data, sink);
    encoder.finish(sink);
    if (packed.size() >= data.size())
        packed.clear();
}

uint8_t *ReadBuffer::resize_for_overwrite(size_t n)
{
    if (n > capacity_) {
        bytes_.reset();  // the old bytes are not kept: no need for both at once
        bytes_ = std::make_unique_for_overwrite<uint8_t[]>(n);
        capacity_ = n;
    }
    size_ = n;
    return bytes_.get();
}

namespace {

// Buffers kept for reuse: enough for the many small members that come and
// go, few enough that they add little to what is in flight (kept for all that
// is in flight, they added 10 MiB to vekpack's peak; a quarter of it, 4.5).
constexpr uint64_t kSpareBytes = kPooledInFlight / 4;
constexpr size_t kSpareJobs = 256;

uint64_t held_bytes(const CompressJob &job)
{
    return job.data.capacity() + job.packed.capacity();
}

}  // namespace

CompressPool::CompressPool(int threads, const EncoderOptions &options)
    : options_(options), caller_helps_(threads > 1), queue_(CompressJob::TakeOrder{caller_helps_})
{
    // A caller that only reads and writes leaves most of a processor idle;
    // with one thread asked for, that is where the compressing runs, beside
    // it. With more, the caller takes one thread's share of the compressing
    // whenever it would otherwise wait, and no thread waits for it.
    int workers = caller_helps_ ? threads - 1 : 1;
    try {
        for (int i = 0; i < workers; i++)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // The threads already started would end the process as they are
        // destroyed unjoined.
        stop();
        throw;
    }
}

CompressPool::~CompressPool()
{
    stop();
}

void CompressPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

std::shared_ptr<CompressJob> CompressPool::new_job()
{
    if (spare_.empty())
        return std::make_shared<CompressJob>();
    std::shared_ptr<CompressJob> job = std::move(spare_.back());
    spare_.pop_back();
    spare_bytes_ -= held_bytes(*job);
    return job;
}

void CompressPool::recycle(std::shared_ptr<CompressJob> job)
{
    if (spare_.size() >= kSpareJobs || spare_bytes_ + held_bytes(*job) > kSpareBytes)
        return;
    job->packed.clear();
    job->crc = 0;
    job->history = 0;
    job->piece = false;
    job->bits = 0;
    job->taken = false;
    job->done.store(false, std::memory_order_relaxed);
    job->error = nullptr;
    spare_bytes_ += held_bytes(*job);
    spare_.push_back(std::move(job));
}

void CompressPool::submit(std::shared_ptr<CompressJob> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->order = submitted_++;
        queue_.insert(std::move(job));
    }
    wake_.notify_one();
}

// The queued job wanted, if it is still queued, or else the largest one;
// null when nothing is queued. Called with the lock held.
std::shared_ptr<CompressJob> CompressPool::take(CompressJob *wanted)
{
    if (queue_.empty())
        return nullptr;
    auto at = queue_.begin();
    if (wanted != nullptr && !wanted->taken) {
        // Jobs are ordered by size and submission alone, so a key that does
        // not own the job finds it.
        at = queue_.find(std::shared_ptr<CompressJob>(std::shared_ptr<CompressJob>(), wanted));
    }
    std::shared_ptr<CompressJob> job = *at;
    queue_.erase(at);
    job->taken = true;
    return job;
}

void CompressPool::run(CompressJob &job, std::unique_ptr<StreamEncoder> &encoder)
{
    try {
        if (!encoder)
            encoder = std::make_unique<StreamEncoder>(options_);
        if (job.piece) {
            std::span<const uint8_t> all = job.data.span();
            job.bits = encoder->compress_piece(all.first(job.history), all.subspan(job.history), job.packed);
            return;
        }
        job.crc = crc32_of(job.data.data(), job.data.size());
        compress_alone(*encoder, job.data.span(), job.packed);
    } catch (...) {
        // The encoder may have stopped halfway through the member.
        encoder.reset();
        job.error = std::current_exception();
    }
}

void CompressPool::wait(CompressJob &job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!is_done(job)) {
        std::shared_ptr<CompressJob> own = caller_helps_ ? take(&job) : nullptr;
        if (!own) {
            caller_waiting_ = true;
            finished_.wait(lock);
            caller_waiting_ = false;
            continue;
        }
        lock.unlock();
        run(*own, caller_encoder_);
        own->done.store(true, std::memory_order_release);
        lock.lock();
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

void CompressPool::work()
{
    // One encoder for all the members this thread takes: a member that may
    // not refer back packs the same on a used encoder as on a fresh one, and
    // a fresh one per member spent more time clearing its tables than small
    // members take to compress.
    std::unique_ptr<StreamEncoder> encoder;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Once the pool stops, nobody waits for what is still queued.
        if (stopping_)
            return;
        std::shared_ptr<CompressJob> job = take(nullptr);
        lock.unlock();
        run(*job, encoder);
        lock.lock();
        job->done.store(true, std::memory_order_release);
        if (caller_waiting_)
            finished_.notify_one();
    }
}

}  // namespace vekpack
