#include "extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "container.h"
#include "destination.h"
#include "escape.h"
#include "packed_source.h"
#include "progress.h"
#include "temp_output.h"
#include "vek.h"

namespace vekpack {

namespace {

constexpr unsigned kBlockLength = 32768;

struct Member {
    uint32_t pack_size, orig_size, file_crc;
    uint8_t method;
    bool encrypted;
    MemberMeta meta;
    std::string name;   // the destination path
    std::string shown;  // the name as printed
};

enum class Decoded { Ok, MemberBad, ArchiveCut, Break };
using Sink = std::function<bool(const char *, size_t)>;

uint32_t le(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

std::string mode_string(const MemberMeta &meta)
{
    std::string s = meta.kind == MemberKind::Directory ? "d" : meta.kind == MemberKind::Symlink ? "l" : "-";
    static const char rwx[] = "rwx";
    for (int i = 8; i >= 0; i--)
        s += (meta.mode >> i) & 1 ? rwx[(8 - i) % 3] : '-';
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

class Extractor {
public:
    Extractor(const ExtractOptions &options, std::FILE *file, Destination *dest)
        : options_(options), file_(file), dest_(dest), progress_(options.progress)
    {
    }

    int run()
    {
        if (!magic_ok())
            return status();
        std::string why;
        if (!read_record(true, why))
            return damaged("damaged main header (" + why + ")");
        version_ = t_mhead->version;
        adat.solid = (t_mhead->hdr_flags & kMainFlagSolid) != 0;
        show_comment("Archive comment:");
        if (options_.mode == ExtractMode::List)
            list_heading();
        std::string last = "";
        for (;;) {
            std::string where = last.empty() ? "at the first member" : "after member " + escaped(last);
            if (!read_record(false, why)) {
                if (why.empty())
                    break;  // the end of the archive
                return damaged("damaged member header " + where + " (" + why + ")");
            }
            if (!member(last))
                break;
        }
        finish();
        return status();
    }

private:
    bool magic_ok()
    {
        char magic[sizeof kMagic];
        if (std::fread(magic, 1, sizeof magic, file_) == sizeof magic && std::memcmp(magic, kMagic, sizeof magic) == 0)
            return true;
        damaged("not an archive of this format");
        return false;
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
        size_t size = le(prefix, 2);
        size_t fixed = main_header ? offsetof(struct vek_mhead, info) : offsetof(struct vek_fhead, name);
        if (size < fixed || size > VEK_HEAD_SIZE)
            return fail_record(why, "impossible head size " + std::to_string(size));
        std::memset(head, 0, sizeof head);
        if (std::fread(head, 1, size, file_) != size)
            return fail_record(why, "unexpected end of archive");
        if (crc32_of(head, size) != le(prefix + 2, 4))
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

    // Everything of the member head that is needed, read before the comment
    // is decoded over the bytes behind the name.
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

    bool member(std::string &last)
    {
        Member m;
        std::string why;
        if (!parse_member(m, why)) {
            damaged("damaged member header after " + (last.empty() ? std::string("the start") : escaped(last)) +
                    " (" + why + ")");
            return false;
        }
        last = m.shown.empty() ? "?" : m.name;
        show_comment("File comment:");
        FileSource source(file_, m.pack_size);
        set_packed_source(&source);
        bool go_on = handle(m, source);
        set_packed_source(nullptr);
        if (cancel() != ERR_USER && (source.failed() || !source.skip_rest())) {
            damaged("unexpected end of archive in member " + m.shown);
            return false;
        }
        progress_.add_member();
        return go_on;
    }

    // Why a member cannot be decoded at all, or "" when it can be tried.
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

    bool handle(const Member &m, FileSource &source)
    {
        if (options_.mode == ExtractMode::List) {
            list_line(m);
            return true;
        }
        std::string refused = refusal(m);
        if (!refused.empty()) {
            member_error(m, refused);
            return true;
        }
        if (options_.mode == ExtractMode::Test) {
            if (m.meta.kind != MemberKind::Directory)
                decode_reported(m, source, "Testing", [](const char *, size_t) { return true; });
            return go_on(source);
        }
        switch (m.meta.kind) {
        case MemberKind::Directory: extract_directory(m); break;
        case MemberKind::Symlink: extract_symlink(m, source); break;
        case MemberKind::File: extract_file(m, source); break;
        }
        return go_on(source);
    }

    bool go_on(const FileSource &source) const { return cancel() != ERR_USER && !source.failed() && !stop_; }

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
        if (there == Existing::Nothing || f_ovrall)
            return true;
        progress_.clear();
        std::string question = "Overwrite existing file " + m.shown + "?";
        int answer = wrask(question.c_str());
        std::fputc('\n', stderr);  // after the question's own answer
        if (answer == VEK_ANSWER_ALWAYS)
            f_ovrall = 1;
        if (answer == VEK_ANSWER_CANCEL)
            f_err = ERR_USER;
        return answer == VEK_ANSWER_YES || answer == VEK_ANSWER_ALWAYS;
    }

    // A solid archive's dictionary needs every member, written or not.
    void pass_over(const Member &m, FileSource &source)
    {
        if (adat.solid && cancel() != ERR_USER)
            decode_reported(m, source, "Skipping", [](const char *, size_t) { return true; });
    }

    void extract_file(const Member &m, FileSource &source)
    {
        OpenFile file;
        if (!may_write(m))
            return pass_over(m, source);
        if (!dest_->create_file(m.name, file)) {
            member_error(m, dest_->reason());
            return pass_over(m, source);
        }
        Decoded r = decode_reported(m, source, "Extracting", [&](const char *data, size_t len) {
            return write_all(file.fd.get(), reinterpret_cast<const uint8_t *>(data), len);
        });
        if (r != Decoded::Ok) {
            dest_->remove_partial(file);
            return;
        }
        if (!dest_->finish_file(file, m.meta))
            member_error(m, dest_->reason());
    }

    void extract_symlink(const Member &m, FileSource &source)
    {
        if (!may_write(m))
            return pass_over(m, source);
        std::string target;
        Decoded r = decode_reported(m, source, "Linking", [&](const char *data, size_t len) {
            target.append(data, len);
            return true;
        });
        if (r != Decoded::Ok)
            return;
        if (target.empty() || target.find('\0') != std::string::npos)
            return member_error(m, "damaged: not a usable link target");
        if (!dest_->make_symlink(m.name, target, m.meta))
            member_error(m, dest_->reason());
    }

    // Decodes the member into sink with the "verb name ... OK" line; every
    // failure is reported here.
    Decoded decode_reported(const Member &m, FileSource &source, const char *verb, const Sink &sink)
    {
        say(verb + (" " + m.shown));
        std::fflush(stdout);
        std::string why;
        Decoded r = decode(m, source, sink, why);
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

    Decoded decode(const Member &m, FileSource &source, const Sink &sink, std::string &why)
    {
        dcpr_init_file();
        if (f_err)
            return module_failure(m, why);
        unsigned length = kBlockLength < dcpr_dicsiz ? kBlockLength : dcpr_dicsiz;
        uint64_t total = 0;
        for (;;) {
            int n = dcpr_adds_blk(block_, length);
            if (n <= 0 || cancel())
                break;
            if (source.failed())
                return Decoded::ArchiveCut;
            // Output decoded from beyond the packed data is not the member's:
            // it is never written, however much the head claims.
            if (m.method == 1 && source.overran()) {
                why = "damaged: the packed data ends before the member does";
                return Decoded::MemberBad;
            }
            if (total + static_cast<unsigned>(n) > m.orig_size) {
                why = "damaged: decodes to more than its recorded size";
                return Decoded::MemberBad;
            }
            total += static_cast<unsigned>(n);
            if (!sink(block_, static_cast<size_t>(n))) {
                why = std::strerror(errno);
                return Decoded::MemberBad;
            }
            progress_.add_bytes(static_cast<unsigned>(n));
        }
        if (f_err)
            return module_failure(m, why);
        if (source.failed())
            return Decoded::ArchiveCut;
        if (total != m.orig_size) {
            why = "damaged: the packed data ends before the member does";
            return Decoded::MemberBad;
        }
        if (~rd_crc != m.file_crc) {
            why = "CRC error";
            return Decoded::MemberBad;
        }
        return Decoded::Ok;
    }

    // The modules have printed their message; the reason goes to standard
    // error with the member's name, and the code is cleared for the next one.
    Decoded module_failure(const Member &m, std::string &why)
    {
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
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(options_.errors, "vekx: %s: %s\n", m.shown.empty() ? "?" : m.shown.c_str(), why.c_str());
    }

    void finish()
    {
        std::fflush(stdout);
        if (options_.mode == ExtractMode::List)
            list_total();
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
        if (cancel() == ERR_USER)
            return kExtractBreak;
        if (damaged_)
            return kExtractDamaged;
        return errors_ ? kExtractMemberErrors : kExtractOk;
    }

    int damaged(const std::string &what)
    {
        stop_ = true;
        damaged_ = true;
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(options_.errors, "vekx: %s: %s\n", escaped(options_.archive_name).c_str(), what.c_str());
        return kExtractDamaged;
    }

    void show_comment(const char *title)
    {
        if (const char *text = comment_text())
            say(title + ("\n\n" + escaped(text, true)) + "\n\n");
    }

    void list_heading() { say(format("%10s %10s %6s  %-19s  %-10s  %s\n", "Size", "Packed", "Ratio", "Modified", "Mode", "Name")); }

    void list_line(const Member &m)
    {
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
    std::FILE *file_;
    Destination *dest_;
    Progress progress_;
    uint8_t version_ = 1;
    size_t head_size_ = 0;
    int errors_ = 0;
    bool damaged_ = false;
    bool stop_ = false;
    bool module_said_ = false;
    uint64_t listed_ = 0, listed_size_ = 0, listed_packed_ = 0;
    char block_[kBlockLength];
};

}  // namespace

int extract_archive(std::FILE *file, const ExtractOptions &options)
{
    f_err = 0;
    f_ovrall = options.overwrite_all;
    Fd root(options.destination);
    std::unique_ptr<Destination> dest;
    if (options.mode == ExtractMode::Extract) {
        mode_t mask = umask(0);
        umask(mask);
        dest = std::make_unique<Destination>(std::move(root), geteuid() == 0, mask);
    }
    return Extractor(options, file, dest.get()).run();
}

}  // namespace vekpack
