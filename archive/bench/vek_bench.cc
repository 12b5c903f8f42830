// Speed of the modules and the packer against zlib and libdeflate, in one run
// on corpora of files every Debian machine has (headers of /usr/include and a
// few large libraries; the documents of /usr/share/doc that are not packed;
// the shared libraries of /usr/lib), and the peak memory of the real tools. Every
// pair is measured in turns, best of several rounds, so that a busy moment of
// the machine does not fall on one side only. Prints figures and ratios;
// asserts nothing.
//
//   vek_bench [MiB [PARTS]]   (corpus size, default 56; PARTS: any of
//                              d(ecoding) p(acking) m(emory), default all)
#include <fcntl.h>
#include <sched.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bit_writer.h"
#include "compress_pool.h"
#include "container.h"
#include "corpora.h"
#include "lz_encoder.h"
#include "packed_source.h"
#include "vek.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vekbench::Corpus;
using vekbench::load_average;

namespace {

constexpr int kDecodeRounds = 20;
constexpr int kPackRounds = 3;
constexpr int kThreadRounds = 5;  // the machine moves most when both processors work
constexpr int kLongRounds = 3;
constexpr unsigned kBlock = 32768;
double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best time of each contender over rounds, all of them run in turn in
// every round.
std::vector<double> best_seconds(int rounds, const std::vector<std::function<void()>> &runs)
{
    std::vector<double> best(runs.size(), 1e30);
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < runs.size(); i++) {
            auto t0 = std::chrono::steady_clock::now();
            runs[i]();
            best[i] = std::min(best[i], seconds_since(t0));
        }
    return best;
}

// ---- decoding ----

uint32_t vek_decode(const Bytes &packed, uint32_t size)
{
    std::memset(head, 0, sizeof head);
    t_fhead->hdr_type = 1;
    t_fhead->orig_size = size;
    t_fhead->method = 1;
    t_fhead->method_parm = 10;
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    dcpr_init_file();
    static std::vector<char> block(kBlock);
    uint64_t total = 0;
    for (int n; (n = dcpr_adds_blk(block.data(), kBlock)) > 0;)
        total += static_cast<unsigned>(n);
    vekpack::set_packed_source(nullptr);
    if (total != size)
        std::fprintf(stderr, "vek: %llu bytes instead of %u\n", static_cast<unsigned long long>(total), size);
    return ~rd_crc;
}

Bytes zlib_compress(std::span<const uint8_t> data, int level)
{
    uLongf len = compressBound(data.size());
    Bytes out(len);
    if (compress2(out.data(), &len, data.data(), data.size(), level) != Z_OK)
        std::exit(1);
    out.resize(len);
    return out;
}

uint32_t zlib_decode(const Bytes &packed, size_t size)
{
    static std::vector<unsigned char> block(kBlock);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<unsigned char *>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    uLong crc = crc32(0, nullptr, 0);
    size_t total = 0;
    int ret;
    do {
        z.next_out = block.data();
        z.avail_out = kBlock;
        ret = inflate(&z, Z_NO_FLUSH);
        size_t n = kBlock - z.avail_out;
        total += n;
        crc = crc32(crc, block.data(), static_cast<uInt>(n));
    } while (ret == Z_OK);
    inflateEnd(&z);
    if (total != size)
        std::fprintf(stderr, "zlib: %zu bytes instead of %zu\n", total, size);
    return static_cast<uint32_t>(crc);
}

uint32_t libdeflate_decode(libdeflate_decompressor *d, const Bytes &packed, Bytes &out)
{
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &got) !=
            LIBDEFLATE_SUCCESS ||
        got != out.size())
        std::fprintf(stderr, "libdeflate: decompression failed\n");
    return libdeflate_crc32(0, out.data(), out.size());
}

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best wall time and best processor time (of the whole process, every
// thread) of each contender, all run in turn in every round. On a machine
// shared with other work a single-threaded contender's processor time
// varies much less than its wall time.
struct Timings {
    std::vector<double> wall, cpu;
};

Timings best_times(int rounds, const std::vector<std::function<void()>> &runs)
{
    Timings best{std::vector<double>(runs.size(), 1e30), std::vector<double>(runs.size(), 1e30)};
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < runs.size(); i++) {
            auto t0 = std::chrono::steady_clock::now();
            double c0 = process_cpu_seconds();
            runs[i]();
            best.cpu[i] = std::min(best.cpu[i], process_cpu_seconds() - c0);
            best.wall[i] = std::min(best.wall[i], seconds_since(t0));
        }
    return best;
}

