// Every soft problem is a warning and a reason code; the status comes last
// from the flags gathered on the way.
#include "fact_graph/edit_readiness.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "fact_graph/edit_contract.h"
#include "fact_graph/edit_contract_support.h"
#include "index_build/artifact_metadata.h"
#include "index_build/freshness.h"
#include "query/impact.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "support/record.h"

namespace fact_graph::edit_readiness {

namespace json = support::json;
namespace ecs = edit_contract_support;
namespace artifacts = sql_index::artifacts;
using support::Result;

namespace {

// A list that grows by texts not already in it, in first-seen order.
struct UniqueList {
  // Holds a reference, so the list must outlive this object and change only through add(); a text
  // pushed onto the list directly is unknown to `seen` and could be added twice. `seen` is
  // initialised from `list`, which is why `list` is declared first.
  std::vector<std::string>& list;
  std::unordered_set<std::string> seen{list.begin(), list.end()};
  void add(std::string text) {
    // insert() copies the text into the set before the move hands the original to the list. Adding
    // "a", "b", "a" leaves {"a", "b"}.
    if (seen.insert(text).second) list.push_back(std::move(text));
  }
};

// An absent key and a value other than the exact text "1" both read as false; a failed read is
// passed on as an error.
Result<bool> metadata_flag(sql_index::Connection& connection, std::string_view key) {
  QUOR_TRY(std::optional<std::string> value, index_build::artifact_metadata_value(connection, key));
  return value && *value == "1";
}

}  // namespace

using support::json::field;

// Pairs each JSON key with its receipt member for to_json. A member added to the receipt stays out
// of the JSON until it gets a line here.
constexpr auto sql_edit_readiness_receipt_fields = support::json::fields(
    field("op", &SqlEditReadinessReceipt::op),
    field("readinessStatus", &SqlEditReadinessReceipt::readiness_status),
    field("sourceEpochHash", &SqlEditReadinessReceipt::source_epoch_hash).if_set(),
    field("indexFreshness", &SqlEditReadinessReceipt::index_freshness),
    field("changedPaths", &SqlEditReadinessReceipt::changed_paths),
    field("semanticContract", &SqlEditReadinessReceipt::semantic_contract).if_set(),
    field("impactReady", &SqlEditReadinessReceipt::impact_ready),
    field("factGraphReady", &SqlEditReadinessReceipt::fact_graph_ready),
    field("edgeRanksMaterialized", &SqlEditReadinessReceipt::edge_ranks_materialized),
    field("symbolTermsMaterialized", &SqlEditReadinessReceipt::symbol_terms_materialized),
    field("unsupportedContractRuleCount", &SqlEditReadinessReceipt::unsupported_contract_rule_count),
    field("readinessReasonCodes", &SqlEditReadinessReceipt::readiness_reason_codes).if_any(),
    support::json::inlined(&SqlEditReadinessReceipt::basis, sql_index::report_basis_fields()),
    field("localArtifactWrites", &SqlEditReadinessReceipt::local_artifact_writes),
    field("noAuthority", &SqlEditReadinessReceipt::no_authority),
    field("warnings", &SqlEditReadinessReceipt::warnings));
json::Value to_json(const SqlEditReadinessReceipt& r) {
  return support::json::write_record(r, sql_edit_readiness_receipt_fields);
}

// Both lists feed one set, so a capability reported as a warning and again as a failure counts
// once. "missing_capability:x:src/a.ts" and "missing_capability:x" together give 1. The set holds
// views into the report's strings, which outlive it here.
std::uint64_t count_unsupported_contract_rules(const SqlSemanticValidationReport& report) {
  constexpr std::string_view kPrefix = "missing_capability:";
  std::set<std::string_view> names;
  auto collect = [&](const std::vector<std::string>& list) {
    for (std::string_view entry : list) {
      if (!entry.starts_with(kPrefix)) continue;
      std::string_view rest = entry.substr(kPrefix.size());
      // Without a second colon find() gives npos and the whole rest is the name.
      std::string_view name = rest.substr(0, rest.find(':'));
      if (name != "code_structure_fact_graph") names.insert(name);
    }
  };
  collect(report.warnings);
  collect(report.post_edit_contract_failures);
  return names.size();
}

namespace {

// Paths that differ in spelling alone fold together: "./src/a.ts" and "src\a.ts" both become
// "src/a.ts" and the first keeps its place. A path such as "/" normalises to empty text and is
// dropped.
std::vector<std::string> normalized_changed_paths(const std::vector<std::string>& changed_paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& p : changed_paths) {
    std::string normalized = ecs::normalize_path_text(p);
    if (!normalized.empty() && seen.insert(normalized).second) out.push_back(std::move(normalized));
  }
  return out;
}

// Whether every scope path's stored row matches the file on disk; each
// that does not is warned about.
bool scope_fresh(sql_index::Connection& connection, const std::string& repo_root,
                 const std::vector<std::string>& scope, UniqueList& warnings, UniqueList& codes) {
  // Stays true for an empty scope, so having nothing to check does not by itself make the receipt
  // stale; settle_readiness() withholds "ready" through has_scope instead.
  bool targeted_fresh = true;
  if (scope.empty()) {
    warnings.add("missing_edit_scope");
    codes.add("missing_edit_scope");
  }
  for (const std::string& path : scope) {
    auto state = index_build::targeted_file_freshness(connection, repo_root, path);
    // A failed probe counts as not fresh rather than ending the run. The warning carries the path
    // and the message, while the reason code has no path and so appears once however many paths
    // fail.
    if (!state.ok()) {
      warnings.add("targeted_freshness_error:" + path + ":" + state.error().message);
      codes.add("targeted_freshness_error");
      targeted_fresh = false;
    } else if (*state != index_build::FileFreshnessState::fresh) {
      warnings.add("targeted_freshness_stale:" + path + ":" + std::string(index_build::freshness_state_name(*state)));
      codes.add("targeted_freshness_stale");
      targeted_fresh = false;
    }
  }
  return targeted_fresh;
}

// Every scope path has fact-graph rows (without a scope: any file has).
Result<bool> fact_graph_ready(sql_index::Connection& connection, const std::vector<std::string>& scope,
                              UniqueList& warnings) {
  // Checked before the queries below, which SQLite would reject with an error if the tables did
  // not exist; absent tables are a warning and "not ready" instead.
  QUOR_TRY(bool tables, ecs::fact_graph_tables_present(connection));
  if (!tables) {
    warnings.add("missing_fact_graph:tables");
    return false;
  }
  if (scope.empty()) {
    QUOR_TRY(std::uint64_t files, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM code_structure_fact_graph_files)sql"));
    return files > 0;
  }
  // The loop goes on after an uncovered path so that each one gets its own warning.
  bool ready = true;
  for (const std::string& path : scope) {
    QUOR_TRY(bool covered, ecs::path_has_fact_graph(connection, path));
    if (!covered) {
      warnings.add("missing_fact_graph:" + path);
      ready = false;
    }
  }
  return ready;
}

// Each derived table must pass two tests: the metadata flag says it was built, and the row counts
// agree with that. Failing either one adds a warning and a reason code; only a failed query
// returns an error.
support::Status check_derived_tables(sql_index::Connection& connection, SqlEditReadinessReceipt& receipt,
                                     UniqueList& warnings, UniqueList& codes) {
  QUOR_TRY(bool ranks_flag, metadata_flag(connection, "edgeRanksMaterialized"));
  QUOR_TRY(std::uint64_t edges, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM edges)sql"));
  QUOR_TRY(std::uint64_t ranks, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM edge_ranks)sql"));
  // Needs exactly one rank per edge: 120 edges with 119 ranks fails, while 0 and 0 passes when the
  // flag is set.
  receipt.edge_ranks_materialized = ranks_flag && edges == ranks;
  if (!receipt.edge_ranks_materialized) {
    warnings.add("derived_table_deferred:edge_ranks");
    codes.add("edge_ranks_missing");
  }
  QUOR_TRY(bool terms_flag, metadata_flag(connection, "symbolTermsMaterialized"));
  QUOR_TRY(std::uint64_t symbols, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbols)sql"));
  QUOR_TRY(std::uint64_t terms, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  // The counts are not compared one to one: with the flag set, 10 symbols and 1 term pass, 10
  // symbols and 0 terms fail, and an index without symbols needs no terms.
  receipt.symbol_terms_materialized = terms_flag && (symbols < 1 || terms > 0);
  if (!receipt.symbol_terms_materialized) {
    warnings.add("derived_table_deferred:symbol_terms");
    codes.add("symbol_terms_missing");
  }
  return {};
}

// Scores the contract against the normalised changed paths. An error becomes a warning and leaves
// semantic_contract unset, so the receipt's JSON has no such key.
void score_contract(const std::filesystem::path& artifact_root, const json::Value& contract,
                    SqlEditReadinessReceipt& receipt, UniqueList& warnings) {
  auto scored =
      edit_contract::score_edit_contract_sql(artifact_root, contract, receipt.changed_paths, "current_workspace");
  if (!scored.ok()) {
    warnings.add("semantic_contract_unavailable:" + scored.error().message);
    return;
  }
  for (const std::string& w : scored->warnings) warnings.add("semantic_contract:" + w);
  // Has to come before the next line, which moves the report out of `scored`.
  receipt.unsupported_contract_rule_count = count_unsupported_contract_rules(*scored);
  receipt.semantic_contract = std::move(scored).value();
}

// Impact is ready when no cap but the cycle guard cut it; returns whether
// the impact call failed.
bool check_impact(const std::filesystem::path& artifact_root, SqlEditReadinessReceipt& receipt,
                  UniqueList& warnings) {
  auto impact = query::impact_sql(artifact_root, receipt.changed_paths, {}, 3, 50, 1000, 80);
  // impact_ready keeps its default of false here. The return value is what lets settle_readiness()
  // tell a call that failed from one that ran but was cut short.
  if (!impact.ok()) {
    warnings.add("impact_unavailable:" + impact.error().message);
    return true;
  }
  for (const std::string& w : impact->warnings) warnings.add("impact:" + w);
  const auto& truncated = impact->caps.truncated_by;
  // all_of is true for an empty list, so an impact that nothing truncated is ready, as is
  // {"cycle"}; a second entry other than "cycle" makes it unready.
  receipt.impact_ready =
      std::all_of(truncated.begin(), truncated.end(), [](const std::string& t) { return t == "cycle"; });
  return false;
}

// The reason codes of what is missing, then the verdict: stale when the
// index or the scope is, else ready when every part is, failed when the
// impact could not run, partial otherwise.
void settle_readiness(SqlEditReadinessReceipt& receipt, const sql_index::SqlSummary& summary, bool targeted_fresh,
                      bool impact_failed, bool has_scope, UniqueList& codes) {
  // Without a scored contract there is nothing to fail, so an absent contract does not hold back
  // "ready".
  const bool contract_failed = receipt.semantic_contract && !receipt.semantic_contract->passed;
  if (contract_failed) codes.add("semantic_contract_failed");
  if (receipt.unsupported_contract_rule_count > 0) codes.add("unsupported_contract_rules");
  if (!receipt.fact_graph_ready) codes.add("fact_graph_missing");
  if (!receipt.impact_ready) codes.add("impact_unready");
  // Either sign is enough: a freshness other than "fresh", or a summary that calls itself stale.
  const bool summary_stale = summary.index_freshness != "fresh" || summary.readiness_status == "stale";
  if (summary_stale) codes.add("index_stale");

  // Staleness is tested first and outranks the rest: a stale index whose impact call also failed
  // is reported as "stale", not "failed".
  if (summary_stale || !targeted_fresh) {
    receipt.readiness_status = "stale";
  } else {
    const bool ready = !contract_failed && receipt.symbol_terms_materialized &&
                       receipt.unsupported_contract_rule_count == 0 && receipt.impact_ready &&
                       receipt.edge_ranks_materialized && receipt.fact_graph_ready && has_scope;
    receipt.readiness_status = ready ? "ready" : "partial";
    // "ready" requires impact_ready, so this can only turn "partial" into "failed".
    if (!receipt.impact_ready && impact_failed) receipt.readiness_status = "failed";
  }
}

}  // namespace

// Collects evidence in steps that mostly record problems and carry on, then lets
// settle_readiness() pass the verdict. Errors leave through the Result in three cases: SQL is
// disabled, the fact-graph queries fail, or the derived-table queries fail.
Result<SqlEditReadinessReceipt> edit_readiness_sql(const std::filesystem::path& artifact_root,
                                                   const std::vector<std::string>& changed_paths,
                                                   const std::optional<json::Value>& contract) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  SqlEditReadinessReceipt receipt;
  receipt.changed_paths = normalized_changed_paths(changed_paths);

