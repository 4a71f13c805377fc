// Text from the manifest or the network made safe to print on one line of a
// terminal or of the update log.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// Returns `text` with every control character spelled out, so that the result
// never moves a terminal's cursor, changes its colours or starts a new line:
//  - "\n", "\r", "\t" become the two characters \n, \r, \t;
//  - the other C0 controls (U+0000..U+001F) and DEL become \xNN (ESC is \x1b);
//  - C1 controls written in UTF-8 (U+0080..U+009F, such as U+009B, which
//    terminals take as the start of a control sequence) and the Unicode line
//    and paragraph separators (U+2028, U+2029) become \uNNNN;
//  - bytes that are not part of valid UTF-8 (stray continuation bytes, cut or
//    overlong sequences, surrogates, values above U+10FFFF) become \xNN each.
// Everything else, Chinese text and the backslash included, stays as it is.
// Hexadecimal digits are lower case. Pure; any thread.
std::string VisibleText(std::string_view text);

}  // namespace updater
