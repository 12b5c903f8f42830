/* gpktbuf_frames: builds a small link-layer frame the way a sender does
 * (reserve header room, append the payload, push headers innermost first),
 * then takes it apart the way a receiver does, printing each step. */
#include <gpktbuf.h>
#include <stdio.h>

static void show(const char *step, GPktBuf *msg)
{
    printf("%-28s len %3u  headroom %3d  tailroom %3d  bytes ", step, msg->len,
           g_pktbuf_headroom(msg), g_pktbuf_tailroom(msg));
    fflush(stdout);
    g_pktbuf_print(msg);
}

int main(void)
{
    static const guint8 payload[] = "hello";
    static const guint8 more[] = ", world!";
    static const guint8 transport[] = {0x10, 0x20, 0x00, 0x05};
    static const guint8 link[] = {0xc0, 0xff};
    GPktBuf *msg = g_pktbuf_new(16);

    if (msg == NULL) {
        fprintf(stderr, "gpktbuf_frames: out of memory\n");
        return 1;
    }
    g_pktbuf_reserve(msg, 4);
    show("reserve 4", msg);
    g_pktbuf_put_data(msg, payload, sizeof payload - 1);
    show("append payload", msg);
    g_pktbuf_prepend_hdr(msg, transport, sizeof transport);
    show("prepend transport header", msg);
    g_pktbuf_prepend_hdr(msg, link, sizeof link);
    show("prepend link header (grows)", msg);
    g_pktbuf_put_data(msg, more, sizeof more - 1);
    show("append more (grows)", msg);

    g_pktbuf_pull(msg, sizeof link);
    show("receiver pulls link header", msg);
    g_pktbuf_pull(msg, sizeof transport);
    show("pulls transport header", msg);
    g_pktbuf_trim(msg, 5);
    show("trims the tail", msg);
    g_pktbuf_free(msg);
    return 0;
}