  auto summary_read = artifacts::read_summary(artifact_root);
  if (!summary_read.ok()) {
    const support::Error& e = summary_read.error();
    // A summary that was not found means "stale"; one that exists but could not be read means
    // "failed".
    receipt.readiness_status = e.kind == support::ErrorKind::not_found ? "stale" : "failed";
    receipt.readiness_reason_codes = {"summary_unavailable"};
    receipt.basis.artifact_hashes = artifacts::artifact_hashes(artifact_root);
    receipt.warnings = {"summary_unavailable:" + e.message};
    return receipt;
  }
  const sql_index::SqlSummary& summary = *summary_read;
  // Both lists write straight into the receipt's vectors, so from here on warnings and codes must
  // go through them and the vectors must not be reassigned.
  UniqueList warnings{receipt.warnings};
  UniqueList codes{receipt.readiness_reason_codes};
  for (const std::string& w : summary.warnings) warnings.add(w);
  receipt.source_epoch_hash = summary.source_epoch_hash;
  receipt.index_freshness = summary.index_freshness;
  // Taken from the summary first so that the early return for an unopened database still carries
  // freshness; once the database is open it is replaced by what the rows say.
  receipt.basis.freshness = artifacts::freshness_from_summary(summary);
  receipt.basis.artifact_hashes = artifacts::artifact_hashes_from_summary(artifact_root, summary);

