// The request router.
//
// One request passes the schema and repository checks, follows the daemon's
// update counter (invalidating the cached query runtime when it moved), and
// is dispatched through one table of op names, aliases included. A write op
// checks `readOnly` before anything else and invalidates the runtime before
// its handler runs. Every handler's report becomes a value tree with sorted
// keys; the envelope lifts its freshness, artifact hashes and warnings out
// of that tree by name.
//
// Failure answers carry the digests of the artifact files, which for the
// database means reading the whole file. The digests are remembered per
// file identity (device, inode, size, modification and change times) on
// the calling thread, so a run of failures against an unchanged index reads
// each file once; any rewrite changes the identity and is hashed afresh.
#include "service/sql_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "evidence_ledger/evidence_ledger.h"
#include "graph/utilities.h"
#include "index_build/auto_update.h"
#include "change_planning/connected_surface.h"
#include "change_planning/context_lens.h"
#include "change_planning/coverage_receipt.h"
#include "change_planning/drift_facts.h"
#include "change_planning/review_proof_gaps.h"
#include "dead_code/candidate_queries.h"
#include "reuse/reuse_opportunity_query.h"
#include "fact_graph/edit_contract.h"
#include "fact_graph/edit_readiness.h"
#include "fact_graph/fact_graph_export.h"
#include "index_build/patch.h"
#include "query/definition.h"
#include "query/direct_calls.h"
#include "query/impact.h"
#include "query/neighbors.h"
#include "query/status.h"
#include "query/symbol_search.h"
#include "sql_index/index_check.h"
#include "service/derived_reports.h"
#include "service/interface_sprawl_op.h"
#include "sql_index/artifacts.h"
#include "sql_index/report_envelope.h"
#include "support/record.h"
#include "support/text.h"
#include "workspace/workspace.h"
#include "workspace/workspace_mining.h"
#include "workspace/workspace_patterns.h"

