// The whole program loads the thread pool's libraries (libtbb and
// libtbbmalloc) on their first call rather than at every start: most
// one-shot commands (a one-file patch, a report) never start the pool, and
// loading libtbb and running its initializers cost each start a few
// milliseconds. Every function of the two libraries the program calls is
// defined here and forwards to the library, which is opened with all these
// functions resolved at once; the program then links neither library (see
// CMakeLists.txt). A function of theirs not defined here makes the linker
// bring the library back as before, so nothing breaks, only the start pays
// again.
#include "cli/tbb_on_demand.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <tbb/parallel_pipeline.h>
#include <tbb/scalable_allocator.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <tbb/tbb_allocator.h>

namespace cli {
namespace {

struct Library {
  const char* file;
  const char* package;  // the Debian package that ships it
};
constexpr Library kTbb{"libtbb.so.12", "libtbb12"};
constexpr Library kTbbMalloc{"libtbbmalloc.so.2", "libtbbmalloc2"};

// One library's functions, resolved together on first use; a library or
// function missing ends the process with a message naming it and the fix.
template <std::size_t N>
struct Functions {
  void* at[N] = {};
  Functions(const Library& library, const char* const (&names)[N]) {
    void* handle = dlopen(library.file, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) fail(library, dlerror());
    for (std::size_t i = 0; i < N; ++i) {
      at[i] = dlsym(handle, names[i]);
      if (!at[i]) fail(library, names[i]);
    }
  }
  [[noreturn]] static void fail(const Library& library, const char* what) {
    std::fprintf(stderr,
                 "cannot load %s (%s): install the package that provides it (on Debian: %s)\n",
                 library.file, what ? what : "unknown error", library.package);
    std::fflush(stderr);
    std::_Exit(101);
  }
};

enum TbbFunction {
  kAllocate,
  kAllocateWithData,
  kDeallocateWithData,
  kInitializeArena,
  kInitializeContext,
  kExecutionSlot,
  kNotifyWaiters,
  kAllocateMemory,
  kMaxConcurrency,
  kThrowException,
  kExecuteAndWait,
  kSetEndOfInput,
  kDeallocateMemory,
  kParallelPipeline,
  kCacheAlignedAllocate,
  kCacheAlignedDeallocate,
  kIsGroupExecutionCancelled,
  kSpawn,
  kDestroyContext,
  kExecute,
  kTerminate,
  kWait,
  kResetContext,
  kCancelGroupExecution,
  kTbbFunctions
};

constexpr const char* kTbbNames[kTbbFunctions] = {
    "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm",
    "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE",
    "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE",
    "_ZN3tbb6detail2r110initializeERNS0_2d115task_arena_baseE",
    "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE",
    "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE",
    "_ZN3tbb6detail2r114notify_waitersEm",
    "_ZN3tbb6detail2r115allocate_memoryEm",
    "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE",
    "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE",
    "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_",
    "_ZN3tbb6detail2r116set_end_of_inputERNS0_2d111base_filterE",
    "_ZN3tbb6detail2r117deallocate_memoryEPv",
    "_ZN3tbb6detail2r117parallel_pipelineERNS0_2d118task_group_contextEmRKNS2_11filter_nodeE",
    "_ZN3tbb6detail2r122cache_aligned_allocateEm",
    "_ZN3tbb6detail2r124cache_aligned_deallocateEPv",
    "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE",
    "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE",
    "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE",
    "_ZN3tbb6detail2r17executeERNS0_2d115task_arena_baseERNS2_13delegate_baseE",
    "_ZN3tbb6detail2r19terminateERNS0_2d115task_arena_baseE",
    "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE",
    "_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE",
    "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE",
};

enum MallocFunction { kMalloc, kCalloc, kRealloc, kFree, kAllocationCommand, kMallocFunctions };
constexpr const char* kMallocNames[kMallocFunctions] = {"scalable_malloc", "scalable_calloc", "scalable_realloc",
                                                        "scalable_free", "scalable_allocation_command"};

// `Fn` is the function's type, checked against its declaration where it is
// defined below.
template <typename Fn>
Fn* tbb(TbbFunction f) {
  static const Functions<kTbbFunctions> functions(kTbb, kTbbNames);
  return reinterpret_cast<Fn*>(functions.at[f]);
}

template <typename Fn>
Fn* tbb_malloc(MallocFunction f) {
  static const Functions<kMallocFunctions> functions(kTbbMalloc, kMallocNames);
  return reinterpret_cast<Fn*>(functions.at[f]);
}

std::atomic<bool> malloc_asked{false};

// Whether the scalable functions below hand out the C library's memory:
// fixed at their first call, so that every block goes back to the
// allocator it came from.
bool on_malloc() {
  static const bool chosen = malloc_asked.load();
  return chosen;
}

}  // namespace

void serve_scalable_allocations_from_malloc() { malloc_asked.store(true); }

}  // namespace cli

