/*
 * Hands unused C runtime heap memory back to the system.
 */
#include "os/FreeMemory.h"

#include <malloc.h>

namespace updater {

void ReturnFreedMemory() { _heapmin(); }

}  // namespace updater
