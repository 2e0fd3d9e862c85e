// The heap is glibc's main arena, which grows by moving the program break.
// A top pad makes one growth reserve 64 MB (untouched, so no memory is used
// until written); a trim threshold above it keeps that reserve when blocks
// are freed; blocks up to 32 MB come from the heap instead of separate maps.
// The reserved range is then advised for huge pages.
#include "cli/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace cli {

namespace {
// The hole below the huge pages (volatile: a block nobody reads must still
// be taken).
void* volatile heap_filler = nullptr;
}  // namespace

void heap_on_huge_pages() {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kReserve = std::size_t{64} << 20;
  constexpr std::size_t kGrowth = std::size_t{1} << 20;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Room for the heap's own header words beside a block.
  constexpr std::uintptr_t kHeader = 64;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
  mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  auto* before = static_cast<char*>(sbrk(0));
  // Larger than any free space left at the top: the heap grows once, by the
  // pad, and keeps the freed block as its top.
  void* volatile block = std::malloc(kGrowth);  // volatile: the pair must not be elided
  const auto top = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
  std::free(block);
  auto* after = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1) || after <= before || top == 0) return;
  // A 2 MB page is granted only where no 4 KB page of its range was written
  // before: the growth wrote a header just past the block, so the huge
  // pages begin above it.
  const std::uintptr_t written = std::max(reinterpret_cast<std::uintptr_t>(before), top + kGrowth + kHeader);
  const std::uintptr_t begin = (written + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(after) & ~(kHuge - 1);
  if (end <= begin) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The free top starts at `top`, anywhere below `begin`: blocks taken
  // there would fault in 4 KB at a time (up to 767 faults, each dear on a
  // virtual machine). A block that is never written fills it, so that the
  // blocks after it come from huge pages. Never freed.
  heap_filler = std::malloc(begin - top - kHeader);
#endif
}

void heap_shared_by_threads() {
#if !defined(__SANITIZE_ADDRESS__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace cli
