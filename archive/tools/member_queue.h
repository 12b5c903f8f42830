// The hand-over from the thread that reads and decodes an archive to the
// thread that lists, creates and writes its members: events in archive
// order, and the decoded bytes in a ring that bounds how far decoding runs
// ahead (4 MiB, and 1024 events).
#ifndef VEK_TOOLS_MEMBER_QUEUE_H
#define VEK_TOOLS_MEMBER_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "container.h"

namespace vekpack {

// A member head as the extractor needs it, read before the comment is
// decoded over the bytes behind the name.
struct Member {
    uint32_t pack_size = 0, orig_size = 0, file_crc = 0;
    uint8_t method = 0;
    bool encrypted = false;
    MemberMeta meta;
    std::string name;     // the destination path
    std::string shown;    // the name as printed
    std::string comment;  // decoded, as the modules give it; empty: none
};

enum class Decoded { Ok, MemberBad, ArchiveCut, Break };

struct Event {
    enum class Kind {
        Archive,    // the main head: solid, comment in text
        Member,     // a member head
        Ask,        // the modules print when this member is decoded: the reader waits for answer()
        Data,       // decoded bytes of the member
        Decoded,    // its decoding ended: result, why in text (module_failed: f_err says why)
        MemberEnd,  // its packed data is passed; cut: the archive ended inside it
        Damaged,    // the archive cannot be read on: the message in text
        End,        // nothing follows
    };
    Kind kind = Kind::End;
    Member member;
    std::string text;
    bool solid = false;
    bool cut = false;
    bool in_member = false;  // Damaged: found in a member's head, after its folders were made
    Decoded result = Decoded::Ok;
    bool module_failed = false;
    const char *data = nullptr;
    size_t size = 0;
    uint64_t end = 0;  // ring position behind the data
};

// The reader hands events over in batches, and the extractor takes all
// that are there at once: a wake-up per event costs as much as creating a
// small file. A side that must wait sleeps at once rather than polling: with
// the other processor busy, a polling thread holds the very processor the
// thread it waits for needs (it halved the extract fuzzer's rate beside
// another fuzzer on two cores).
class MemberQueue {
public:
    MemberQueue();

    // The reader's side. Each returns false (nullptr) once the extractor has
    // stopped: the reader then ends.
    bool push(Event event);
    // Room for a block of up to length bytes (at most kBlockRoom).
    char *reserve(size_t length);
    // The reserved block holds size bytes. Every member is decoded to its
    // end, also when its writing failed: a solid archive's later members
    // copy from it.
    bool push_data(size_t size);
    // Whether the extractor decodes the member now (it has printed all that
    // comes before the modules' own message).
    bool ask(bool &decode);
    bool stopped() const { return stopped_; }
    void finish();

    // The extractor's side.
    // The next event; End also once the break key is pressed while waiting.
    Event next();
    // The bytes of a data event are written, or no longer wanted.
    void release(const Event &data);
    void answer(bool decode);
    void stop();

    static constexpr size_t kBlockRoom = 32768;
    static constexpr size_t kRing = 4 << 20;

private:
    bool publish();
    void wake_reader();

    static constexpr size_t kMaxEvents = 1024;
    static constexpr std::chrono::milliseconds kBreakLook{100};
    // A batch is handed over at this many events or bytes, at once for a
    // question of the modules, and whenever the reader is about to wait or
    // ends.
    static constexpr size_t kBatchEvents = 16;
    static constexpr size_t kBatchBytes = 128 << 10;

    char *ring_;
    std::mutex mutex_;
    std::condition_variable reader_wakes_, extractor_wakes_;
    std::deque<Event> events_;  // handed over
    std::atomic<uint64_t> tail_ = 0;  // behind the last data written
    std::atomic<bool> reader_waits_ = false;
    std::atomic<bool> stopped_ = false;
    int answer_ = -1;
    bool finished_ = false;

    // The reader's own.
    std::vector<Event> batch_;
    size_t batch_bytes_ = 0;
    uint64_t head_ = 0;      // behind the last data pushed
    uint64_t reserved_ = 0;  // where the reserved block starts

    // The extractor's own.
    std::deque<Event> taken_;
};

}  // namespace vekpack

#endif
