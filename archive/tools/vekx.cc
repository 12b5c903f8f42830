// vekx: lists, tests and extracts archives of the project's container,
// driving the extraction modules the way an archive reader must.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container.h"
#include "packed_source.h"
#include "vek.h"

namespace {

enum ExitStatus { kExitOk = 0, kExitMemberErrors = 1, kExitDamaged = 2, kExitBreak = 3, kExitUsage = 4 };
enum class Mode { List, Test, Extract };
constexpr unsigned kBlockLength = 32768;
constexpr uint32_t kProgressFrom = 1u << 20;  // members this large show a progress line

struct Options {
    Mode mode = Mode::Extract;
    bool nopath = false;
    bool overwrite_all = false;
    const char *directory = nullptr;
    const char *archive = nullptr;
};

struct MemberInfo {
    uint32_t pack_size, orig_size, file_crc, attributes, mtime;
    uint8_t method;
    std::string name;
};

enum class RecordResult { Ok, End, Damaged };

void usage(std::FILE *to)
{
    std::fputs("usage: vekx [-l | -t | -x | -e] [-o] [-C DIR] ARCHIVE\n"
               "  -l  list the members\n"
               "  -t  test the members (decompress and check the CRC)\n"
               "  -x  extract with the stored paths (the default)\n"
               "  -e  extract without paths, every member into one directory\n"
               "  -o  overwrite existing files without asking\n"
               "  -C DIR  extract into DIR\n",
               to);
}

bool parse_options(int argc, char **argv, Options &options)
{
    int opt;
    while ((opt = getopt(argc, argv, "ltxeoC:h")) != -1) {
        switch (opt) {
        case 'l': options.mode = Mode::List; break;
        case 't': options.mode = Mode::Test; break;
        case 'x': options.mode = Mode::Extract; options.nopath = false; break;
        case 'e': options.mode = Mode::Extract; options.nopath = true; break;
        case 'o': options.overwrite_all = true; break;
        case 'C': options.directory = optarg; break;
        case 'h': usage(stdout); std::exit(kExitOk);
        default: return false;
        }
    }
    if (optind + 1 != argc)
        return false;
    options.archive = argv[optind];
    return true;
}

uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the next header into head; checks its size, CRC and that the fixed
// fields and the name lie inside it.
RecordResult read_record(std::FILE *file, bool main_header)
{
    unsigned char prefix[vekpack::kRecordPrefix];
    size_t got = std::fread(prefix, 1, sizeof prefix, file);
    if (got == 0 && !main_header)
        return RecordResult::End;
    if (got != sizeof prefix)
        return RecordResult::Damaged;
    size_t size = prefix[0] | (prefix[1] << 8);
    size_t fixed = main_header ? offsetof(struct vek_mhead, info) : offsetof(struct vek_fhead, name);
    if (size < fixed || size > VEK_HEAD_SIZE)
        return RecordResult::Damaged;
    std::memset(head, 0, sizeof head);
    if (std::fread(head, 1, size, file) != size)
        return RecordResult::Damaged;
    if (vekpack::crc32_of(head, size) != le32(prefix + 2))
        return RecordResult::Damaged;
    if ((t_fhead->hdr_type == 0) != main_header)
        return RecordResult::Damaged;
    size_t tail = main_header ? t_mhead->info_len : t_fhead->name_len;
    if (fixed + tail > size)
        return RecordResult::Damaged;
    return RecordResult::Ok;
}

MemberInfo member_info(bool nopath)
{
    MemberInfo m{t_fhead->pack_size, t_fhead->orig_size, t_fhead->file_crc, t_fhead->attributes,
                 t_fhead->mtime,     t_fhead->method,    {}};
    std::vector<char> name(static_cast<size_t>(t_fhead->name_len) + 1);
    m.name = vek_fname(name.data(), t_fhead, nopath);
    return m;
}

bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

class Extractor {
public:
    Extractor(const Options &options, std::FILE *file) : options_(options), file_(file) {}

