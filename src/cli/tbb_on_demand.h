// The thread pool's libraries loaded on their first call (the whole
// program without the sanitizer only).
#pragma once

namespace cli {

// Makes the scalable allocator's functions hand out the C library's memory
// for the rest of the process; called before their first call, or never.
// For a command that parses on one thread and never starts the pool (a
// one-file patch): oneTBB's allocator would be loaded and fill fresh pages
// for nothing the C library's heap cannot serve as well.
void serve_scalable_allocations_from_malloc();

}  // namespace cli
