/*
 * Lays out the archive's bytes and reads one part of them back. build_archive writes the magic and
 * a framed main head, then for each member a framed head followed by its packed or stored bytes.
 * Each head is framed by append_record as a 16-bit size and the CRC-32 of the head. One
 * StreamEncoder serves every member in turn. A member head holds the fixed fields, the name, an
 * optional compressed comment and, from kFirstExtendedVersion on, an extension that
 * read_member_extension parses back.
 */
#include "container.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "vek.h"

namespace vekpack {

namespace {

// sizeof kInfo - 1 leaves out the terminating NUL, so the length byte and the copy cover the 11
// visible characters.
constexpr const char kInfo[] = "vekpack 2.0";
// name_fits and read_member_extension count the name and what follows it from here.
constexpr size_t kNameOffset = offsetof(struct vek_fhead, name);

// Little-endian, low byte first: 0x1234 becomes 34 12; bits above the low 16 are dropped.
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

void put64(std::vector<uint8_t> &out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// Overwrites four bytes in place, little-endian, so offset + 4 must lie within head.
void set32(std::vector<uint8_t> &head, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        head[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends the comment's size field and bytes when there is room (reserve
// bytes stay free behind it); a text whose compressed form does not fit is
// shortened until it does.
bool append_comment(std::vector<uint8_t> &head, const std::string &comment, size_t reserve)
{
    if (comment.empty())
        return false;
    // With >=, room below is at least 1, so the size field never goes in without room for bytes
    // after it.
    if (head.size() + 2 + reserve >= VEK_HEAD_SIZE)
        return false;
    size_t room = VEK_HEAD_SIZE - head.size() - 2 - reserve;
    std::span<const uint8_t> text(reinterpret_cast<const uint8_t *>(comment.data()), comment.size());
    std::vector<uint8_t> packed = compress_comment(text);
    // Each pass keeps three quarters of the text: 1000 bytes become 750, then 562, then 421, until
    // the compressed form fits.
    while (packed.size() > room && !text.empty()) {
        text = text.first(text.size() * 3 / 4);
        packed = compress_comment(text);
    }
    put16(head, static_cast<uint32_t>(packed.size()));
    head.insert(head.end(), packed.begin(), packed.end());
    return true;
}

// Overwrites the whole 16-bit field, so main_head gathers every flag before calling it.
void set_flags(std::vector<uint8_t> &head, uint16_t flags)
{
    head[offsetof(struct vek_fhead, hdr_flags)] = static_cast<uint8_t>(flags);
    head[offsetof(struct vek_fhead, hdr_flags) + 1] = static_cast<uint8_t>(flags >> 8);
}

// Version byte, kind byte, mode at offset 2, seconds at 4 and nanoseconds at 12: the offsets
// read_member_extension reads. Only the permission bits of mode are kept.
void append_extension(std::vector<uint8_t> &head, const MemberMeta &meta)
{
    head.push_back(kExtensionVersion);
    head.push_back(static_cast<uint8_t>(meta.kind));
    put16(head, meta.mode & 07777);
    put64(head, static_cast<uint64_t>(meta.mtime));
    put32(head, meta.mtime_ns);
}

// An explicit meta wins; otherwise the kind follows the directory flag, with mode 0755 or 0644.
MemberMeta plan_meta(const MemberPlan &member)
{
    if (member.meta)
        return *member.meta;
    MemberMeta meta;
    meta.kind = member.directory ? MemberKind::Directory : MemberKind::File;
    meta.mode = member.directory ? 0755 : 0644;
    meta.mtime = member.mtime;
    return meta;
}

}  // namespace

// Reads from the highest byte down so that p[0] ends lowest: {0x34, 0x12} gives 0x1234. At most 8
// bytes fit.
uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

// getcrc takes an int length, so a long buffer goes in pieces of at most 2^30 bytes, each chained
// through running: 3 GiB takes three calls.
uint32_t crc32_update(uint32_t running, const uint8_t *data, size_t len)
{
    while (len > 0) {
        int piece = len > (1u << 30) ? 1 << 30 : static_cast<int>(len);
        running = getcrc(running, data, piece);
        data += piece;
        len -= static_cast<size_t>(piece);
    }
    return running;
}

// The standard CRC-32 presets all ones and inverts the result; crc32_update leaves both out so
// that callers can chain pieces.
uint32_t crc32_of(const uint8_t *data, size_t len)
{
    return ~crc32_update(0xFFFFFFFFu, data, len);
}

// Clamps to the 32-bit head field: negative times give 0, times past UINT32_MAX give UINT32_MAX.
uint32_t legacy_time(int64_t seconds)
{
    if (seconds < 0)
        return 0;
    if (seconds > static_cast<int64_t>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

std::vector<uint8_t> main_head(bool solid, const std::string &comment, uint8_t version)
{
    std::vector<uint8_t> head;
    head.push_back(0);
    put16(head, 0);
    head.push_back(version);
    head.push_back(sizeof kInfo - 1);
    head.insert(head.end(), kInfo, kInfo + sizeof kInfo - 1);
    uint16_t flags = solid ? kMainFlagSolid : 0;
    // set_flags writes the flags afterwards, because only now is it known whether the comment went
    // in.
    if (append_comment(head, comment, 0))
        flags |= HDR_FLAG_COMMENT;
    set_flags(head, flags);
    return head;
}

bool name_fits(size_t name_len)
{
    // Room for the extension and a comment's size field is counted whether or not either is
    // written.
    return kNameOffset + name_len + kExtensionSize + 2 <= VEK_HEAD_SIZE;
}

std::vector<uint8_t> member_head(const std::string &name, const PackedFields &fields, uint32_t attributes,
                                 uint32_t mtime, const std::string &comment, const MemberMeta *meta)
{
    if (!name_fits(name.size()))
        throw std::length_error("member name too long: " + name);
    std::vector<uint8_t> head;
    head.push_back(kMemberType);
    put16(head, 0);
    put32(head, fields.pack_size);
    put32(head, fields.orig_size);
    put32(head, fields.crc);
    put32(head, attributes);
    put32(head, mtime);
    head.push_back(fields.method);
    put16(head, kDicParm);
    put16(head, static_cast<uint32_t>(name.size()));
    head.insert(head.end(), name.begin(), name.end());
    // With meta, kExtensionSize bytes stay free behind the comment, so the extension still fits.
    if (append_comment(head, comment, meta ? kExtensionSize : 0))
        set_flags(head, HDR_FLAG_COMMENT);
    if (meta)
        append_extension(head, *meta);
    return head;
}

// The framing CRC covers these bytes, so patch the head before it reaches append_record.
void patch_member_head(std::vector<uint8_t> &head, const PackedFields &fields)
{
    set32(head, offsetof(struct vek_fhead, pack_size), fields.pack_size);
    set32(head, offsetof(struct vek_fhead, orig_size), fields.orig_size);
    set32(head, offsetof(struct vek_fhead, file_crc), fields.crc);
    head[offsetof(struct vek_fhead, method)] = fields.method;
}

MemberRecord member_record(const MemberPlan &member, StreamEncoder &encoder, bool solid, uint8_t version)
{
    if (member.data.size() > kMaxMemberSize)
        throw std::length_error("member too large (2 GiB or more): " + member.name);
    MemberRecord record;
    PackedFields fields;
    if (!member.directory && !member.store && !member.data.empty()) {
        // The solid flag is passed through to the encoder.
        record.packed = encoder.compress(member.data, solid);
        fields.method = 1;
        // Packed output that is no smaller than the input is discarded; the member is stored with
        // method 0.
        if (record.packed.size() >= member.data.size())
            fields.method = 0;
    } else {
        // Directories, members marked store and empty members are still handed to the encoder, as
        // stored bytes.
        encoder.append_stored(member.data);
    }
    if (fields.method == 0)
        record.packed = member.data;
    fields.pack_size = static_cast<uint32_t>(record.packed.size());
    fields.orig_size = static_cast<uint32_t>(member.data.size());
    fields.crc = crc32_of(member.data.data(), member.data.size());
    MemberMeta meta = plan_meta(member);
    uint32_t attributes = meta.kind == MemberKind::Directory ? VEK_ATTR_DIRECTORY : 0;
    // With an explicit meta, its 64-bit seconds are clamped into the legacy field; otherwise
    // member.mtime goes in unchanged.
    record.head = member_head(member.name, fields, attributes, member.meta ? legacy_time(meta.mtime) : member.mtime,
                              member.comment, version >= kFirstExtendedVersion ? &meta : nullptr);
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
    append_record(archive, main_head(plan.solid, plan.comment, plan.version));
    StreamEncoder encoder(plan.encoder);
    for (const MemberPlan &member : plan.members) {
        MemberRecord record = member_record(member, encoder, plan.solid, plan.version);
        append_record(archive, record.head);
        archive.insert(archive.end(), record.packed.begin(), record.packed.end());
    }
    return archive;
}

std::optional<MemberMeta> read_member_extension(const uint8_t *head, size_t size)
{
    // The comment's size field and bytes, when flagged, sit between the name and the extension.
    size_t at = kNameOffset + get_le(head + offsetof(struct vek_fhead, name_len), 2);
    uint16_t flags = static_cast<uint16_t>(get_le(head + offsetof(struct vek_fhead, hdr_flags), 2));
    if (flags & HDR_FLAG_COMMENT) {
        if (at + 2 > size)
            return std::nullopt;
        at += 2 + get_le(head + at, 2);
    }
    // Later extension versions only append fields.
    if (at + kExtensionSize > size || head[at] < kExtensionVersion)
        return std::nullopt;
    const uint8_t *ext = head + at;
    // Kinds past Symlink and nanoseconds of a whole second or more make the extension unreadable:
    // nullopt.
    if (ext[1] > static_cast<uint8_t>(MemberKind::Symlink))
        return std::nullopt;
    MemberMeta meta;
    meta.kind = static_cast<MemberKind>(ext[1]);
    meta.mode = static_cast<uint16_t>(get_le(ext + 2, 2) & 07777);
    meta.mtime = static_cast<int64_t>(get_le(ext + 4, 8));
    meta.mtime_ns = static_cast<uint32_t>(get_le(ext + 12, 4));
    if (meta.mtime_ns >= 1000000000u)
        return std::nullopt;
    return meta;
}

}  // namespace vekpack
