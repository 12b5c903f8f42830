/*
 * Tests the packet buffer's pointer bookkeeping, its growth and its failure paths. The fixture
 * sends g_print output into a string, so each test can check which "trying to realloc" messages
 * appeared. Buffers are held in a unique_ptr whose deleter calls g_pktbuf_free. expect_invariants
 * checks the ordering of head, data, tail and end after operations. AddressSpaceCap lowers the
 * process's address-space limit so that a large growth really fails inside realloc.
 */
#include <gpktbuf.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by every test and cleared in SetUp, because the print handler takes no context pointer.
std::string printed;

void capture_print(const gchar *text)
{
    printed += text;
}

struct BufDeleter {
    void operator()(GPktBuf *b) const { g_pktbuf_free(b); }
};
using Buf = std::unique_ptr<GPktBuf, BufDeleter>;

class PktBuf : public ::testing::Test {
  protected:
    void SetUp() override
    {
        printed.clear();
        // The previous handler is saved so that TearDown can restore it and later tests print
        // normally.
        old_handler = g_set_print_handler(capture_print);
    }
    void TearDown() override { g_set_print_handler(old_handler); }

    static Buf make(guint len)
    {
        Buf b(g_pktbuf_new(len));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_NE(b, nullptr);
        return b;
    }

    // Writes 1, 2, … from data onwards, so the caller must first put at least len bytes; the
    // values show whether a move kept the bytes in order.
    static void fill(GPktBuf *b, guint len)
    {
        for (guint i = 0; i < len; ++i)
            b->data[i] = static_cast<guint8>(i + 1);
    }

    // These orderings and the two size identities must hold after every operation, including a
    // failed one.
    static void expect_invariants(const GPktBuf *b)
    {
        EXPECT_LE(b->head, b->data);
        EXPECT_LE(b->data, b->tail);
        EXPECT_LE(b->tail, b->end);
        EXPECT_EQ(b->len, static_cast<guint>(b->tail - b->data));
        EXPECT_EQ(b->truesize, static_cast<guint>(b->end - b->head));
    }

    GPrintFunc old_handler = nullptr;
};

constexpr char put_msg[] = "g_pktbuf_put(), put over, trying to realloc ...!\n";
constexpr char push_msg[] = "g_pktbuf_push(), pushed under, trying to realloc!\n";

TEST_F(PktBuf, NewBufferIsAllTailroom)
{
    Buf b = make(100);
    EXPECT_EQ(g_pktbuf_headroom(b.get()), 0);
    EXPECT_EQ(g_pktbuf_tailroom(b.get()), 100);
    EXPECT_EQ(b->len, 0u);
    expect_invariants(b.get());

    // A zero-size buffer has a tailroom of 0. Putting 2 bytes grows it by the whole request, so
    // truesize becomes 2 and one put message is printed.
    Buf empty = make(0);
    EXPECT_EQ(g_pktbuf_tailroom(empty.get()), 0);
    EXPECT_NE(g_pktbuf_put_data(empty.get(), reinterpret_cast<const guint8 *>("ab"), 2), nullptr);
    EXPECT_EQ(empty->truesize, 2u);
    EXPECT_EQ(printed, put_msg);
}

