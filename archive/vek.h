/* Vek archive extraction modules: the state shared between the archive
 * reader and the modules vek_dcpr, vek_crt, vek_sys, vek_comm and vek_crc.
 *
 * Everything is process-wide. The reader owns the header buffer, the bit
 * buffer, the error code and the overwrite flag and must define them; the
 * modules own the decoder state, the dictionary, the comment and the CRC.
 * Usable from C and C++. The packed header views assume a little-endian host,
 * as the archive stores its fields little-endian.
 */
#ifndef VEK_H
#define VEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEK_HEAD_SIZE 2060      /* bytes of the header buffer */
#define VEK_BUF_RD_WORDS 1024   /* 32-bit words of the bit buffer */

/* hdr_flags bits */
#define HDR_FLAG_COMMENT 0x0002
#define HDR_FLAG_PASSWORD 0x4000

/* f_err values */
#define ERR_MEMORY 1
#define ERR_DIRECTORY 7
#define ERR_METHOD 10
#define ERR_USER 255

/* member attribute bit of a directory */
#define VEK_ATTR_DIRECTORY 0x10

/* wrask answers */
#define VEK_ANSWER_YES 0
#define VEK_ANSWER_ALWAYS 1
#define VEK_ANSWER_NO 2
#define VEK_ANSWER_CANCEL 3

#pragma pack(push, 1)
/* A member header as it sits in head. The name has name_len bytes and no
 * terminator; when HDR_FLAG_COMMENT is set, a 16-bit little-endian compressed
 * comment size and the compressed comment follow the name directly. */
struct vek_fhead {
    uint8_t hdr_type;      /* non-zero: a member */
    uint16_t hdr_flags;
    uint32_t pack_size;    /* packed bytes following the header */
    uint32_t orig_size;    /* bytes after decompression */
    uint32_t file_crc;     /* CRC-32 of the member's bytes */
    uint32_t attributes;   /* VEK_ATTR_DIRECTORY for a directory */
    uint32_t mtime;        /* seconds since the epoch */
    uint8_t method;        /* 0 stored, 1 LZ77 with Huffman coding */
    uint16_t method_parm;  /* low 4 bits + 10: log2 of the dictionary */
    uint16_t name_len;
    char name[];
};

/* The main header as it sits in head: info_len bytes of text, then (with
 * HDR_FLAG_COMMENT) the comment size and the compressed comment. */
struct vek_mhead {
    uint8_t hdr_type;      /* 0 */
    uint16_t hdr_flags;
    uint8_t version;
    uint8_t info_len;
    char info[];
};
#pragma pack(pop)

#ifdef __cplusplus
static_assert(offsetof(struct vek_fhead, name) == 28, "member name at offset 28");
static_assert(offsetof(struct vek_mhead, info) == 5, "main header info at offset 5");
static_assert(offsetof(struct vek_fhead, mtime) == 19 && offsetof(struct vek_fhead, method) == 23,
              "member fields at the offsets the packer writes");
#else
_Static_assert(offsetof(struct vek_fhead, name) == 28, "member name at offset 28");
_Static_assert(offsetof(struct vek_mhead, info) == 5, "main header info at offset 5");
_Static_assert(offsetof(struct vek_fhead, mtime) == 19 && offsetof(struct vek_fhead, method) == 23,
               "member fields at the offsets the packer writes");
#endif

struct vek_adat {
    int32_t solid;         /* members form one stream */
};

/* ---- defined by the archive reader ---- */
extern unsigned char head[VEK_HEAD_SIZE];
extern struct vek_fhead *t_fhead;
extern struct vek_mhead *t_mhead;
extern struct vek_adat adat;
extern int f_err, f_ovrall;
extern uint32_t *buf_rd;
int read_adds_blk(char *dest, int count);

/* ---- vek_crc ---- */
extern uint32_t crctable[256], rd_crc;
void make_crctable(void);
uint32_t getcrc(uint32_t crc, const unsigned char *buf, int len);

/* ---- vek_dcpr: member decompression ---- */
void dcpr_init(void);
void dcpr_init_file(void);
int dcpr_adds_blk(char *buf, unsigned int len);

/* ---- vek_crt ---- */
char *vek_fname(char *dest, struct vek_fhead *fhead, int nopath);
void check_ext_dir(const char *path);
int ovr_delete(const char *path);
int create_dest_file(const char *path, int attributes);

/* ---- vek_sys ---- */
int wrask(const char *question);
void beep(void);
int cancel(void);
void set_handler(void);
void my_signalhandler(int signum);
void memset16(uint16_t *dest, uint16_t value, int count);

/* ---- vek_comm and the comment decoder of vek_dcpr ---- */
extern char *comm;
extern int comm_cpr_size;
void comment_out(const char *title);
/* The decoded comment of the header in head, as comment_out would show it;
 * NULL when the header has none. For readers that print it their own way. */
const char *comment_text(void);
void dcpr_comm(int limit);

/* ---- decoder internals (vek_dcpr), open to tools and tests ---- */
#define VEK_MN_SYMBOLS 282     /* main code: literals, old and new distances */
#define VEK_LG_SYMBOLS 255     /* length code */
#define VEK_TABLE_BITS 11
#define VEK_WD_TABLE_BITS 7
#define VEK_DIC_MAX_LOG 20

extern uint32_t code_rd;
extern int16_t rpos, bits_rd;
extern int16_t blocksize;
extern uint16_t dcpr_code_mn[1 << VEK_TABLE_BITS], dcpr_code_lg[1 << VEK_TABLE_BITS];
extern uint8_t dcpr_wd_mn[VEK_MN_SYMBOLS + 1], dcpr_wd_lg[VEK_LG_SYMBOLS + 1];
extern uint8_t wd_svwd[16];
extern uint8_t sort_freq[VEK_MN_SYMBOLS + 2];
extern uint16_t sort_org[VEK_MN_SYMBOLS + 1];
extern unsigned char *dcpr_text;
extern int16_t dcpr_dic;
extern uint32_t dcpr_dicsiz, dcpr_dican, dcpr_dpos;
extern int16_t dcpr_do, dcpr_do_max;
extern int32_t dcpr_size;
extern uint32_t dcpr_olddist[4];
extern int16_t dcpr_oldnum;
extern int16_t dcpr_frst_file;

void skip_bits(int n);
void readdat(void);
void sortrange(int left, int right);
void quicksort(int n);
int makecode(int width, int highest, uint8_t *widths, uint16_t *table);
int read_wd(int width, uint16_t *table, uint8_t *widths, int count);
int calc_dectabs(void);
void decompress(void);
int decompress_blk(char *buf, unsigned int len);
int unstore(char *buf, unsigned int len);
void wrchar(unsigned char c);
void copystr(uint32_t back, int len);
void dcpr_comm_init(void);

#ifdef __cplusplus
}
#endif

#endif
