// Feeds one input to both settings readers, as the clock file and as the
// network file, through memory streams, and to the adjtime rewriter: no file
// is opened, so a run costs microseconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "clockfile.h"
#include "systemrecords.h"
#include "timeserver.h"

namespace {

// The readers report bad lines on standard error; silenced around each run
// so the fuzzer's own report stays readable.
class QuietStderr {
public:
    QuietStderr() : saved(dup(STDERR_FILENO))
    {
        static const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(nowhere, STDERR_FILENO);
    }
    ~QuietStderr()
    {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved;
};

void readAsClockFile(const uint8_t *data, size_t size)
{
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        return;
    ClockFlags flags{};
    readClockSettings(in, &flags);
    fclose(in);
}

void readAsNetworkFile(const uint8_t *data, size_t size)
{
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        return;
    readTimeServerSettings(in);
    fclose(in);
    setTimeServerString(&timeserver_host, nullptr);
    setTimeServerString(&timeserver_resync, nullptr);
}

// Whatever the old file held, the new one's third line is the mode.
void rewriteAsAdjtime(const uint8_t *data, size_t size)
{
    std::string_view old(reinterpret_cast<const char *>(data), size);
    std::string content = adjtimeContent(old, size % 2 == 0);
    size_t second = content.find('\n');
    size_t third = second == std::string::npos ? second : content.find('\n', second + 1);
    std::string_view mode = size % 2 == 0 ? "UTC\n" : "LOCAL\n";
    if (third == std::string::npos || content.compare(third + 1, mode.size(), mode) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen refuses an empty buffer; an empty file is a case of its own.
    if (size == 0)
        return 0;
    QuietStderr quiet;
    readAsClockFile(data, size);
    readAsNetworkFile(data, size);
    rewriteAsAdjtime(data, size);
    return 0;
}
