// Graph projection run. The whole graph of a build is replaced in one
// deferred transaction on the build's single connection: the 23 graph and
// derived tables are emptied, a provisional epoch row is written, every
// file's files and nodes rows go first, as the parse hands the file over
// (so the context that resolves references covers the whole repository
// before any edge), then the epoch row takes the provisional one's place,
// then every file's edges, then the eager edge ranks. Between the two
// passes a file keeps only what its edges need, packed. The resolution's
// name index is built beside the last node rows' writes, and while the
// pool resolves the edges the caller may use the connection (a build makes
// the core indexes that need no edge then). Statements are
// prepared once for the run and lookups stay in memory. The derived reports run after the core indexes exist, each in a
// transaction of its own so that readers never see half a report and the
// rows of a report do not commit one by one.
#include "index_build/projection_run.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "index_build/artifact_metadata.h"
#include "index_build/edge_ranks.h"
#include "index_build/edge_writer.h"
#include "index_build/files_nodes_writer.h"
#include "index_build/pragma_profiles.h"
#include "index_build/reference_resolution.h"
#include "index_build/resolution_index.h"
#include "index_build/source_epoch.h"
#include "index_build/stable_ids.h"
#include "index_build/work_counters.h"
#include "sql_index/schema.h"
#include "sql_index/types.h"

namespace index_build {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  const u128 ms = elapsed_ms(start);
  return ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

constexpr const char* kInsertEpoch = R"sql(INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, indexed_at_ms, producer, producer_version, max_files, complete, file_count, parsed_file_count)
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))sql";

bool runs_dead_code_and_reuse(SqlDerivedReportScope scope) {
  return scope == SqlDerivedReportScope::lightweight || scope == SqlDerivedReportScope::all;
}
bool runs_fact_graph(SqlDerivedReportScope scope) {
  return scope == SqlDerivedReportScope::fact_graph || scope == SqlDerivedReportScope::all;
}

