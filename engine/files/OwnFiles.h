// The names of the files the updater itself keeps in a client's directory,
// in one place: the manifest may not list them, and leftovers of a crashed
// run are recognised by them. Pure functions: no file system, any thread.
//
// Per target `<target>`:
//   <target>.dcw                  partial download (the body received; an
//                                 earlier version's: header + body)
//   <target>.dcw.<anything>       state and temporaries of that download,
//                                 e.g. <target>.dcw.md5 (its record),
//                                 <target>.dcw.body-XXXXXX (header removal)
//   <target>.unpack-XXXXXX        unpacking temporary
//   <target>.replaced-XXXXXX      the old file, set aside while it was in use
//                                 (os/FileSystem.h RenameFile; Windows)
// In the client's directory itself:
//   update.log, update.lock, update.checkcache, update.release
//   update.<state>.tmp-XXXXXX     a state file being written
//   update.swarm/                 the swarm's directory: its lock and its own
//                                 copies of the release's files
//                                 (engine/swarm/SwarmStorage.h)
// XXXXXX stands for the six characters mkstemp puts there (letters, digits).
#pragma once

#include <string_view>

namespace updater {

// True when a manifest entry whose local path, relative to the client's
// directory and "/" separated without empty, "." or ".." parts, is
// `relativePath` would name one of the files above (any `.dcw` file, any
// name with a `.dcw.` part, an unpacking temporary, a replaced file set
// aside, one of the client
// directory's own files at its top, or anything in the swarm's directory).
bool IsUpdaterOwnFile(std::string_view relativePath);

// True when the file name `name` (no directory part) is a temporary that only
// a run that ended without cleaning up leaves behind: `*.dcw.body-XXXXXX`,
// `*.unpack-XXXXXX`, or, when `topDirectory` (the client's directory itself),
// `update.<state>.tmp-XXXXXX`. Partial download files (`*.dcw`) are not
// temporaries: they are continued.
bool IsLeftoverTemporary(std::string_view name, bool topDirectory);

}  // namespace updater
