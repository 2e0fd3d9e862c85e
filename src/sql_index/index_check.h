// Whether code-index.sqlite still holds the graph summary.json describes.
//
// The quick check is cheap enough for every connection a query opens: the
// file header against the file's length, the newest source epoch and its
// repository against the summary's, and the four core tables present and,
// when the summary counts rows in them, not empty. The deep check adds the
// row counts and SQLite's own page check, for maintenance passes and
// `status-sql --verify-sqlite`.
//
// A damaged index is never answered: a query fails with an error that
// names the database and the command that repairs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace sql_index::index_check {

// An SQLite error that means the file itself is damaged (malformed pages,
// not a database, a broken schema).
bool is_damage_error(const support::Error& error);

// What is wrong with the database file's header, read through the
// connection's own file handle, or nothing: not a database, or shorter
// than the pages its header counts. Without a
// write-ahead log only (a log may hold pages the file has yet to receive).
std::optional<std::string> file_damage(Connection& db, const std::filesystem::path& database);

// The quick check on an open connection. A summary not "fresh" does not
// vouch for the epoch (a writer may be between its commit and its summary),
// so the identity is compared only for a fresh one. A failing statement
// that is not damage (busy, say) is returned as the error.
support::Result<std::optional<std::string>> quick_damage(Connection& db, const std::filesystem::path& database,
                                                         const SqlSummary& summary);

// The quick check, then far fewer rows than the summary counts (less than
// half) and PRAGMA quick_check.
support::Result<std::optional<std::string>> deep_damage(Connection& db, const std::filesystem::path& database,
                                                        const SqlSummary& summary);

// "damaged index at {database}: {detail} (run auto-update-sql --repo
// {repo}[ --artifact-root {root}] to rebuild it)", invalid data.
support::Error damaged_index_error(const std::filesystem::path& artifact_root, const SqlSummary* summary,
                                   std::string_view detail);

// A summary whose database file is gone: "sqlite_missing" as
// `damaged_index_error`, checked before an open that would create the file
// (a read-only open fails on its own, with SQLite's message).
support::Status refuse_missing(const std::filesystem::path& artifact_root, const SqlSummary* summary);

// A damage error of a query as `damaged_index_error`; others unchanged.
support::Error as_damaged_index(const std::filesystem::path& artifact_root, const SqlSummary* summary,
                                support::Error error);

// A damage error from any step of an operation on the artifact root, as
// `damaged_index_error` when code-index.sqlite itself fails the deep check;
// unchanged otherwise (the evidence ledger damaged, the index sound, or the
// error naming the database already). Costs a check only on such an error.
support::Error name_damaged_index(const std::filesystem::path& artifact_root, support::Error error);

// The quick check of a connection a query is about to read, against the
// summary the query answers with: damage fails as `damaged_index_error`.
// An epoch or repository that moved while summary.json was rewritten is a
// writer's commit, not damage (summary.json is read again only then).
support::Status refuse_damaged(Connection& db, const std::filesystem::path& artifact_root, const SqlSummary& summary);

}  // namespace sql_index::index_check