// One timed materializer call inside its own transaction.
template <class Call>
support::Status run_in_transaction(sql_index::Connection& connection, Call&& call) {
  QUOR_TRY(sql_index::Transaction transaction, sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  QUOR_TRY_STATUS(call());
  return transaction.commit();
}

struct StepTiming {
  std::uint64_t ms = 0;
  std::uint64_t cpu_us = 0;
};

template <class Call>
support::Result<StepTiming> timed_step(sql_index::Connection& connection, Call&& call) {
  const auto start = Clock::now();
  const std::optional<std::uint64_t> cpu_start = current_cpu_total_us();
  QUOR_TRY_STATUS(run_in_transaction(connection, std::forward<Call>(call)));
  return StepTiming{ms_since(start), cpu_delta_us(cpu_start)};
}

std::string not_built_warning(std::string_view report) {
  return "derived_report_not_built:" + std::string(report);
}

// Edge rows per sorted run.
constexpr std::size_t kEdgeRowsPerFlush = 4096;

// CPU time of the calling thread, in microseconds.
std::uint64_t thread_cpu_us() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

std::atomic<std::uint64_t> resolution_cpu_total{0};

// Adds the calling thread's CPU time since `start` to `sum`.
void add_thread_cpu_since(std::uint64_t start, std::atomic<std::uint64_t>& sum) {
  const std::uint64_t now = thread_cpu_us();
  sum.fetch_add(now > start ? now - start : 0, std::memory_order_relaxed);
}

// Frees what it is given on a thread of its own, joined when it goes out of
// scope (inline when no thread can be started).
struct MemoryRelease {
  std::thread thread;
  MemoryRelease(ProjectionContext context, std::vector<PackedEdgeInput> inputs) {
    auto held = std::make_unique<std::pair<ProjectionContext, std::vector<PackedEdgeInput>>>(std::move(context),
                                                                                            std::move(inputs));
    try {
      thread = std::thread([held = std::move(held)]() mutable { held.reset(); });
    } catch (const std::system_error&) {
      // `held` was not moved into a running thread: freed here.
    }
  }
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;
  ~MemoryRelease() {
    if (thread.joinable()) thread.join();
  }
};

// Runs `work` on a thread of its own (inline when no thread can be started)
// while the caller goes on; wait() joins it and raises again what escaped it.
class SideWork {
 public:
  explicit SideWork(std::function<void()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  SideWork(const SideWork&) = delete;
  SideWork& operator=(const SideWork&) = delete;
  ~SideWork() {
    if (thread_.joinable()) thread_.join();
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
  }

 private:
  void run() {
    try {
      work_();
    } catch (...) {
      escaped_ = std::current_exception();
    }
  }
  std::function<void()> work_;
  std::exception_ptr escaped_;
  std::thread thread_;
};

// One file's edge rows, resolved on a pool thread.
struct FileEdgeRows {
  std::size_t index = 0;
  EdgeRowBuffer rows;
  std::vector<std::string> warnings;
  support::Status status;
};

// Resolves file `i`'s edges against the finished context on a pool thread.
std::shared_ptr<FileEdgeRows> resolve_file_edges(const ProjectionStatements& statements,
                                                 const std::vector<PackedEdgeInput>& inputs, std::size_t i,
                                                 const ProjectionContext& context, std::int64_t created_at_ms,
                                                 std::atomic<std::uint64_t>& resolution_cpu_us) {
  auto file = std::make_shared<FileEdgeRows>();
  file->index = i;
  ProjectionStatements resolver;
  resolver.connection = statements.connection;
  resolver.check_collisions = statements.check_collisions;
  resolver.edge_rows = &file->rows;
  const std::uint64_t start = thread_cpu_us();
  const FileProjection projection = unpack_edge_input(inputs[i]);
  file->status = insert_edges(resolver, projection, context, file->warnings, created_at_ms);
  add_thread_cpu_since(start, resolution_cpu_us);
  return file;
}

// The in-order side of the edge pass: what it has collected and its own failure.
struct HeldEdgeCollection {
  EdgeRowBuffer batch;
  HeldEdgeRuns held;
  support::Status failure;
  // Set when the build's thread may be using the connection: import rows
  // wait in `import_refs`, in arrival order, until the lock is free, and a
  // write under pressure waits for it.
  std::mutex* connection_lock = nullptr;
  EdgeRowBuffer import_refs;
};

// The import rows of the batch behind those already waiting.
void hold_import_refs(HeldEdgeCollection& collected) {
  EdgeRowBuffer& batch = collected.batch;
  EdgeRowBuffer& waiting = collected.import_refs;
  std::move(batch.import_refs.begin(), batch.import_refs.end(), std::back_inserter(waiting.import_refs));
  batch.import_refs.clear();
  std::move(batch.package_import_refs.begin(), batch.package_import_refs.end(),
            std::back_inserter(waiting.package_import_refs));
  batch.package_import_refs.clear();
}

// Takes one resolved file's rows, in file order, into the batch; a full
// batch is held as a sorted run (written at once under memory pressure).
// Returns false once the pass must stop.
bool collect_file_edges(ProjectionStatements& statements, HeldEdgeCollection& collected, FileEdgeRows& file,
                        std::vector<PackedEdgeInput>& inputs, const ProjectionContext& context,
                        std::vector<std::string>& warnings, SqlMemoryPressureGuard& guard) {
  support::Status& failure = collected.failure;
  failure = checkpoint_projection_memory(guard, file.index, "project_edges", warnings);
  if (failure.ok()) failure = file.status;
  if (!failure.ok()) return false;
  for (std::string& warning : file.warnings) warnings.push_back(std::move(warning));
  collected.batch.append(std::move(file.rows));
  inputs[file.index] = PackedEdgeInput();
  if (collected.connection_lock) {
    hold_import_refs(collected);
    std::unique_lock<std::mutex> lock(*collected.connection_lock, std::try_to_lock);
    if (lock.owns_lock()) failure = write_buffered_import_refs(statements, collected.import_refs);
    if (!failure.ok()) return false;
  }
  if (collected.batch.edges.size() < kEdgeRowsPerFlush) return true;
  // Under memory pressure the rows go out batch by batch.
  if (guard.downgraded || guard.low_memory_pragmas_active) {
    std::unique_lock<std::mutex> lock;
    if (collected.connection_lock) {
      lock = std::unique_lock<std::mutex>(*collected.connection_lock);
      failure = write_buffered_import_refs(statements, collected.import_refs);
    }
    if (failure.ok()) failure = write_held_edge_rows(statements, collected.held, context);
    if (failure.ok()) failure = flush_edge_rows(statements, context);
  } else {
    failure = hold_edge_rows(statements, collected.held);
  }
  return failure.ok();
}

// The edge pass when no edge id is looked up in the table: files are
// resolved in parallel against the finished context while this pipeline's
// in-order stage collects their rows, in file order, into sorted runs that
// are written merged at the end (batch by batch under memory pressure).
// At most a few files per thread are in flight; each file's edge input and
// rows are freed once its rows are moved into the batch. With `beside`,
// the pipeline runs on a thread of its own while the calling thread runs
// `beside` on the connection (the in-order stage holds its import rows
// meanwhile, and waits for the connection only to write under pressure).
support::Status write_edges_beside_resolution(ProjectionStatements& statements,
                                              std::vector<PackedEdgeInput>& inputs,
                                              const ProjectionContext& context, std::vector<std::string>& warnings,
                                              std::int64_t created_at_ms, SqlMemoryPressureGuard& guard,
                                              std::atomic<std::uint64_t>& resolution_cpu_us,
                                              const std::function<void()>& prepare,
                                              const std::function<support::Status()>& beside) {
  HeldEdgeCollection collected;
  statements.edge_rows = &collected.batch;
  std::atomic<bool> stopped = false;
  std::size_t next = 0;
  const std::size_t tokens = 4 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::mutex connection_lock;
  if (beside) collected.connection_lock = &connection_lock;
  auto resolve_all = [&] {
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) -> std::size_t {
                                              if (next >= inputs.size() || stopped.load()) {
                                                control.stop();
                                                return 0;
                                              }
                                              return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::shared_ptr<FileEdgeRows>>(
                tbb::filter_mode::parallel,
                [&](std::size_t i) {
                  return resolve_file_edges(statements, inputs, i, context, created_at_ms, resolution_cpu_us);
                }) &
            tbb::make_filter<std::shared_ptr<FileEdgeRows>, void>(
                tbb::filter_mode::serial_in_order, [&](std::shared_ptr<FileEdgeRows> file) {
                  if (!collected.failure.ok()) return;
                  if (!collect_file_edges(statements, collected, *file, inputs, context, warnings, guard)) {
                    stopped.store(true);
                  }
                }));
  };
  support::Status beside_status;
  if (beside) {
    SideWork resolving([&] {
      prepare();
      resolve_all();
    });
    std::unique_lock<std::mutex> lock(connection_lock);
    beside_status = beside();
    if (!beside_status.ok()) stopped.store(true);
    lock.unlock();
    resolving.wait();
  } else {
    prepare();
    resolve_all();
  }
  support::Status failure = std::move(collected.failure);
  if (failure.ok()) failure = std::move(beside_status);
  if (failure.ok()) failure = write_buffered_import_refs(statements, collected.import_refs);
  if (failure.ok()) failure = hold_edge_rows(statements, collected.held);
  if (failure.ok()) failure = write_held_edge_rows(statements, collected.held, context);
  statements.edge_rows = nullptr;
  return failure;
}

}  // namespace

