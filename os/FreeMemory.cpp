/*
 * Asks glibc to release free heap pages, keeping no extra padding.
 */
#include "os/FreeMemory.h"

#include <malloc.h>

void ReturnFreedMemory() { malloc_trim(0); }