TEST_F(PktBuf, SenderBuildsFrameInnermostHeaderFirst)
{
    Buf b = make(100);
    // Worked trace: reserve 10 and put 20 leave data at head+10, tail at head+30 and a tailroom of
    // 70. Pushing 4 leaves a headroom of 6. Prepending 2 more fits, so nothing is printed.
    g_pktbuf_reserve(b.get(), 10);
    gint8 *p = g_pktbuf_put(b.get(), 20);
    EXPECT_EQ(reinterpret_cast<guint8 *>(p), b->head + 10);
    EXPECT_EQ(b->data, b->head + 10);
    EXPECT_EQ(b->len, 20u);
    EXPECT_EQ(g_pktbuf_tailroom(b.get()), 70);

    guint8 *before = b->data;
    gint8 *h = g_pktbuf_push(b.get(), 4);
    EXPECT_EQ(reinterpret_cast<guint8 *>(h), before - 4);
    EXPECT_EQ(g_pktbuf_headroom(b.get()), 6);
    EXPECT_EQ(b->len, 24u);

    const guint8 outer[] = {0xAA, 0xBB};
    gint8 *o = g_pktbuf_prepend_hdr(b.get(), outer, 2);
    EXPECT_EQ(std::memcmp(o, outer, 2), 0);
    EXPECT_EQ(printed, "") << "no growth, no message";
    expect_invariants(b.get());

    // Recycle resets the positions over the same storage, so the full 100 bytes are tailroom
    // again.
    g_pktbuf_recycle(b.get());
    EXPECT_EQ(b->len, 0u);
    EXPECT_EQ(g_pktbuf_headroom(b.get()), 0);
    EXPECT_EQ(g_pktbuf_tailroom(b.get()), 100);
}

TEST_F(PktBuf, PushUnderGrowsAndKeepsHeadroom)
{
    Buf b = make(100);
    g_pktbuf_reserve(b.get(), 2);
    g_pktbuf_put(b.get(), 10);
    fill(b.get(), 10);

    // Pushing 4 with a headroom of 2 grows truesize to 104. The 10 bytes move up by 4, and data
    // then steps back to head+2, so the headroom stays 2 and len becomes 14.
    gint8 *p = g_pktbuf_push(b.get(), 4);
    EXPECT_EQ(printed, push_msg);
    EXPECT_EQ(b->truesize, 104u);
    EXPECT_EQ(reinterpret_cast<guint8 *>(p), b->head + 2);
    EXPECT_EQ(g_pktbuf_headroom(b.get()), 2);
    EXPECT_EQ(b->len, 14u);
    for (guint i = 0; i < 10; ++i)
        EXPECT_EQ(b->data[4 + i], i + 1) << "valid byte " << i << " moved up by 4";
    expect_invariants(b.get());
}

TEST_F(PktBuf, PutOverGrowsByWholeRequest)
{
    Buf b = make(100);
    g_pktbuf_reserve(b.get(), 5);
    g_pktbuf_put(b.get(), 75);
    fill(b.get(), 75);
    ASSERT_EQ(g_pktbuf_tailroom(b.get()), 20);

    // With a tailroom of 20, a put of 30 grows by all 30 rather than the shortfall of 10. That
    // gives a truesize of 130, and the tailroom after the put is 20 again.
    gint8 *p = g_pktbuf_put(b.get(), 30);
    EXPECT_EQ(printed, put_msg);
    EXPECT_EQ(b->truesize, 130u);
    EXPECT_EQ(g_pktbuf_tailroom(b.get()), 20);
    EXPECT_EQ(g_pktbuf_headroom(b.get()), 5);
    EXPECT_EQ(reinterpret_cast<guint8 *>(p), b->tail - 30);
    for (guint i = 0; i < 75; ++i)
        EXPECT_EQ(b->data[i], i + 1);
    expect_invariants(b.get());
}

// Lowers the address-space limit for one scope, so that a large request
// really fails in the C library (or the sanitizer's allocator) below us.
class AddressSpaceCap {
  public:
    explicit AddressSpaceCap(rlim_t headroom)
    {
        getrlimit(RLIMIT_AS, &saved);
        rlimit capped = saved;
        // The limit becomes the current virtual size in 4096-byte pages plus the given headroom.
        // If /proc/self/statm cannot be read, the size counts as 0.
        capped.rlim_cur = current_size() + headroom;
        setrlimit(RLIMIT_AS, &capped);
    }
    // Restoring the saved limit lets later tests allocate normally.
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved); }

  private:
    static rlim_t current_size()
    {
        unsigned long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        return static_cast<rlim_t>(pages) * 4096;
    }
    rlimit saved{};
};