std::uint64_t resolution_cpu_us_in_process() { return resolution_cpu_total.load(std::memory_order_relaxed); }

const std::vector<std::string_view>& projection_wiped_tables() {
  static const std::vector<std::string_view> tables = {
      "code_structure_relationship_facts",
      "code_structure_facts",
      "code_structure_fact_graph_files",
      "reuse_opportunity_candidate_refs",
      "reuse_opportunity_candidates",
      "cleanup_positive_counter_evidence_edges",
      "cleanup_negative_evidence_edges",
      "cleanup_reachability_cache",
      "dead_code_candidates",
      "cleanup_path_roles",
      "package_import_refs",
      "package_manifest_entrypoints",
      "package_dependencies",
      "import_refs",
      "export_symbols",
      "edge_ranks",
      "edge_properties",
      "edges",
      "symbol_terms",
      "symbols",
      "nodes",
      "files",
      "source_epochs",
  };
  return tables;
}

namespace {

// With foreign keys enforced, emptying the graph would delete (or set to
// NULL) the rows of the tables the wipe keeps that refer to graph rows.
// The same changes made directly, before the wipe, let the wipe and the
// load run without enforcement: the wipe empties each table at once and
// no inserted row is checked against its parents.
support::Status apply_wipe_actions(sql_index::Connection& connection) {
  const auto& wiped = projection_wiped_tables();
  auto is_wiped = [&](std::string_view t) { return std::find(wiped.begin(), wiped.end(), t) != wiped.end(); };
  QUOR_TRY(sql_index::Statement tables,
           connection.prepare(R"sql(SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)sql"));
  std::vector<std::string> kept;
  while (true) {
    QUOR_TRY(bool row, tables.step());
    if (!row) break;
    std::string name = tables.column_text(0);
    if (!is_wiped(name)) kept.push_back(std::move(name));
  }
  for (const std::string& table : kept) {
    QUOR_TRY(sql_index::Statement keys, connection.prepare(R"sql(SELECT "table", "from", "to", on_delete FROM pragma_foreign_key_list(?1))sql"));
    QUOR_TRY_STATUS(keys.bind_text(1, table));
    std::string matched, set_null;
    while (true) {
      QUOR_TRY(bool row, keys.step());
      if (!row) break;
      const std::string parent = keys.column_text(0);
      if (!is_wiped(parent)) continue;
      // A key that names no parent column refers to the parent's primary key.
      const std::string to = keys.column_text(2).empty() ? "rowid" : "\"" + keys.column_text(2) + "\"";
      const std::string condition =
          "\"" + keys.column_text(1) + "\" IN (SELECT " + to + " FROM \"" + parent + "\")";
      const std::string action = keys.column_text(3);
      if (action == "CASCADE") {
        matched += (matched.empty() ? "" : " OR ") + condition;
      } else if (action == "SET NULL") {
        QUOR_TRY_STATUS(connection.exec("UPDATE \"" + table + "\" SET \"" + keys.column_text(1) + "\" = NULL WHERE " +
                                        condition + ";"));
      }
    }
    if (!matched.empty()) QUOR_TRY_STATUS(connection.exec("DELETE FROM \"" + table + "\" WHERE " + matched + ";"));
  }
  return {};
}

}  // namespace

bool projection_writes_edges(SqlIndexMode mode) {
  return mode == SqlIndexMode::base_graph || mode == SqlIndexMode::full || mode == SqlIndexMode::edges_no_derived;
}

