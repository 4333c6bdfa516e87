#include "common/memory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <memory>

namespace {

long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

}  // namespace

#if defined(__GLIBC__)
// A picture-sized block freed and allocated again is served from memory the
// process kept: touching it costs no page faults the second time.
TEST(KeepFreedMemory, ABlockFreedIsReusedWithoutPageFaults) {
  elvan::common::keep_freed_memory();
  constexpr std::size_t kBytes = 3 << 20;  // a decoded 1008 x 756 photo, about
  auto touch = [] {
    auto block = std::make_unique<unsigned char[]>(kBytes);
    std::memset(block.get(), 1, kBytes);
    return block[kBytes / 2];
  };
  touch();
  const long before = minor_faults();
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += touch();
  EXPECT_EQ(sum, 8);
  // Given back to the system each time, the 8 rounds would fault in 8 x 768 pages.
  EXPECT_LT(minor_faults() - before, 200);
}
#endif
