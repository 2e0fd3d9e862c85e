// Artifact files of an index.
//
// The index build is the only writer: it writes snapshot.json when asked and
// summary.json last; the single-file patch rewrites the summary without
// forcing it to disk; auto-update marks it stale. Every query reads the
// summary and takes the snapshot and database digests from it instead of
// rehashing the database, which costs its whole size. Writes go through the
// durable atomic write, so a reader sees the old or the new file, never a
// mixture, and a failed write leaves the old file in place.
#include "sql_index/artifacts.h"
#include "sql_index/summary_parts.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <sqlite3.h>
#include <unistd.h>

#include "graph/utilities.h"
#include "support/text.h"

namespace sql_index::artifacts {

namespace json = support::json;

namespace {

// Used for JSON fields, messages and the repository comparison; files are opened through the path
// object itself, so nothing here turns this text back into a path.
std::string path_text(const std::filesystem::path& path) { return support::utf8_lossy(path.native()); }


// SQLite integers are signed. A plain cast would turn -1 into 18446744073709551615, so negative
// values are clamped to 0 before they reach the unsigned counts and sizes.
std::uint64_t non_negative(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// "HttpClient" -> "http client"; "object_store" -> "object store".
std::string category_name(std::string_view rest) {
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // Decided before `c` is rewritten, because both the space and the lowercasing depend on the
    // original letter. The range test is ASCII only, so other bytes pass through unchanged
    // whatever the locale.
    bool capital = c >= 'A' && c <= 'Z';
    // The index test keeps a leading capital from producing a leading space: in "HttpClient" the H
    // at 0 gets none and the C at 4 does. Each capital in a run gets its own space, so
    // "HTTPServer" becomes "h t t p server".
    if (capital && i > 0) out.push_back(' ');
    if (c == '_') c = ' ';
    if (capital) c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// ---- reading ---------------------------------------------------------------

support::Result<SqlSummary> read_summary(const std::filesystem::path& artifact_root) {
  std::filesystem::path path = artifact_root / kSummaryFile;
  auto read = graph::read_file_bytes(path);
  if (!read.ok()) {
    support::Error error = std::move(read).error();
    // Only a missing file means that there is no index and earns the hint to run index-sql. Other
    // read failures keep their kind and just gain the path, so a caller can tell "build one" from
    // "cannot read it".
    if (error.kind != support::ErrorKind::not_found) {
      error.message = path_text(path) + ": " + error.message;
      return error;
    }
    return support::Error::not_found("no index at " + path_text(artifact_root) + " (run index-sql): " + error.message);
  }
  return parse_summary(path, read.value());
}

// Succeeds when the database file has content, or when it is empty but its write-ahead log is not.
// It looks at sizes only and does not open the database, so success says nothing about the schema
// or the rows.
support::Status require_index_database(const std::filesystem::path& artifact_root) {
  const std::filesystem::path database = artifact_root / kSqliteFile;
  auto no_index = [&](const std::string& why) {
    return support::Error::not_found("no index at " + path_text(artifact_root) + " (run index-sql): " +
                                     path_text(database) + ": " + why);
  };
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(database, ec);
  // A path component that is a plain file gives not_a_directory. Like a missing file, it means
  // there is no index here, so both get the index-sql hint; other errors are reported with their
  // own kind.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return no_index(support::Error::from_errno(ec.value()).message);
  }
  if (ec) return support::Error::from_errno(ec.value(), path_text(database));
  if (size > 0) return {};
  // In WAL mode committed pages can still sit in the log while the main file has zero bytes. The
  // suffix is joined to the native string because path's `/` would make "-wal" a separate
  // component.
  const std::uintmax_t wal = std::filesystem::file_size(database.native() + "-wal", ec);
  // The error check has to come first: on failure file_size returns the largest uintmax_t value,
  // which would pass the test for a non-empty log.
  if (!ec && wal > 0) return {};
  return no_index("empty file");
}

// The strict parser: UTF-8 is checked before the JSON is read, and both failures become invalid
// data naming the path. `path` serves only the messages; the bytes come from `text`, so the file
// is not read again.
support::Result<SqlSummary> parse_summary(const std::filesystem::path& path, std::string_view text) {
  if (!support::is_valid_utf8(text)) {
    return support::Error::invalid_data(path_text(path) + ": stream did not contain valid UTF-8");
  }
  auto summary = json::read_json(text, read_sql_summary);
  if (!summary.ok()) {
    return support::Error::invalid_data("invalid sql summary json at " + path_text(path) + ": " +
                                        summary.error().message);
  }
  return std::move(summary).value();
}

// Returns the summary with the three count maps below left out of the parse, which a query has no
// need to pay for. Whenever the short route does not work out, the text goes through
// parse_summary, so the result or the error message is the one the strict parser gives.
support::Result<SqlSummary> parse_summary_for_queries(const std::filesystem::path& path, std::string_view text) {
  if (!support::is_valid_utf8(text)) return parse_summary(path, text);
  static const std::vector<std::string_view> kLeftOut = {"timingsMs", "phaseTimingsMs", "workCounters"};
  auto tree = json::parse_leaving_out_count_maps(text, kLeftOut);
  // Two different outcomes lead to the full parse: an error, and a success that holds no tree.
  // Both must be tested before the double dereference below.
  if (!tree.ok() || !tree->has_value()) return parse_summary(path, text);
  auto summary = json::read_value(**tree, read_sql_summary);
  if (!summary.ok()) return parse_summary(path, text);
  return std::move(summary).value();
}

support::Result<std::string> hash_file(const std::filesystem::path& path) { return graph::file_content_hash(path); }

namespace {
// Every failure becomes "absent", not only a missing file: an unreadable file also yields nullopt.
// Callers therefore cannot learn from the missing digest why it is missing.
std::optional<std::string> hash_or_absent(const std::filesystem::path& path) {
  auto digest = hash_file(path);
  if (!digest.ok()) return std::nullopt;
  return std::move(digest).value();
}
}  // namespace

// Reads all three files in full, the database included, so the cost grows with the index. The two
// variants below take the snapshot and database digests from the summary to avoid that.
ArtifactHashes artifact_hashes(const std::filesystem::path& artifact_root) {
  ArtifactHashes hashes;
  hashes.summary = hash_or_absent(artifact_root / kSummaryFile);
  hashes.snapshot = hash_or_absent(artifact_root / kSnapshotFile);
  hashes.sqlite = hash_or_absent(artifact_root / kSqliteFile);
  return hashes;
}

// Only the summary file is read and hashed here. The other two digests are what the last summary
// writer recorded, not a measurement of the files as they are now.
ArtifactHashes artifact_hashes_from_summary(const std::filesystem::path& artifact_root, const SqlSummary& summary) {
  ArtifactHashes hashes;
  hashes.summary = hash_or_absent(artifact_root / kSummaryFile);
  hashes.snapshot = summary.artifacts.snapshot_hash;
  hashes.sqlite = summary.artifacts.sqlite_hash;
  return hashes;
}

// Touches no file at all. Pass the same bytes that `summary` was parsed from, so that the summary
// digest and the two recorded digests describe one version of the file.
ArtifactHashes artifact_hashes_from_summary_bytes(std::string_view summary_bytes, const SqlSummary& summary) {
  ArtifactHashes hashes;
  hashes.summary = graph::content_hash(summary_bytes);
  hashes.snapshot = summary.artifacts.snapshot_hash;
  hashes.sqlite = summary.artifacts.sqlite_hash;
  return hashes;
}

FreshnessReceipt freshness_from_summary(const SqlSummary& summary) {
  return {summary.source_epoch_hash, summary.index_freshness};
}

// Finds the epoch row with the latest index time, the higher rowid winning when two rows share a
// millisecond. An empty table is a success with no value; only a database failure is an error.
support::Result<std::optional<StoredSourceEpoch>> newest_source_epoch(Connection& connection) {
  QUOR_TRY(Statement * newest, connection.prepare_cached(R"sql(SELECT rowid, source_epoch_hash, repo_root_real_path
FROM source_epochs ORDER BY indexed_at_ms DESC, rowid DESC LIMIT 1)sql"));
  // The statement is cached and shared between calls, so an earlier call that returned early on a
  // failed step may have left it mid-way. Resetting first makes the step below start from the
  // first row.
  QUOR_TRY_STATUS(newest->reset());
  QUOR_TRY(bool row, newest->step());
  std::optional<StoredSourceEpoch> stored;
  if (row) {
    stored = StoredSourceEpoch{newest->column_int64(0), newest->column_optional_text(1),
                               newest->column_optional_text(2)};
  }
  // Ends the read as soon as the row has been copied out. A cached statement outlives this
  // function, and one left on a row would keep its read transaction open.
  QUOR_TRY_STATUS(newest->reset());
  return stored;
}

// An empty table and a newest row whose hash is NULL both come back as no value, so a caller
// cannot tell the two apart.
support::Result<std::optional<std::string>> stored_source_epoch(Connection& connection) {
  QUOR_TRY(std::optional<StoredSourceEpoch> stored, newest_source_epoch(connection));
  if (!stored) return std::optional<std::string>();
  return std::move(stored->hash);
}

// Starts from the summary's receipt and consults the database only when the summary may lag behind
// it. Then the newest stored epoch hash replaces the summary's, while the freshness word stays as
// the summary has it.
FreshnessReceipt freshness_of_rows(Connection& connection, const SqlSummary& summary) {
  FreshnessReceipt receipt = freshness_from_summary(summary);
  if (!summary_may_lag(summary)) return receipt;
  auto stored = stored_source_epoch(connection);
  // Three things must hold: the lookup worked, it found a hash, and the hash is not empty.
  // Otherwise the summary's hash stands, so a failed lookup does not turn into an error here.
  if (stored.ok() && *stored && !(*stored)->empty()) receipt.source_epoch_hash = std::move(**stored);
  return receipt;
}

// ---- writing ---------------------------------------------------------------

SqlCategoryCounts category_counts_from_work_counters(const json::CountMap& work_counters) {
  // Sorts work counters into three maps by the prefix of their name; the rest of the name becomes
  // the category. A counter "fileRoleHttpClient" with value 5 gives file_roles["http client"] = 5,
  // and a counter with none of the prefixes is ignored.
  SqlCategoryCounts out;
  struct Prefix {
    std::string_view text;
    json::CountMap* map;
  };
  const Prefix prefixes[] = {{"fileRole", &out.file_roles},
                             {"pathSurface", &out.path_surfaces},
                             {"serviceSurface", &out.service_surfaces}};
  // In name order, so that of two counters naming the same category the
  // later name wins whatever the hash order.
  std::vector<const json::CountMap::value_type*> counters;
  counters.reserve(work_counters.size());
  // Pointers into the caller's map are enough: it is const and outlives this loop, so nothing is
  // copied just to be sorted.
  for (const auto& entry : work_counters) counters.push_back(&entry);
  std::sort(counters.begin(), counters.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : counters) {
    const auto& [key, value] = *entry;
    // Zeros are dropped before the lookup, so a category that is absent means no hits, and a later
    // zero cannot overwrite a count already stored for the same category.
    if (value == 0) continue;
    for (const auto& prefix : prefixes) {
      if (key.size() >= prefix.text.size() && key.compare(0, prefix.text.size(), prefix.text) == 0) {
        (*prefix.map)[category_name(std::string_view(key).substr(prefix.text.size()))] = value;
      }
    }
  }
  return out;
}

namespace {

// What every index this build writes can answer.
constexpr SqlCapabilities kCapabilities{
    .status = true,
    .query_symbols = true,
    .neighbors = true,
    .impact = true,
    .patch_file = true,
    .auto_update = true,
    .reindex = true,
    .dead_code_candidates = true,
    .reuse_opportunity_candidates = true,
    .graph_traversal = true,
    .callers = true,
    .callees = true,
    .embeddings = false,
    .semantic_search = false,
};

// The artifact files under the root and the hashes the input gives (moved
// out of it).
SqlArtifactPaths artifact_paths_and_hashes(const std::filesystem::path& artifact_root, SummaryWriteInput& input) {
  // Takes the input by reference because summary_from_input goes on using it. Afterwards only its
  // two hashes and the hash policy and status are moved-from; the other members are intact.
  SqlArtifactPaths artifacts;
  artifacts.snapshot_path = path_text(artifact_root / kSnapshotFile);
  artifacts.sqlite_path = path_text(artifact_root / kSqliteFile);
  artifacts.snapshot_hash = std::move(input.snapshot_hash);
  artifacts.sqlite_hash = std::move(input.sqlite_hash);
  artifacts.sqlite_hash_policy = std::move(input.sqlite_hash_policy);
  artifacts.sqlite_hash_status = std::move(input.sqlite_hash_status);
  return artifacts;
}

// A summary whose index must be rebuilt: stale, with the reason's warning
// once.
void mark_stale(SqlSummary& s, const std::string& reason) {
  // Replaces "ready" or "truncated" alike but leaves `complete` alone, so a stale summary still
  // tells whether its index covered everything.
  s.readiness_status = "stale";
  s.index_freshness = "stale";
  std::string warning = "auto_update_reindex_required:" + reason;
  if (std::find(s.warnings.begin(), s.warnings.end(), warning) == s.warnings.end()) {
    s.warnings.push_back(std::move(warning));
  }
}

}  // namespace

// Builds the whole summary in memory and writes nothing. The input is taken by value and emptied
// piece by piece, so the order of the lines matters wherever one member feeds two fields.
SqlSummary summary_from_input(const std::filesystem::path& artifact_root, SummaryWriteInput input) {
  SqlSummary s;
  s.repo_root_real_path = path_text(input.repo_root_real_path);
  s.artifact_root = path_text(artifact_root);
  s.source_epoch_hash = std::move(input.source_epoch_hash);
  // The same number is spelled out in the text that source_epoch_summary_hash digests, so the two
  // places have to change together.
  s.sqlite_schema_version = 6;
  s.readiness_status = input.complete ? "ready" : "truncated";
  s.index_freshness = "fresh";
  s.complete = input.complete;
  s.source_writes = false;
  s.counts = std::move(input.counts);
  s.capabilities = kCapabilities;
  s.artifacts = artifact_paths_and_hashes(artifact_root, input);
  s.derived_reports = std::move(input.derived_reports);
  s.limits = SqlArtifactLimits{5, 1000, 50};
  // Both fields carry the same timings. The copy must come before the move on the next line, or
  // this field would be filled from a moved-from map.
  s.phase_timings_ms = input.timings;
  s.timings_ms = std::move(input.timings);
  // Derived before the counters are moved into the summary below; the other way round the
  // categories would be counted from a moved-from map.
  s.category_counts = category_counts_from_work_counters(input.work_counters);
  s.work_counters = std::move(input.work_counters);
  s.memory_pressure = std::move(input.memory_pressure);
  s.warnings = std::move(input.warnings);
  // A summary written here ends the writer's in-progress state, so warnings of that kind carried
  // over in the input are removed. Left in, they would make write_in_progress_pid report a writer
  // that has already finished.
  std::erase_if(s.warnings, [](const std::string& w) { return is_write_in_progress_warning(w); });
  // Must come last: it overrides the readiness and freshness set above and adds its warning to the
  // final list. With reason "x" the summary reads "stale" and carries
  // "auto_update_reindex_required:x".
  if (input.stale_reason) mark_stale(s, *input.stale_reason);
  return s;
}

// Builds the summary, replaces summary.json with it, and returns both the summary and the digests.
// If the write fails the error is returned and no receipt exists.
support::Result<SqlSummaryWriteReceipt> write_summary_with_counts_and_hashes_inner(
    const std::filesystem::path& artifact_root, SummaryWriteInput input) {
  // Read out before the input is moved into summary_from_input on the next line.
  const bool durable = input.durable;
  SqlSummary s = summary_from_input(artifact_root, std::move(input));
  QUOR_TRY(std::string digest,
           graph::write_json_atomically_with_durability(artifact_root / kSummaryFile, to_json(s), durable));
  SqlSummaryWriteReceipt receipt;
  // The summary's own digest is known only after the write and so cannot be a field of the file;
  // it travels in the receipt. The other two are copied before `s` is moved away below.
  receipt.artifact_hashes = ArtifactHashes{digest, s.artifacts.snapshot_hash, s.artifacts.sqlite_hash};
  receipt.summary = std::move(s);
  return receipt;
}

// Gathers the input with relaxed_summary_input and writes it at once. The caller supplies counts
// and digests it already knows, so neither the tables are counted nor the files hashed again.
support::Result<SqlSummaryWriteReceipt> write_summary_with_known_counts_and_hashes_relaxed(
    Connection& connection, const std::filesystem::path& artifact_root,
    const std::filesystem::path& repo_root_real_path, std::string source_epoch_hash, bool complete,
    std::vector<std::string> warnings, TimingMap timings, std::string snapshot_hash, std::string sqlite_hash,
    CountReceipt counts, std::optional<std::string> stale_reason) {
  QUOR_TRY(SummaryWriteInput input,
           relaxed_summary_input(connection, repo_root_real_path, std::move(source_epoch_hash), complete,
                                 std::move(warnings), std::move(timings), std::move(snapshot_hash),
                                 std::move(sqlite_hash), std::move(counts), std::move(stale_reason)));
  return write_summary_with_counts_and_hashes_inner(artifact_root, std::move(input));
}

// Only the derived report states are read from the database, so metadata changes have to be made
// on this connection before the call. Work counters and memory pressure are not set here and keep
// their defaults.
support::Result<SummaryWriteInput> relaxed_summary_input(Connection& connection,
                                                         const std::filesystem::path& repo_root_real_path,
                                                         std::string source_epoch_hash, bool complete,
                                                         std::vector<std::string> warnings, TimingMap timings,
                                                         std::string snapshot_hash, std::string sqlite_hash,
                                                         CountReceipt counts, std::optional<std::string> stale_reason) {
  QUOR_TRY(SqlDerivedReportsStatus derived, derived_reports_status(connection));
  SummaryWriteInput input;
  input.repo_root_real_path = repo_root_real_path;
  input.source_epoch_hash = std::move(source_epoch_hash);
  input.complete = complete;
  input.warnings = std::move(warnings);
  input.timings = std::move(timings);
  input.derived_reports = std::move(derived);
  input.counts = std::move(counts);
  input.snapshot_hash = std::move(snapshot_hash);
  input.sqlite_hash = std::move(sqlite_hash);
  // Policy and status are stated, not checked: the caller vouches that `sqlite_hash` is a finished
  // digest of the whole database file.
  input.sqlite_hash_policy = "full";
  input.sqlite_hash_status = "complete";
  // This is what makes the write relaxed: the replacement is still atomic, but it is not forced to
  // disk.
  input.durable = false;
  input.stale_reason = std::move(stale_reason);
  return input;
}

// Reads, changes and durably rewrites the summary, keeping counts, digests and epoch as they were.
// Without a readable summary it fails and writes nothing. Repeating the same reason adds no second
// warning, while a different reason adds its own.
support::Result<SqlSummary> mark_summary_stale(const std::filesystem::path& artifact_root, std::string_view reason) {
  QUOR_TRY(SqlSummary summary, read_summary(artifact_root));
  summary.readiness_status = "stale";
  summary.index_freshness = "stale";
  std::string warning = "auto_update_reindex_required:" + std::string(reason);
  if (std::find(summary.warnings.begin(), summary.warnings.end(), warning) == summary.warnings.end()) {
    summary.warnings.push_back(std::move(warning));
  }
  QUOR_TRY(std::string digest,
           graph::write_json_atomically_with_durability(artifact_root / kSummaryFile, to_json(summary), true));
  (void)digest;
  return summary;
}

// Returns the mismatch as a warning text, or nothing when the summary was built for this folder.
// Resolving the path first lets a symlink or a relative path to the indexed folder match the
// stored real path.
std::optional<std::string> other_repo_mismatch(const SqlSummary& summary, const std::filesystem::path& repo_root) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(repo_root, ec);
  // A folder that cannot be resolved, for instance because it is gone, is compared as given; it
  // can still match if the caller passed the stored real path.
  if (ec) canonical = repo_root;
  if (summary.repo_root_real_path == path_text(canonical)) return std::nullopt;
  return "artifacts_belong_to_other_repo:" + summary.repo_root_real_path;
}

// The same check as other_repo_mismatch, turned into an invalid data error that names both folders
// and the command to index this one.
support::Status require_summary_of_repo(const SqlSummary& summary, const std::filesystem::path& artifact_root,
                                        const std::filesystem::path& repo_root) {
  auto mismatch = other_repo_mismatch(summary, repo_root);
  if (!mismatch) return {};
  return support::Error::invalid_data(*mismatch + " (the index at " + artifact_root.string() +
                                      " was built for that folder; run index-sql --repo " + repo_root.string() +
                                      " to index this one)");
}

bool is_write_in_progress_warning(std::string_view warning) {
  return warning.starts_with(kWriteInProgressPrefix);
}

// Returns the process id from the first well-formed in-progress warning. Malformed ones are
// skipped rather than reported, so no value means that no usable id was found. Whether that
// process still runs is not examined.
std::optional<long> write_in_progress_pid(const SqlSummary& summary) {
  for (const std::string& w : summary.warnings) {
    if (!is_write_in_progress_warning(w)) continue;
    std::string_view digits = std::string_view(w).substr(kWriteInProgressPrefix.size());
    long pid = 0;
    // Ten digits at most keep the running value far below the limit of a 64-bit long, so the loop
    // below needs no overflow check. An empty rest would otherwise pass as process 0.
    if (digits.empty() || digits.size() > 10) continue;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      // Builds the number digit by digit: "4312" goes 4, 43, 431, 4312. A character that is not a
      // digit also disturbs the value, but `ok` is false by then and the value is dropped.
      pid = pid * 10 + (c - '0');
    }
    if (ok) return pid;
  }
  return std::nullopt;
}

// Marks the summary stale and adds this process's id before the index is changed, and returns the
// summary as it was before the marking. That earlier version is what restore_summary needs to undo
// the mark.
support::Result<std::optional<SqlSummary>> mark_summary_write_in_progress(const std::filesystem::path& artifact_root,
                                                                          bool durable) {
  auto read = read_summary(artifact_root);
  // Any read failure, a missing or a broken summary alike, means there is nothing to mark or to
  // restore later. The writer may go on, so this is an empty success and not an error.
  if (!read.ok()) return std::optional<SqlSummary>();
  // A copy, not a move: `read` must keep the unmarked summary, which is returned at the end.
  SqlSummary summary = read.value();
  summary.readiness_status = "stale";
  summary.index_freshness = "stale";
  std::string warning = std::string(kWriteInProgressPrefix) + std::to_string(::getpid());
  if (std::find(summary.warnings.begin(), summary.warnings.end(), warning) == summary.warnings.end()) {
    summary.warnings.push_back(std::move(warning));
  }
  // Once this writer commits, the derived reports of the old epoch are
  // gone: a writer killed after its commit must not leave a summary that
  // vouches for them. Its own summary, or a query's rebuild, says what
  // holds afterwards.
  SqlDerivedReportsStatus& derived = summary.derived_reports;
  // The epochs are cleared together with the states, so that no reader can match an old candidates
  // epoch while the rows are being replaced.
  derived.status = derived.dead_code_status = derived.reuse_status = derived.fact_graph_status = "deferred";
  derived.dead_code_candidates_epoch.clear();
  derived.reuse_candidates_epoch.clear();
  QUOR_TRY(std::string digest,
           graph::write_json_atomically_with_durability(artifact_root / kSummaryFile, to_json(summary), durable));
  (void)digest;
  return std::optional<SqlSummary>(std::move(read).value());
}

// Writes the given summary over whatever is there, without reading the current file first, and
// forces it to disk. Changes another writer made to the summary in the meantime are lost.
support::Status restore_summary(const std::filesystem::path& artifact_root, const SqlSummary& summary) {
  QUOR_TRY(std::string digest,
           graph::write_json_atomically_with_durability(artifact_root / kSummaryFile, to_json(summary), true));
  (void)digest;
  return {};
}

// Copies every row of `files` into memory, then writes snapshot.json durably and returns the
// digest. The epoch hash, file limit and completeness flag are recorded as passed in, not checked
// against the rows.
support::Result<std::string> write_snapshot(Connection& connection, const std::filesystem::path& artifact_root,
                                            const std::filesystem::path& repo_root_real_path,
                                            std::string_view source_epoch_hash, std::uint64_t max_files,
                                            bool complete) {
  SqlSnapshot snapshot;
  {
    // The order by path makes the list independent of insertion order. The surrounding block
    // destroys the statement, and so ends its read, before the file is written.
    QUOR_TRY(Statement stmt, connection.prepare(R"sql(SELECT file_id, path, language, content_hash, size_bytes,
modified_nanos FROM files ORDER BY path ASC)sql"));
    while (true) {
      QUOR_TRY(bool row, stmt.step());
      if (!row) break;
      SnapshotFileEntry entry;
      entry.file_id = stmt.column_int64(0);
      entry.path = stmt.column_text(1);
      entry.language = stmt.column_optional_text(2);
      entry.content_hash = stmt.column_text(3);
      entry.size_bytes = non_negative(stmt.column_int64(4));
      entry.modified_nanos = stmt.column_text(5);
      snapshot.files.push_back(std::move(entry));
    }
  }
  snapshot.repo_root_real_path = path_text(repo_root_real_path);
  snapshot.source_epoch_hash = std::string(source_epoch_hash);
  // Nanoseconds to milliseconds, rounding down: 1700000000123456789 becomes 1700000000123.
  snapshot.generated_at_ms = graph::current_unix_nanos() / 1'000'000;
  snapshot.max_files = max_files;
  snapshot.complete = complete;
  return graph::write_json_atomically_with_durability(artifact_root / kSnapshotFile, to_json(snapshot), true);
}

// The checkpoint has to come first. The digest covers only the main file, so commits still waiting
// in the write-ahead log would be missing from it. If the checkpoint fails, nothing is hashed.
support::Result<std::string> full_sqlite_hash(Connection& connection, const std::filesystem::path& artifact_root) {
  QUOR_TRY_STATUS(checkpoint_for_hash(connection));
  return hash_file(artifact_root / kSqliteFile);
}

support::Status checkpoint_for_hash(Connection& connection) {
  {
    QUOR_TRY(Statement stmt, connection.prepare(R"sql(PRAGMA wal_checkpoint(TRUNCATE))sql"));
    QUOR_TRY(bool row, stmt.step());
    // The row is (busy, frames in the log, frames copied); outside WAL mode
    // it reads 0, -1, -1. Busy alone only means readers kept the log from
    // being truncated; frames left uncopied mean the main file is behind.
    if (row && stmt.column_int64(1) >= 0 && stmt.column_int64(2) != stmt.column_int64(1)) {
      return sql_error(SqliteError{5, "database is locked (write-ahead log checkpoint incomplete)"});
    }
  }
  return {};
}

// ---- store facts -----------------------------------------------------------

namespace {

// The edges counted by kind in one scan; `total` gets their sum, which is
// the table's row count (kind is never NULL). Where the (source_file_id,
// kind) index exists the groups are taken per file in its order, which
// needs no sort of every edge, and the file groups of a kind are summed
// here; a database without it (an older or hand-made one) is grouped by
// kind alone.
support::Result<json::CountMap> count_edges_by_kind(Connection& connection, std::uint64_t* total) {
  QUOR_TRY(std::optional<std::string> by_file,
           connection.query_optional_text(R"sql(SELECT name FROM sqlite_master WHERE type = 'index'
AND name = 'edges_source_file' AND tbl_name = 'edges' COLLATE NOCASE)sql"));
  QUOR_TRY(Statement stmt,
           connection.prepare(by_file ? R"sql(SELECT kind, COUNT(*) FROM edges GROUP BY source_file_id, kind)sql"
                                      : R"sql(SELECT kind, COUNT(*) FROM edges GROUP BY kind)sql"));
  json::CountMap counts;
  std::uint64_t sum = 0;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    const std::uint64_t n = non_negative(stmt.column_int64(1));
    // Adds instead of assigning because a kind comes back once for each source file when grouped
    // per file: rows of 3 and 4 for one kind must end as 7. Grouped by kind alone, each kind is
    // added to zero once.
    counts[stmt.column_text(0)] += n;
    sum += n;
  }
  if (total) *total = sum;
  return counts;
}

}  // namespace

support::Result<json::CountMap> edge_counts_by_kind(Connection& connection) {
  return count_edges_by_kind(connection, nullptr);
}

// The edge total comes from the scan by kind: a COUNT(*) of its own would
// read the largest edge index once more. Its statement is still prepared
// in its place, so a database without the table fails at the same step.
support::Result<CountReceipt> count_receipt(Connection& connection) {
  CountReceipt counts;
  QUOR_TRY(std::int64_t files, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  QUOR_TRY(std::int64_t nodes, connection.query_int64(R"sql(SELECT COUNT(*) FROM nodes)sql"));
  QUOR_TRY_STATUS(connection.prepare(R"sql(SELECT COUNT(*) FROM edges)sql"));
  QUOR_TRY(std::int64_t symbols, connection.query_int64(R"sql(SELECT COUNT(*) FROM symbols)sql"));
  counts.files = non_negative(files);
  counts.nodes = non_negative(nodes);
  counts.symbols = non_negative(symbols);
  // Fills two fields from one scan: the map is the result, and `edges` is set through the pointer,
  // so the total equals the sum of the kinds.
  QUOR_TRY(counts.edges_by_kind, count_edges_by_kind(connection, &counts.edges));
  return counts;
}

support::Result<std::optional<std::string>> artifact_metadata_value(Connection& connection, std::string_view key) {
  return connection.query_optional_text(R"sql(SELECT value FROM artifact_metadata WHERE key = ?1)sql", key);
}

// A key that was not stored gives false, even when the epoch hash asked about is empty. A failed
// lookup is an error, not false.
support::Result<bool> metadata_names_epoch(Connection& connection, std::string_view key,
                                           std::string_view source_epoch_hash) {
  QUOR_TRY(std::optional<std::string> stored, artifact_metadata_value(connection, key));
  return stored && *stored == source_epoch_hash;
}

support::Result<std::string> source_epoch_hash_of(Connection& connection, std::int64_t epoch_id) {
  QUOR_TRY(std::optional<std::string> hash,
           connection.query_optional_text(R"sql(SELECT source_epoch_hash FROM source_epochs WHERE epoch_id = ?1)sql",
                                          epoch_id));
  // The caller names an epoch it expects to exist, so a missing row is an error here, unlike in
  // newest_source_epoch, where no row is an ordinary answer.
  if (!hash) return sql_error(SqliteError{SQLITE_DONE, "Query returned no rows"});
  return std::move(*hash);
}

// Fills the status from the metadata table, one lookup for each entry of a table that pairs a key
// with a field and a fallback. A new field needs only a new entry. The first failed lookup ends
// the call with its error.
support::Result<SqlDerivedReportsStatus> derived_reports_status(Connection& connection) {
  struct Entry {
    const char* key;
    std::string SqlDerivedReportsStatus::*field;
    const char* missing;
  };
  static const Entry entries[] = {
      {"derivedReportsStatus", &SqlDerivedReportsStatus::status, "unknown"},
      {"derivedReportsPolicy", &SqlDerivedReportsStatus::policy, "unknown"},
      {"derivedReportsScope", &SqlDerivedReportsStatus::scope, "unknown"},
      {"deadCodeReportStatus", &SqlDerivedReportsStatus::dead_code_status, "unknown"},
      {"reuseReportStatus", &SqlDerivedReportsStatus::reuse_status, "unknown"},
      {"factGraphStatus", &SqlDerivedReportsStatus::fact_graph_status, "unknown"},
      {"deadCodeCandidatesEpoch", &SqlDerivedReportsStatus::dead_code_candidates_epoch, ""},
      {"reuseCandidatesEpoch", &SqlDerivedReportsStatus::reuse_candidates_epoch, ""},
  };
  SqlDerivedReportsStatus status;
  for (const auto& entry : entries) {
    QUOR_TRY(std::optional<std::string> value, artifact_metadata_value(connection, entry.key));
    // An absent key is not an error: states fall back to "unknown" and the two epochs to an empty
    // string, which keeps "not recorded" apart from any stored state.
    status.*entry.field = value ? std::move(*value) : std::string(entry.missing);
  }
  return status;
}

// Digests a text made of the epoch, the completeness flag, the counts, the derived report states
// and the snapshot digest. Timings, warnings and the database digest are not part of it, so they
// can differ without changing the result.
std::string source_epoch_summary_hash(std::string_view source_epoch_hash, bool complete,
                                      const SqlDerivedReportsStatus& derived, const CountReceipt& counts,
                                      std::string_view snapshot_hash) {
  std::vector<std::pair<std::string_view, std::uint64_t>> kinds(counts.edges_by_kind.begin(),
                                                                 counts.edges_by_kind.end());
  // The map has no fixed order, so the kinds are sorted by name first; otherwise equal counts
  // could give different digests. Kinds "calls" with 7 and "imports" with 2 always give
  // "calls=7;imports=2;".
  std::sort(kinds.begin(), kinds.end());
  std::string edge_kinds;
  for (const auto& [kind, count] : kinds) {
    edge_kinds += kind;
    edge_kinds += '=';
    edge_kinds += std::to_string(count);
    edge_kinds += ';';
  }
  // The digest depends on every character, so renaming a label, reordering the parts or changing a
  // separator gives a new value for an unchanged index.
  std::string text = "schema=6;producer=" + std::string(kProducer) + ";epoch=" + std::string(source_epoch_hash) +
                     ";complete=" + (complete ? "true" : "false") + ";files=" + std::to_string(counts.files) +
                     ";nodes=" + std::to_string(counts.nodes) + ";edges=" + std::to_string(counts.edges) +
                     ";symbols=" + std::to_string(counts.symbols) + ";edges_by_kind=" + edge_kinds +
                     ";derived_status=" + derived.status + ";derived_policy=" + derived.policy +
                     ";derived_scope=" + derived.scope + ";dead=" + derived.dead_code_status +
                     ";reuse=" + derived.reuse_status + ";fact_graph=" + derived.fact_graph_status +
                     ";snapshot=" + std::string(snapshot_hash);
  return graph::content_hash(text);
}

}  // namespace sql_index::artifacts
