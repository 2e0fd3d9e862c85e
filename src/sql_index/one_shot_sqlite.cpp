// SQLite for a one-thread process that ends after a few statements.
//
// The first statement on a connection parses the whole schema, a few
// thousand small allocations, and the build of SQLite we link has no
// lookaside: each of them went through SQLite's memory mutex, its usage
// counters and the C library's allocator, about a fifth of a lookup's
// instructions. Here blocks come from size classes (multiples of 16 bytes
// up to 512, then eight steps between each power of two and the next, up to
// 64 KB, so that a cached database page wastes little), each with a free
// list, carved from 64 KB slabs that are never returned; larger blocks go
// to malloc. A slab is mapped with its pages already present: the database
// pages the lookup reads land in them, and faulting them in one by one cost
// a hundred traps per process. Slabs stay small because each page of one
// costs about as much as the fault it saves: a lookup needs about 300 KB,
// and a second 256 KB slab left most of its pages unused.
// Each block keeps its usable size in an 8-byte header, so blocks are
// 8-byte aligned, as SQLite requires. Nothing here locks: the process must
// leave SQLite to one thread, which SQLITE_CONFIG_SINGLETHREAD also states.
#include "sql_index/one_shot_sqlite.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sql_index {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kLargestClass = std::size_t{64} << 10;
constexpr std::size_t kSlab = std::size_t{64} << 10;
constexpr int kClasses = 32 + 7 * 8;  // 16..512 bytes by 16, then 8 per doubling up to 64 KB
constexpr std::size_t kCachedPageSize = 4096;  // the page size the index is written with
constexpr int kCacheSlots = 32;

std::size_t class_size(int c) {
  if (c < 32) return static_cast<std::size_t>(c + 1) * 16;
  const int power = 9 + (c - 32) / 8;
  const int step = (c - 32) % 8 + 1;
  return (std::size_t{1} << power) + (static_cast<std::size_t>(step) << (power - 3));
}

// The class of a block of `bytes` (header included), 1 <= bytes <= 64 KB:
// the smallest that holds it.
int class_of(std::size_t bytes) {
  if (bytes <= 512) return static_cast<int>((bytes + 15) / 16) - 1;
  const int power = static_cast<int>(std::bit_width(bytes - 1)) - 1;  // 2^power < bytes <= 2^(power+1)
  const std::size_t step = std::size_t{1} << (power - 3);
  const auto steps = static_cast<int>((bytes - (std::size_t{1} << power) + step - 1) / step);
  return 32 + (power - 9) * 8 + steps - 1;
}

struct FreeBlock {
  FreeBlock* next;
};

struct Pools {
  FreeBlock* free[kClasses] = {};
  char* next = nullptr;
  char* end = nullptr;
};

Pools pools;

char* new_slab() {
  void* mapped = ::mmap(nullptr, kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped != MAP_FAILED) return static_cast<char*>(mapped);
  return static_cast<char*>(std::malloc(kSlab));
}

std::uint64_t& usable_size(void* p) { return *reinterpret_cast<std::uint64_t*>(static_cast<char*>(p) - kHeader); }

void* pooled_malloc(int n) {
  if (n <= 0) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(n) + kHeader;
  char* block = nullptr;
  std::size_t size = bytes;
  if (bytes > kLargestClass) {
    block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) return nullptr;
  } else {
    const int c = class_of(bytes);
    size = class_size(c);
    if (FreeBlock* head = pools.free[c]) {
      pools.free[c] = head->next;
      block = reinterpret_cast<char*>(head);
    } else {
      if (static_cast<std::size_t>(pools.end - pools.next) < size) {
        char* slab = new_slab();
        if (slab == nullptr) return nullptr;
        pools.next = slab;
        pools.end = slab + kSlab;
      }
      block = pools.next;
      pools.next += size;
    }
  }
  *reinterpret_cast<std::uint64_t*>(block) = size - kHeader;
  return block + kHeader;
}

void pooled_free(void* p) {
  if (p == nullptr) return;
  const std::size_t bytes = usable_size(p) + kHeader;
  char* block = static_cast<char*>(p) - kHeader;
  if (bytes > kLargestClass) {
    std::free(block);
    return;
  }
  const int c = class_of(bytes);
  auto* head = reinterpret_cast<FreeBlock*>(block);
  head->next = pools.free[c];
  pools.free[c] = head;
}

int pooled_size(void* p) { return p == nullptr ? 0 : static_cast<int>(usable_size(p)); }

void* pooled_realloc(void* p, int n) {
  if (p == nullptr) return pooled_malloc(n);
  if (n <= 0) return nullptr;
  const std::size_t old_size = usable_size(p);
  if (static_cast<std::size_t>(n) <= old_size) return p;
  void* grown = pooled_malloc(n);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, old_size);
  pooled_free(p);
  return grown;
}

int pooled_roundup(int n) {
  const std::size_t bytes = static_cast<std::size_t>(n) + kHeader;
  if (n <= 0 || bytes > kLargestClass) return n;
  return static_cast<int>(class_size(class_of(bytes)) - kHeader);
}

int pooled_init(void*) { return SQLITE_OK; }
void pooled_shutdown(void*) {}

// A page cache of a few slots: once they are nearly all taken, SQLite
// recycles the least recently used page nobody holds rather than taking
// memory for one more. A lookup reads about 40 pages (the schema's among
// them, never read again), and each new page of memory the process writes
// costs it a trap; a recycled page read again costs one pread(2). Pages of
// another size than the build writes take memory as before.
void set_page_cache() {
  int header = 0;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK || header <= 0) return;
  const std::size_t slot = (kCachedPageSize + static_cast<std::size_t>(header) + 15) / 16 * 16;
  void* slots = ::mmap(nullptr, slot * kCacheSlots, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                       -1, 0);
  if (slots == MAP_FAILED) return;
  if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, slots, static_cast<int>(slot), kCacheSlots) != SQLITE_OK) {
    ::munmap(slots, slot * kCacheSlots);
  }
}

}  // namespace

bool tune_sqlite_for_one_thread() {
  // Each call fails with SQLITE_MISUSE once SQLite is initialized; the
  // allocator is set only when the mutexes are gone.
  if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK) return false;
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static const sqlite3_mem_methods kMethods{pooled_malloc, pooled_free,  pooled_realloc, pooled_size,
                                            pooled_roundup, pooled_init, pooled_shutdown, nullptr};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_OK) return false;
  set_page_cache();
  // Initialized here, so that no later configuration (the first open's)
  // replaces the page cache.
  (void)sqlite3_initialize();
  return true;
}

}  // namespace sql_index
