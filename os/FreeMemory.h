// Handing memory that the program has freed back to the system.
#pragma once

// Gives the pages of freed heap memory back to the system (glibc's
// malloc_trim). The allocator keeps freed memory for later allocations; after
// a large structure of many small pieces is gone (a parsed document), its
// pages would otherwise stay counted against the process. Any thread; costs
// a walk over the heap, so call it after such a structure, not routinely.

namespace updater {

void ReturnFreedMemory();

}  // namespace updater