support::Status begin_projection_run(ProjectionRun& run, sql_index::Connection& connection,
                                     const SqlIndexOptions& options, std::string_view repo_root_real_path,
                                     std::int64_t created_at_ms) {
  const auto start = Clock::now();
  const auto cpu_start = current_cpu_total_us();
  run.connection = &connection;
  run.created_at_ms = created_at_ms;
  // Enforcement can only change outside a transaction; the finalize batch
  // turns it on again.
  QUOR_TRY(std::int64_t enforced, connection.query_int64(R"sql(PRAGMA foreign_keys)sql"));
  if (enforced != 0) QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA foreign_keys = OFF;)sql"));
  QUOR_TRY(sql_index::Transaction transaction, sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  run.transaction.emplace(std::move(transaction));
  if (enforced != 0) QUOR_TRY_STATUS(apply_wipe_actions(connection));
  std::string wipe;
  for (const std::string& index : sql_index::schema::unused_index_names()) {
    wipe += R"sql(DROP INDEX IF EXISTS )sql" + index + "; ";
  }
  if (options.bulk_load_indexes_after_insert) {
    // Indexes are built after the load: a rebuild drops those of the
    // previous graph first, so neither the wipe nor the inserts maintain
    // them (a rollback restores them).
    for (const auto* names : {&sql_index::schema::core_index_names(), &sql_index::schema::retired_core_index_names()}) {
      for (const std::string& index : *names) wipe += R"sql(DROP INDEX IF EXISTS )sql" + index + "; ";
    }
  }
  for (std::string_view table : projection_wiped_tables()) {
    if (!wipe.empty()) wipe += ' ';
    wipe += R"sql(DELETE FROM )sql";
    wipe += table;
    wipe += ';';
  }
  QUOR_TRY_STATUS(connection.exec(wipe));
  // The tables just emptied are no longer what their markers describe.
  QUOR_TRY_STATUS(clear_derived_table_markers(connection));
  run.provisional_epoch_id = source_epoch_id(kProvisionalEpochHash);
  QUOR_TRY(std::int64_t inserted,
           connection.execute(kInsertEpoch, run.provisional_epoch_id, kProvisionalEpochHash, repo_root_real_path,
                              manifest_digest(kProvisionalEpochHash), created_at_ms, sql_index::kProducer,
                              kProducerVersion, 0, 0, 0, 0));
  (void)inserted;
  QUOR_TRY(ProjectionStatements statements, ProjectionStatements::prepare(connection));
  QUOR_TRY(statements.hold_node_rows, node_rows_may_be_held(connection, !options.defer_symbol_terms));
  run.statements.emplace(std::move(statements));
  run.files_nodes_us += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  run.files_nodes_cpu_us += cpu_delta_us(cpu_start);
  return {};
}

support::Status project_file(ProjectionRun& run, const FileProjection& projection,
                             std::vector<std::string>& warnings, const SqlIndexOptions& options,
                             SqlMemoryPressureGuard& guard, std::optional<PackedEdgeInput> edge_input,
                             NodeRowsPlan* rows_plan, FileContextInput* deferred) {
  const auto start = Clock::now();
  const auto cpu_start = current_cpu_total_us();
  QUOR_TRY_STATUS(checkpoint_projection_memory(guard, run.files_written, "project_files_nodes", warnings));
  QUOR_TRY_STATUS(insert_file_and_nodes(*run.statements, run.provisional_epoch_id, projection, run.context, warnings,
                                        !options.defer_symbol_terms, run.created_at_ms, options.residency,
                                        rows_plan, deferred));
  if (projection_writes_edges(options.mode)) {
    run.edge_inputs.push_back(edge_input ? std::move(*edge_input) : pack_edge_input(projection));
  }
  ++run.files_written;
  run.files_nodes_us += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  run.files_nodes_cpu_us += cpu_delta_us(cpu_start);
  return {};
}

namespace {

// One thread taking what it is handed, in order, until finished; what
// escapes `each` is kept and every later item is dropped.
template <class Item>
struct SerialStage {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  bool finishing = false;
  std::exception_ptr escaped;
  std::thread thread;

  template <class Each>
  void start(Each each) {
    try {
      thread = std::thread([this, each = std::move(each)]() mutable { run(each); });
    } catch (const std::system_error&) {
      // No thread: the caller does the work in place.
    }
  }
  bool running() const { return thread.joinable(); }
  void push(Item item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    changed.notify_one();
  }
  void finish() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      finishing = true;
    }
    changed.notify_one();
    thread.join();
  }
  template <class Each>
  void run(Each& each) {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return finishing || !items.empty(); });
      if (items.empty()) return;
      Item item = std::move(items.front());
      items.pop_front();
      lock.unlock();
      try {
        if (!escaped) each(item);
      } catch (...) {
        escaped = std::current_exception();
      }
      lock.lock();
    }
  }
};

}  // namespace

// Two threads share the recording: the first records each file's entries
// but its definitions' scopes, the second those scopes (the maps they fill
// are apart), then hands the projection back.
struct ContextRecorder::State {
  struct File {
    FileProjection projection;
    FileContextInput input;
  };
  struct Scopes {
    FileProjection projection;
    std::vector<ScopeInput> scopes;
  };
  ProjectionContext& context;
  std::function<void(FileProjection&&)> done;
  SerialStage<File> entries;
  SerialStage<Scopes> scopes;

  void record_scopes(Scopes& file) {
    if (file.projection.parsed) record_file_scopes(file.projection.path, file.scopes, context);
    file.scopes = std::vector<ScopeInput>();
    done(std::move(file.projection));
  }

  void record_entries(File& file) {
    Scopes next{.projection = {}, .scopes = {}};
    record_file_context(file.projection, file.input, context, &next.scopes);
    file.input = FileContextInput();
    next.projection = std::move(file.projection);
    if (scopes.running()) {
      scopes.push(std::move(next));
    } else {
      record_scopes(next);
    }
  }
};

