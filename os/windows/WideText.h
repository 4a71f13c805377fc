// Text at the Windows system boundary: the program's strings are UTF-8, the
// system's wide calls take UTF-16. Every path and text handed to a W call of
// os/ goes through these, so names outside the ANSI code page survive.
// Internal to os/windows and ui/windows, net/windows; includes no system
// header. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace updater::windows {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
// A path for a W call: as Wide, with every "/" turned into "\".
std::wstring WidePath(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// A path the system gave, as the program writes it: "\" turned into "/".
std::string NarrowPath(std::wstring_view utf16);

}  // namespace updater::windows