TEST_F(PktBuf, FailedGrowthLeavesBufferAsItWas)
{
    Buf b = make(64);
    g_pktbuf_reserve(b.get(), 8);
    g_pktbuf_put(b.get(), 16);
    fill(b.get(), 16);
    // A copy of the record by value, so pointers and counts can be compared byte for byte after
    // the failures.
    const GPktBuf before = *b;
    const guint big = 1u << 30;

    {
        // 64 MiB of headroom cannot satisfy a 1 GiB request, so realloc returns null.
        AddressSpaceCap cap(64u << 20);
        EXPECT_EQ(g_pktbuf_put(b.get(), big), nullptr);
        // When the put fails, copy_into skips the memcpy, so the source is never read even though
        // its length is far past the buffer.
        EXPECT_EQ(g_pktbuf_put_data(b.get(), b->data, big), nullptr);
        EXPECT_EQ(g_pktbuf_push(b.get(), big), nullptr);
        EXPECT_EQ(g_pktbuf_prepend_hdr(b.get(), b->data, big), nullptr);
    }
    EXPECT_EQ(std::memcmp(&before, b.get(), sizeof before), 0);
    for (guint i = 0; i < 16; ++i)
        EXPECT_EQ(b->data[i], i + 1);
    // Each of the four calls prints its message before it tries to grow.
    EXPECT_EQ(printed, std::string(put_msg) + put_msg + push_msg + push_msg)
        << "every growth says so, failed or not";

    // A size past what the record can count fails the same way.
    printed.clear();
    // truesize 64 plus G_MAXUINT exceeds the guint range, so grow_by refuses without calling
    // realloc, and the record is still unchanged.
    EXPECT_EQ(g_pktbuf_put(b.get(), G_MAXUINT), nullptr);
    EXPECT_EQ(std::memcmp(&before, b.get(), sizeof before), 0);
    EXPECT_EQ(printed, put_msg);
}

TEST_F(PktBuf, ReceiverPullsAndTrims)
{
    Buf b = make(32);
    const guint8 frame[] = {1, 2, 3, 4, 5, 6};
    g_pktbuf_put_data(b.get(), frame, sizeof frame);

    // A pull of 7 from 6 valid bytes returns null and moves nothing.
    EXPECT_EQ(g_pktbuf_pull(b.get(), 7), nullptr);
    EXPECT_EQ(b->len, 6u);
    EXPECT_EQ(b->data, b->head);

    // Pull returns the new first valid byte, which here is the frame's third byte, 3.
    gint8 *p = g_pktbuf_pull(b.get(), 2);
    EXPECT_EQ(reinterpret_cast<guint8 *>(p), b->head + 2);
    EXPECT_EQ(*p, 3);

    g_pktbuf_trim(b.get(), 4);
    EXPECT_EQ(b->len, 4u) << "trim at the length changes nothing";
    g_pktbuf_trim(b.get(), 9);
    EXPECT_EQ(b->len, 4u) << "trim above the length changes nothing";
    g_pktbuf_trim(b.get(), 1);
    EXPECT_EQ(b->len, 1u);
    EXPECT_EQ(b->tail, b->data + 1);

    gint8 *last = g_pktbuf_pull(b.get(), 1);
    // After the last byte is pulled, data meets tail and the returned pointer equals tail.
    EXPECT_EQ(reinterpret_cast<guint8 *>(last), b->tail);
    EXPECT_EQ(b->len, 0u);
    expect_invariants(b.get());
}

TEST_F(PktBuf, PrintsValidBytesAsHex)
{
    Buf b = make(8);
    const guint8 bytes[] = {0x01, 0xAB};
    g_pktbuf_put_data(b.get(), bytes, 2);
    // Each valid byte becomes two lowercase hex digits; an empty buffer prints only the newline.
    g_pktbuf_print(b.get());
    EXPECT_EQ(printed, "01ab\n");

    printed.clear();
    g_pktbuf_pull(b.get(), 2);
    g_pktbuf_print(b.get());
    EXPECT_EQ(printed, "\n");
}

} // namespace
