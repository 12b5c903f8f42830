// Shows the comment of the header in head, decoded in place.
#include <cstddef>
#include <cstdio>

#include "vek.h"

extern "C" {
char *comm;
int comm_cpr_size;
}

namespace {

// Where the comment's size field starts in head: behind the main header's
// info text or behind the member's name.
size_t comment_field_offset()
{
    if (t_fhead->hdr_type == 0)
        return offsetof(struct vek_mhead, info) + t_mhead->info_len;
    return offsetof(struct vek_fhead, name) + t_fhead->name_len;
}

}  // namespace

extern "C" const char *comment_text(void)
{
    if (!(t_fhead->hdr_flags & HDR_FLAG_COMMENT))
        return nullptr;
    size_t field = comment_field_offset();
    // A name_len reaching the end of the buffer leaves no room for the size
    // field or the text: the comment is empty and head is not touched.
    if (field + 2 >= VEK_HEAD_SIZE) {
        static char empty[1];
        empty[0] = 0;
        comm = empty;
        comm_cpr_size = 0;
        return comm;
    }
    comm_cpr_size = head[field] | (head[field + 1] << 8);
    comm = reinterpret_cast<char *>(head + field + 2);
    int room = static_cast<int>(VEK_HEAD_SIZE - (field + 2));
    if (comm_cpr_size > room)
        comm_cpr_size = room;
    dcpr_comm(room);
    return comm;
}

extern "C" void comment_out(const char *title)
{
    const char *text = comment_text();
    if (text)
        std::printf("%s\n\n%s\n\n", title, text);
}
