// SQLite set up for a process that runs a few read-only statements on one
// thread and ends (the command line's lookups).
#pragma once

namespace sql_index {

// Turns off SQLite's mutexes and memory statistics and gives it a small
// allocator without locks that recycles blocks by size, and a page cache of
// a few slots that SQLite recycles; then initializes SQLite. Call before the
// process touches SQLite, and only in a process where one thread alone ever
// uses it. Returns false, changing nothing, when SQLite is already in use.
bool tune_sqlite_for_one_thread();

}  // namespace sql_index
