// The system's error codes as the error numbers os/ promises its callers
// (errno, as on Linux: ENOSPC for a full disk, ENOENT, EACCES, EBUSY for a
// file in use). Internal to the Windows sources; any thread.
#pragma once

#include <string>

namespace updater::windows {

// The errno value for a GetLastError() code.
int ErrnoOf(unsigned long code);

// Sets errno from GetLastError() and returns it.
int SetErrnoFromLastError();

// The system's message for `code` in UTF-8, without the trailing line break;
// a place the text holds for a name ("%1") reads "the file".
std::string MessageOf(unsigned long code);

}  // namespace updater::windows
