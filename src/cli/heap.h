// The heap of a short process that builds many small objects.
#pragma once

namespace cli {

// Lets the heap grow in large steps backed by transparent huge pages where
// the kernel grants them (madvise mode), so that a walk that allocates tens
// of megabytes takes a few page faults instead of thousands. Call once,
// early; without effect under the sanitizers, whose allocator is their own.
void heap_on_huge_pages();

// Threads started later allocate from that same heap instead of each from
// an arena of its own, whose fresh pages each cost a fault. For a process
// of a few threads at most; call before any is started.
void heap_shared_by_threads();

}  // namespace cli
