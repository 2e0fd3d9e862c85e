// What keeps an index sound when a writer dies half-way: the temporary name
// a new database is built under, the removal of temporaries left by dead
// processes, the quarantine of a corrupt database, and fault points that
// test builds can turn into a signal at a chosen write.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace index_build {

// In test builds, raises the signal named by QUOR_TEST_FAULT_SIGNAL ("INT",
// "STOP", otherwise SIGKILL) the first time the point named by
// QUOR_TEST_FAULT_AT is reached. Does nothing in other builds.
void fault_point(std::string_view name);

// "{artifact root}/.code-index.sqlite.build-{pid}": a new database is
// written here and, after its last commit, renamed into place or copied
// into the existing file.
std::filesystem::path temporary_database_path(const std::filesystem::path& artifact_root);

// Removes the database file and its -journal, -wal and -shm files.
void remove_database_files(const std::filesystem::path& database);

// Removes the temporary databases, summaries and snapshots in the artifact
// root whose writing process is gone.
void remove_stale_temporaries(const std::filesystem::path& artifact_root);

// SQLITE_CORRUPT or SQLITE_NOTADB as the store reports them.
bool is_corruption_error(const support::Error& error);

// Copies the database and its -wal to "*.corrupt", replacing older copies;
// the database stays in place for the rebuild to write over.
support::Status quarantine_corrupt_database(const std::filesystem::path& database);

}  // namespace index_build
