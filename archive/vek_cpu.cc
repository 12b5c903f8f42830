// The processor's features, asked once. Why an atomic: the packer's threads
// take CRCs at once, and a plain cached flag written by whichever asked first
// was a data race (harmless on x86, but undefined, and reported by the thread
// sanitizer). Relaxed order is enough: every thread computes the same value.
// Plain builtins instead of std::atomic keep the library free of the C++
// runtime for C programs.
#include "vek_cpu.h"

namespace vek {

namespace {

constexpr unsigned kAsked = 1u << 31;
unsigned features_seen;
unsigned features_allowed = ~0u;

unsigned ask_processor()
{
    unsigned f = kAsked;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2"))
        f |= kCpuClmul;
    if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2"))
        f |= kCpuWideClmul;
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2"))
        f |= kCpuBmi2Avx2;
#endif
    return f;
}

}  // namespace

unsigned cpu_features()
{
    unsigned f = __atomic_load_n(&features_seen, __ATOMIC_RELAXED);
    if (f == 0) {
        f = ask_processor();
        __atomic_store_n(&features_seen, f, __ATOMIC_RELAXED);
    }
    return f & ~kAsked & __atomic_load_n(&features_allowed, __ATOMIC_RELAXED);
}

void limit_cpu_features(unsigned allowed)
{
    __atomic_store_n(&features_allowed, allowed, __ATOMIC_RELAXED);
}

}  // namespace vek
