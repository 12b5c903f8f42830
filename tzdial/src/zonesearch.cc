/*
 * Searches a list of zone names in a circle for one that contains the given text, ignoring case
 * and starting just after the current position. The helpers above supply the character comparison
 * and the substring test.
 */
#include "zonesearch.h"

#include <algorithm>
#include <cctype>

namespace {

bool sameLetter(char a, char b)
{
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

bool holdsIgnoringCase(std::string_view name, std::string_view text)
{
    return std::search(name.begin(), name.end(), text.begin(), text.end(), sameLetter) !=
           name.end();
}

}  // namespace

int nextMatchingZone(const std::vector<const char *> &names, size_t current, std::string_view text)
{
    size_t count = names.size();
    for (size_t step = 1; step <= count; ++step) {
        // With count 5 and current 3, the candidates are 4, 0, 1, 2 and then 3 itself.
        size_t candidate = (current + step) % count;
        if (holdsIgnoringCase(names[candidate], text))
            return static_cast<int>(candidate);
    }
    return -1;
}