// Decoding + CRC of one corpus packed as one stream at level 6 by both
// formats: the module through dcpr_adds_blk against zlib's streaming inflate
// and libdeflate's whole-buffer decompression of zlib's stream, in turns.
void bench_decoding(const char *name, const Corpus &c)
{
    if (c.bytes.empty()) {
        std::printf("  %s: no files found\n", name);
        return;
    }
    const double mb = c.bytes.size() / 1e6;
    Bytes vek_packed = vekpack::compress_member({}, c.bytes, vekpack::level_options(6));
    Bytes zlib_packed = zlib_compress(c.bytes, 6);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, c.bytes.data(), static_cast<uInt>(c.bytes.size())));
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    Bytes whole(c.bytes.size());
    uint32_t crc_vek = 0, crc_zlib = 0, crc_ld = 0;
    double load_before = load_average();
    Timings t = best_times(kDecodeRounds,
                           {[&] { crc_vek = vek_decode(vek_packed, static_cast<uint32_t>(c.bytes.size())); },
                            [&] { crc_zlib = zlib_decode(zlib_packed, c.bytes.size()); },
                            [&] { crc_ld = libdeflate_decode(ld, zlib_packed, whole); }});
    libdeflate_free_decompressor(ld);
    if (crc_vek != expected || crc_zlib != expected || crc_ld != expected)
        std::printf("CRC MISMATCH: vek %08X zlib %08X libdeflate %08X expected %08X\n", crc_vek, crc_zlib, crc_ld,
                    expected);
    std::printf("  %s: %zu files, %.1f MB, packed to %.1f%% (vek) and %.1f%% (zlib); load average %.1f, then %.1f\n",
                name, c.files.size(), mb, 100.0 * vek_packed.size() / c.bytes.size(),
                100.0 * zlib_packed.size() / c.bytes.size(), load_before, load_average());
    std::printf("    vek %.0f [%.0f]   zlib inflate %.0f [%.0f]   libdeflate %.0f [%.0f]\n", mb / t.wall[0],
                mb / t.cpu[0], mb / t.wall[1], mb / t.cpu[1], mb / t.wall[2], mb / t.cpu[2]);
    std::printf("    vek / zlib inflate %.2f [%.2f] (target >= 2.0)   vek / libdeflate %.2f [%.2f] (target >= 1.0)\n",
                t.wall[1] / t.wall[0], t.cpu[1] / t.cpu[0], t.wall[2] / t.wall[0], t.cpu[2] / t.cpu[0]);
}

void bench_decoding(const Corpus &mixed, size_t target)
{
    std::printf("\ndecoding + CRC (output MB/s, best of %d, MB per processor second in brackets;\n"
                "vek through dcpr_adds_blk in %u-byte blocks, libdeflate on the whole buffer at once)\n",
                kDecodeRounds, kBlock);
    bench_decoding("headers and libraries", mixed);
    bench_decoding("text (/usr/share/doc)", vekbench::build_text_corpus(target));
    bench_decoding("machine code (/usr/lib)", vekbench::build_code_corpus(target));

    const double mb = mixed.bytes.size() / 1e6;
    volatile uint32_t sink = 0;
    const int n = static_cast<int>(mixed.bytes.size());
    auto k = best_seconds(kDecodeRounds,
                          {[&] { sink = getcrc(0xFFFFFFFFu, mixed.bytes.data(), n); },
                           [&] { sink = static_cast<uint32_t>(crc32(0, mixed.bytes.data(), static_cast<uInt>(n))); },
                           [&] { sink = libdeflate_crc32(0, mixed.bytes.data(), mixed.bytes.size()); }});
    (void)sink;
    std::printf("CRC (MB/s, best of %d): getcrc %.0f   zlib crc32 %.0f   libdeflate crc32 %.0f\n", kDecodeRounds,
                mb / k[0], mb / k[1], mb / k[2]);
    std::printf("  getcrc / zlib %.2f   getcrc / libdeflate %.2f\n", k[1] / k[0], k[2] / k[0]);
}

// ---- packing ----

