#include "member_queue.h"

#include "vek.h"

namespace vekpack {

namespace {
// One ring for the process: the modules allow one extraction at a time
// anyway, and a fresh 4 MiB for each archive costs a sanitizer build more
// than extracting a small archive.
char ring_storage[MemberQueue::kRing];
}  // namespace

MemberQueue::MemberQueue() : ring_(ring_storage) {}

// Hands the batch over, waiting while the extractor has kMaxEvents to do.
bool MemberQueue::publish()
{
    std::unique_lock lock(mutex_);
    if (!batch_.empty()) {
        reader_wakes_.wait(lock, [&] { return stopped_ || events_.size() < kMaxEvents; });
        for (Event &event : batch_)
            events_.push_back(std::move(event));
        batch_.clear();
        batch_bytes_ = 0;
        extractor_wakes_.notify_one();
    }
    return !stopped_;
}

bool MemberQueue::push(Event event)
{
    bool at_once = event.kind == Event::Kind::Ask;
    batch_.push_back(std::move(event));
    if (at_once || batch_.size() >= kBatchEvents)
        return publish();
    return !stopped_;
}

// A block never wraps around the ring's end; the reader waits until the
// extractor has written what lay where it goes.
char *MemberQueue::reserve(size_t length)
{
    if (length > kBlockRoom)
        return nullptr;
    uint64_t at = head_;
    if (at % kRing + length > kRing)
        at += kRing - at % kRing;
    auto room = [&] { return stopped_ || at + length - tail_ <= kRing; };
    if (!room()) {
        if (!publish())
            return nullptr;
        std::unique_lock lock(mutex_);
        reader_waits_ = true;
        reader_wakes_.wait(lock, room);
        reader_waits_ = false;
    }
    if (stopped_)
        return nullptr;
    reserved_ = at;
    return ring_ + at % kRing;
}

bool MemberQueue::push_data(size_t size)
{
    Event event;
    event.kind = Event::Kind::Data;
    event.data = ring_ + reserved_ % kRing;
    event.size = size;
    event.end = reserved_ + size;
    head_ = event.end;
    batch_.push_back(event);
    batch_bytes_ += size;
    return batch_bytes_ < kBatchBytes && batch_.size() < kBatchEvents ? !stopped_ : publish();
}

bool MemberQueue::ask(bool &decode)
{
    Event event;
    event.kind = Event::Kind::Ask;
    if (!push(std::move(event)))
        return false;
    std::unique_lock lock(mutex_);
    reader_waits_ = true;
    reader_wakes_.wait(lock, [&] { return stopped_ || answer_ >= 0; });
    reader_waits_ = false;
    decode = answer_ == 1;
    answer_ = -1;
    return !stopped_;
}

void MemberQueue::finish()
{
    publish();
    std::lock_guard lock(mutex_);
    finished_ = true;
    extractor_wakes_.notify_one();
}

// Data that lie one behind the other in the ring are taken as one, so that
// they are written with one call.
Event MemberQueue::next()
{
    if (taken_.empty()) {
        std::unique_lock lock(mutex_);
        // The break key cannot wake this wait, and the reader may be stuck
        // reading an archive that stops coming: it is looked at in between.
        while (!extractor_wakes_.wait_for(lock, kBreakLook, [&] { return finished_ || !events_.empty(); }))
            if (cancel() == ERR_USER)
                return Event{};
        taken_.swap(events_);
        reader_wakes_.notify_one();
    }
    if (taken_.empty())
        return Event{};
    Event event = std::move(taken_.front());
    taken_.pop_front();
    while (event.kind == Event::Kind::Data && !taken_.empty() && taken_.front().kind == Event::Kind::Data &&
           taken_.front().data == event.data + event.size) {
        event.size += taken_.front().size;
        event.end = taken_.front().end;
        taken_.pop_front();
    }
    return event;
}

// The reader waits only for room or an answer: the lock is taken only when
// it may be waiting. Both flags are sequentially consistent, so either the
// reader sees the new tail before it sleeps or this sees it waiting.
void MemberQueue::release(const Event &data)
{
    tail_ = data.end;
    if (reader_waits_)
        wake_reader();
}

void MemberQueue::wake_reader()
{
    std::lock_guard lock(mutex_);
    reader_wakes_.notify_one();
}

void MemberQueue::answer(bool decode)
{
    std::lock_guard lock(mutex_);
    answer_ = decode ? 1 : 0;
    reader_wakes_.notify_one();
}

void MemberQueue::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    reader_wakes_.notify_one();
}

}  // namespace vekpack
