// What the processor can do beyond the baseline the library is built for,
// asked once at run time. Internal to the modules.
#ifndef VEK_CPU_H
#define VEK_CPU_H

namespace vek {

enum CpuFeature : unsigned {
    kCpuClmul = 1u << 0,      // 128-bit carry-less multiplication (pclmul, sse2)
    kCpuWideClmul = 1u << 1,  // 256-bit carry-less multiplication (vpclmulqdq, avx2)
    kCpuBmi2 = 1u << 2,       // shifts without the count register, bzhi (bmi2)
};

// The features of this processor, as a mask of CpuFeature. Safe on any
// thread at any time: every caller gets the same answer.
unsigned cpu_features();

inline bool cpu_has(CpuFeature feature)
{
    return (cpu_features() & feature) != 0;
}

}  // namespace vek

#endif