// Packs every file of the corpus as a member of its own (a non-solid
// archive) as vekpack does: members up to the pool's limit are copied into a
// job (vekpack reads them), compressed on the pool and collected in order,
// with as many bytes in flight as vekpack allows; a larger one goes through
// the pool in pieces, joined in order, the members after it queued behind
// its end without waiting for its pieces. A member up to the limit is stored
// when packing does not make it smaller. Returns the bytes of member data.
size_t pack_members(const Corpus &c, int level, int threads)
{
    const vekpack::EncoderOptions options = vekpack::level_options(level);
    vekpack::CompressPool pool(threads, options);
    struct Pending {
        std::shared_ptr<vekpack::CompressJob> job;  // none: a long member's end
        uint64_t bytes;
    };
    std::deque<Pending> pending;
    uint64_t in_flight = 0;
    size_t total = 0;
    vekpack::BitWriter joined;
    auto collect = [&](uint64_t limit) {
        while (!pending.empty() && (in_flight > limit || limit == 0 || !pending.front().job ||
                                    vekpack::CompressPool::is_done(*pending.front().job))) {
            Pending p = std::move(pending.front());
            pending.pop_front();
            in_flight -= p.bytes;
            if (!p.job) {
                total += joined.finish().size();
                continue;
            }
            pool.wait(*p.job);
            if (p.job->piece) {
                joined.append(p.job->packed, p.job->bits);
                joined.hand_over([&total](std::span<const uint8_t> bytes) { total += bytes.size(); });
            } else {
                total += p.job->packed.empty() ? p.job->data.size() : p.job->packed.size();
            }
            pool.recycle(std::move(p.job));
        }
    };
    auto queue = [&](std::shared_ptr<vekpack::CompressJob> job, uint64_t bytes) {
        in_flight += bytes;
        pending.push_back({std::move(job), bytes});
        collect(vekpack::kPooledInFlight);
    };
    volatile uint32_t crc_sink = 0;
    (void)crc_sink;
    auto submit = [&](std::span<const uint8_t> bytes, bool piece, size_t history) {
        std::shared_ptr<vekpack::CompressJob> job = pool.new_job();
        std::memcpy(job->data.resize_for_overwrite(bytes.size()), bytes.data(), bytes.size());
        job->piece = piece;
        job->history = history;
        pool.submit(job);
        queue(std::move(job), bytes.size());
    };
    for (size_t i = 0; i < c.files.size(); i++) {
        std::span<const uint8_t> file = c.file(i);
        if (file.size() <= vekpack::kPooledMemberMax) {
            submit(file, false, 0);
            continue;
        }
        crc_sink = vekpack::crc32_of(file.data(), file.size());  // vekpack's reader takes it
        for (size_t at = 0; at < file.size(); at += vekpack::kPieceBytes) {
            size_t history = std::min(at, vekpack::piece_history(options));
            submit(file.subspan(at - history, history + std::min(vekpack::kPieceBytes, file.size() - at)), true,
                   history);
        }
        queue(nullptr, vekpack::kPieceBytes);  // the end, counted as vekpack counts its open file
    }
    collect(0);
    return total;
}

// The same members on this thread alone, with no pool and no hand-over:
// the other way one thread can pack them, and on data already in memory
// often the faster (vekpack -j 1 reads on one thread while the pool's thread
// compresses, which pays on real files). The CRC is taken as the pool does.
size_t pack_members_here(const Corpus &c, int level)
{
    vekpack::StreamEncoder encoder(vekpack::level_options(level));
    std::vector<uint8_t> packed;
    volatile uint32_t crc_sink = 0;
    (void)crc_sink;
    size_t total = 0;
    for (size_t i = 0; i < c.files.size(); i++) {
        std::span<const uint8_t> file = c.file(i);
        crc_sink = vekpack::crc32_of(file.data(), file.size());
        if (file.size() > vekpack::kPooledMemberMax) {
            total += vekpack::compress_in_pieces(encoder, file, vekpack::kPieceBytes).size();
            continue;
        }
        vekpack::compress_alone(encoder, file, packed);
        total += packed.empty() ? file.size() : packed.size();
    }
    return total;
}

size_t zlib_members(const Corpus &c, int level)
{
    size_t total = 0;
    for (size_t i = 0; i < c.files.size(); i++)
        total += zlib_compress(c.file(i), level).size();
    return total;
}

// The processors this process may run on.
std::vector<int> usable_cpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
    return cpus;
}

