#include "pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bit_writer.h"
#include "compress_pool.h"
#include "container.h"
#include "escape.h"
#include "fd.h"
#include "progress.h"
#include "temp_output.h"
#include "tree_walk.h"
#include "vek.h"

namespace vekpack {

namespace {

// Each encoder holds its window and tables; more threads than this would
// break the memory bound without making the two-core case any faster.
constexpr int kMaxThreads = 4;
// What a streamed member is read in at a time; a long member of a non-solid
// archive is packed in these pieces.
constexpr size_t kChunk = kPieceBytes;

// Reads want bytes at offset, again after interruptions. Returns how many
// were read: fewer at the end of the file (errno 0) or on an error (errno
// says which).
size_t pread_fully(int fd, uint64_t offset, uint8_t *buf, size_t want)
{
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, buf + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

std::vector<uint8_t> framed(const std::vector<uint8_t> &head)
{
    std::vector<uint8_t> record;
    append_record(record, head);
    return record;
}

MemberMeta meta_of(const TreeEntry &e)
{
    MemberMeta meta;
    meta.kind = S_ISDIR(e.st.st_mode) ? MemberKind::Directory : S_ISLNK(e.st.st_mode) ? MemberKind::Symlink
                                                                                     : MemberKind::File;
    meta.mode = static_cast<uint16_t>(e.st.st_mode & 07777);
    meta.mtime = e.st.st_mtim.tv_sec;
    meta.mtime_ns = static_cast<uint32_t>(e.st.st_mtim.tv_nsec);
    return meta;
}

// A member read and packed in pieces, too long to be held whole. Its head
// is written before its first piece with the fields still open and patched
// after its last. Its file stays open until then: a member that packing
// does not make smaller is stored after all, copied from the file again.
struct LongMember {
    std::string path;
    Fd fd;
    std::vector<uint8_t> head;
    uint64_t size = 0;  // read, once compressed; else to be copied
    uint32_t crc = 0;
    bool compressed = false;
    BitWriter joined;  // the pieces written so far, but their last word
    uint64_t record_at = 0;
    uint64_t data_at = 0;
};

// What waits to be written, in order: a member's record, ready or waiting for
// its compression job; a piece of a long member; or a long member's start or
// end.
struct Pending {
    std::vector<uint8_t> head;  // fields patched from the job
    std::vector<uint8_t> data;  // stored data when there is no job
    std::shared_ptr<CompressJob> job;
    std::shared_ptr<LongMember> long_member;  // with no job: its start or end
    bool ends = false;
    uint64_t bytes = 0;
};

class Packer {
public:
    explicit Packer(const PackOptions &options)
        : options_(options), encoder_options_(level_options(options.level)), progress_(options.progress)
    {
    }

    int run()
    {
        std::string why;
        if (!out_.open(options_.archive, why)) {
            std::fprintf(stderr, "vekpack: %s: %s\n", escaped(options_.archive).c_str(), why.c_str());
            return kPackFailed;
        }
        if (!options_.solid && !options_.store) {
            try {
                pool_.emplace(thread_count(), encoder_options_);
            } catch (const std::system_error &e) {
                std::fprintf(stderr, "vekpack: %s: cannot start a thread: %s; no archive written\n",
                             escaped(options_.archive).c_str(), e.code().message().c_str());
                return kPackFailed;
            }
        }
        out_.write(reinterpret_cast<const uint8_t *>(kMagic), sizeof kMagic);
        out_.write(framed(main_head(options_.solid, options_.comment)));
        TreeWalk walk;
        walk.visit = [this](const TreeEntry &e) { add(e); };
        walk.left_out = [this](const std::string &path, const std::string &reason) { left_out(path, reason); };
        walk.skip_dev = out_.dev();
        walk.skip_ino = out_.ino();
        for (const PackInput &input : options_.inputs) {
            if (out_.error())
                break;
            walk_tree(input.path, input.comment, walk);
        }
        write_ready(0);
        pool_.reset();
        progress_.clear();
        if (out_.error() || !out_.commit(why)) {
            std::fprintf(stderr, "vekpack: %s: %s; no archive written\n", escaped(options_.archive).c_str(),
                         std::strerror(out_.error() ? out_.error() : EIO));
            return kPackFailed;
        }
        return left_out_ ? kPackLeftOut : kPackOk;
    }

private:
    int thread_count() const
    {
        int n = options_.threads > 0 ? options_.threads : static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(n, 1, kMaxThreads);
    }

    void left_out(const std::string &path, const std::string &reason)
    {
        left_out_ = true;
        progress_.clear();
        std::fprintf(stderr, "vekpack: %s: %s\n", escaped(path).c_str(), reason.c_str());
    }

    void add(const TreeEntry &e)
    {
        if (out_.error())
            return;
        if (options_.verbose) {
            progress_.clear();
            std::printf("adding %s\n", escaped(e.path).c_str());
        }
        MemberMeta meta = meta_of(e);
        if (meta.kind == MemberKind::File)
            add_file(e, meta);
        else
            add_in_order(e, meta, std::vector<uint8_t>(e.link_target.begin(), e.link_target.end()));
        progress_.add_member();
    }

    std::vector<uint8_t> head_for(const TreeEntry &e, const MemberMeta &meta, const PackedFields &fields)
    {
        uint32_t attributes = meta.kind == MemberKind::Directory ? VEK_ATTR_DIRECTORY : 0;
        return member_head(e.name, fields, attributes, legacy_time(meta.mtime), e.comment, &meta);
    }

    // A member kept whole and stored (directories, links): queued behind the
    // members before it. In a solid archive its bytes enter the dictionary.
    void add_in_order(const TreeEntry &e, const MemberMeta &meta, std::vector<uint8_t> data)
    {
        PackedFields fields;
        fields.pack_size = fields.orig_size = static_cast<uint32_t>(data.size());
        fields.crc = crc32_of(data.data(), data.size());
        if (options_.solid && !options_.store && !data.empty())
            solid_encoder().append_stored(data);
        Pending p;
        p.head = head_for(e, meta, fields);
        p.bytes = data.size();
        p.data = std::move(data);
        queue(std::move(p));
    }

    void add_file(const TreeEntry &e, const MemberMeta &meta)
    {
        // The file the walk looked at, or nothing: not a link, nor another
        // file put in its place since.
        Fd fd(openat(e.parent, e.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != e.st.st_dev ||
            st.st_ino != e.st.st_ino) {
            left_out(e.path, !fd && errno != ELOOP ? std::strerror(errno) : kChanged);
            return;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > kMaxMemberSize)
            left_out(e.path, "2 GiB or larger, more than a member can hold: left out");
        else if (pool_ && size <= kPooledMemberMax)
            add_to_pool(e, meta, fd.get(), size);
        else
            add_long(e, meta, std::move(fd), size);
    }

    // Reads up to size bytes; a file that shrank meanwhile is reported and
    // packed with what it still has.
    bool read_up_to(const std::string &path, int fd, uint64_t offset, uint8_t *buf, size_t want, size_t &got)
    {
        got = pread_fully(fd, offset, buf, want);
        if (got == want)
            return true;
        if (errno != 0)
            left_out(path, std::string("read error: ") + std::strerror(errno) + "; packed as far as it was read");
        else
            left_out(path, "shrank while being packed; packed as far as it was read");
        return false;
    }

    void add_to_pool(const TreeEntry &e, const MemberMeta &meta, int fd, uint64_t size)
    {
        std::shared_ptr<CompressJob> job = pool_->new_job();
        size_t got;
        // Cleared before the read, although the read fills it: the pool then
        // finds the bytes in the cache. Read into untouched memory, their CRC
        // took six times as long, and packing /usr/share/doc at -j 1 and -j 2
        // 7-9% more time than the clearing costs.
        uint8_t *buf = job->data.resize_for_overwrite(size);
        if (size > 0)  // an empty member may have no buffer at all
            std::memset(buf, 0, size);
        read_up_to(e.path, fd, 0, buf, size, got);
        job->data.shrink_to(got);
        progress_.add_bytes(got);
        Pending p;
        p.head = head_for(e, meta, PackedFields{});
        p.bytes = got;
        p.job = job;
        pool_->submit(std::move(job));
        queue(std::move(p));
    }

    void queue(Pending p)
    {
        in_flight_ += p.bytes;
        pending_.push_back(std::move(p));
        write_ready(kPooledInFlight);
    }

    // Writes the finished members in order until no more than limit bytes
    // are in flight (0: all of them).
    void write_ready(uint64_t limit)
    {
        while (!pending_.empty() && (in_flight_ > limit || limit == 0 || is_done(pending_.front()))) {
            Pending &p = pending_.front();
            if (p.job) {
                pool_->wait(*p.job);
                if (p.job->piece)
                    write_piece(*p.long_member, *p.job);
                else
                    write_pooled(p);
                pool_->recycle(std::move(p.job));
            } else if (p.long_member) {
                if (p.ends)
                    end_long(*p.long_member);
                else
                    start_long(*p.long_member);
            } else {
                out_.write(framed(p.head));
                out_.write(p.data);
            }
            in_flight_ -= p.bytes;
            pending_.pop_front();
        }
    }

    static bool is_done(const Pending &p)
    {
        return !p.job || CompressPool::is_done(*p.job);
    }

    void write_pooled(Pending &p)
    {
        CompressJob &job = *p.job;
        PackedFields fields;
        fields.orig_size = static_cast<uint32_t>(job.data.size());
        fields.crc = job.crc;
        fields.method = job.packed.empty() ? 0 : 1;
        std::span<const uint8_t> bytes = job.packed.empty() ? job.data.span() : std::span<const uint8_t>(job.packed);
        fields.pack_size = static_cast<uint32_t>(bytes.size());
        patch_member_head(p.head, fields);
        out_.write(framed(p.head));
        out_.write(bytes.data(), bytes.size());
    }

    StreamEncoder &solid_encoder()
    {
        if (!encoder_)
            encoder_ = std::make_unique<StreamEncoder>(encoder_options_);
        return *encoder_;
    }

    // A member the pool does not take whole: a long one, or any when there is
    // no pool (a solid or stored archive). Queued as its start, the pieces it
    // is packed in and its end, written in turn as they are done, so that the
    // members around it keep the threads busy. Until its end is written its
    // file is held open, counted as a chunk in flight, so that only a few
    // long members wait at once.
    void add_long(const TreeEntry &e, const MemberMeta &meta, Fd fd, uint64_t size)
    {
        auto m = std::make_shared<LongMember>();
        m->path = e.path;
        m->head = head_for(e, meta, PackedFields{});
        m->size = size;
        m->compressed = !options_.store && size > 0 && !starts_packed(fd.get(), size);
        m->fd = std::move(fd);
        queue_long(m, false, 0);
        if (m->compressed)
            m->size = pool_ ? pack_in_pieces(m) : pack_in_one_stream(*m);
        queue_long(m, true, kChunk);
    }

    void queue_long(const std::shared_ptr<LongMember> &m, bool ends, uint64_t bytes)
    {
        Pending p;
        p.long_member = m;
        p.ends = ends;
        p.bytes = bytes;
        queue(std::move(p));
    }

    void start_long(LongMember &m)
    {
        m.record_at = out_.offset();
        out_.write(framed(m.head));
        m.data_at = out_.offset();
    }

    void write_piece(LongMember &m, const CompressJob &piece)
    {
        m.joined.append(piece.packed, piece.bits);
        m.joined.hand_over([this](std::span<const uint8_t> bytes) { out_.write(bytes.data(), bytes.size()); });
    }

    // The member's last word, or its bytes stored when packing did not make
    // it smaller; then its head, patched.
    void end_long(LongMember &m)
    {
        PackedFields fields;
        fields.crc = m.crc;
        uint64_t size = m.size;
        if (m.compressed) {
            std::vector<uint8_t> last_word = m.joined.finish();
            out_.write(last_word.data(), last_word.size());
            fields.method = 1;
            if (out_.offset() - m.data_at >= size) {
                // Not smaller: stored instead. The dictionary has the bytes
                // either way.
                out_.truncate_to(m.data_at);
                fields.method = 0;
            }
        }
        if (fields.method == 0) {
            size = copy_through(m.path, m.fd.get(), size, fields.crc,
                                [this](std::span<const uint8_t> chunk) { out_.write(chunk.data(), chunk.size()); });
        }
        m.fd = Fd();
        fields.orig_size = static_cast<uint32_t>(size);
        fields.pack_size = static_cast<uint32_t>(out_.offset() - m.data_at);
        patch_member_head(m.head, fields);
        out_.patch(m.record_at, framed(m.head));
    }

    // Packs the member as one stream, in order after the members before it
    // (a solid archive: no pool, so all that was queued, the member's start
    // among it, is written). Returns how many bytes there were.
    uint64_t pack_in_one_stream(LongMember &m)
    {
        StreamEncoder &encoder = solid_encoder();
        ByteSink sink = [this](std::span<const uint8_t> bytes) { out_.write(bytes.data(), bytes.size()); };
        encoder.begin(options_.solid);
        uint64_t read = copy_through(m.path, m.fd.get(), m.size, m.crc,
                                     [&](std::span<const uint8_t> chunk) { encoder.feed(chunk, sink); });
        encoder.finish(sink);
        return read;
    }

    // Packs a long member of a non-solid archive in pieces (the chunks it is
    // read in), on all of the pool's threads at once, queued to be written
    // in order like any member. Each piece takes the bytes before it from
    // what was read for the piece before, never from the file again: a file
    // changing meanwhile must not leave a piece referring to bytes its
    // member does not hold. Returns how many bytes there were.
    uint64_t pack_in_pieces(const std::shared_ptr<LongMember> &m)
    {
        const size_t keep = piece_history(encoder_options_);
        std::vector<uint8_t> history;
        return copy_through(m->path, m->fd.get(), m->size, m->crc, [&](std::span<const uint8_t> chunk) {
            if (chunk.empty())
                return;
            std::shared_ptr<CompressJob> job = pool_->new_job();
            uint8_t *buf = job->data.resize_for_overwrite(history.size() + chunk.size());
            if (!history.empty())  // none before the first piece: data() may be null
                std::memcpy(buf, history.data(), history.size());
            std::memcpy(buf + history.size(), chunk.data(), chunk.size());
            job->piece = true;
            job->history = history.size();
            const std::span<const uint8_t> piece = job->data.span();
            history.assign(piece.end() - static_cast<std::ptrdiff_t>(std::min(piece.size(), keep)), piece.end());
            Pending p;
            p.job = job;
            p.long_member = m;
            p.bytes = piece.size();
            pool_->submit(std::move(job));
            queue(std::move(p));
        });
    }

    // Whether a member of a non-solid archive starts like packed data and is
    // to be stored as it is: the pool's decision, on the same bytes. A read
    // that falls short leaves it to the copy, which reports it.
    bool starts_packed(int fd, uint64_t size)
    {
        if (options_.solid || size <= kPackedProbe)
            return false;
        std::vector<uint8_t> start(kPackedProbe);
        if (pread_fully(fd, 0, start.data(), start.size()) != start.size() || !looks_random(start))
            return false;
        // An encoder of its own, only for a start that may be packed, and
        // gone before the pieces are read into the memory it held: kept, it
        // added its tables (6.5 MiB at -9) to the peak of every thread's
        // encoder and the pieces in flight.
        StreamEncoder probe(encoder_options_);
        return looks_packed(probe, start);
    }

    // Reads size bytes of fd in chunks into use; returns how many there were
    // and their CRC.
    template <typename Use>
    uint64_t copy_through(const std::string &path, int fd, uint64_t size, uint32_t &crc, Use use)
    {
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
        uint32_t running = 0xFFFFFFFFu;
        uint64_t done = 0;
        while (done < size && !out_.error()) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kChunk));
            size_t got;
            bool whole = read_up_to(path, fd, done, chunk.data(), want, got);
            running = crc32_update(running, chunk.data(), got);
            use(std::span<const uint8_t>(chunk.data(), got));
            done += got;
            progress_.add_bytes(got);
            if (!whole)
                break;
        }
        crc = ~running;
        return done;
    }

    const PackOptions &options_;
    EncoderOptions encoder_options_;
    Progress progress_;
    TempOutput out_;
    std::optional<CompressPool> pool_;
    std::unique_ptr<StreamEncoder> encoder_;
    std::deque<Pending> pending_;
    uint64_t in_flight_ = 0;
    bool left_out_ = false;
};

}  // namespace

int pack_archive(const PackOptions &options)
{
    return Packer(options).run();
}

}  // namespace vekpack
