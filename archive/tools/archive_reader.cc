#include "archive_reader.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "destination.h"
#include "escape.h"
#include "packed_source.h"
#include "vek.h"

namespace vekpack {

namespace {

// Whether the modules print a message of their own when this member is
// decoded: the extractor must have printed everything before it first.
bool modules_will_print(const Member &m)
{
    return m.encrypted || (m.method != 0 && m.method != 1) ||
           (m.method == 1 && (t_fhead->method_parm & 15) + 10 > dcpr_dic);
}

class Reader {
public:
    Reader(std::FILE *file, const ReaderOptions &options, MemberQueue &queue)
        : file_(file), options_(options), queue_(queue)
    {
    }

    void run()
    {
        if (!magic_ok())
            return;
        std::string why;
        if (!read_record(true, why))
            return damaged("damaged main header (" + why + ")", false);
        version_ = t_mhead->version;
        adat.solid = (t_mhead->hdr_flags & kMainFlagSolid) != 0;
        Event archive;
        archive.kind = Event::Kind::Archive;
        archive.solid = adat.solid;
        archive.text = comment();
        if (!queue_.push(std::move(archive)))
            return;
        std::string last;
        for (;;) {
            std::string where = last.empty() ? "at the first member" : "after member " + escaped(last);
            if (!read_record(false, why)) {
                if (!why.empty())
                    damaged("damaged member header " + where + " (" + why + ")", false);
                return;
            }
            if (!member(last))
                return;
        }
    }

private:
    bool magic_ok()
    {
        char magic[sizeof kMagic];
        if (std::fread(magic, 1, sizeof magic, file_) == sizeof magic && std::memcmp(magic, kMagic, sizeof magic) == 0)
            return true;
        damaged("not an archive of this format", false);
        return false;
    }

    void damaged(const std::string &what, bool in_member)
    {
        Event event;
        event.kind = Event::Kind::Damaged;
        event.text = what;
        event.in_member = in_member;
        queue_.push(std::move(event));
    }

    std::string comment()
    {
        const char *text = comment_text();
        return text ? text : "";
    }

    // The next head into head, checked (size, CRC, type, and that the fixed
    // fields and the name lie inside it). why stays empty at the end of the
    // archive.
    bool read_record(bool main_header, std::string &why)
    {
        why.clear();
        unsigned char prefix[kRecordPrefix];
        size_t got = std::fread(prefix, 1, sizeof prefix, file_);
        if (got == 0 && !main_header && !std::ferror(file_))
            return false;
        if (got != sizeof prefix)
            return fail_record(why, "unexpected end of archive");
        size_t size = get_le(prefix, 2);
        size_t fixed = main_header ? offsetof(struct vek_mhead, info) : offsetof(struct vek_fhead, name);
        if (size < fixed || size > VEK_HEAD_SIZE)
            return fail_record(why, "impossible head size " + std::to_string(size));
        std::memset(head, 0, sizeof head);
        if (std::fread(head, 1, size, file_) != size)
            return fail_record(why, "unexpected end of archive");
        if (crc32_of(head, size) != get_le(prefix + 2, 4))
            return fail_record(why, "head CRC mismatch");
        if ((t_fhead->hdr_type == 0) != main_header)
            return fail_record(why, main_header ? "no main header" : "a second main header");
        size_t tail = main_header ? t_mhead->info_len : t_fhead->name_len;
        if (fixed + tail > size)
            return fail_record(why, "name longer than its head");
        head_size_ = size;
        return true;
    }

    bool fail_record(std::string &why, const std::string &reason)
    {
        why = reason;
        return false;
    }

    bool parse_member(Member &m, std::string &why)
    {
        m.pack_size = t_fhead->pack_size;
        m.orig_size = t_fhead->orig_size;
        m.file_crc = t_fhead->file_crc;
        m.method = t_fhead->method;
        m.encrypted = (t_fhead->hdr_flags & HDR_FLAG_PASSWORD) != 0;
        std::vector<char> name(static_cast<size_t>(t_fhead->name_len) + 1);
        m.name = vek_fname(name.data(), t_fhead, options_.nopath);
        m.shown = m.name.empty() ? escaped(std::string(t_fhead->name, t_fhead->name_len)) : escaped(m.name);
        if (version_ >= kFirstExtendedVersion) {
            std::optional<MemberMeta> meta = read_member_extension(head, head_size_);
            if (!meta)
                return fail_record(why, "no valid extension");
            m.meta = *meta;
        } else {
            bool dir = t_fhead->attributes & VEK_ATTR_DIRECTORY;
            m.meta.kind = dir ? MemberKind::Directory : MemberKind::File;
            m.meta.mode = dir ? 0777 : 0666;
            m.meta.mtime = t_fhead->mtime;
        }
        return true;
    }

    // The member's events, from its head to the end of its packed data.
    bool member(std::string &last)
    {
        Event event;
        event.kind = Event::Kind::Member;
        Member &m = event.member;
        std::string why;
        if (!parse_member(m, why)) {
            damaged("damaged member header after " + (last.empty() ? std::string("the start") : escaped(last)) +
                        " (" + why + ")",
                    true);
            return false;
        }
        last = m.shown.empty() ? "?" : m.name;
        m.comment = comment();
        bool decode = options_.decode && m.meta.kind != MemberKind::Directory && refusal(m).empty();
        bool will_print = decode && modules_will_print(m);
        if (!queue_.push(std::move(event)))
            return false;
        FileSource source(file_, t_fhead->pack_size);
        set_packed_source(&source);
        bool go_on = true;
        if (will_print)
            go_on = queue_.ask(decode);
        if (go_on && decode)
            go_on = decode_member(source, will_print);
        set_packed_source(nullptr);
        if (!go_on || queue_.stopped())
            return false;
        Event end;
        end.kind = Event::Kind::MemberEnd;
        end.cut = source.failed() || !source.skip_rest();
        return queue_.push(std::move(end)) && !end.cut;
    }

