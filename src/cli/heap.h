// The heap of a short process that builds many small objects.
#pragma once

namespace cli {

// Lets the heap grow in large steps backed by transparent huge pages where
// the kernel grants them (madvise mode), so that a walk that allocates tens
// of megabytes takes a few page faults instead of thousands. Call once,
// early; without effect under the sanitizers, whose allocator is their own.
void heap_on_huge_pages();

}  // namespace cli
