/* A C program as an archive reader: the header compiles as C, and a stored
 * member goes through the modules with the expected bytes and CRC. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vek.h"

/* The globals the decoder modules expect their reader to define: head and the two header views
   over it, the error flags and the read buffer. */
unsigned char head[VEK_HEAD_SIZE];
struct vek_fhead *t_fhead = (struct vek_fhead *)head;
struct vek_mhead *t_mhead = (struct vek_mhead *)head;
struct vek_adat adat;
int f_err, f_ovrall;
uint32_t *buf_rd;

static const char member[] = "bytes of a stored member, read by a C reader";
static size_t member_pos;

/* The packed source: a stored member's packed bytes are the member itself, handed out at most
   count at a time without the final NUL, then 0 once all are given. */
int read_adds_blk(char *dest, int count)
{
    size_t left = sizeof member - 1 - member_pos;
    size_t n = (size_t)count < left ? (size_t)count : left;
    memcpy(dest, member + member_pos, n);
    member_pos += n;
    return (int)n;
}

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void)
{
    char out[2048];
    int total = 0, n;

    /* The order a reader's start-up needs: read buffer, CRC table and dictionary before
       dcpr_init_file. */
    buf_rd = calloc(VEK_BUF_RD_WORDS, sizeof *buf_rd);
    make_crctable();
    dcpr_init();

    t_fhead->hdr_type = 1;
    t_fhead->orig_size = sizeof member - 1;
    t_fhead->method = 0;
    t_fhead->name_len = 0;
    dcpr_init_file();
    check(f_err == 0, "member start");
    while ((n = dcpr_adds_blk(out + total, 1024)) > 0)
        total += n;
    check(total == (int)sizeof member - 1 && memcmp(out, member, (size_t)total) == 0, "stored bytes");
    /* getcrc returns the register without final inversion, so the check value is the complement of
       the usual CRC-32 one. */
    check(rd_crc == getcrc(0xFFFFFFFFu, (const unsigned char *)member, (int)sizeof member - 1), "member CRC");
    check(getcrc(0xFFFFFFFFu, (const unsigned char *)"123456789", 9) == 0x340BC6D9u, "check value");
    check(cancel() == 0, "no break");

    free(buf_rd);
    if (failures == 0)
        printf("all checks of the C reader passed\n");
    /* Exit status 1 when any check failed. */
    return failures != 0;
}
