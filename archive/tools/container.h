// The project's own archive container, written by vekpack and read by vekx.
//
//   archive := magic "VEK\x1a", main record, member records until the end
//   record  := u16 head size (5 to 2060), u32 CRC-32 of the head bytes,
//              the head bytes (loaded as they are into head)
//   member record := record, then pack_size bytes of packed data
//
// All numbers little-endian. The head layouts are struct vek_mhead and
// struct vek_fhead of vek.h; see README.md for the table.
#ifndef VEK_TOOLS_CONTAINER_H
#define VEK_TOOLS_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "lz_encoder.h"

namespace vekpack {

inline constexpr char kMagic[4] = {'V', 'E', 'K', '\x1a'};
inline constexpr uint16_t kMainFlagSolid = 0x0100;  // hdr_flags of the main header
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr uint8_t kMemberType = 1;
inline constexpr uint16_t kDicParm = 10;            // 2^20-byte dictionary
inline constexpr size_t kRecordPrefix = 6;          // size and CRC before the head bytes

struct MemberPlan {
    std::string name;             // stored as given: backslashes separate directories
    std::vector<uint8_t> data;
    std::string comment;          // empty: no comment
    bool directory = false;
    bool store = false;           // never compress
    uint32_t mtime = 0;
};

struct ArchivePlan {
    bool solid = false;
    std::string comment;
    std::vector<MemberPlan> members;
    EncoderOptions encoder;
};

// A member record's head and packed data, before it is framed.
struct MemberRecord {
    std::vector<uint8_t> head;
    std::vector<uint8_t> packed;
};

std::vector<uint8_t> main_head(bool solid, const std::string &comment);
// The next member of an archive whose earlier members went through encoder.
MemberRecord member_record(const MemberPlan &member, StreamEncoder &encoder, bool solid);
void append_record(std::vector<uint8_t> &archive, const std::vector<uint8_t> &head);
std::vector<uint8_t> build_archive(const ArchivePlan &plan);

// Standard CRC-32 of bytes (what a member record stores).
uint32_t crc32_of(const uint8_t *data, size_t len);

}  // namespace vekpack

#endif