  auto opened = sql_index::Connection::open(artifact_root / artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  if (!opened.ok()) {
    warnings.add("sqlite_unavailable:" + opened.error().message);
    receipt.readiness_status = "failed";
    codes.add("sqlite_unavailable");
    return receipt;
  }
  sql_index::Connection& connection = *opened;
  receipt.basis.freshness = artifacts::freshness_of_rows(connection, summary);
  receipt.source_epoch_hash = receipt.basis.freshness.source_epoch_hash;

  // A JSON null is treated as if no contract had been given.
  const bool contract_present = contract && !contract->is_null();
  // An object contract widens the scope with the paths it names. A contract of another JSON type
  // adds none, but it still goes to score_contract() below.
  const std::vector<std::string> scope = contract_present && contract->is_object()
                                             ? ecs::contract_paths(*contract, receipt.changed_paths)
                                             : receipt.changed_paths;
  const bool targeted_fresh = scope_fresh(connection, summary.repo_root_real_path, scope, warnings, codes);
  QUOR_TRY(receipt.fact_graph_ready, fact_graph_ready(connection, scope, warnings));
  QUOR_TRY_STATUS(check_derived_tables(connection, receipt, warnings, codes));
  if (contract_present) score_contract(artifact_root, *contract, receipt, warnings);
  const bool impact_failed = check_impact(artifact_root, receipt, warnings);

  // Must run last: it reads the flags that the steps above leave in the receipt.
  settle_readiness(receipt, summary, targeted_fresh, impact_failed, !scope.empty(), codes);
  return receipt;
}

}  // namespace fact_graph::edit_readiness
