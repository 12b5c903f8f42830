/*
 * Drives vekx's list, test and extract modes: extract_archive starts read_archive on a second
 * thread that fills a MemberQueue, while an Extractor on the calling thread takes its events in
 * archive order. For each member, run shows the comment, handle lists, tests or writes it through
 * Destination, and member_cut drains whatever events the member left. Member errors are counted
 * and the run goes on, while damage or the break key stops it. status sums the run up as one of
 * the kExtract codes, and f_err and f_ovrall are the state shared with the decoding modules.
 */
#include "extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <functional>
#include <system_error>
#include <vector>

#include "archive_reader.h"
#include "container.h"
#include "destination.h"
#include "escape.h"
#include "packed_source.h"
#include "progress.h"
#include "temp_output.h"
#include "vek.h"

namespace vekpack {

namespace {

using Sink = std::function<bool(const char *, size_t)>;

std::string mode_string(const MemberMeta &meta)
{
    std::string s = meta.kind == MemberKind::Directory ? "d" : meta.kind == MemberKind::Symlink ? "l" : "-";
    static const char rwx[] = "rwx";
    // Nine permission bits run from owner read down to other execute: bit i gets rwx[(8 - i) % 3]
    // or '-', so mode 0755 gives "-rwxr-xr-x".
    for (int i = 8; i >= 0; i--)
        s += (meta.mode >> i) & 1 ? rwx[(8 - i) % 3] : '-';
    // A special bit replaces the execute letter at its position, lower case where execute is set
    // and upper case where not: 04755 gives "-rwsr-xr-x", and a directory with 01777 gives
    // "drwxrwxrwt".
    auto special = [&](int bit, size_t at, char set, char unset) {
        if (meta.mode & bit)
            s[at] = s[at] == 'x' ? set : unset;
    };
    special(04000, 3, 's', 'S');
    special(02000, 6, 's', 'S');
    special(01000, 9, 't', 'T');
    return s;
}

__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...)
{
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    // The first pass only measures and uses up args, hence the copy for the second; size() + 1
    // lets vsnprintf write its terminator into the string's own end slot.
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::string time_string(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return "(time out of range) ";
    return buf;
}

// The extracting half: lists, tests and extracts what the reader delivers,
// on the thread that owns every file the extraction makes, in archive order.
class Extractor {
public:
    Extractor(const ExtractOptions &options, MemberQueue &queue, Destination *dest)
        : options_(options), queue_(queue), dest_(dest), progress_(options.progress)
    {
    }

    int run()
    {
        // The first event carries the archive's head, meaning its solid flag and its comment, or
        // it is Damaged when no head could be read.
        Event event = queue_.next();
        if (cancel() == ERR_USER)  // before the archive's head came
            return status();
        if (event.kind == Event::Kind::Damaged) {
            damaged(event.text);
            return status();
        }
        solid_ = event.solid;
        show_comment("Archive comment:", event.text);
        if (options_.mode == ExtractMode::List)
            list_heading();
        for (;;) {
            event = queue_.next();
            if (event.kind == Event::Kind::Damaged) {
                damaged(event.text);
                // Damage between members ends at once, before finish; damage inside a member only
                // leaves the loop, so finish still gives the directories already made their bits
                // and times.
                if (!event.in_member)
                    return status();
                break;
            }
            if (event.kind != Event::Kind::Member || !member(event.member))
                break;
        }
        finish();
        return status();
    }

private:
    bool member(const Member &m)
    {
        show_comment("File comment:", m.comment);
        // handle runs before member_cut, so whatever events it did not take are drained afterwards
        // and the queue stands at the next member's start.
        bool go_on = handle(m);
        if (cancel() == ERR_USER)
            return false;
        if (member_cut()) {
            damaged("unexpected end of archive in member " + m.shown);
            return false;
        }
        progress_.add_member();
        return go_on;
    }

    // Passes over what is left of the member's events; whether the archive
    // ended inside its packed data.
    bool member_cut()
    {
        // Set when decode itself met MemberEnd: the events are used up, and only its cut flag is
        // left to report.
        if (member_end_) {
            bool cut = *member_end_;
            member_end_.reset();
            return cut;
        }
        for (;;) {
            Event event = queue_.next();
            switch (event.kind) {
            // Leftover events are passed by: an Ask is answered false here, where decode answers
            // true, and Data is released unread.
            case Event::Kind::Ask: queue_.answer(false); break;
            case Event::Kind::Data: queue_.release(event); break;
            case Event::Kind::MemberEnd: return event.cut;
            case Event::Kind::End: return false;
            default: break;
            }
        }
    }

    bool handle(const Member &m)
    {
        if (options_.mode == ExtractMode::List) {
            list_line(m);
            return true;
        }
        // A non-empty refusal counts as a member error, yet the extraction goes on with the next
        // member.
        std::string refused = refusal(m);
        if (!refused.empty()) {
            member_error(m, refused);
            return true;
        }
        if (options_.mode == ExtractMode::Test) {
            if (m.meta.kind != MemberKind::Directory)
                decode_reported(m, "Testing", [](const char *, size_t) { return true; });
            return go_on();
        }
        switch (m.meta.kind) {
        case MemberKind::Directory: extract_directory(m); break;
        case MemberKind::Symlink: extract_symlink(m); break;
        case MemberKind::File: extract_file(m); break;
        }
        return go_on();
    }

    bool go_on() const { return cancel() != ERR_USER && !stop_; }

    void extract_directory(const Member &m)
    {
        say("Creating " + m.shown + "\n");
        if (m.name.empty())
            return member_error(m, "no usable name");
        if (!dest_->make_directory(m.name, m.meta))
            member_error(m, dest_->reason());
    }

    // Whether the member may be written: asks about an existing file; false
    // for No, Cancel and failures (each reported).
    bool may_write(const Member &m)
    {
        if (m.name.empty()) {
            member_error(m, "no usable name");
            return false;
        }
        Existing there;
        if (!dest_->existing(m.name, there)) {
            member_error(m, dest_->reason());
            return false;
        }
        if (there == Existing::Itself) {
            member_error(m, std::strerror(EISDIR));
            return false;
        }
        // A free name, or a yes to all given earlier in the run, is written without asking.
        if (there == Existing::Nothing || f_ovrall)
            return true;
        progress_.clear();
        std::string question = "Overwrite existing file " + m.shown + "?";
        int answer = wrask(question.c_str());
        std::fputc('\n', stderr);  // after the question's own answer
        // Always is kept in f_ovrall for the members still to come; Cancel is recorded in f_err as
        // ERR_USER and writes nothing.
        if (answer == VEK_ANSWER_ALWAYS)
            f_ovrall = 1;
        if (answer == VEK_ANSWER_CANCEL)
            f_err = ERR_USER;
        return answer == VEK_ANSWER_YES || answer == VEK_ANSWER_ALWAYS;
    }

    // A solid archive's dictionary needs every member, written or not.
    void pass_over(const Member &m)
    {
        // Not after a break; outside a solid archive the member's events are left for member_cut
        // to drain.
        if (solid_ && cancel() != ERR_USER)
            decode_reported(m, "Skipping", [](const char *, size_t) { return true; });
    }

    // The file is made where nothing is in the way first: only a name
    // that is taken needs the look and the question of may_write.
    void extract_file(const Member &m)
    {
        if (m.name.empty()) {
            member_error(m, "no usable name");
            return pass_over(m);
        }
        OpenFile file;
        // The first call is made without replace, so an existing entry is touched only when
        // may_write agrees; the second call, with replace, clears the way and makes the file anew.
        Destination::Created made = dest_->create_file(m.name, file, false);
        if (made == Destination::Created::Exists) {
            if (!may_write(m))
                return pass_over(m);
            made = dest_->create_file(m.name, file, true);
        }
        if (made != Destination::Created::Made) {
            member_error(m, dest_->reason());
            return pass_over(m);
        }
        Decoded r = decode_reported(m, "Extracting", [&](const char *data, size_t len) {
            return write_all(file.fd.get(), reinterpret_cast<const uint8_t *>(data), len);
        });
        if (r != Decoded::Ok) {
            // decode_reported has already reported the failure; here the half-written file is
            // removed, and its bits and times are never set.
            dest_->remove_partial(file);
            return;
        }
        if (!dest_->finish_file(file, m.meta))
            member_error(m, dest_->reason());
    }

    void extract_symlink(const Member &m)
    {
        if (!may_write(m))
            return pass_over(m);
        std::string target;
        Decoded r = decode_reported(m, "Linking", [&](const char *data, size_t len) {
            target.append(data, len);
            return true;
        });
        if (r != Decoded::Ok)
            return;
        // The target goes to the system as a C string, so an empty one, or one with a NUL byte
        // inside, could not be made as stored.
        if (target.empty() || target.find('\0') != std::string::npos)
            return member_error(m, "damaged: not a usable link target");
        if (!dest_->make_symlink(m.name, target, m.meta))
            member_error(m, dest_->reason());
    }

    // Decodes the member into sink with the "verb name ... OK" line; every
    // failure is reported here.
    Decoded decode_reported(const Member &m, const char *verb, const Sink &sink)
    {
        say(verb + (" " + m.shown));
        std::fflush(stdout);
        std::string why;
        Decoded r = decode(m, sink, why);
        if (r == Decoded::Ok) {
            say(" OK\n");
        } else if (r == Decoded::MemberBad) {
            say(module_said_ ? "\n" : " failed\n");  // the modules end their messages with a line end
            module_said_ = false;
            member_error(m, why);
        } else {
            say("\n");  // a cut archive is reported once the reading stops
        }
        return r;
    }

    // Takes the member's decoded bytes into sink, checking for the break key
    // after each piece as the decoding did after each block.
    Decoded decode(const Member &m, const Sink &sink, std::string &why)
    {
        for (;;) {
            Event event = queue_.next();
            if (event.kind == Event::Kind::Ask) {
                queue_.answer(true);
                continue;
            }
            // A nonzero cancel() ends the member through module_failure, which tells a break
            // (ERR_USER) apart from the codes the modules leave in f_err.
            if (cancel())
                return module_failure(m, why);
            if (event.kind == Event::Kind::Data) {
                // The reason is taken from errno right after the sink fails; the event is released
                // on both paths once its bytes are used.
                if (!sink(event.data, event.size)) {
                    why = std::strerror(errno);
                    queue_.release(event);
                    return Decoded::MemberBad;
                }
                queue_.release(event);
                progress_.add_bytes(event.size);
                continue;
            }
            // Kept in member_end_ so that member_cut does not wait for an end already taken from
            // the queue.
            if (event.kind == Event::Kind::MemberEnd)  // the reader gave up the member
                member_end_ = event.cut;
            if (event.kind != Event::Kind::Decoded)
                return Decoded::Break;
            if (event.module_failed)
                return module_failure(m, why);
            why = event.text;
            return event.result;
        }
    }

    // The modules have printed their message; the reason goes to standard
    // error with the member's name, and the code is cleared for the next one.
    Decoded module_failure(const Member &m, std::string &why)
    {
        // A break is not a member error: it returns Break and leaves f_err set for cancel() and
        // status.
        if (f_err == ERR_USER)
            return Decoded::Break;
        if (f_err == ERR_MEMORY)
            why = "needs a dictionary larger than this extractor has";
        else if (m.encrypted)
            why = "encrypted, which is not supported";
        else
            why = "packed with an unknown method (" + std::to_string(m.method) + ")";
        f_err = 0;
        module_said_ = true;
        return Decoded::MemberBad;
    }

    void member_error(const Member &m, const std::string &why)
    {
        errors_++;
        // The progress line and buffered standard output go first, so the error line is not mixed
        // into either.
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(options_.errors, "vekx: %s: %s\n", m.shown.empty() ? "?" : m.shown.c_str(), why.c_str());
    }

    void finish()
    {
        std::fflush(stdout);
        if (options_.mode == ExtractMode::List)
            list_total();
        // Directory bits and times are set last, once every file inside has been written; a break
        // skips them.
        if (dest_ && cancel() != ERR_USER) {
            for (const std::string &failed : dest_->finish_directories()) {
                errors_++;
                std::fprintf(options_.errors, "vekx: %s\n", escaped(failed).c_str());
            }
        }
        progress_.clear();
    }

    int status() const
    {
        std::fflush(stdout);
        // A break outranks damage, and damage outranks member errors, so one code sums up the run.
        if (cancel() == ERR_USER)
            return kExtractBreak;
        if (damaged_)
            return kExtractDamaged;
        return errors_ ? kExtractMemberErrors : kExtractOk;
    }

    int damaged(const std::string &what)
    {
        // stop_ makes go_on false, so no further member is handled.
        stop_ = true;
        damaged_ = true;
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(options_.errors, "vekx: %s: %s\n", escaped(options_.archive_name).c_str(), what.c_str());
        return kExtractDamaged;
    }

    void show_comment(const char *title, const std::string &text)
    {
        if (!text.empty())
            say(title + ("\n\n" + escaped(text, true)) + "\n\n");
    }

    void list_heading() { say(format("%10s %10s %6s  %-19s  %-10s  %s\n", "Size", "Packed", "Ratio", "Modified", "Mode", "Name")); }

    void list_line(const Member &m)
    {
        // The ratio is a percent of the original size: 50 packed of 200 shows 25.0%, and an empty
        // member shows 100.0%.
        double ratio = m.orig_size ? 100.0 * m.pack_size / m.orig_size : 100.0;
        say(format("%10" PRIu32 " %10" PRIu32 " %5.1f%%  %s  %s  %s%s\n", m.orig_size, m.pack_size, ratio,
                   time_string(m.meta.mtime).c_str(), mode_string(m.meta).c_str(), m.shown.c_str(),
                   m.meta.kind == MemberKind::Directory ? "/" : ""));
        listed_++;
        listed_size_ += m.orig_size;
        listed_packed_ += m.pack_size;
    }

    void list_total()
    {
        // Totals are kept in 64 bits, so the sum of many 32-bit member sizes does not overflow.
        double ratio = listed_size_ ? 100.0 * static_cast<double>(listed_packed_) / static_cast<double>(listed_size_)
                                    : 100.0;
        say(format("%10" PRIu64 " %10" PRIu64 " %5.1f%%  %" PRIu64 " member%s\n", listed_size_, listed_packed_, ratio,
                   listed_, listed_ == 1 ? "" : "s"));
    }

    void say(const std::string &text)
    {
        progress_.clear();
        std::fputs(text.c_str(), stdout);
    }

    const ExtractOptions &options_;
    MemberQueue &queue_;
    Destination *dest_;
    Progress progress_;
    bool solid_ = false;
    std::optional<bool> member_end_;  // the member's end, met while decoding
    int errors_ = 0;
    bool damaged_ = false;
    bool stop_ = false;
    bool module_said_ = false;
    uint64_t listed_ = 0, listed_size_ = 0, listed_packed_ = 0;
};

}  // namespace

int extract_archive(std::FILE *file, const ExtractOptions &options)
{
    // f_err and f_ovrall are shared with the modules and outlive a call, so each extraction sets
    // them afresh.
    f_err = 0;
    f_ovrall = options.overwrite_all;
    Fd root(options.destination);
    std::unique_ptr<Destination> dest;
    if (options.mode == ExtractMode::Extract) {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        mode_t mask = umask(0);
        umask(mask);
        // Only a process with effective user id 0 keeps the set-id and sticky bits; others get the
        // permission bits less that umask.
        dest = std::make_unique<Destination>(std::move(root), geteuid() == 0, mask);
    }
    MemberQueue queue;
    ReaderOptions reading;
    reading.nopath = options.nopath;
    // A listing needs only the heads, so the reader is told not to decode.
    reading.decode = options.mode != ExtractMode::List;
    try {
        start_decoding([&] { read_archive(file, reading, queue); });
    } catch (const std::system_error &e) {
        // Too little memory, or too many processes, for a thread's stack.
        std::fprintf(stderr, "vekx: cannot start a thread to read the archive: %s\n", e.code().message().c_str());
        return kExtractDamaged;
    }
    int status = Extractor(options, queue, dest.get()).run();
    // run may return while the reader still has events to deliver, so the queue is stopped before
    // the reader thread is waited for.
    queue.stop();
    wait_decoding();
    return status;
}

}  // namespace vekpack
