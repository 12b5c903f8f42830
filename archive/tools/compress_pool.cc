#include "compress_pool.h"

#include <array>
#include <cmath>

#include "container.h"

namespace vekpack {

bool looks_packed(StreamEncoder &encoder, std::span<const uint8_t> start)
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
    if (bits < 7.9 * static_cast<double>(start.size()))
        return false;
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
    if (data.size() > kPackedProbe && looks_packed(encoder, data))
        return {};
    std::vector<uint8_t> packed;
    ByteSink sink = [&](std::span<const uint8_t> bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
    encoder.begin(false);
    encoder.feed(data, sink);
    encoder.finish(sink);
    if (packed.size() >= data.size())
        packed.clear();
    return packed;
}

CompressPool::CompressPool(int threads, const EncoderOptions &options) : options_(options)
{
    for (int i = 0; i < threads; i++)
        threads_.emplace_back([this] { work(); });
}

CompressPool::~CompressPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void CompressPool::submit(std::shared_ptr<CompressJob> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CompressPool::work()
{
    // One encoder for all the members this thread takes: a member that may
    // not refer back packs the same on a used encoder as on a fresh one, and
    // a fresh one per member spent more time clearing its tables than small
    // members take to compress.
    std::unique_ptr<StreamEncoder> encoder;
    for (;;) {
        std::shared_ptr<CompressJob> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job->crc = crc32_of(job->data.data(), job->data.size());
            if (!encoder)
                encoder = std::make_unique<StreamEncoder>(options_);
            job->packed = compress_alone(*encoder, job->data);
            job->done.set_value();
        } catch (...) {
            // The encoder may have stopped halfway through the member.
            encoder.reset();
            job->done.set_exception(std::current_exception());
        }
    }
}

}  // namespace vekpack
