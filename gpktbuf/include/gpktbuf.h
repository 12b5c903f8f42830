/* gpktbuf: a growable byte buffer with room in front of and behind its data,
 * for building protocol frames header by header and taking them apart again.
 *
 * Every pointer an operation returns points into the storage and is invalid
 * after any later operation that grows (and so may move) the storage.
 * Usable from C and C++. */
#ifndef GPKTBUF_H
#define GPKTBUF_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _GPktBuf GPktBuf;

struct _GPktBuf {
    guint8 *data;     /* first valid byte */
    guint8 *head;     /* start of the storage */
    guint8 *tail;     /* one past the last valid byte */
    guint8 *end;      /* one past the end of the storage */
    guint len;        /* valid bytes: tail - data */
    guint truesize;   /* storage size: end - head */
};

GPktBuf *g_pktbuf_new(guint len);
GPktBuf *g_pktbuf_realloc(GPktBuf *msg, guint len);
void g_pktbuf_free(GPktBuf *msg);
GPktBuf *g_pktbuf_recycle(GPktBuf *msg);
void g_pktbuf_reserve(GPktBuf *msg, guint len);
int g_pktbuf_headroom(GPktBuf *msg);
int g_pktbuf_tailroom(GPktBuf *msg);
gint8 *g_pktbuf_put(GPktBuf *msg, guint len);
gint8 *g_pktbuf_put_data(GPktBuf *msg, const guint8 *data, guint len);
gint8 *g_pktbuf_push(GPktBuf *msg, guint len);
gint8 *g_pktbuf_prepend_hdr(GPktBuf *msg, const guint8 *hdr, guint len);
gint8 *g_pktbuf_pull(GPktBuf *msg, guint len);
void g_pktbuf_trim(GPktBuf *msg, guint len);
void g_pktbuf_print(GPktBuf *msg);

G_END_DECLS

#endif /* GPKTBUF_H */
