// Damage checks of the code index. The quick check costs a 100-byte read,
// one stat, one row of source_epochs and four EXISTS probes, about what
// the first lookup of a query already pays to load the schema.
#include "sql_index/index_check.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <system_error>

#include "sql_index/artifacts.h"
#include "support/text.h"

namespace sql_index::index_check {

namespace fs = std::filesystem;

namespace {

// The order matters: `quick_damage` reads its EXISTS columns by index into this array, so a table
// added or moved here has to move in that SELECT too, and needs its own branch in `summary_count`.
constexpr std::array<const char*, 4> kCoreTables = {"files", "nodes", "edges", "symbols"};

// A name other than the first three falls through to the symbols count, so callers pass only names
// from `kCoreTables`.
std::uint64_t summary_count(const SqlSummary& summary, std::string_view table) {
  if (table == "files") return summary.counts.files;
  if (table == "nodes") return summary.counts.nodes;
  if (table == "edges") return summary.counts.edges;
  return summary.counts.symbols;
}

// Fields of the SQLite header are stored most significant byte first. Each step shifts the value
// up by eight bits and adds the next byte: 0x10 0x00 gives 4096. The result holds at most four
// bytes.
std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The outcome of a statement that failed: damage is an answer, anything
// else (a busy database) an error.
support::Result<std::optional<std::string>> damage_or_error(const support::Error& error, std::string_view what) {
  // The text after the colon is SQLite's own, for example "sqlite_malformed:database disk image is
  // malformed". Callers therefore see three outcomes: an error, a finding, or an empty optional
  // for no finding.
  if (is_damage_error(error)) return std::optional<std::string>(std::string(what) + ":" + error.message);
  return error;
}

// Whether two readings of summary.json say the same, the build's timings and
// work counters aside (the queries' reading leaves them out).
bool same_summary(SqlSummary a, SqlSummary b) {
  // Both parameters are copies, so clearing the maps leaves the callers' summaries intact. Without
  // the clearing, a summary parsed for queries, whose maps are empty, would differ from a full
  // reading of the same file.
  for (SqlSummary* s : {&a, &b}) {
    s->timings_ms.clear();
    s->phase_timings_ms.clear();
    s->work_counters.clear();
  }
  return a == b;
}

}  // namespace

// The texts are searched for anywhere in the message, since database failures arrive prefixed with
// "sqlite error: " and may be wrapped further. A busy or locked database matches none of them and
// stays an ordinary error.
bool is_damage_error(const support::Error& error) {
  const std::string& m = error.message;
  return m.find("database disk image is malformed") != std::string::npos ||
         m.find("file is not a database") != std::string::npos ||
         m.find("malformed database schema") != std::string::npos;
}

// An empty result means that nothing was found or that the header could not settle the question;
// callers go on to the SQL checks in both cases.
std::optional<std::string> file_damage(Connection& db, const fs::path& database) {
  std::error_code ec;
  const std::uintmax_t wal = fs::file_size(database.native() + "-wal", ec);
  // A missing log sets `ec` and counts as no log, as does one of zero length.
  if (!ec && wal > 0) return std::nullopt;
  // Read through the connection's own file handle: opening and closing the
  // file here would drop every POSIX lock this process holds on it.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return std::nullopt;
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return std::nullopt;
  std::array<unsigned char, 100> header{};
  const int read = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
  // The magic text is 15 characters plus a terminating NUL, hence the explicit length of 16. A
  // file shorter than 100 bytes, an empty one included, makes xRead report a short read and ends
  // here too.
  if (read != SQLITE_OK || std::string_view(reinterpret_cast<const char*>(header.data()), 16) !=
                               std::string_view("SQLite format 3\0", 16)) {
    return "sqlite_not_a_database";
  }
  std::uint64_t page_size = big_endian(&header[16], 2);
  // The two-byte field cannot hold 65536, so the file format stores that page size as 1.
  if (page_size == 1) page_size = 65536;
  const std::uint32_t change_counter = big_endian(&header[24], 4);
  const std::uint64_t pages = big_endian(&header[28], 4);
  const std::uint32_t valid_for = big_endian(&header[92], 4);
  // The page count is trusted only when written with the change counter.
  if (valid_for != change_counter || pages == 0) return std::nullopt;
  // With 4096-byte pages and a header count of 10, the file needs 40960 bytes; one of 36864 gives
  // "sqlite_truncated:36864<40960". A longer file passes. The product is taken in 64 bits, as
  // large databases exceed 32.
  if (static_cast<std::uint64_t>(size) < pages * page_size) {
    return "sqlite_truncated:" + std::to_string(size) + "<" + std::to_string(pages * page_size);
  }
  return std::nullopt;
}

support::Result<std::optional<std::string>> quick_damage(Connection& db, const fs::path& database,
                                                         const SqlSummary& summary) {
  // A finding in the header ends the check before any SQL runs.
  if (auto damaged = file_damage(db, database)) return damaged;
  {
    auto stmt = db.prepare(R"sql(SELECT EXISTS(SELECT 1 FROM files), EXISTS(SELECT 1 FROM nodes), EXISTS(SELECT 1 FROM edges),
EXISTS(SELECT 1 FROM symbols))sql");
    if (!stmt.ok()) {
      // SQLite resolves table names while preparing, so an absent table fails here and not at the
      // step. It is looked for first because "no such table" is not among the damage texts and
      // would otherwise be returned as a plain error.
      const std::string& m = stmt.error().message;
      for (const char* table : kCoreTables) {
        if (m.find(std::string("no such table: ") + table) != std::string::npos) {
          return std::optional<std::string>(std::string("sqlite_table_missing:") + table);
        }
      }
      return damage_or_error(stmt.error(), "sqlite_malformed");
    }
    auto row = stmt->step();
    if (!row.ok()) return damage_or_error(row.error(), "sqlite_malformed");
    for (int i = 0; i < static_cast<int>(kCoreTables.size()); ++i) {
      // An empty table is a finding only if the summary counts rows in it, so the index of a
      // repository without symbols passes.
      if (*row && stmt->column_int64(i) == 0 && summary_count(summary, kCoreTables[i]) > 0) {
        return std::optional<std::string>(std::string("sqlite_table_empty:") + kCoreTables[i]);
      }
    }
  }
  if (summary.index_freshness != "fresh") return std::optional<std::string>();
  auto newest = artifacts::newest_source_epoch(db);
  if (!newest.ok()) return damage_or_error(newest.error(), "sqlite_malformed");
  // A database without any epoch row compares as "not-computed", and a row without a hash as the
  // empty string; either passes only if the summary records the same text.
  const std::string epoch = *newest ? (*newest)->hash.value_or("") : std::string("not-computed");
  if (epoch != summary.source_epoch_hash) return std::optional<std::string>("sqlite_epoch_mismatch:" + epoch);
  const std::string root = *newest ? (*newest)->repo_root_real_path.value_or("") : std::string();
  // Skipped when there is no epoch row, since then no root is stored to compare.
  if (*newest && root != summary.repo_root_real_path) {
    return std::optional<std::string>("sqlite_other_repo:" + root);
  }
  return std::optional<std::string>();
}

support::Result<std::optional<std::string>> deep_damage(Connection& db, const fs::path& database,
                                                        const SqlSummary& summary) {
  // Running the quick check first means the tables are known to exist before they are counted, and
  // its cheaper finding wins over the full scans below.
  QUOR_TRY(std::optional<std::string> quick, quick_damage(db, database, summary));
  if (quick) return quick;
  for (const char* table : kCoreTables) {
    auto count = db.query_int64(std::string(R"sql(SELECT COUNT(*) FROM )sql") + table);
    if (!count.ok()) return damage_or_error(count.error(), "sqlite_malformed");
    const std::uint64_t expected = summary_count(summary, table);
    // Integer division sets the limit: for 101 expected rows it is 50, so 50 rows pass and 49
    // fail. For one expected row it is 0, and the empty table is left to the quick check. Extra
    // rows are never a finding.
    if (static_cast<std::uint64_t>(*count < 0 ? 0 : *count) < expected / 2) {
      return std::optional<std::string>(std::string("sqlite_rows_missing:") + table + ":" + std::to_string(*count) +
                                        "<" + std::to_string(expected));
    }
  }
  // The argument 1 stops the check at the first problem, which is all the message needs; a sound
  // database yields the single row "ok".
  auto stmt = db.prepare(R"sql(PRAGMA quick_check(1))sql");
  if (!stmt.ok()) return damage_or_error(stmt.error(), "sqlite_malformed");
  auto row = stmt->step();
  if (!row.ok()) return damage_or_error(row.error(), "sqlite_malformed");
  if (*row && stmt->column_text(0) != "ok") return std::optional<std::string>("sqlite_quick_check:" + stmt->column_text(0));
  return std::optional<std::string>();
}

// `summary` may be null when it could not be read. The repair command then cannot name the
// repository, so the message falls back to index-sql with the artifact root.
support::Error damaged_index_error(const fs::path& artifact_root, const SqlSummary* summary, std::string_view detail) {
  const std::string database = support::utf8_lossy((artifact_root / artifacts::kSqliteFile).native());
  std::string repair;
  if (summary != nullptr && !summary->repo_root_real_path.empty()) {
    const fs::path repo(summary->repo_root_real_path);
    repair = "auto-update-sql --repo " + summary->repo_root_real_path;
    std::error_code ec;
    // Both sides are canonicalized so that symlinks and relative spellings of one folder compare
    // equal. The flag is added only when the index lies outside this folder of the repository,
    // where the shorter command would not point at it.
    if (fs::weakly_canonical(repo / ".quor/zero-rirudoraruvu", ec) != fs::weakly_canonical(artifact_root, ec)) {
      repair += " --artifact-root " + support::utf8_lossy(artifact_root.native());
    }
  } else {
    repair = "index-sql with --artifact-root " + support::utf8_lossy(artifact_root.native());
  }
  return support::Error::invalid_data("damaged index at " + database + ": " + std::string(detail) + " (run " +
                                      repair + " to rebuild it)");
}

support::Status refuse_missing(const fs::path& artifact_root, const SqlSummary* summary) {
  std::error_code ec;
  // Only a definite "not found" is refused. A symlink counts as present even when its target is
  // gone, and a status that cannot be read passes, leaving the open to report the problem.
  if (fs::symlink_status(artifact_root / artifacts::kSqliteFile, ec).type() != fs::file_type::not_found) return {};
  return damaged_index_error(artifact_root, summary, "sqlite_missing");
}

support::Error as_damaged_index(const fs::path& artifact_root, const SqlSummary* summary, support::Error error) {
  if (!is_damage_error(error)) return error;
  return damaged_index_error(artifact_root, summary, error.message);
}

support::Error name_damaged_index(const fs::path& artifact_root, support::Error error) {
  constexpr std::string_view kNamed = "damaged index at ";
  // The prefix test keeps an error from being wrapped twice: a named error still carries SQLite's
  // text and would match the damage test again.
  if (!is_damage_error(error) || error.message.starts_with(kNamed)) return error;
  auto summary = artifacts::read_summary(artifact_root);
  const fs::path database = artifact_root / artifacts::kSqliteFile;
  // Opened read-only, so the diagnosis cannot create or change the database. If the open fails,
  // the caller's original error is kept.
  auto db = Connection::open(database, OpenMode::read_only);
  if (!db.ok()) return error;
  (void)db->set_busy_timeout(5000);
  bool damaged = false;
  if (summary.ok()) {
    auto damage = deep_damage(*db, database, *summary);
    damaged = damage.ok() ? damage->has_value() : is_damage_error(damage.error());
  } else {
    // Without a summary there are no counts or epoch to compare, so only SQLite's page check
    // decides; a missing result row counts as damage, like any text but "ok".
    auto checked = db->query_optional_text(R"sql(PRAGMA quick_check(1))sql");
    damaged = checked.ok() ? *checked != std::optional<std::string>("ok") : is_damage_error(checked.error());
  }
  if (!damaged) return error;
  // The detail is the message of the error that started this, not the finding of the check, which
  // only confirms that the index is at fault.
  return damaged_index_error(artifact_root, summary.ok() ? &*summary : nullptr, error.message);
}

support::Status refuse_damaged(Connection& db, const fs::path& artifact_root, const SqlSummary& summary) {
  auto damage = quick_damage(db, artifact_root / artifacts::kSqliteFile, summary);
  if (!damage.ok()) return as_damaged_index(artifact_root, &summary, std::move(damage).error());
  if (!*damage) return {};
  const std::string& detail = **damage;
  if (detail.starts_with("sqlite_epoch_mismatch:") || detail.starts_with("sqlite_other_repo:")) {
    // Say a query read the summary of epoch A and a writer then committed B and rewrote the file:
    // the database names B, the second reading differs from the first, and the query may go on. An
    // unchanged summary means the disagreement is lasting and is reported as damage. An unreadable
    // one passes as well.
    auto now = artifacts::read_summary(artifact_root);
    if (!now.ok() || !same_summary(std::move(now).value(), summary)) return {};
  }
  return damaged_index_error(artifact_root, &summary, detail);
}

}  // namespace sql_index::index_check
