#include "common/memory.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace elvan::common {

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks under 32 MB come from the heap, which is trimmed beyond 128 MB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace elvan::common
