// libFuzzer target: member decoding and comment decoding of arbitrary packed
// bytes under arbitrary header fields.
//
// Input: 8 bytes of settings, then the packed member data up to a 0xFF 0xFE
// separator (or the end), then bytes for head (the comment, under a name of
// the given length).
//   0  bit 0 solid, bit 1 encrypted, bit 2 main header, bit 3 name only
//   1  method (0, 1 or anything else)
//   2  method_parm
//   3-4  orig_size, little-endian, low 10 bits (the decoder's paths are all
//        reached within 1 KiB of output; more only makes each run slower)
//   5-6  name_len, little-endian
//   7  block length selector
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "packed_source.h"
#include "vek.h"

namespace {

constexpr size_t kSettings = 8;
constexpr unsigned kLengths[] = {260, 261, 1000, 4096, 4097, 32768};

void fuzz_member(const uint8_t *s, const uint8_t *packed, size_t packed_len)
{
    std::memset(head, 0, sizeof head);
    adat.solid = s[0] & 1;
    t_fhead->hdr_type = 1;
    t_fhead->hdr_flags = (s[0] & 2) ? HDR_FLAG_PASSWORD : 0;
    t_fhead->method = s[1] % 3 == 2 ? s[1] : s[1] % 3;
    t_fhead->method_parm = s[2];
    t_fhead->orig_size = s[3] | ((s[4] & 0x03) << 8);
    unsigned length = kLengths[s[7] % (sizeof kLengths / sizeof kLengths[0])];

    vekpack::MemorySource source({packed, packed_len});
    vekpack::set_packed_source(&source);
    f_err = 0;
    dcpr_init_file();
    if (f_err == 0) {
        static char block[32768];
        uint64_t total = 0;
        for (int n; (n = dcpr_adds_blk(block, length)) > 0;) {
            total += static_cast<unsigned>(n);
            if (total > t_fhead->orig_size + 32768u)
                __builtin_trap();  // more output than the member holds
        }
    }
    vekpack::set_packed_source(nullptr);
}

void fuzz_comment(const uint8_t *s, const uint8_t *bytes, size_t len)
{
    std::memset(head, 0, sizeof head);
    std::memcpy(head, bytes, len < sizeof head ? len : sizeof head);
    bool main_header = s[0] & 4;
    t_fhead->hdr_type = main_header ? 0 : 1;
    t_fhead->hdr_flags = HDR_FLAG_COMMENT;
    if (!main_header)
        t_fhead->name_len = static_cast<uint16_t>(s[5] | (s[6] << 8));
    f_err = 0;
    comment_out("fuzz");
    if (!main_header) {
        // One buffer for every run, of which only the name's bytes are
        // addressable: a fresh 64 KiB allocation per run costs more in page
        // faults than the rest of the run, and the poisoned tail still stops
        // a write past the name as a heap buffer of its exact size would.
        static char names[65536 + 1];
        size_t n = static_cast<size_t>(t_fhead->name_len) + 1;
        ASAN_UNPOISON_MEMORY_REGION(names, n);
        ASAN_POISON_MEMORY_REGION(names + n, sizeof names - n);
        vek_fname(names, t_fhead, s[0] & 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    vekpack::reader_setup();
    make_crctable();
    dcpr_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kSettings)
        return 0;
    const uint8_t *s = data;
    const uint8_t *rest = data + kSettings;
    size_t rest_len = size - kSettings;
    size_t split = rest_len;
    for (size_t i = 0; i + 1 < rest_len; i++) {
        if (rest[i] == 0xFF && rest[i + 1] == 0xFE) {
            split = i;
            break;
        }
    }
    fuzz_member(s, rest, split);
    size_t tail = split + 2 <= rest_len ? split + 2 : rest_len;
    fuzz_comment(s, rest + tail, rest_len - tail);
    return 0;
}