    // Decodes the member into the queue; false once the extractor stopped.
    bool decode_member(FileSource &source, bool will_print)
    {
        Event end;
        end.kind = Event::Kind::Decoded;
        end.result = decode(source, will_print, end.module_failed, end.text);
        // Break: the extractor stopped.
        return end.result != Decoded::Break && queue_.push(std::move(end));
    }

    Decoded decode(FileSource &source, bool will_print, bool &module_failed, std::string &why)
    {
        const uint32_t method = t_fhead->method, expected = t_fhead->orig_size, crc = t_fhead->file_crc;
        dcpr_init_file();
        // The modules set f_err only where they print, so only then is it
        // read here (the extractor's thread owns it otherwise).
        if (will_print && f_err) {
            module_failed = true;
            return Decoded::MemberBad;
        }
        unsigned length = MemberQueue::kBlockRoom < dcpr_dicsiz ? MemberQueue::kBlockRoom : dcpr_dicsiz;
        uint64_t total = 0;
        for (;;) {
            char *block = queue_.reserve(length);
            if (!block)
                return Decoded::Break;
            int n = dcpr_adds_blk(block, length);
            if (n <= 0)
                break;
            if (source.failed())
                return Decoded::ArchiveCut;
            // Output decoded from beyond the packed data is not the member's:
            // it is never written, however much the head claims.
            if (method == 1 && source.overran()) {
                why = "damaged: the packed data ends before the member does";
                return Decoded::MemberBad;
            }
            if (total + static_cast<unsigned>(n) > expected) {
                why = "damaged: decodes to more than its recorded size";
                return Decoded::MemberBad;
            }
            total += static_cast<unsigned>(n);
            if (!queue_.push_data(static_cast<size_t>(n)))
                return Decoded::Break;
        }
        if (will_print && f_err) {
            module_failed = true;
            return Decoded::MemberBad;
        }
        if (source.failed())
            return Decoded::ArchiveCut;
        if (total != expected) {
            why = "damaged: the packed data ends before the member does";
            return Decoded::MemberBad;
        }
        if (~rd_crc != crc) {
            why = "CRC error";
            return Decoded::MemberBad;
        }
        return Decoded::Ok;
    }

    std::FILE *file_;
    const ReaderOptions &options_;
    MemberQueue &queue_;
    uint8_t version_ = 1;
    size_t head_size_ = 0;
};

// The thread lives as long as the process: under the sanitizers a new
// thread per archive costs more than extracting a small archive.
class DecodingThread {
public:
    ~DecodingThread()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wakes_.notify_all();
        thread_.join();
    }

    void start(std::function<void()> job)
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable())
            launch();
        job_ = std::move(job);
        busy_ = true;
        wakes_.notify_all();
    }

    // Called once the queue is stopped. A job stuck in a read of an archive
    // that stops coming (a pipe whose writer stalls) would keep the break
    // key from ending vekx; its read is interrupted until it fails, and the
    // stopped queue then ends the job. The nudge repeats because the first
    // may come just before the read begins.
    void wait()
    {
        std::unique_lock lock(mutex_);
        while (!wakes_.wait_for(lock, kNudgeAfter, [&] { return !busy_.load(); }))
            pthread_kill(thread_.native_handle(), kWakeSignal);
    }

private:
    // Ignored unless handled, so a handler that does nothing changes
    // nothing for anyone else; without SA_RESTART it makes a blocked read
    // return with EINTR.
    static constexpr int kWakeSignal = SIGURG;
    static constexpr std::chrono::milliseconds kNudgeAfter{100};

    static void on_wake_signal(int) {}

    // The break key must interrupt a question on the extractor's thread,
    // and the signals that end vekx must find the file it writes in a known
    // state. Throws std::system_error when no thread can be started, with
    // the extractor's mask as it was.
    void launch()
    {
        struct sigaction wake {};
        wake.sa_handler = on_wake_signal;
        sigemptyset(&wake.sa_mask);
        sigaction(kWakeSignal, &wake, nullptr);
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        for (int sig : kEndingSignals)
            sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    void serve()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            wakes_.wait(lock, [&] { return quit_ || job_; });
            if (quit_)
                return;
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            wakes_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakes_;
    std::function<void()> job_;
    std::atomic<bool> busy_ = false;  // a job is given and not done
    std::atomic<bool> quit_ = false;
    std::thread thread_;
};

DecodingThread decoding_thread;

}  // namespace

std::string refusal(const Member &m)
{
    if (m.meta.kind == MemberKind::Directory)
        return "";
    if (m.orig_size > kMaxMemberSize)
        return "damaged: claims " + std::to_string(m.orig_size) + " bytes, more than a member may hold";
    if (m.method == 0 && !m.encrypted && m.pack_size != m.orig_size)
        return "damaged: stored, but packed and original sizes differ";
    if (m.meta.kind == MemberKind::Symlink && m.orig_size > kMaxLinkTarget)
        return "damaged: a link target of " + std::to_string(m.orig_size) + " bytes";
    return "";
}

void read_archive(std::FILE *file, const ReaderOptions &options, MemberQueue &queue)
{
    Reader(file, options, queue).run();
    queue.finish();
}

void start_decoding(std::function<void()> job)
{
    decoding_thread.start(std::move(job));
}

void wait_decoding()
{
    decoding_thread.wait();
}

}  // namespace vekpack
