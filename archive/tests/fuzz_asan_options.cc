// The address sanitizer's settings for the archive fuzzers.
//
// Large blocks are not pre-filled: the fill only costs page faults here, and
// a read of memory never written is no address error either way. Freed
// memory waits in a 16 MiB quarantine instead of 256 MiB: that still holds
// the frees of hundreds of runs (a use after free is caught within a run,
// and no heap block lives from one run to the next), while cycling through
// 256 MiB made every run fault in fresh pages.
extern "C" const char *__asan_default_options()
{
    return "max_malloc_fill_size=0:quarantine_size_mb=16";
}
