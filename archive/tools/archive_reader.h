// The reading half of vekx: the container, the member heads and the
// decoding, on the one thread that ever calls into the decoding modules,
// ahead of the extractor that creates the files.
#ifndef VEK_TOOLS_ARCHIVE_READER_H
#define VEK_TOOLS_ARCHIVE_READER_H

#include <cstdio>
#include <functional>
#include <string>

#include "member_queue.h"

namespace vekpack {

// Why a member cannot be decoded at all, or "" when it can be tried.
std::string refusal(const Member &m);

struct ReaderOptions {
    bool nopath = false;  // names without their folders
    bool decode = true;   // false: heads only (listing)
};

// Reads the archive from file into queue, decoding every member that can
// be tried; ends with queue.finish().
void read_archive(std::FILE *file, const ReaderOptions &options, MemberQueue &queue);

// Runs job on the decoding thread (made once, with the break key blocked so
// that it always reaches the thread that asks the questions); wait_decoding,
// called once the queue is stopped, waits until it is done and interrupts a
// read of the archive that blocks meanwhile.
void start_decoding(std::function<void()> job);
void wait_decoding();

}  // namespace vekpack

#endif