namespace service {

namespace fs = std::filesystem;
namespace json = support::json;
using support::Error;
using support::Result;

namespace {

// Wall-clock time, so it can jump when the system clock is set. A clock standing before the epoch
// gives 0, because casting a negative count to unsigned would give a huge value.
std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// ---- artifact digests, remembered per file identity --------------------------

struct FileIdentity {
  // The members complement each other: a file replaced by rename gets another inode, an in-place
  // rewrite moves the modification time, and setting that time back by hand still moves the change
  // time.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& o) const {
    // `timespec` has no `==` of its own, so seconds and nanoseconds are compared one by one. A
    // member added to the struct must be added here too, or a difference in it goes unnoticed.
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// `stat` follows symbolic links, so a link has the identity of its target. A missing path, a
// directory or any other non-regular file has none.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The digest holds only for the identity stored beside it; the path is the map key and is not
// repeated here.
struct RememberedDigest {
  FileIdentity identity;
  std::string digest;
};

// Absent when the file cannot be read, like the store's own hashing.
std::optional<std::string> remembered_file_hash(const fs::path& path) {
  // One map per thread: concurrent tool calls share nothing.
  thread_local std::unordered_map<std::string, RememberedDigest> remembered;
  // Taken before hashing so that it can be compared with a second look afterwards. Taking it only
  // after the read could tie a digest of old bytes to the identity of a new file.
  auto before = identity_of(path);
  if (!before) return std::nullopt;
  // The key is the path as spelled, so two spellings of one file are hashed and kept separately.
  auto found = remembered.find(path.native());
  // An entry with another identity is not erased here; the code falls through, hashes the file and
  // overwrites the entry below.
  if (found != remembered.end() && found->second.identity == *before) return found->second.digest;
  auto digest = sql_index::artifacts::hash_file(path);
  if (!digest.ok()) return std::nullopt;
  // Only a file that did not change while it was read is remembered.
  if (auto after = identity_of(path); after && *after == *before) {
    // A plain bound on memory: the whole map is dropped instead of choosing an entry to evict.
    // With 63 entries an insert makes 64; the next digest to be stored finds 64, clears the map
    // and leaves one entry. This also happens when that path already had an entry, since the size
    // is tested first.
    if (remembered.size() >= 64) remembered.clear();
    // The digest is copied, not moved, because the return below still needs it.
    remembered.insert_or_assign(path.native(), RememberedDigest{*before, *digest});
  }
  // A file that changed during the read still yields this digest; it is merely not kept, so the
  // next call hashes again.
  return std::move(digest).value();
}

sql_index::ArtifactHashes remembered_artifact_hashes(const fs::path& artifact_root) {
  namespace a = sql_index::artifacts;
  // The values are positional and must follow the member order of `ArtifactHashes`. Each file
  // stands alone: an unreadable one leaves its own hash absent and the others filled.
  return {remembered_file_hash(artifact_root / a::kSummaryFile),
          remembered_file_hash(artifact_root / a::kSnapshotFile),
          remembered_file_hash(artifact_root / a::kSqliteFile)};
}

// ---- payloads ---------------------------------------------------------------

// A payload's value tree: sorted keys, integers within 64 bits.
Result<json::Value> json_payload(json::Value value) {
  // Handlers return through here so that a tree `report_value` rejects becomes a failure answer
  // with the "json error: " prefix instead of a payload.
  auto sorted = sql_index::report_value(std::move(value));
  if (!sorted.ok()) return json_error(sorted.error());
  return std::move(sorted).value();
}

// A report record's payload.
template <class Report>
Result<json::Value> json_value(const Report& report) {
  // `to_json` is found through the namespace of the report type when the template is instantiated,
  // so a new report needs its `to_json` declared beside it.
  return json_payload(to_json(report));
}

// ---- the op table -----------------------------------------------------------

struct OpContext {
  // All members are references into the frame of `handle_sql_request_with_state`. A handler may
  // use them until it returns but must not store them.
  const fs::path& repo_root;
  const fs::path& artifact_root;
  const DaemonRequest& request;
  SqlDaemonState& state;
};

using Handler = Result<json::Value> (*)(OpContext&);

// What the daemon reports of itself beside a status answer.
struct DaemonRuntimeStatus {
  // `daemon_runtime_status` fills the pid, the start time, the generation and the cache epoch. The
  // kind, the schema version and the four flags go out with the initial values given here, so
  // changing one changes the answer.
  std::string kind = "SqlDaemonRuntimeStatusV1";
  std::int64_t schema_version = 1;
  std::int64_t pid = 0;
  std::uint64_t started_at_ms = 0;
  std::uint64_t observed_update_generation = 0;
  std::optional<std::string> runtime_cache_epoch;
  bool source_writes = false;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
};

using support::json::field;
// A member without an entry here is not written. The order of the entries does not reach the
// client, because `op_status` sorts the finished tree.
constexpr auto daemon_runtime_status_fields = support::json::fields(
    field("kind", &DaemonRuntimeStatus::kind),
    field("schemaVersion", &DaemonRuntimeStatus::schema_version),
    field("pid", &DaemonRuntimeStatus::pid),
    field("startedAtMs", &DaemonRuntimeStatus::started_at_ms),
    field("observedUpdateGeneration", &DaemonRuntimeStatus::observed_update_generation),
    field("runtimeCacheEpoch", &DaemonRuntimeStatus::runtime_cache_epoch),
    field("sourceWrites", &DaemonRuntimeStatus::source_writes),
    field("reportOnly", &DaemonRuntimeStatus::report_only),
    field("advisoryOnly", &DaemonRuntimeStatus::advisory_only),
    field("noAuthority", &DaemonRuntimeStatus::no_authority));

// The generation reported is the one the router last acted on, not a new reading of the shared
// counter, which may already have moved on.
DaemonRuntimeStatus daemon_runtime_status(const SqlDaemonState& state) {
  DaemonRuntimeStatus status;
  status.pid = static_cast<std::int64_t>(::getpid());
  status.started_at_ms = state.started_at_ms;
  status.observed_update_generation = state.observed_generation;
  status.runtime_cache_epoch = state.runtime.cache_epoch();
  return status;
}

// This also answers `health`. The dispatcher does not run its check of the artifacts' repository
// for this handler; the repository root goes to the status query instead.
Result<json::Value> op_status(OpContext& ctx) {
  QUOR_TRY(query::SqlStatusReport report, query::status_sql(ctx.artifact_root, false, ctx.repo_root));
  json::Value value = to_json(report);
  // The daemon's part is added before `json_payload`, so its key and its inner keys are sorted
  // together with the report's. A value that is not an object could not take the key and is passed
  // on as it is.
  if (value.is_object()) {
    value.set("daemonRuntime", support::json::write_record(daemon_runtime_status(ctx.state), daemon_runtime_status_fields));
  }
  return json_payload(std::move(value));
}

// A missing `query` is passed as an empty string, not refused here. `value_or` replaces only
// absence, so an explicit limit of 0 stays 0 while no limit becomes 10; the same holds for the
// defaults in the handlers below.
Result<json::Value> op_define(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(query::SqlQuerySymbolsReport report,
           query::define_sql_with_runtime(ctx.artifact_root, r.query.value_or(""), r.limit.value_or(10),
                                          ctx.state.runtime));
  return json_value(report);
}

// Takes the same arguments and defaults as `op_define` and shares its cached runtime; only the
// query function differs.
Result<json::Value> op_query_symbols(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(query::SqlQuerySymbolsReport report,
           query::query_symbols_sql_with_runtime(ctx.artifact_root, r.query.value_or(""), r.limit.value_or(10),
                                                 ctx.state.runtime));
  return json_value(report);
}

// One flag chooses both the label and the direction, so the two cannot disagree. `query` and
// `seedStableKey` are handed over as optionals, leaving their absence for the query to handle.
Result<json::Value> direct_calls(OpContext& ctx, bool callees) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(query::SqlNeighborsReport report,
           query::direct_calls_sql_with_runtime(ctx.artifact_root, callees ? "callees" : "callers", r.query,
                                                r.seed_stable_key, callees, r.limit.value_or(500),
                                                ctx.state.runtime));
  return json_value(report);
}
// `Handler` is a plain function pointer taking only the context, so each direction needs its own
// function to fix the flag.
Result<json::Value> op_callers(OpContext& ctx) { return direct_calls(ctx, false); }
Result<json::Value> op_callees(OpContext& ctx) { return direct_calls(ctx, true); }

// Does not use the cached runtime. An absent `edgeKinds` and an empty one look the same here,
// since the request holds a plain list with no absent state.
Result<json::Value> op_neighbors(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(query::SqlNeighborsReport report,
           query::neighbors_sql_with_options(ctx.artifact_root, r.seed_stable_key.value_or(""), r.depth.value_or(2),
                                             r.direction.value_or("both"), r.edge_kinds, r.fanout.value_or(50),
                                             r.max_paths.value_or(1000), r.max_results.value_or(500), 2,
                                             residency::SqlTraversalScope::include_cold));
  return json_value(report);
}

// `changedPaths`, then `changedPath` when present (`path` is not added).
std::vector<std::string> changed_path_list(const DaemonRequest& r) {
  // Works on a copy because the request is const. Duplicates stay: `changedPaths` ["a"] with
  // `changedPath` "a" gives ["a", "a"].
  std::vector<std::string> paths = r.changed_paths;
  if (r.changed_path) paths.push_back(*r.changed_path);
  return paths;
}

// The default limits differ from those of `op_neighbors`: a depth of 3 instead of 2, and 80
// results instead of 500.
Result<json::Value> op_impact(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(query::SqlImpactReport report,
           query::impact_sql(ctx.artifact_root, changed_path_list(r), r.changed_stable_keys, r.depth.value_or(3),
                             r.fanout.value_or(50), r.max_paths.value_or(1000), r.max_results.value_or(80)));
  return json_value(report);
}

// `evidence` as a value: JSON null when the request has none.
json::Value evidence_value(const DaemonRequest& r) { return r.evidence ? *r.evidence : json::Value(); }

// The input of an analysis that reads the request's paths, query and
// evidence: the same-named request fields, `candidateKind` where the input
// has one, and the op's default limit.
template <class Input>
Input analysis_input(const DaemonRequest& r, std::uint64_t default_limit) {
  Input input;
  // The list and the single path stay in separate members here; they are not joined as
  // `changed_path_list` does for other ops.
  input.changed_paths = r.changed_paths;
  input.query = r.query;
  // Lets inputs without this member compile. The test goes by the exact name, so renaming the
  // member in an input type would raise no error and would silently stop `candidateKind` from
  // arriving.
  if constexpr (requires { input.candidate_kind; }) input.candidate_kind = r.candidate_kind;
  input.path = r.path;
  input.changed_path = r.changed_path;
  input.evidence = evidence_value(r);
  input.limit = r.limit.value_or(default_limit);
  return input;
}

// `query` stands in for the kind when `candidateKind` is absent: with "a" as kind and "b" as query
// the filter is "a", with the query alone it is "b". Presence decides, so an empty `candidateKind`
// still wins over `query`.
Result<json::Value> op_dead_code_candidates(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(sql_index::SqlDeadCodeCandidatesReport report,
           dead_code::candidate_queries::dead_code_candidates_sql_with_runtime(
               ctx.artifact_root, r.candidate_kind ? r.candidate_kind : r.query, r.path_prefix,
               r.exclude_external_corpus, r.limit.value_or(500), ctx.state.runtime));
  return json_payload(sql_index::to_json(std::move(report)));
}

// The kind falls back to `query` as in `op_dead_code_candidates`; `reuseSubtype` has no such
// fallback.
Result<json::Value> op_reuse_opportunity_candidates(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(sql_index::SqlReuseOpportunityCandidatesReport report,
           reuse::reuse_opportunity_query::reuse_opportunity_candidates_sql_with_runtime(
               ctx.artifact_root, r.candidate_kind ? r.candidate_kind : r.query, r.reuse_subtype, r.path_prefix,
               r.exclude_external_corpus, r.limit.value_or(500), ctx.state.runtime));
  return json_value(report);
}

// An analysis run on `analysis_input` with the op's default limit.
template <class Input, std::uint64_t DefaultLimit, auto Run>
Result<json::Value> op_analysis(OpContext& ctx) {
  // The analysis sees only the artifact folder and its input; the cached runtime in the context is
  // not passed on.
  QUOR_TRY(auto report, Run(ctx.artifact_root, analysis_input<Input>(ctx.request, DefaultLimit)));
  return json_value(report);
}

// Each of these constants points to its own instantiation. Input type, limit and function are
// template arguments because a `Handler` cannot carry captured state.
constexpr Handler op_interface_sprawl = op_analysis<reuse::InterfaceSprawlSqlInput, 500, &interface_sprawl_sql>;
constexpr Handler op_connected_surface_coverage =
    op_analysis<change_planning::ConnectedSurfaceCoverageSqlInput, 500,
                &change_planning::connected_surface_coverage_sql>;
constexpr Handler op_context_lens =
    op_analysis<change_planning::ContextLensSqlInput, 500, &change_planning::context_lens::context_lens_sql>;
constexpr Handler op_drift_facts =
    op_analysis<change_planning::DriftFactsSqlInput, 500, &change_planning::drift_facts::drift_facts_sql>;
constexpr Handler op_review_proof_gaps =
    op_analysis<change_planning::ReviewProofGapsSqlInput, 500,
                &change_planning::review_proof_gaps::review_proof_gaps_sql>;
// The default limit here is 4000, where the other analyses use 500.
constexpr Handler op_coverage_receipt =
    op_analysis<change_planning::CoverageReceiptSqlInput, 4000,
                &change_planning::coverage_receipt::coverage_receipt_sql>;

// The fact-graph export: `path`, else `changedPath`; 500 files by default.
Result<json::Value> op_code_structure_fact_graph(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  const std::optional<std::string> path = r.path ? r.path : r.changed_path;
  // The export is already a value tree, so it goes straight to `json_payload`; `json_value` is for
  // report records. The `changedPaths` list plays no part in this op.
  QUOR_TRY(json::Value report, fact_graph::code_structure_fact_graph_sql(ctx.artifact_root, path, r.limit.value_or(500)));
  return json_payload(std::move(report));
}

// The ledger ops: the op name and `evidence` go to the ledger's entry point,
// whose error text becomes an invalid-input error unchanged.
Result<json::Value> op_evidence(OpContext& ctx) {
  // The op name is passed along because many table rows share this handler and the ledger tells
  // them apart by name. An alias in the table would therefore reach the ledger under its alias.
  auto answer = evidence_ledger::handle_evidence_command(ctx.artifact_root, ctx.request.op, evidence_value(ctx.request));
  // Only the message survives; whatever kind of error the ledger returned, the client sees invalid
  // input.
  if (!answer.ok()) return Error::invalid_input(std::move(answer).error().message);
  // Sorts the keys directly without `json_payload`, so no "json error: " failure can arise at this
  // step.
  return json::sorted_keys(std::move(answer).value());
}

// The contract is `evidence` (null when absent); the mode is `query`.
Result<json::Value> op_score_edit_contract(OpContext& ctx) {
  // A missing `evidence` still calls the scorer, with JSON null as the contract, while
  // `op_edit_readiness` passes an empty optional in that case.
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(fact_graph::SqlSemanticValidationReport report,
           fact_graph::edit_contract::score_edit_contract_sql(ctx.artifact_root, evidence_value(r),
                                                              changed_path_list(r),
                                                              r.query.value_or("current_workspace")));
  return json_value(report);
}

// No contract when `evidence` is absent or null.
Result<json::Value> op_edit_readiness(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  std::optional<json::Value> contract;
  // A request read from JSON never holds a null `evidence`, but one filled field by field can, so
  // both forms of "none" are tested.
  if (r.evidence && !r.evidence->is_null()) contract = *r.evidence;
  QUOR_TRY(fact_graph::edit_readiness::SqlEditReadinessReceipt receipt,
           fact_graph::edit_readiness::edit_readiness_sql(ctx.artifact_root, changed_path_list(r), contract));
  return json_value(receipt);
}

// The write ops. The dispatcher has already refused a read-only request and
// emptied the runtime. The materializers are those of the command line.
constexpr std::uint64_t kWriteMaxFiles = 50000;

// Only `path` names the file; `changedPath` is not consulted, and a missing `path` is passed as an
// empty string. `maxFiles` is not read either: the cap is fixed, unlike in `op_auto_update` and
// `op_reindex`.
Result<json::Value> op_patch_file(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  const std::string path = r.path.value_or("");
  QUOR_TRY(index_build::SqlPatchReport report,
           index_build::patch_file_sql(ctx.repo_root, ctx.artifact_root, path, kWriteMaxFiles,
                                       derived_report_materializers()));
  return json_value(report);
}

Result<json::Value> op_auto_update(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  // Each option is set from the request or from the default written here, so the defaults inside
  // `SqlAutoUpdateOptions` have no effect on these four. An explicit false for
  // `reindexOnSurfaceChange` is kept; only absence turns it on.
  index_build::SqlAutoUpdateOptions options;
  options.max_files = r.max_files.value_or(kWriteMaxFiles);
  options.max_changes = r.max_changes.value_or(32);
  options.poll_interval_ms = r.poll_interval_ms.value_or(1000);
  options.reindex_on_surface_change = r.reindex_on_surface_change.value_or(true);
  QUOR_TRY(index_build::SqlAutoUpdateReport report,
           index_build::auto_update_sql(ctx.repo_root, ctx.artifact_root, options, derived_report_materializers()));
  return json_value(report);
}

// Both `reindex` and `reindex_sql` arrive here. `maxFiles` replaces the default cap when given,
// and a larger value is not cut down to it.
Result<json::Value> op_reindex(OpContext& ctx) {
  QUOR_TRY(sql_index::SqlSummary summary,
           index_build::reindex_sql(ctx.repo_root, ctx.artifact_root, ctx.request.max_files.value_or(kWriteMaxFiles),
                                    derived_report_materializers()));
  return json_value(summary);
}

// The workspace ops and `op_similar_code` convert `scope` here, so the same text means the same
// scope in each of them.
std::optional<workspace::SqlWorkspaceQueryScope> request_scope(const DaemonRequest& r) {
  return workspace::workspace_query_scope_from_option(r.scope);
}

// Workspace ops get no runtime and no rerank.
Result<json::Value> op_workspace_search(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(workspace::SqlWorkspaceSearchReport report,
           workspace::workspace_search_sql_with_options(ctx.artifact_root, r.set_key, r.query.value_or(""),
                                                        r.limit.value_or(20), request_scope(r), std::nullopt));
  return json_value(report);
}

// The seed key and the query are both passed as optionals; which one counts when both or neither
// are given is not decided here.
Result<json::Value> op_similar_code(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(workspace::SqlSimilarCodeReport report,
           workspace::similar_code_sql(ctx.artifact_root, r.set_key, r.seed_stable_key, r.query, r.limit.value_or(20),
                                       request_scope(r)));
  return json_value(report);
}

// Writing patterns is opt-in: an absent `writePatterns` counts as false.
Result<json::Value> op_workspace_reuse(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(workspace::SqlWorkspaceReuseReport report,
           workspace::workspace_reuse_sql(ctx.artifact_root, r.set_key, r.limit.value_or(50), request_scope(r),
                                          r.write_patterns.value_or(false)));
  return json_value(report);
}

// Unlike `op_dead_code_candidates`, this takes the kind from `candidateKind` alone; `query` is not
// used as a fallback.
Result<json::Value> op_workspace_dead_code(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(workspace::SqlWorkspaceDeadCodeReport report,
           workspace::workspace_dead_code_sql(ctx.artifact_root, r.set_key, r.candidate_kind, r.limit.value_or(100),
                                              request_scope(r)));
  return json_value(report);
}

// The kind and the query are separate filters here, and neither replaces the other.
Result<json::Value> op_workspace_patterns(OpContext& ctx) {
  const DaemonRequest& r = ctx.request;
  QUOR_TRY(workspace::SqlWorkspacePatternsReport report,
           workspace::patterns_sql(ctx.artifact_root, r.set_key, r.pattern_kind, r.query, r.limit.value_or(30),
                                   request_scope(r)));
  return json_value(report);
}

// Only builds the answer {"shutdown": true}; nothing is stopped here, so ending the process is up
// to the caller. The payload carries no artifact hashes, so the envelope obtains them from the
// files.
Result<json::Value> op_shutdown(OpContext&) {
  json::Value v = json::Value::object();
  v.set("shutdown", true);
  return v;
}

struct OpEntry {
  std::string_view name;
  Handler handler;
  // For a write op, the name its read-only refusal uses; empty otherwise.
  std::string_view write_op = {};
};

// Names must be unique, because `find_op` takes the first match and a second row of that name
// would never run. An alias is a further row with the same handler. For a write alias the third
// column keeps the main name, so refusing `reindex_sql` says "reindex requires readOnly=false".
constexpr std::array kOps = {
    OpEntry{"status", op_status},
    OpEntry{"health", op_status},
    OpEntry{"define", op_define},
    OpEntry{"query_symbols", op_query_symbols},
    OpEntry{"callers", op_callers},
    OpEntry{"callees", op_callees},
    OpEntry{"neighbors", op_neighbors},
    OpEntry{"impact", op_impact},
    OpEntry{"dead_code_candidates", op_dead_code_candidates},
    OpEntry{"reuse_opportunity_candidates", op_reuse_opportunity_candidates},
    OpEntry{"patch_file", op_patch_file, "patch_file"},
    OpEntry{"auto_update", op_auto_update, "auto_update"},
    OpEntry{"reindex", op_reindex, "reindex"},
    OpEntry{"reindex_sql", op_reindex, "reindex"},
    OpEntry{"similar_code", op_similar_code},
    OpEntry{"workspace_reuse", op_workspace_reuse},
    OpEntry{"workspace_dead_code", op_workspace_dead_code},
    OpEntry{"workspace_search", op_workspace_search},
    OpEntry{"workspace_patterns", op_workspace_patterns},
    OpEntry{"context_lens", op_context_lens},
    OpEntry{"context_lens_report", op_context_lens},
    OpEntry{"surface_coverage", op_connected_surface_coverage},
    OpEntry{"connected_surface_coverage", op_connected_surface_coverage},
    OpEntry{"drift_facts", op_drift_facts},
    OpEntry{"drift_evaluation_facts", op_drift_facts},
    OpEntry{"proof_gaps", op_review_proof_gaps},
    OpEntry{"review_proof_gaps", op_review_proof_gaps},
    OpEntry{"review_proof_gap_facts", op_review_proof_gaps},
    OpEntry{"coverage_receipt", op_coverage_receipt},
    OpEntry{"coverage_probe", op_coverage_receipt},
    OpEntry{"absence_receipt", op_coverage_receipt},
    OpEntry{"edit_readiness", op_edit_readiness},
    OpEntry{"score_edit_contract", op_score_edit_contract},
    OpEntry{"semantic_edit_contract", op_score_edit_contract},
    OpEntry{"fact_graph_export", op_code_structure_fact_graph},
    OpEntry{"code_structure_fact_graph", op_code_structure_fact_graph},
    OpEntry{"interface_sprawl", op_interface_sprawl},
    OpEntry{"growth_interface_sprawl", op_interface_sprawl},
    OpEntry{"interface_sprawl_candidates", op_interface_sprawl},
    OpEntry{"record_trial_event", op_evidence},
    OpEntry{"list_team_sync_outbox", op_evidence},
    OpEntry{"mark_team_sync_outbox", op_evidence},
    OpEntry{"evidence_ledger_report", op_evidence},
    OpEntry{"summarize_scope_policy", op_evidence},
    OpEntry{"rank_context_candidates", op_evidence},
    OpEntry{"get_trial_training_rows", op_evidence},
    OpEntry{"append_team_sync_outbox", op_evidence},
    OpEntry{"prune_evidence_ledger_telemetry", op_evidence},
    OpEntry{"shutdown", op_shutdown},
};

// Matches the whole name, case included. The pointer refers to the static table and stays valid
// for the life of the program.
const OpEntry* find_op(std::string_view name) {
  auto found = std::find_if(kOps.begin(), kOps.end(), [&](const OpEntry& e) { return e.name == name; });
  return found == kOps.end() ? nullptr : &*found;
}

Result<json::Value> dispatch(OpContext& ctx) {
  const OpEntry* entry = find_op(ctx.request.op);
  if (entry == nullptr) return Error::invalid_input("unsupported op: " + ctx.request.op);
  // A non-empty `write_op` is what makes an op a write op. A new writing op whose row leaves it
  // out would run for read-only requests and keep the old runtime.
  if (!entry->write_op.empty()) {
    // Tested before the invalidation, so a refused write does not cost later queries their cached
    // runtime.
    if (ctx.request.read_only) {
      return Error::permission_denied(std::string(entry->write_op) + " requires readOnly=false");
    }
    // Done before the handler and not after its success, so a write that fails halfway cannot
    // leave a runtime describing the earlier index.
    ctx.state.runtime.invalidate();
  } else if (entry->handler != op_status && entry->handler != op_shutdown) {
    // The exemption compares handlers, not names, so `health` is covered along with `status`. For
    // every other non-write op a failed check returns here and the handler does not run.
    QUOR_TRY_STATUS(query::require_artifacts_of_repo(ctx.artifact_root, ctx.repo_root));
  }
  return entry->handler(ctx);
}

}  // namespace

// ---- public -------------------------------------------------------------------

SqlDaemonState SqlDaemonState::fresh() {
  SqlDaemonState state;
  // The start time is that of the state, not of the process; `op_status` reports it as
  // `startedAtMs`.
  state.started_at_ms = now_ms();
  return state;
}

SqlDaemonState SqlDaemonState::with_external_update_generation(std::shared_ptr<std::atomic<std::uint64_t>> counter) {
  SqlDaemonState state = fresh();
  // The present count is taken as already seen: a counter at 7 causes no invalidation on the first
  // request, and one that has reached 8 does. The load must precede the move below, which empties
  // `counter`. A null counter gives 0 and leaves the router with nothing to follow.
  state.observed_generation = counter ? counter->load(std::memory_order_relaxed) : 0;
  state.update_generation = std::move(counter);
  return state;
}

DaemonResponse success_response(DaemonRequest request, const fs::path& artifact_root, json::Value payload) {
  DaemonResponse r;
  r.request_id = std::move(request.request_id);
  r.op = std::move(request.op);
  r.ok = true;
  // Freshness, hashes and warnings are all read out of the payload, so these steps must come
  // before it is moved into the response at the end.
  r.freshness = sql_index::envelope_freshness(payload);
  std::optional<sql_index::ArtifactHashes> hashes;
  if (payload.is_object()) {
    if (const json::Value* carried = payload.find("artifactHashes")) {
      auto read = json::read_value(*carried, sql_index::read_artifact_hashes);
      // Carried hashes that cannot be read are not an error; the optional stays empty and the
      // files are hashed instead.
      if (read.ok()) hashes = std::move(read).value();
    }
  }
  // Hashes carried by the report are preferred, which spares reading the artifact files on most of
  // the query path when a report has them.
  r.artifact_hashes = hashes ? std::move(*hashes) : remembered_artifact_hashes(artifact_root);
  r.warnings = sql_index::envelope_warnings(payload);
  r.payload = std::move(payload);
  return r;
}

Error json_error(const Error& e) { return Error::invalid_data("json error: " + e.message); }

// `ok` stays false and `payload` absent, while freshness and warnings keep their initial values.
// The request is only read, so the caller still owns it.
DaemonResponse error_response(const DaemonRequest& request, const fs::path& artifact_root, std::string message) {
  DaemonResponse r;
  r.request_id = request.request_id;
  r.op = request.op;
  r.artifact_hashes = remembered_artifact_hashes(artifact_root);
  r.error = std::move(message);
  return r;
}

DaemonResponse handle_sql_request_with_state(const fs::path& repo_root, const fs::path& artifact_root,
                                             DaemonRequest request, SqlDaemonState& state) {
  // The version is tested first, so a request wrong in both version and path reports the version.
  // Both refusals return before the counter is followed and leave the state untouched.
  if (request.schema_version != 1) return error_response(request, artifact_root, "schema_version_mismatch");
  // The texts must be equal; nothing is normalized, so "/work/repo/" does not match "/work/repo".
  // The root is converted because a path may hold bytes that are not valid UTF-8, while the
  // request holds text.
  if (support::utf8_lossy(repo_root.native()) != request.repo_path) {
    return error_response(request, artifact_root, "repo_path_mismatch");
  }
  if (state.update_generation) {
    std::uint64_t generation = state.update_generation->load(std::memory_order_relaxed);
    // Any difference counts, so several updates between two requests cost one invalidation: going
    // from 3 to 6 empties the runtime once and stores 6. An update arriving after the load is
    // noticed by the next request.
    if (generation != state.observed_generation) {
      state.runtime.invalidate();
      state.observed_generation = generation;
    }
  }
  // The context refers to `request`, which is why the request is moved away only after `dispatch`
  // has returned.
  OpContext ctx{repo_root, artifact_root, request, state};
  // A placeholder, since a `Result` must hold something before the `try`; either the dispatch or
  // the catch replaces it.
  Result<json::Value> payload = Error::other("");
  try {
    payload = dispatch(ctx);
  } catch (const std::exception& e) {
    // A handler that runs out of memory answers like any failing handler.
    payload = Error::other(e.what());
  }
  if (!payload.ok()) {
    // Damage met at any step names the database and its repair.
    return error_response(request, artifact_root,
                          sql_index::index_check::name_damaged_index(artifact_root, std::move(payload).error()).message);
  }
  return success_response(std::move(request), artifact_root, std::move(payload).value());
}

// The runtime cache lives for this one call only, and no update counter is followed. Remembered
// file digests still carry over, as they belong to the thread and not to the state.
DaemonResponse handle_sql_request(const fs::path& repo_root, const fs::path& artifact_root, DaemonRequest request) {
  SqlDaemonState state = SqlDaemonState::fresh();
  return handle_sql_request_with_state(repo_root, artifact_root, std::move(request), state);
}

support::Status require_repo_folder(const std::filesystem::path& repo_root) {
  std::error_code ec;
  auto status = std::filesystem::status(repo_root, ec);
  // Tested before `ec`, because the library may set `ec` for a missing path as well; in the other
  // order a missing folder could be reported as unreadable.
  if (status.type() == std::filesystem::file_type::not_found)
    return support::Error::not_found("repository folder does not exist: " + repo_root.string());
  // Reached for failures other than absence, such as a parent folder that may not be searched.
  if (ec) return support::Error::from_errno(ec.value(), "cannot read repository folder " + repo_root.string());
  // `status` follows symbolic links, so a link to a folder is accepted and a link to a file is
  // refused.
  if (!std::filesystem::is_directory(status))
    return support::Error::invalid_input("repository path is not a folder: " + repo_root.string());
  return {};
}

}  // namespace service
