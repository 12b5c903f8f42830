/* Builds a small frame from C: reserve, append, push a header, pull it off. */
#include <gpktbuf.h>
#include <stdio.h>
#include <string.h>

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
    static const guint8 payload[] = {'d', 'a', 't', 'a'};
    static const guint8 hdr[] = {0x7e, 0x01};
    GPktBuf *msg = g_pktbuf_new(32);

    check(msg != NULL, "new");
    /* Reserving 8 and putting 4 leaves a headroom of 8. The 2-byte header then leaves a headroom
       of 6 and a len of 6. */
    g_pktbuf_reserve(msg, 8);
    check(g_pktbuf_put_data(msg, payload, sizeof payload) != NULL, "put_data");
    check(g_pktbuf_prepend_hdr(msg, hdr, sizeof hdr) != NULL, "prepend_hdr");
    check(msg->len == 6 && g_pktbuf_headroom(msg) == 6, "lengths after prepend");
    check(memcmp(msg->data, "\x7e\x01" "data", 6) == 0, "frame bytes");
    check(g_pktbuf_pull(msg, 2) != NULL && memcmp(msg->data, "data", 4) == 0, "pull header");
    /* Asking for 5 when only 4 bytes remain returns null and leaves len and data untouched. */
    check(g_pktbuf_pull(msg, 5) == NULL && msg->len == 4, "pull past the end");
    g_pktbuf_free(msg);
    /* g_pktbuf_free returns at once on null. */
    g_pktbuf_free(NULL);
    if (failures == 0)
        printf("C use of gpktbuf: ok\n");
    /* The exit status is 1 when any check failed. */
    return failures != 0;
}