namespace tbb::detail::r1 {

using cli::tbb;

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) {
  return tbb<void*(d1::small_object_pool*&, std::size_t)>(cli::kAllocate)(pool, bytes);
}
void* allocate(d1::small_object_pool*& pool, std::size_t bytes, const d1::execution_data& ed) {
  return tbb<void*(d1::small_object_pool*&, std::size_t, const d1::execution_data&)>(cli::kAllocateWithData)(
      pool, bytes, ed);
}
void deallocate(d1::small_object_pool& pool, void* p, std::size_t bytes, const d1::execution_data& ed) {
  tbb<void(d1::small_object_pool&, void*, std::size_t, const d1::execution_data&)>(cli::kDeallocateWithData)(
      pool, p, bytes, ed);
}
void initialize(d1::task_arena_base& arena) { tbb<void(d1::task_arena_base&)>(cli::kInitializeArena)(arena); }
void initialize(d1::task_group_context& context) {
  tbb<void(d1::task_group_context&)>(cli::kInitializeContext)(context);
}
d1::slot_id execution_slot(const d1::execution_data* ed) {
  return tbb<d1::slot_id(const d1::execution_data*)>(cli::kExecutionSlot)(ed);
}
void notify_waiters(std::uintptr_t address) { tbb<void(std::uintptr_t)>(cli::kNotifyWaiters)(address); }
void* allocate_memory(std::size_t size) { return tbb<void*(std::size_t)>(cli::kAllocateMemory)(size); }
int max_concurrency(const d1::task_arena_base* arena) {
  return tbb<int(const d1::task_arena_base*)>(cli::kMaxConcurrency)(arena);
}
void throw_exception(d0::exception_id id) {
  tbb<void(d0::exception_id)>(cli::kThrowException)(id);
  std::abort();  // never reached: the library throws
}
void execute_and_wait(d1::task& t, d1::task_group_context& t_ctx, d1::wait_context& wait, d1::task_group_context& w_ctx) {
  tbb<void(d1::task&, d1::task_group_context&, d1::wait_context&, d1::task_group_context&)>(cli::kExecuteAndWait)(
      t, t_ctx, wait, w_ctx);
}
void set_end_of_input(d1::base_filter& filter) { tbb<void(d1::base_filter&)>(cli::kSetEndOfInput)(filter); }
void deallocate_memory(void* p) { tbb<void(void*)>(cli::kDeallocateMemory)(p); }
void parallel_pipeline(d1::task_group_context& context, std::size_t tokens, const d1::filter_node& filters) {
  tbb<void(d1::task_group_context&, std::size_t, const d1::filter_node&)>(cli::kParallelPipeline)(context, tokens,
                                                                                                 filters);
}
void* cache_aligned_allocate(std::size_t size) { return tbb<void*(std::size_t)>(cli::kCacheAlignedAllocate)(size); }
void cache_aligned_deallocate(void* p) { tbb<void(void*)>(cli::kCacheAlignedDeallocate)(p); }
bool is_group_execution_cancelled(d1::task_group_context& context) {
  return tbb<bool(d1::task_group_context&)>(cli::kIsGroupExecutionCancelled)(context);
}
void spawn(d1::task& t, d1::task_group_context& context) {
  tbb<void(d1::task&, d1::task_group_context&)>(cli::kSpawn)(t, context);
}
void destroy(d1::task_group_context& context) { tbb<void(d1::task_group_context&)>(cli::kDestroyContext)(context); }
void execute(d1::task_arena_base& arena, d1::delegate_base& delegate) {
  tbb<void(d1::task_arena_base&, d1::delegate_base&)>(cli::kExecute)(arena, delegate);
}
void terminate(d1::task_arena_base& arena) { tbb<void(d1::task_arena_base&)>(cli::kTerminate)(arena); }
void wait(d1::wait_context& wait, d1::task_group_context& context) {
  tbb<void(d1::wait_context&, d1::task_group_context&)>(cli::kWait)(wait, context);
}
void reset(d1::task_group_context& context) { tbb<void(d1::task_group_context&)>(cli::kResetContext)(context); }
bool cancel_group_execution(d1::task_group_context& context) {
  return tbb<bool(d1::task_group_context&)>(cli::kCancelGroupExecution)(context);
}

}  // namespace tbb::detail::r1

extern "C" {

void* scalable_malloc(std::size_t size) {
  if (cli::on_malloc()) return std::malloc(size);
  return cli::tbb_malloc<void*(std::size_t)>(cli::kMalloc)(size);
}
void* scalable_calloc(std::size_t count, std::size_t size) {
  if (cli::on_malloc()) return std::calloc(count, size);
  return cli::tbb_malloc<void*(std::size_t, std::size_t)>(cli::kCalloc)(count, size);
}
void* scalable_realloc(void* p, std::size_t size) {
  if (cli::on_malloc()) return std::realloc(p, size);
  return cli::tbb_malloc<void*(void*, std::size_t)>(cli::kRealloc)(p, size);
}
void scalable_free(void* p) {
  if (cli::on_malloc()) return std::free(p);
  cli::tbb_malloc<void(void*)>(cli::kFree)(p);
}
// The C library keeps no caches to hand back.
int scalable_allocation_command(int command, void* param) {
  if (cli::on_malloc()) return TBBMALLOC_OK;
  return cli::tbb_malloc<int(int, void*)>(cli::kAllocationCommand)(command, param);
}

}  // extern "C"
