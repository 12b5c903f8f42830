#include "container.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "vek.h"

namespace vekpack {

namespace {

constexpr const char kInfo[] = "vekpack 1.0";

void put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Appends the comment's size field and bytes when there is room; a text
// whose compressed form does not fit the header is shortened until it does.
bool append_comment(std::vector<uint8_t> &head, const std::string &comment)
{
    if (comment.empty())
        return false;
    if (head.size() + 2 >= VEK_HEAD_SIZE)
        return false;
    size_t room = VEK_HEAD_SIZE - head.size() - 2;
    std::span<const uint8_t> text(reinterpret_cast<const uint8_t *>(comment.data()), comment.size());
    std::vector<uint8_t> packed = compress_comment(text);
    while (packed.size() > room && !text.empty()) {
        text = text.first(text.size() * 3 / 4);
        packed = compress_comment(text);
    }
    put16(head, static_cast<uint32_t>(packed.size()));
    head.insert(head.end(), packed.begin(), packed.end());
    return true;
}

void set_flags(std::vector<uint8_t> &head, uint16_t flags)
{
    head[offsetof(struct vek_fhead, hdr_flags)] = static_cast<uint8_t>(flags);
    head[offsetof(struct vek_fhead, hdr_flags) + 1] = static_cast<uint8_t>(flags >> 8);
}

}  // namespace

uint32_t crc32_of(const uint8_t *data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    while (len > 0) {
        int piece = len > (1u << 30) ? 1 << 30 : static_cast<int>(len);
        crc = getcrc(crc, data, piece);
        data += piece;
        len -= static_cast<size_t>(piece);
    }
    return ~crc;
}

std::vector<uint8_t> main_head(bool solid, const std::string &comment)
{
    std::vector<uint8_t> head;
    head.push_back(0);
    put16(head, 0);
    head.push_back(kFormatVersion);
    head.push_back(sizeof kInfo - 1);
    head.insert(head.end(), kInfo, kInfo + sizeof kInfo - 1);
    uint16_t flags = solid ? kMainFlagSolid : 0;
    if (append_comment(head, comment))
        flags |= HDR_FLAG_COMMENT;
    set_flags(head, flags);
    return head;
}

MemberRecord member_record(const MemberPlan &member, StreamEncoder &encoder, bool solid)
{
    if (member.name.size() > VEK_HEAD_SIZE - offsetof(struct vek_fhead, name))
        throw std::length_error("member name too long: " + member.name);
    // The decoder counts the bytes still to come in a signed 32-bit number.
    if (member.data.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("member too large (2 GiB or more): " + member.name);
    MemberRecord record;
    uint8_t method = 0;
    if (!member.directory && !member.store && !member.data.empty()) {
        record.packed = encoder.compress(member.data, solid);
        method = 1;
        if (record.packed.size() >= member.data.size()) {
            record.packed.clear();
            method = 0;
        }
    } else {
        encoder.append_stored(member.data);
    }
    if (method == 0)
        record.packed = member.data;

    std::vector<uint8_t> &head = record.head;
    head.push_back(kMemberType);
    put16(head, 0);
    put32(head, static_cast<uint32_t>(record.packed.size()));
    put32(head, static_cast<uint32_t>(member.data.size()));
    put32(head, crc32_of(member.data.data(), member.data.size()));
    put32(head, member.directory ? VEK_ATTR_DIRECTORY : 0);
    put32(head, member.mtime);
    head.push_back(method);
    put16(head, kDicParm);
    put16(head, static_cast<uint32_t>(member.name.size()));
    head.insert(head.end(), member.name.begin(), member.name.end());
    if (append_comment(head, member.comment))
        set_flags(head, HDR_FLAG_COMMENT);
    return record;
}

void append_record(std::vector<uint8_t> &archive, const std::vector<uint8_t> &head)
{
    put16(archive, static_cast<uint32_t>(head.size()));
    put32(archive, crc32_of(head.data(), head.size()));
    archive.insert(archive.end(), head.begin(), head.end());
}

std::vector<uint8_t> build_archive(const ArchivePlan &plan)
{
    std::vector<uint8_t> archive(kMagic, kMagic + sizeof kMagic);
    append_record(archive, main_head(plan.solid, plan.comment));
    StreamEncoder encoder(plan.encoder);
    for (const MemberPlan &member : plan.members) {
        MemberRecord record = member_record(member, encoder, plan.solid);
        append_record(archive, record.head);
        archive.insert(archive.end(), record.packed.begin(), record.packed.end());
    }
    return archive;
}

}  // namespace vekpack