ContextRecorder::ContextRecorder(ProjectionContext& context, std::function<void(FileProjection&&)> done)
    : state_(std::make_unique<State>(context, std::move(done))) {
  state_->scopes.start([state = state_.get()](State::Scopes& file) { state->record_scopes(file); });
  state_->entries.start([state = state_.get()](State::File& file) { state->record_entries(file); });
}

ContextRecorder::~ContextRecorder() {
  try {
    finish();
  } catch (...) {
    // Dropped unfinished only by a failed build, whose own error is returned.
  }
}

void ContextRecorder::add(FileProjection projection, FileContextInput input) {
  State::File file{std::move(projection), std::move(input)};
  if (state_->entries.running()) {
    state_->entries.push(std::move(file));
  } else {
    state_->record_entries(file);
  }
}

void ContextRecorder::finish() {
  state_->entries.finish();
  state_->scopes.finish();
  for (std::exception_ptr* escaped : {&state_->entries.escaped, &state_->scopes.escaped}) {
    if (*escaped) std::rethrow_exception(std::exchange(*escaped, nullptr));
  }
}

namespace {

// The build's source_epochs row in place of the provisional one.
support::Status replace_provisional_epoch(ProjectionRun& run, const SourceEpochRecord& epoch) {
  sql_index::Connection& connection = *run.connection;
  const std::int64_t epoch_id = source_epoch_id(epoch.source_epoch_hash);
  const std::string digest = manifest_digest(epoch.source_epoch_hash);
  if (epoch_id == run.provisional_epoch_id) {
    QUOR_TRY(std::int64_t updated,
             connection.execute(R"sql(UPDATE source_epochs SET source_epoch_hash = ?2, repo_root_real_path = ?3,
manifest_digest = ?4, indexed_at_ms = ?5, producer = ?6, producer_version = ?7,
max_files = ?8, complete = ?9, file_count = ?10, parsed_file_count = ?11
WHERE epoch_id = ?1)sql",
                                epoch_id, epoch.source_epoch_hash, epoch.repo_root_real_path, digest,
                                epoch.indexed_at_ms, sql_index::kProducer, kProducerVersion, epoch.max_files,
                                epoch.complete ? 1 : 0, epoch.file_count, epoch.parsed_file_count));
    (void)updated;
    return {};
  }
  QUOR_TRY(std::int64_t inserted,
           connection.execute(kInsertEpoch, epoch_id, epoch.source_epoch_hash, epoch.repo_root_real_path, digest,
                              epoch.indexed_at_ms, sql_index::kProducer, kProducerVersion, epoch.max_files,
                              epoch.complete ? 1 : 0, epoch.file_count, epoch.parsed_file_count));
  (void)inserted;
  QUOR_TRY(std::int64_t moved, connection.execute(R"sql(UPDATE files SET source_epoch_id = ?1)sql", epoch_id));
  (void)moved;
  QUOR_TRY(std::int64_t removed,
           connection.execute(R"sql(DELETE FROM source_epochs WHERE epoch_id = ?1)sql", run.provisional_epoch_id));
  (void)removed;
  return {};
}

}  // namespace

// The node rows still held, the epoch row in place of the provisional one,
// and the files pass's figures.
support::Status finish_files_pass(ProjectionRun& run, const SourceEpochRecord& epoch, ProjectionRunStats& stats) {
  const auto pass_start = Clock::now();
  const auto cpu_start = current_cpu_total_us();
  QUOR_TRY_STATUS(flush_node_rows(*run.statements));
  run.statements->node_rows = NodeRowBuffer();  // its room is not needed again
  QUOR_TRY_STATUS(replace_provisional_epoch(run, epoch));
  stats.files_nodes_ms = saturating_add(run.files_nodes_us / 1000, ms_since(pass_start));
  stats.files_nodes_cpu_us = saturating_add(run.files_nodes_cpu_us, cpu_delta_us(cpu_start));
  return {};
}

