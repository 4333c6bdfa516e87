#pragma once
// Process-wide allocator settings.

namespace elvan::common {

// Every page allocates and frees pictures of a few megabytes (the JPEG file,
// the decoded photo, its grey copy). By default glibc hands such blocks back
// to the system at once and pays the page faults again on the next page
// (measured: about 4 % of a phone photo's time); this keeps up to 128 MB of
// freed memory for reuse. Call once at start-up.
void keep_freed_memory();

}  // namespace elvan::common
