#include "LargeAllocations.h"

#include <malloc.h>

void returnLargeAllocationsToTheSystem()
{
    // A fixed threshold also stops the C library from moving it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