// Runs f on this thread held to one processor (cpu < 0: any of them), and
// gives this thread back the processors it had. Returns f's seconds.
double seconds_on_cpu(int cpu, const std::function<void()> &f)
{
    cpu_set_t before, one;
    bool pinned = false;
    if (cpu >= 0 && sched_getaffinity(0, sizeof before, &before) == 0) {
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = seconds_since(t0);
    if (pinned)
        sched_setaffinity(0, sizeof before, &before);
    return s;
}

// Runs f on as many threads at once as there are processors, each thread
// held to its own; returns the seconds each took.
std::vector<double> seconds_side_by_side(const std::vector<int> &cpus, const std::function<void()> &f)
{
    std::vector<double> seconds(cpus.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cpus.size(); i++)
        threads.emplace_back([&, i] { seconds[i] = seconds_on_cpu(cpus[i], f); });
    for (std::thread &t : threads)
        t.join();
    return seconds;
}

// The threaded pool against one thread. The processors of a virtual machine
// need not be equally fast: here one of the two ran a quarter slower than
// the other for minutes at a time, and which one it was changed. One thread
// then runs at the speed of whichever processor it lands on, while two
// threads run at the speed of both; so one thread is measured on each
// processor in turn, and the pool is compared with the mean of their speeds
// (what each of its threads can do at best), and with the faster as well.
// What the machine gives two threads at once is measured too: every
// processor packing the whole corpus on its own, side by side, their speeds
// added up (a little above what they give together, as the faster finishes
// first and the other runs on alone).
void bench_threads(const Corpus &c, int level, int cores)
{
    const double mb = c.bytes.size() / 1e6;
    std::vector<int> cpus = usable_cpus();
    std::vector<double> alone(cpus.size(), 1e30);
    double pooled = 1e30, pool_one = 1e30, machine = 0;
    size_t one_size = 0, threads_size = 0;
    for (int r = 0; r < kThreadRounds; r++) {
        for (size_t i = 0; i < cpus.size(); i++)
            alone[i] = std::min(alone[i], seconds_on_cpu(cpus[i], [&] { pack_members_here(c, level); }));
        pool_one = std::min(pool_one, seconds_on_cpu(-1, [&] { one_size = pack_members(c, level, 1); }));
        pooled = std::min(pooled, seconds_on_cpu(-1, [&] { threads_size = pack_members(c, level, cores); }));
        double together = 0;
        for (double seconds : seconds_side_by_side(cpus, [&] { pack_members_here(c, level); }))
            together += mb / seconds;
        machine = std::max(machine, together);
    }
    double mean_speed = 0, fastest = std::min(pool_one, *std::min_element(alone.begin(), alone.end()));
    std::string each;
    for (size_t i = 0; i < cpus.size(); i++) {
        mean_speed += mb / alone[i] / static_cast<double>(cpus.size());
        char part[48];
        std::snprintf(part, sizeof part, "%s%.1f on cpu %d", i ? ", " : "", mb / alone[i], cpus[i]);
        each += part;
    }
    std::printf("  level %d on %d threads: %.1f MB/s; one thread %s, -j 1 %.1f MB/s\n", level, cores, mb / pooled,
                each.c_str(), mb / pool_one);
    std::printf("    %.2f times one thread on the mean processor (target >= 1.7 on 2 cores), %.2f times the fastest\n",
                mb / pooled / mean_speed, fastest / pooled);
    std::printf("    %zu threads packing on their own side by side: %.1f MB/s together, %.2f times the mean processor;\n"
                "    the pool reaches %.2f of that\n",
                cpus.size(), machine, machine / mean_speed, mb / pooled / machine);
    if (threads_size != one_size)
        std::printf("  level %d: %d threads packed to a different size (%zu, %zu)\n", level, cores, threads_size,
                    one_size);
}

// The corpus end to end as one member, larger than the pool takes whole: its
// pieces on all threads against one thread packing them alone, held to each
// processor in turn (compared with the mean of their speeds, as above).
void bench_long_member(const Corpus &whole, int level, int cores)
{
    const double mb = whole.bytes.size() / 1e6;
    std::vector<int> cpus = usable_cpus();
    std::vector<double> alone(cpus.size(), 1e30);
    double pooled = 1e30;
    size_t pooled_size = 0, alone_size = 0;
    for (int r = 0; r < kLongRounds; r++) {
        for (size_t i = 0; i < cpus.size(); i++)
            alone[i] = std::min(alone[i], seconds_on_cpu(cpus[i], [&] { alone_size = pack_members_here(whole, level); }));
        pooled = std::min(pooled, seconds_on_cpu(-1, [&] { pooled_size = pack_members(whole, level, cores); }));
    }
    double mean_speed = 0;
    for (double seconds : alone)
        mean_speed += mb / seconds / static_cast<double>(cpus.size());
    std::printf("  level %d, one member: %.1f MB/s on %d threads, one thread %.1f MB/s on the mean processor: %.2f times\n",
                level, mb / pooled, cores, mean_speed, mb / pooled / mean_speed);
    if (pooled_size != alone_size)
        std::printf("  level %d, one member: the two ways packed to different sizes (%zu, %zu)\n", level, pooled_size,
                    alone_size);
}

void bench_packing(const Corpus &c)
{
    const double mb = c.bytes.size() / 1e6;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("\npacking, every file a member (MB/s of input and size, best of %d; %d cores;\n"
                "MB per processor second in brackets, the steadier figure on a shared machine;\n"
                "one thread: the pool with one thread (as vekpack -j 1) or this thread alone,\n"
                "whichever is faster, is what the ratios take; what it is compared with runs\n"
                "twice a round, so that each side's best is of as many runs)\n",
                kPackRounds, cores);
    size_t z[10] = {}, v[10] = {};
    Timings t[10];
    // The faster of runs i and i + 1 (the two ways one thread packs, or the
    // two runs of what they are compared with).
    auto best_pair = [](const Timings &t, std::vector<double> Timings::*figure, size_t i) {
        return std::min((t.*figure)[i], (t.*figure)[i + 1]);
    };
    auto one_thread = [&](const Timings &t, std::vector<double> Timings::*figure) { return best_pair(t, figure, 0); };
    auto zlib_run = [&](const Timings &t, std::vector<double> Timings::*figure) { return best_pair(t, figure, 2); };
    for (int level : {1, 6, 9}) {
        size_t here = 0;
        t[level] = best_times(kPackRounds, {[&] { v[level] = pack_members(c, level, 1); },
                                            [&] { here = pack_members_here(c, level); },
                                            [&] { z[level] = zlib_members(c, level); },
                                            [&] { zlib_members(c, level); }});
        std::printf("  level %d: vek pool %.1f MB/s [%.1f], alone %.1f MB/s [%.1f] %.2f MB   zlib %.1f MB/s [%.1f] "
                    "%.2f MB\n",
                    level, mb / t[level].wall[0], mb / t[level].cpu[0], mb / t[level].wall[1], mb / t[level].cpu[1],
                    v[level] / 1e6, mb / zlib_run(t[level], &Timings::wall), mb / zlib_run(t[level], &Timings::cpu),
                    z[level] / 1e6);
        if (here != v[level])
            std::printf("  level %d: the two ways packed to different sizes (%zu, %zu)\n", level, v[level], here);
    }
    double wall6 = one_thread(t[6], &Timings::wall), cpu6 = one_thread(t[6], &Timings::cpu);
    std::printf("  vek -6 speed / zlib-6   %.2f [%.2f]  (target >= 1.0)   size / zlib-6 %.3f (target <= 1)\n",
                zlib_run(t[6], &Timings::wall) / wall6, zlib_run(t[6], &Timings::cpu) / cpu6,
                static_cast<double>(v[6]) / z[6]);
    std::printf("  vek -1 speed / zlib-6   %.2f [%.2f]  (target >= 3.0)\n",
                zlib_run(t[6], &Timings::wall) / one_thread(t[1], &Timings::wall),
                zlib_run(t[6], &Timings::cpu) / one_thread(t[1], &Timings::cpu));
    std::printf("  vek -9 size / zlib-9    %.3f  (target < 1)\n", static_cast<double>(v[9]) / z[9]);
    std::printf("  on all threads, best of %d (one thread on each processor in turn):\n", kThreadRounds);
    for (int level : {1, 6, 9})
        bench_threads(c, level, cores);
    Corpus whole;
    whole.bytes = c.bytes;
    whole.files = {{0, c.bytes.size()}};
    std::printf("  the corpus as one member of %.1f MB, in pieces (best of %d):\n", whole.bytes.size() / 1e6,
                kLongRounds);
    for (int level : {1, 6, 9})
        bench_long_member(whole, level, cores);
}

// One solid stream of the whole corpus against one zlib stream: sizes and
// packing times, the figure of the earlier bench, kept for comparison.
void bench_one_stream(const Corpus &c)
{
    auto t0 = std::chrono::steady_clock::now();
    Bytes vek_packed = vekpack::compress_member({}, c.bytes, vekpack::level_options(6));
    double vs = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    Bytes zlib_packed = zlib_compress(c.bytes, 6);
    double zs = seconds_since(t0);
    std::printf("one stream at level 6: vek %.2f MB (%.1f%%, %.1f s), zlib %.2f MB (%.1f%%, %.1f s)\n",
                vek_packed.size() / 1e6, 100.0 * vek_packed.size() / c.bytes.size(), vs, zlib_packed.size() / 1e6,
                100.0 * zlib_packed.size() / c.bytes.size(), zs);
}

// ---- peak memory of the real tools ----

// Runs args in dir, its output discarded, and returns its peak resident
// memory in KiB (-1 on failure). Called in a fresh copy of this program
// (--peak-rss): a process keeps the highest resident size it had before exec,
// so a child forked straight from the bench, corpus and all, would report the
// bench's size.
long run_for_peak_rss(const char *dir, char **args)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir) != 0)
            _exit(127);
        execv(args[0], args);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

