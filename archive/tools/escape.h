// Archive text (names, comments) made safe to print: a terminal never sees a
// control character from an archive.
#ifndef VEK_TOOLS_ESCAPE_H
#define VEK_TOOLS_ESCAPE_H

#include <string>
#include <string_view>

namespace vekpack {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 as C escapes
// (\n, \t, \033, \302\233 ...); a backslash doubled so that the escapes stay
// unambiguous. keep_newlines leaves line ends as they are (comment text).
std::string escaped(std::string_view text, bool keep_newlines = false);

}  // namespace vekpack

#endif
