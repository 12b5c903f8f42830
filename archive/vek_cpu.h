// What the processor can do beyond the baseline the library is built for,
// asked once at run time. Internal to the modules.
#ifndef VEK_CPU_H
#define VEK_CPU_H

namespace vek {

enum CpuFeature : unsigned {
    kCpuClmul = 1u << 0,      // 128-bit carry-less multiplication (pclmul, sse2)
    kCpuWideClmul = 1u << 1,  // 256-bit carry-less multiplication (vpclmulqdq, avx2)
    kCpuBmi2Avx2 = 1u << 2,   // shifts without the count register (bmi2), 32-byte registers (avx2)
};

// The features of this processor, as a mask of CpuFeature. Safe on any
// thread at any time: every caller gets the same answer.
unsigned cpu_features();

// From now on, only the features in allowed (all by default): so that tests
// can take the paths of a processor without the others.
void limit_cpu_features(unsigned allowed);

inline bool cpu_has(CpuFeature feature)
{
    return (cpu_features() & feature) != 0;
}

}  // namespace vek

#endif