// Every file's edges resolved and written: beside the resolution, or file
// by file when each edge id is looked up in the table.
// `naming` builds the resolution's name index; until it is waited for,
// nothing else may read or change the run's context but the files pass.
support::Status run_edge_pass(ProjectionRun& run, std::vector<std::string>& warnings, const SqlIndexOptions& options,
                              SqlMemoryPressureGuard& guard, ProjectionRunStats& stats,
                              const std::function<support::Status()>& beside_resolution, SideWork* naming,
                              const std::uint64_t& naming_cpu_us) {
  const bool edges_pass = projection_writes_edges(options.mode);
  if (options.mode == SqlIndexMode::files_nodes_only) {
    warnings.emplace_back("diagnostic_mode_files_nodes_only_skipped_edges_derived_reports_ranks");
  }
  const auto pass_start = Clock::now();
  const auto cpu_start = current_cpu_total_us();
  ProjectionStatements& statements = *run.statements;
  std::atomic<std::uint64_t> resolution_cpu_us{stats.resolution_cpu_us};
  auto wait_for_naming = [&] {
    if (!naming) return;
    naming->wait();
    naming = nullptr;
    resolution_cpu_us.fetch_add(naming_cpu_us, std::memory_order_relaxed);
  };
  // The include lists alias lookups walk are resolution's work too.
  auto note_includes = [&] {
    const std::uint64_t includes_start = thread_cpu_us();
    note_cpp_includes(run.context, run.connection, run.edge_inputs);
    add_thread_cpu_since(includes_start, resolution_cpu_us);
  };
  // Work for the connection beside the resolution, unless memory is short.
  const bool beside = edges_pass && !collision_checks_enabled() && beside_resolution && !guard.downgraded &&
                      !guard.low_memory_pragmas_active;
  if (beside) {
    // The path index reads the connection once: it is built before the
    // connection goes to the work beside, and the rest of the resolution's
    // set-up runs on the resolving thread while that work starts.
    const std::uint64_t paths_start = thread_cpu_us();
    prepare_module_paths(run.context, run.connection);
    add_thread_cpu_since(paths_start, resolution_cpu_us);
  } else {
    wait_for_naming();
    if (edges_pass) note_includes();
  }
  if (edges_pass && !collision_checks_enabled()) {
    auto prepare = [&] {
      if (beside) {
        wait_for_naming();
        note_includes();
      }
      const std::uint64_t prepare_start = thread_cpu_us();
      prepare_module_index(run.context, statements.connection);
      add_thread_cpu_since(prepare_start, resolution_cpu_us);
    };
    auto written = write_edges_beside_resolution(statements, run.edge_inputs, run.context, warnings,
                                                 run.created_at_ms, guard, resolution_cpu_us, prepare,
                                                 beside ? beside_resolution : nullptr);
    stats.resolution_cpu_us = resolution_cpu_us.load();
    resolution_cpu_total.fetch_add(stats.resolution_cpu_us, std::memory_order_relaxed);
    QUOR_TRY_STATUS(written);
  } else if (edges_pass) {
    for (std::size_t i = 0; i < run.edge_inputs.size(); ++i) {
      QUOR_TRY_STATUS(checkpoint_projection_memory(guard, i, "project_edges", warnings));
      const FileProjection projection = unpack_edge_input(run.edge_inputs[i]);
      QUOR_TRY_STATUS(insert_edges(statements, projection, run.context, warnings, run.created_at_ms));
      run.edge_inputs[i] = PackedEdgeInput();
    }
  }
  stats.edges_ms = ms_since(pass_start);
  stats.edges_cpu_us = cpu_delta_us(cpu_start);
  return {};
}

// The edge ranks, unless deferred or not part of the mode.
support::Status write_edge_ranks(sql_index::Connection& connection, const SqlIndexOptions& options,
                                 ProjectionRunStats& stats) {
  const auto ranks_start = Clock::now();
  const auto ranks_cpu = current_cpu_total_us();
  if (!options.defer_edge_ranks &&
      (options.mode == SqlIndexMode::base_graph || options.mode == SqlIndexMode::full)) {
    QUOR_TRY_STATUS(connection.exec(full_edge_rank_batch()));
  }
  stats.ranks_ms = ms_since(ranks_start);
  stats.ranks_cpu_us = cpu_delta_us(ranks_cpu);
  QUOR_TRY(stats.rank_rows, scalar_count(connection, R"sql(SELECT COUNT(*) FROM edge_ranks)sql"));
  return {};
}

support::Result<ProjectionRunStats> finish_projection_run(ProjectionRun& run, const SourceEpochRecord& epoch,
                                                          std::vector<std::string>& warnings,
                                                          const SqlIndexOptions& options,
                                                          SqlMemoryPressureGuard& guard,
                                                          const std::function<support::Status()>& before_commit,
                                                          const std::function<support::Status()>& beside_resolution) {
  sql_index::Connection& connection = *run.connection;
  ProjectionRunStats stats;
  {
    // The resolution's name index reads only the finished context: it is
    // built beside the last node rows' writes, and, when the connection
    // has work beside the resolution, beside the start of that work too.
    std::optional<SideWork> naming;
    std::uint64_t naming_cpu_us = 0;
    if (projection_writes_edges(options.mode)) {
      naming.emplace([&run, &naming_cpu_us] {
        const std::uint64_t start = thread_cpu_us();
        (void)resolution_index(run.context);
        const std::uint64_t end = thread_cpu_us();
        naming_cpu_us = end > start ? end - start : 0;
      });
    }
    support::Status files = finish_files_pass(run, epoch, stats);
    if (!files.ok()) {
      if (naming) naming->wait();
      return std::move(files).error();
    }
    QUOR_TRY_STATUS(run_edge_pass(run, warnings, options, guard, stats, beside_resolution,
                                  naming ? &*naming : nullptr, naming_cpu_us));
  }
  // The graph was wiped when the run began and no edge is deleted since,
  // so the rows inserted are the table's rows.
  stats.edge_rows = run.statements ? run.statements->edges_inserted : 0;
  run.statements.reset();
  // The context's maps and the spent edge inputs are freed on a thread of
  // their own while the ranks and the core indexes are built.
  MemoryRelease release{std::move(run.context), std::move(run.edge_inputs)};
  run.context = ProjectionContext();
  run.edge_inputs = std::vector<PackedEdgeInput>();
  if (options.mode == SqlIndexMode::edges_no_derived) {
    warnings.emplace_back("diagnostic_mode_edges_no_derived_skipped_derived_reports_ranks");
  }
  QUOR_TRY_STATUS(write_edge_ranks(connection, options, stats));
  if (before_commit) QUOR_TRY_STATUS(before_commit());
  // Counted once the core indexes exist (when this build makes them): a
  // count then reads an index's pages instead of every row's. Nothing since
  // the files pass wrote files or nodes rows.
  QUOR_TRY(stats.file_rows, scalar_count(connection, R"sql(SELECT COUNT(*) FROM files)sql"));
  QUOR_TRY(stats.node_rows, scalar_count(connection, R"sql(SELECT COUNT(*) FROM nodes)sql"));
  QUOR_TRY_STATUS(run.transaction->commit());
  run.transaction.reset();
  return stats;
}

