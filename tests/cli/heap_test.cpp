#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "cli/heap.h"

namespace cli {
namespace {

// After the call, a block larger than anything freed comes from the top of
// the heap, which now starts where a 2 MB page does (less the heap's own
// header words): nothing before it shares that page's range.
TEST(HeapOnHugePages, NextBlockStartsAtAHugePageBoundary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is its own";
#else
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  heap_on_huge_pages();
  void* volatile block = std::malloc(std::size_t{4} << 20);
  ASSERT_NE(block, nullptr);
  const auto at = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
  const std::uintptr_t boundary = (at + kHuge / 2) & ~(kHuge - 1);
  const std::uintptr_t distance = at > boundary ? at - boundary : boundary - at;
  EXPECT_LT(distance, std::uintptr_t{4096}) << std::hex << at;
  std::free(block);
#endif
}

}  // namespace
}  // namespace cli