#if defined(VEKPACK_BIN) && defined(VEKX_BIN)
long peak_rss_kib(const fs::path &dir, const std::vector<std::string> &args)
{
    std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --peak-rss '" + dir.string() + "'";
    for (const std::string &a : args)
        command += " '" + a + "'";
    std::FILE *p = popen(command.c_str(), "r");
    long kib = -1;
    if (p == nullptr || std::fscanf(p, "%ld", &kib) != 1)
        kib = -1;
    if (p)
        pclose(p);
    return kib;
}

// A tree of the corpus's files plus one member larger than the memory limit,
// packed and extracted by the real programs.
void bench_memory(const Corpus &c)
{
    char templ[] = "/tmp/vek_bench.XXXXXX";
    if (!mkdtemp(templ))
        return;
    const fs::path dir = templ;
    fs::create_directories(dir / "tree" / "files");
    for (size_t i = 0; i < c.files.size(); i++) {
        std::ofstream out(dir / "tree" / "files" / std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char *>(c.file(i).data()), static_cast<std::streamsize>(c.file(i).size()));
    }
    const size_t big = size_t{160} << 20;
    {
        std::ofstream out(dir / "tree" / "big", std::ios::binary);
        for (size_t written = 0; written < big; written += c.bytes.size())
            out.write(reinterpret_cast<const char *>(c.bytes.data()),
                      static_cast<std::streamsize>(std::min(c.bytes.size(), big - written)));
    }
    fs::create_directories(dir / "out");
    const double tree_mb = (c.bytes.size() + big) / 1e6;
    long pack = peak_rss_kib(dir, {VEKPACK_BIN, "t.vek", "tree"});
    long solid = peak_rss_kib(dir, {VEKPACK_BIN, "-s", "s.vek", "tree"});
    long unpack = peak_rss_kib(dir, {VEKX_BIN, "-x", "-o", "-C", "out", "t.vek"});
    std::printf("\npeak resident memory (tree of %.0f MB with one %zu MiB file; target < 64 MiB)\n", tree_mb,
                big >> 20);
    std::printf("  vekpack %.1f MiB   vekpack -s %.1f MiB   vekx -x %.1f MiB   (-1024 = the run failed)\n",
                pack / 1024.0, solid / 1024.0, unpack / 1024.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
#else
void bench_memory(const Corpus &) {}
#endif

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--peak-rss") == 0) {
        std::printf("%ld\n", run_for_peak_rss(argv[2], argv + 3));
        return 0;
    }
    vekpack::keep_freed_buffers();  // as vekpack does: the pool's buffers are taken and freed alike
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 56;
    const std::string parts = argc > 2 ? argv[2] : "dpm";
    Corpus corpus = vekbench::build_corpus(mib << 20);
    std::printf("corpus: %zu files, %.1f MB (/usr/include and libraries); %u cores, load average %.1f\n",
                corpus.files.size(), corpus.bytes.size() / 1e6, std::thread::hardware_concurrency(), load_average());

    vekpack::reader_setup();
    make_crctable();
    dcpr_init();

    if (parts.find('d') != std::string::npos) {
        bench_one_stream(corpus);
        bench_decoding(corpus, mib << 20);
    }
    if (parts.find('p') != std::string::npos)
        bench_packing(corpus);
    if (parts.find('m') != std::string::npos)
        bench_memory(corpus);
    return 0;
}
