// How many processors this process may run on.
#pragma once

namespace updater {

// The processors the system lets this process (the calling thread) run on:
// those of its affinity mask, so that a program started under `taskset -c
// 0,1` or in a container limited to two CPUs sizes its threads for two, not
// for every processor of the machine (which std::thread::hardware_concurrency
// counts). At least 1; the machine's count when the mask cannot be read.
// Any thread; a system call each time.
unsigned UsableCores();

}  // namespace updater
