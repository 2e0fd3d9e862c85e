// The heap is glibc's main arena, which grows by moving the program break.
// A top pad makes one growth reserve 64 MB (untouched, so no memory is used
// until written); a trim threshold above it keeps that reserve when blocks
// are freed; blocks up to 32 MB come from the heap instead of separate maps.
// The reserved range is then advised for huge pages.
#include "cli/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace cli {

void heap_on_huge_pages() {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kReserve = std::size_t{64} << 20;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
  mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  auto* before = static_cast<char*>(sbrk(0));
  // Larger than any free space left at the top: the heap grows once, by the
  // pad, and keeps the freed block as its top.
  void* volatile block = std::malloc(std::size_t{1} << 20);  // volatile: the pair must not be elided
  std::free(block);
  auto* after = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1) || after <= before) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(before) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(after) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void heap_shared_by_threads() {
#if !defined(__SANITIZE_ADDRESS__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace cli
