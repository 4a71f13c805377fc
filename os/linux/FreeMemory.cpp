/*
 * Hands free heap memory back to the system through glibc's malloc_trim.
 */
#include "os/FreeMemory.h"

#include <malloc.h>

namespace updater {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace updater