support::Status clear_derived_table_markers(sql_index::Connection& connection) {
  static const std::pair<const char*, const char*> markers[] = {
      {"edgeRanksMaterialized", "0"},    {"edgeRanksEpoch", ""},          {"symbolTermsMaterialized", "0"},
      {"symbolTermsEpoch", ""},          {"derivedReportsStatus", "deferred"}, {"deadCodeReportStatus", "deferred"},
      {"deadCodeCandidatesEpoch", ""},   {"reuseReportStatus", "deferred"}, {"reuseCandidatesEpoch", ""},
      {"factGraphStatus", "deferred"},
  };
  for (const auto& [key, value] : markers) QUOR_TRY_STATUS(set_artifact_metadata(connection, key, value));
  return {};
}

support::Result<ProjectionRunStats> run_projection_transaction(
    sql_index::Connection& connection, const SourceEpochRecord& epoch, std::span<const FileProjection> projections,
    std::vector<std::string>& warnings, const SqlIndexOptions& options, SqlMemoryPressureGuard& guard,
    const std::function<support::Status()>& before_commit,
    const std::function<support::Status()>& beside_resolution) {
  ProjectionRun run;
  QUOR_TRY_STATUS(begin_projection_run(run, connection, options, epoch.repo_root_real_path, epoch.indexed_at_ms));
  for (const FileProjection& projection : projections) {
    QUOR_TRY_STATUS(project_file(run, projection, warnings, options, guard));
  }
  return finish_projection_run(run, epoch, warnings, options, guard, before_commit, beside_resolution);
}

support::Status set_derived_report_metadata_with_outcome(sql_index::Connection& connection,
                                                         SqlDerivedReportScope scope, std::string_view policy,
                                                         const DerivedReportOutcome& outcome) {
  const bool wants_lists = runs_dead_code_and_reuse(scope);
  const bool wants_facts = runs_fact_graph(scope);
  const int asked = (wants_lists ? 2 : 0) + (wants_facts ? 1 : 0);
  const int built = (wants_lists && outcome.dead_code ? 1 : 0) + (wants_lists && outcome.reuse ? 1 : 0) +
                    (wants_facts && outcome.fact_graph ? 1 : 0);
  std::string_view status = "deferred";
  if (asked > 0 && built == asked) {
    status = scope == SqlDerivedReportScope::all ? "complete" : "partial";
  } else if (built > 0) {
    status = "partial";
  }
  const bool dead_code = wants_lists && outcome.dead_code;
  const bool reuse = wants_lists && outcome.reuse;
  const bool facts = wants_facts && outcome.fact_graph;
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "derivedReportsStatus", status));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "derivedReportsPolicy", policy));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "derivedReportsScope", as_str(scope)));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "deadCodeReportStatus", dead_code ? "complete" : "deferred"));
  if (!dead_code) QUOR_TRY_STATUS(set_artifact_metadata(connection, "deadCodeCandidatesEpoch", ""));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "reuseReportStatus", reuse ? "complete" : "deferred"));
  if (!reuse) QUOR_TRY_STATUS(set_artifact_metadata(connection, "reuseCandidatesEpoch", ""));
  return set_artifact_metadata(connection, "factGraphStatus", facts ? "complete" : "deferred");
}

support::Status set_derived_report_metadata(sql_index::Connection& connection, SqlDerivedReportScope scope,
                                            std::string_view policy) {
  return set_derived_report_metadata_with_outcome(connection, scope, policy, {true, true, true});
}

