#include "member_queue.h"

namespace vekpack {

MemberQueue::MemberQueue() : ring_(new char[kRing]) {}

bool MemberQueue::wait_for_room(std::unique_lock<std::mutex> &lock)
{
    reader_wakes_.wait(lock, [&] { return stopped_ || events_.size() < kMaxEvents; });
    return !stopped_;
}

bool MemberQueue::push(Event event)
{
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock))
        return false;
    events_.push_back(std::move(event));
    extractor_wakes_.notify_one();
    return true;
}

void MemberQueue::set_lockstep(bool lockstep)
{
    std::lock_guard lock(mutex_);
    lockstep_ = lockstep;
}

// A block never wraps around the ring's end; the reader waits until the
// extractor has written what lay where it goes.
char *MemberQueue::reserve(size_t length)
{
    if (length > kBlockRoom)
        return nullptr;
    std::unique_lock lock(mutex_);
    uint64_t at = head_;
    if (at % kRing + length > kRing)
        at += kRing - at % kRing;
    reader_wakes_.wait(lock, [&] { return stopped_ || at + length - tail_ <= kRing; });
    if (stopped_)
        return nullptr;
    reserved_ = at;
    return ring_.get() + at % kRing;
}

bool MemberQueue::push_data(size_t size)
{
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock))
        return false;
    Event event;
    event.kind = Event::Kind::Data;
    event.data = ring_.get() + reserved_ % kRing;
    event.size = size;
    event.end = reserved_ + size;
    head_ = event.end;
    events_.push_back(event);
    extractor_wakes_.notify_one();
    if (!lockstep_)
        return true;
    reader_wakes_.wait(lock, [&] { return stopped_ || tail_ >= event.end; });
    bool wanted = !unwanted_;
    unwanted_ = false;
    return wanted && !stopped_;
}

bool MemberQueue::ask(bool &decode)
{
    Event event;
    event.kind = Event::Kind::Ask;
    if (!push(std::move(event)))
        return false;
    std::unique_lock lock(mutex_);
    reader_wakes_.wait(lock, [&] { return stopped_ || answer_ >= 0; });
    decode = answer_ == 1;
    answer_ = -1;
    return !stopped_;
}

bool MemberQueue::stopped()
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

void MemberQueue::finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    extractor_wakes_.notify_one();
}

// Data that lie one behind the other in the ring are taken as one, so that
// they are written with one call.
Event MemberQueue::next()
{
    std::unique_lock lock(mutex_);
    extractor_wakes_.wait(lock, [&] { return finished_ || !events_.empty(); });
    if (events_.empty())
        return Event{};
    Event event = std::move(events_.front());
    events_.pop_front();
    while (event.kind == Event::Kind::Data && !events_.empty() && events_.front().kind == Event::Kind::Data &&
           events_.front().data == event.data + event.size) {
        event.size += events_.front().size;
        event.end = events_.front().end;
        events_.pop_front();
    }
    reader_wakes_.notify_one();
    return event;
}

void MemberQueue::release(const Event &data, bool more_wanted)
{
    std::lock_guard lock(mutex_);
    if (!more_wanted && lockstep_)
        unwanted_ = true;
    tail_ = data.end;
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