    int run()
    {
        if (read_record(file_, true) != RecordResult::Ok)
            return damaged("bad main header");
        adat.solid = (t_mhead->hdr_flags & vekpack::kMainFlagSolid) != 0;
        comment_out("Archive comment:");
        if (options_.directory && chdir(options_.directory) != 0) {
            std::fprintf(stderr, "vekx: %s: %s\n", options_.directory, std::strerror(errno));
            return kExitDamaged;
        }
        for (;;) {
            RecordResult r = read_record(file_, false);
            if (r == RecordResult::End)
                break;
            if (r == RecordResult::Damaged)
                return damaged("bad member header");
            if (!member())
                break;
        }
        std::fflush(stdout);
        if (cancel() == ERR_USER)
            return kExitBreak;
        if (damaged_)
            return kExitDamaged;
        return errors_ ? kExitMemberErrors : kExitOk;
    }

private:
    int damaged(const char *what)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "vekx: %s: damaged archive (%s)\n", options_.archive, what);
        return kExitDamaged;
    }

    // One member; false when the extraction is to stop.
    bool member()
    {
        comment_out("File comment:");
        MemberInfo m = member_info(options_.nopath);
        vekpack::FileSource source(file_, m.pack_size);
        vekpack::set_packed_source(&source);
        bool go_on = handle(m, source);
        vekpack::set_packed_source(nullptr);
        if (go_on && !source.skip_rest()) {
            damaged_ = true;
            return false;
        }
        return go_on;
    }

    bool handle(const MemberInfo &m, vekpack::FileSource &source)
    {
        bool is_dir = (m.attributes & VEK_ATTR_DIRECTORY) != 0;
        if (options_.mode == Mode::List) {
            list_line(m);
            return true;
        }
        int fd = -1;
        if (options_.mode == Mode::Extract) {
            if (m.name.empty()) {
                std::printf("Skipping a member without a usable name\n");
                errors_++;
            } else {
                // The answer to the question has no line end of its own.
                struct stat st;
                bool asked = !f_ovrall && !is_dir && lstat(m.name.c_str(), &st) == 0;
                fd = create_dest_file(m.name.c_str(), static_cast<int>(m.attributes));
                if (asked)
                    std::fputc('\n', stderr);
            }
            if (f_err == ERR_USER)
                return false;
            if (f_err) {
                errors_++;
                f_err = 0;
            }
            if (is_dir && !m.name.empty())
                std::printf("Creating %s\n", m.name.c_str());
        }
        // A solid archive's dictionary needs every member, written or not.
        bool decode = !is_dir && (options_.mode == Mode::Test || fd >= 0 || adat.solid);
        bool ok = decode ? decode_member(m, fd, source) : true;
        if (fd >= 0)
            finish_file(fd, m, ok);
        return cancel() != ERR_USER && !source.failed();
    }

    void list_line(const MemberInfo &m)
    {
        double ratio = m.orig_size ? 100.0 * m.pack_size / m.orig_size : 100.0;
        std::printf("%10u %10u %5.1f%% %s %08X  %s%s\n", m.orig_size, m.pack_size, ratio,
                    m.method == 0 ? "stored " : m.method == 1 ? "lz     " : "unknown", m.file_crc,
                    m.name.c_str(), (m.attributes & VEK_ATTR_DIRECTORY) ? "/" : "");
    }

    bool decode_member(const MemberInfo &m, int fd, vekpack::FileSource &source)
    {
        const char *verb = options_.mode == Mode::Test ? "Testing" : fd >= 0 ? "Extracting" : "Skipping";
        std::printf("%s %s", verb, m.name.c_str());
        std::fflush(stdout);
        dcpr_init_file();
        if (f_err)
            return member_failed();
        std::vector<char> block(kBlockLength);
        unsigned length = kBlockLength < dcpr_dicsiz ? kBlockLength : dcpr_dicsiz;
        uint64_t total = 0;
        bool write_ok = true;
        int write_errno = 0;
        bool progress = m.orig_size >= kProgressFrom && isatty(STDOUT_FILENO);
        int shown = -1;
        for (;;) {
            int n = dcpr_adds_blk(block.data(), length);
            if (n <= 0 || cancel())
                break;
            total += static_cast<unsigned>(n);
            if (fd >= 0 && write_ok && !write_all(fd, block.data(), static_cast<size_t>(n))) {
                write_ok = false;
                write_errno = errno;
            }
            if (progress)
                show_progress(verb, m, total, shown);
        }
        if (f_err)
            return member_failed();
        if (source.failed()) {
            std::printf(" unexpected end of archive\n");
            damaged_ = true;
            return false;
        }
        if (!write_ok) {
            std::printf(" write error: %s\n", std::strerror(write_errno));
            errors_++;
            return false;
        }
        if (total != m.orig_size || ~rd_crc != m.file_crc) {
            std::printf(" CRC error\n");
            errors_++;
            return false;
        }
        std::printf(" OK\n");
        return true;
    }

    void show_progress(const char *verb, const MemberInfo &m, uint64_t total, int &shown)
    {
        int percent = static_cast<int>(total * 100 / m.orig_size);
        if (percent == shown)
            return;
        shown = percent;
        std::printf("\r%s %s %3d%%", verb, m.name.c_str(), percent);
        if (percent == 100)
            std::printf("\r%s %s     \r%s %s", verb, m.name.c_str(), verb, m.name.c_str());
        std::fflush(stdout);
    }

    bool member_failed()
    {
        if (f_err != ERR_USER) {
            errors_++;
            f_err = 0;
        }
        std::printf("\n");
        return false;
    }

    void finish_file(int fd, const MemberInfo &m, bool ok)
    {
        struct timespec times[2] = {{static_cast<time_t>(m.mtime), 0}, {static_cast<time_t>(m.mtime), 0}};
        if (ok)
            futimens(fd, times);
        close(fd);
    }

    const Options &options_;
    std::FILE *file_;
    int errors_ = 0;
    bool damaged_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage(stderr);
        return kExitUsage;
    }
    std::FILE *file = std::fopen(options.archive, "rb");
    if (!file) {
        std::fprintf(stderr, "vekx: %s: %s\n", options.archive, std::strerror(errno));
        return kExitDamaged;
    }
    char magic[sizeof vekpack::kMagic];
    if (std::fread(magic, 1, sizeof magic, file) != sizeof magic ||
        std::memcmp(magic, vekpack::kMagic, sizeof magic) != 0) {
        std::fprintf(stderr, "vekx: %s: not an archive of this format\n", options.archive);
        std::fclose(file);
        return kExitDamaged;
    }

    vekpack::reader_setup();
    f_err = 0;
    f_ovrall = options.overwrite_all;
    make_crctable();
    dcpr_init();
    set_handler();

    int status = Extractor(options, file).run();
    std::fclose(file);
    return status;
}
