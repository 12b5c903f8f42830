// The project's own archive container, written by vekpack and read by vekx.
//
//   archive := magic "VEK\x1a", main record, member records until the end
//   record  := u16 head size (5 to 2060), u32 CRC-32 of the head bytes,
//              the head bytes (loaded as they are into head)
//   member record := record, then pack_size bytes of packed data
//
// All numbers little-endian. The head layouts are struct vek_mhead and
// struct vek_fhead of vek.h. From format version 2 on, every member head ends
// with an extension (kind, permission bits, exact time) behind the name and
// the comment; see README.md for the tables.
#ifndef VEK_TOOLS_CONTAINER_H
#define VEK_TOOLS_CONTAINER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lz_encoder.h"

namespace vekpack {

inline constexpr char kMagic[4] = {'V', 'E', 'K', '\x1a'};
inline constexpr uint16_t kMainFlagSolid = 0x0100;  // hdr_flags of the main header
inline constexpr uint8_t kFormatVersion = 2;        // written by this packer
inline constexpr uint8_t kFirstExtendedVersion = 2; // member heads carry the extension
inline constexpr uint8_t kMemberType = 1;
inline constexpr uint16_t kDicParm = 10;            // 2^20-byte dictionary
inline constexpr size_t kRecordPrefix = 6;          // size and CRC before the head bytes
inline constexpr uint8_t kExtensionVersion = 1;
inline constexpr size_t kExtensionSize = 16;
// The decoder counts the bytes still to come in a signed 32-bit number.
inline constexpr uint64_t kMaxMemberSize = INT32_MAX;
inline constexpr uint32_t kMaxLinkTarget = 4095;

enum class MemberKind : uint8_t { File = 0, Directory = 1, Symlink = 2 };

// What a member is on disk, beyond its bytes.
struct MemberMeta {
    MemberKind kind = MemberKind::File;
    uint16_t mode = 0644;       // permission bits, 07777 at most
    int64_t mtime = 0;          // seconds since the epoch
    uint32_t mtime_ns = 0;
};

struct MemberPlan {
    std::string name;             // stored as given: backslashes separate directories
    std::vector<uint8_t> data;
    std::string comment;          // empty: no comment
    bool directory = false;
    bool store = false;           // never compress
    uint32_t mtime = 0;
    std::optional<MemberMeta> meta;  // absent: a file or directory as directory says, mode 0644/0755
};

struct ArchivePlan {
    bool solid = false;
    std::string comment;
    std::vector<MemberPlan> members;
    EncoderOptions encoder;
    uint8_t version = kFormatVersion;  // 1 writes the heads of the first format
};

// A member record's head and packed data, before it is framed.
struct MemberRecord {
    std::vector<uint8_t> head;
    std::vector<uint8_t> packed;
};

// The fixed fields of a member head that depend on the packed data.
struct PackedFields {
    uint32_t pack_size = 0;
    uint32_t orig_size = 0;
    uint32_t crc = 0;
    uint8_t method = 0;
};

std::vector<uint8_t> main_head(bool solid, const std::string &comment, uint8_t version = kFormatVersion);
// A member head; with meta (format 2 on) the extension ends it.
std::vector<uint8_t> member_head(const std::string &name, const PackedFields &fields, uint32_t attributes,
                                 uint32_t mtime, const std::string &comment, const MemberMeta *meta);
// Rewrites the fields of a head made by member_head (the size stays).
void patch_member_head(std::vector<uint8_t> &head, const PackedFields &fields);
// Whether a stored name leaves room in the head for the fixed fields, the
// extension and a comment size.
bool name_fits(size_t name_len);
// The next member of an archive whose earlier members went through encoder.
MemberRecord member_record(const MemberPlan &member, StreamEncoder &encoder, bool solid,
                           uint8_t version = kFormatVersion);
void append_record(std::vector<uint8_t> &archive, const std::vector<uint8_t> &head);
std::vector<uint8_t> build_archive(const ArchivePlan &plan);

// The extension of the member head in head (size head bytes), where the
// archive's version has one; nullopt when it is missing or malformed.
std::optional<MemberMeta> read_member_extension(const uint8_t *head, size_t size);

// A little-endian field of bytes bytes (at most 8).
uint64_t get_le(const uint8_t *p, int bytes);

// Standard CRC-32 of bytes (what a member record stores), and its running form.
uint32_t crc32_of(const uint8_t *data, size_t len);
uint32_t crc32_update(uint32_t running, const uint8_t *data, size_t len);  // running starts at 0xFFFFFFFF

// The 32-bit time field of the first format: times outside it are clamped.
uint32_t legacy_time(int64_t seconds);

}  // namespace vekpack

#endif