namespace {

// What every report step of one epoch reads and adds to.
struct ReportSteps {
  sql_index::Connection& connection;
  std::int64_t epoch_id;
  std::string_view source_epoch_hash;
  std::int64_t created_at_ms;
  std::vector<std::string>& warnings;
  DerivedReportTimings& timings;
  DerivedReportOutcome& ran;
};

support::Status fact_graph_step(ReportSteps& steps, const DerivedReportMaterializers& materializers) {
  if (!materializers.fact_graph_for_epoch) {
    steps.warnings.push_back(not_built_warning(kFactGraphReport));
    return {};
  }
  QUOR_TRY(StepTiming t, timed_step(steps.connection, [&] {
             return materializers.fact_graph_for_epoch(steps.connection, steps.source_epoch_hash,
                                                       steps.created_at_ms, steps.warnings);
           }));
  steps.timings.fact_graph_ms = t.ms;
  steps.timings.fact_graph_cpu_us = t.cpu_us;
  steps.ran.fact_graph = true;
  return {};
}

using EpochMaterializer =
    std::function<support::Status(sql_index::Connection&, std::int64_t, std::int64_t, std::vector<std::string>&)>;

// One candidate list of the epoch, or its warning and an empty epoch key
// when no materializer was given.
support::Status candidates_step(ReportSteps& steps, const EpochMaterializer& materialize, std::string_view report,
                                const char* epoch_key, std::uint64_t& ms, std::uint64_t& cpu_us, bool& built) {
  if (!materialize) {
    steps.warnings.push_back(not_built_warning(report));
    return set_artifact_metadata(steps.connection, epoch_key, "");
  }
  QUOR_TRY(StepTiming t, timed_step(steps.connection, [&] {
             return materialize(steps.connection, steps.epoch_id, steps.created_at_ms, steps.warnings);
           }));
  ms = t.ms;
  cpu_us = t.cpu_us;
  built = true;
  return {};
}

// The dead-code and reuse lists (after the fact graph when every report is
// asked for: enum members read it) and the ledger's recall cache.
support::Status candidate_list_steps(ReportSteps& steps, const std::filesystem::path& artifact_root,
                                     SqlDerivedReportScope scope, const DerivedReportMaterializers& materializers) {
  if (scope == SqlDerivedReportScope::all) QUOR_TRY_STATUS(fact_graph_step(steps, materializers));
  DerivedReportTimings& timings = steps.timings;
  QUOR_TRY_STATUS(candidates_step(steps, materializers.dead_code_candidates_for_epoch, kDeadCodeReport,
                                  "deadCodeCandidatesEpoch", timings.dead_code_ms, timings.dead_code_cpu_us,
                                  steps.ran.dead_code));
  QUOR_TRY_STATUS(candidates_step(steps, materializers.reuse_candidates_for_epoch, kReuseReport,
                                  "reuseCandidatesEpoch", timings.reuse_ms, timings.reuse_cpu_us, steps.ran.reuse));
  if (!materializers.ledger_recall_cache) {
    steps.warnings.push_back(not_built_warning(kLedgerRecallReport));
    return {};
  }
  return run_in_transaction(steps.connection, [&] {
    return materializers.ledger_recall_cache(steps.connection, artifact_root, steps.source_epoch_hash,
                                             steps.warnings);
  });
}

}  // namespace

support::Result<DerivedReportTimings> materialize_projection_reports_for_epoch_with_scope(
    sql_index::Connection& connection, const std::filesystem::path& artifact_root, std::int64_t epoch_id,
    std::string_view source_epoch_hash, std::int64_t created_at_ms, SqlDerivedReportScope scope,
    const DerivedReportMaterializers& materializers, std::vector<std::string>& warnings,
    DerivedReportOutcome* outcome) {
  DerivedReportTimings timings;
  DerivedReportOutcome ran;
  ReportSteps steps{connection, epoch_id, source_epoch_hash, created_at_ms, warnings, timings, ran};
  if (runs_dead_code_and_reuse(scope)) {
    QUOR_TRY_STATUS(candidate_list_steps(steps, artifact_root, scope, materializers));
  } else {
    QUOR_TRY_STATUS(set_artifact_metadata(connection, "deadCodeCandidatesEpoch", ""));
    QUOR_TRY_STATUS(set_artifact_metadata(connection, "reuseCandidatesEpoch", ""));
    if (scope == SqlDerivedReportScope::fact_graph) QUOR_TRY_STATUS(fact_graph_step(steps, materializers));
  }
  timings.total_ms = saturating_add(saturating_add(timings.dead_code_ms, timings.reuse_ms), timings.fact_graph_ms);
  timings.total_cpu_us =
      saturating_add(saturating_add(timings.dead_code_cpu_us, timings.reuse_cpu_us), timings.fact_graph_cpu_us);
  if (outcome) *outcome = ran;
  return timings;
}

std::string_view build_mode_name(const SqlIndexOptions& options, std::uint8_t start_profile) {
  const bool snapshot_full = start_profile == kProfileWal && options.write_snapshot && !options.defer_edge_ranks &&
                             !options.defer_symbol_terms && !options.bulk_load_indexes_after_insert;
  return snapshot_full ? "snapshot_full" : "cold_fast";
}

support::Status store_build_metadata(sql_index::Connection& connection, const SqlIndexOptions& options,
                                     SqlDerivedReportScope resolved_scope, std::string_view source_epoch_hash,
                                     std::uint8_t start_profile) {
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "secondaryIndexesMaterialized", "1"));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "edgeRanksMaterialized", options.defer_edge_ranks ? "0" : "1"));
  QUOR_TRY_STATUS(
      set_artifact_metadata(connection, "edgeRanksEpoch", options.defer_edge_ranks ? "" : source_epoch_hash));
  QUOR_TRY_STATUS(
      set_artifact_metadata(connection, "symbolTermsMaterialized", options.defer_symbol_terms ? "0" : "1"));
  QUOR_TRY_STATUS(
      set_artifact_metadata(connection, "symbolTermsEpoch", options.defer_symbol_terms ? "" : source_epoch_hash));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "snapshotWritten", options.write_snapshot ? "1" : "0"));
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "indexMode", as_str(options.mode)));
  // Nothing is built yet: reports stay "deferred" until the report step
  // records what it materialized.
  QUOR_TRY_STATUS(set_derived_report_metadata_with_outcome(
      connection, resolved_scope, resolved_scope == SqlDerivedReportScope::none ? "lazy_or_explicit" : "eager", {}));
  return set_artifact_metadata(connection, "buildMode", build_mode_name(options, start_profile));
}

}  // namespace index_build
