// Packet buffer: storage with headroom and tailroom around the valid bytes.
//
// Positions are kept as pointers into one block, as callers read the record's
// fields directly. Growth goes through realloc(), which GLib 2's g_free() can
// release because GLib allocates from the system heap.

#include "gpktbuf.h"

#include <cstdlib>
#include <cstring>

namespace {

// A growth the record's guint sizes cannot describe fails like any other.
bool grow_by(GPktBuf *msg, guint len)
{
    guint64 wanted = static_cast<guint64>(msg->truesize) + len;
    if (wanted > G_MAXUINT)
        return false;
    return g_pktbuf_realloc(msg, static_cast<guint>(wanted)) != nullptr;
}

gint8 *as_bytes(guint8 *p)
{
    return reinterpret_cast<gint8 *>(p);
}

// Fills space just opened; a failed opening (none) copies nothing.
gint8 *copy_into(gint8 *space, const guint8 *src, guint len)
{
    if (space != nullptr && len != 0)
        memcpy(space, src, len);
    return space;
}

} // namespace

extern "C" {

GPktBuf *g_pktbuf_new(guint len)
{
    auto *msg = static_cast<GPktBuf *>(g_try_malloc0(sizeof(GPktBuf)));
    if (msg == nullptr)
        return nullptr;
    // GLib hands out no block for a size of 0; an empty storage is still a
    // valid buffer, so it gets one byte that is never counted.
    msg->head = static_cast<guint8 *>(g_try_malloc(len != 0 ? len : 1));
    if (msg->head == nullptr) {
        g_free(msg);
        return nullptr;
    }
    msg->truesize = len;
    return g_pktbuf_recycle(msg);
}

GPktBuf *g_pktbuf_realloc(GPktBuf *msg, guint len)
{
    ptrdiff_t data_off = msg->data - msg->head;
    ptrdiff_t tail_off = msg->tail - msg->head;
    auto *fresh = static_cast<guint8 *>(realloc(msg->head, len != 0 ? len : 1));
    if (fresh == nullptr)
        return nullptr;
    msg->truesize = len;
    msg->head = fresh;
    msg->data = fresh + data_off;
    msg->tail = fresh + tail_off;
    msg->end = fresh + len;
    return msg;
}

void g_pktbuf_free(GPktBuf *msg)
{
    if (msg == nullptr)
        return;
    g_free(msg->head);
    g_free(msg);
}

GPktBuf *g_pktbuf_recycle(GPktBuf *msg)
{
    msg->data = msg->tail = msg->head;
    msg->len = 0;
    msg->end = msg->head + msg->truesize;
    return msg;
}

void g_pktbuf_reserve(GPktBuf *msg, guint len)
{
    msg->data += len;
    msg->tail += len;
}

int g_pktbuf_headroom(GPktBuf *msg)
{
    return static_cast<int>(msg->data - msg->head);
}

int g_pktbuf_tailroom(GPktBuf *msg)
{
    return static_cast<int>(msg->end - msg->tail);
}

gint8 *g_pktbuf_put(GPktBuf *msg, guint len)
{
    if (len > static_cast<guint>(msg->end - msg->tail)) {
        g_print("g_pktbuf_put(), put over, trying to realloc ...!\n");
        // The whole request is added, not only the shortfall, so a run of
        // appends grows the storage in ever larger steps.
        if (!grow_by(msg, len))
            return nullptr;
    }
    guint8 *p = msg->tail;
    msg->tail += len;
    msg->len += len;
    return as_bytes(p);
}

gint8 *g_pktbuf_put_data(GPktBuf *msg, const guint8 *data, guint len)
{
    return copy_into(g_pktbuf_put(msg, len), data, len);
}

gint8 *g_pktbuf_push(GPktBuf *msg, guint len)
{
    if (len > static_cast<guint>(msg->data - msg->head)) {
        g_print("g_pktbuf_push(), pushed under, trying to realloc!\n");
        if (!grow_by(msg, len))
            return nullptr;
        // The new room opens where the old data began; the headroom the
        // caller had stays as it was.
        memmove(msg->data + len, msg->data, msg->len);
        msg->data += len;
        msg->tail += len;
    }
    msg->data -= len;
    msg->len += len;
    return as_bytes(msg->data);
}

gint8 *g_pktbuf_prepend_hdr(GPktBuf *msg, const guint8 *hdr, guint len)
{
    return copy_into(g_pktbuf_push(msg, len), hdr, len);
}

gint8 *g_pktbuf_pull(GPktBuf *msg, guint len)
{
    if (len > msg->len)
        return nullptr;
    msg->len -= len;
    msg->data += len;
    return as_bytes(msg->data);
}

void g_pktbuf_trim(GPktBuf *msg, guint len)
{
    if (msg->len > len) {
        msg->len = len;
        msg->tail = msg->data + len;
    }
}

void g_pktbuf_print(GPktBuf *msg)
{
    for (const guint8 *p = msg->data; p < msg->tail; ++p)
        g_print("%02x", *p);
    g_print("\n");
}

} // extern "C"
