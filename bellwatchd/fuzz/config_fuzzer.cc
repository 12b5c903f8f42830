// Configuration text of any shape through the reader, then a few rings and
// timer expiries through whatever table it built.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ringsm.h"

namespace {

long fuzz_now = 0;
long fuzz_clock() { return fuzz_now; }
int ignore_option(int, const char *, int) { return 1; }
void ignore_launch(int, const char *) {}
void ignore_alarm(unsigned) {}
void ignore_log(int, const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (file == nullptr)
        return 0;
    int result = ringsm_read_config_stream(file, ignore_option);
    fclose(file);
    if (result == 0) {
        ringsm_set_clock(fuzz_clock);
        fuzz_now = 1000;
        ringsm_init(0, ignore_launch, ignore_alarm, ignore_log);
        // The last bytes choose the gaps between rings; an odd byte is a timer expiry.
        for (size_t i = size > 16 ? size - 16 : 0; i < size; i++) {
            fuzz_now += data[i] % 12;
            if (data[i] & 1)
                ringsm_process_timeout();
            else
                ringsm_new_ring();
        }
        ringsm_reset(0);
    }
    ringsm_free();
    return 0;
}
