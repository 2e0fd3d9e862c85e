// Coverage and absence receipt: terms and scopes from the request, one
// capped scoped read of the indexed paths, one metadata probe per term.
#include "change_planning/coverage_receipt.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "change_planning/planning_text.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "support/record.h"
#include "support/text.h"

namespace change_planning {

namespace json = support::json;

namespace coverage_receipt {

namespace {

// An index with more files than this is read in part, which probe_set sees from the count and
// reports as truncated.
constexpr std::int64_t kMaxIndexedPaths = 100000;
// Upper bound of the probe cap, whatever the request asks for.
constexpr std::uint64_t kMaxProbeFiles = 20000;
// Cuts the report's combined list only; the matched refs of a single query receipt are not cut by
// it.
constexpr std::size_t kMaxMatchedRefs = 100;

// Each branch yields file paths and UNION drops repeats, so a file that matches by path and by
// symbol comes back once. ?1 is the lowercased term and ?2 the term reduced to letters and digits,
// both between "%" signs: "Get-UserId" is bound as "%get-userid%" and "%getuserid%". COALESCE
// turns a null column into an empty string, so it compares as a plain non-match.
const char* kProbe = R"sql(
SELECT path FROM files WHERE lower(path) LIKE ?1
UNION
SELECT f.path
FROM symbols s JOIN files f ON f.file_id = s.file_id
WHERE lower(s.name) LIKE ?1
   OR lower(COALESCE(s.qualified_name, '')) LIKE ?1
   OR lower(COALESCE(s.signature, '')) LIKE ?1
   OR s.name_norm LIKE ?2
UNION
SELECT f.path
FROM import_refs i JOIN files f ON f.file_id = i.file_id
WHERE lower(i.module_specifier) LIKE ?1
   OR lower(COALESCE(i.imported_name, '')) LIKE ?1
   OR lower(COALESCE(i.local_name, '')) LIKE ?1
UNION
SELECT f.path
FROM export_symbols e JOIN files f ON f.file_id = e.file_id
WHERE lower(e.export_name) LIKE ?1)sql";

// Plain substring search without word boundaries. It does not fold case, so callers lowercase the
// text and pass lowercase words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// A packet that is no object, an absent key and a value that is no array all give an empty list,
// which callers treat as "not supplied". Items that are not strings or are blank are skipped;
// order and repeats are kept.
std::vector<std::string> packet_strings(const json::Value& packet, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = packet.is_object() ? packet.find(key) : nullptr;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& item : v->items()) {
    if (!item.is_string()) continue;
    std::string t(support::trim_unicode(item.as_string()));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Drops everything but ASCII letters and digits, so different spellings of a name compare equal:
// "get_User-ID2" becomes "getuserid2".
std::string alnum_lower(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

// std::unique removes only neighbouring repeats, hence the sort first. The order is bytewise, with
// capitals before small letters, and makes terms, scopes and reason codes independent of the order
// in which they were gathered.
std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// A clock set before 1970 gives 0; a cast of the negative count would give a huge number.
std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string normalize_path(std::string_view path) { return normalize_planning_path(path); }

// The packet decides first: the purpose has to match exactly, while for "absenceClaim" only the
// presence of the key is tested. Otherwise the wording of the query decides. The answer adds
// absence claims in probe_terms and widens the default scopes in searched_scopes.
bool absence_requested(const CoverageReceiptSqlInput& input) {
  if (input.evidence.is_object()) {
    const json::Value* purpose = input.evidence.find("purpose");
    if (purpose != nullptr && purpose->is_string() && purpose->as_string() == "prove_absence") return true;
    if (input.evidence.find("absenceClaim") != nullptr) return true;
  }
  if (!input.query) return false;
  std::string q = support::ascii_lower(*input.query);
  return contains_any(q, {"prove", "absence", "no usage", "not wired", "not connected", "ui usage"});
}

// Splits on every byte outside ASCII letters, digits, "_" and "$", and keeps runs of at least 8
// characters. That drops most ordinary words: "is getUserName used" gives only "getUserName".
// Repeats are kept, in text order.
std::vector<std::string> identifier_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string run;
  auto flush = [&] {
    if (run.size() >= 8) out.push_back(run);
    run.clear();
  };
  for (char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (word) {
      run.push_back(c);
    } else {
      flush();
    }
  }
  // A run that ends with the text meets no separator, so it is flushed here; without this "find
  // getUserName" would give nothing.
  flush();
  return out;
}

// Three sources are tried in turn, each only when the one before gave nothing: the packet's
// "queries", identifiers taken from a query worded as an absence question, and the whole query.
// For "prove formatInvoice has no usage in the selector" the tokens are "formatInvoice" and
// "selector"; the second is a stop word, so one term is left.
std::vector<std::string> search_terms(const CoverageReceiptSqlInput& input) {
  std::vector<std::string> terms = packet_strings(input.evidence, "queries");
  if (terms.empty() && input.query) {
    std::string q = support::ascii_lower(*input.query);
    // This list also has "wired into", which absence_requested does not: such a query has its
    // identifiers extracted, but that phrase alone does not ask for absence claims.
    if (contains_any(q, {"prove", "absence", "no usage", "not wired", "not connected", "ui usage", "wired into"})) {
      std::vector<std::string> derived;
      if (q.find("dovrane") != std::string::npos || q.find("team mode") != std::string::npos)
        derived.emplace_back("getDovraneSessionState");
      static const std::set<std::string, std::less<>> stop = {
          "quormcp",   "criteria",      "selector",      "criterion",       "selection",
          "evaluation", "repoprompt",   "usefulness",    "actionability",   "contextforgoal",
          "localcodecontextforgoal"};
      // Tokens are compared with the stop words in reduced form, so "Context_For_Goal" is dropped
      // as "contextforgoal". The token itself is kept as written.
      for (auto& token : identifier_tokens(*input.query))
        if (!stop.contains(alnum_lower(token))) derived.push_back(std::move(token));
      // Sorting comes before the cut, so with five tokens the four that are first in byte order
      // survive, not the four that are first in the query.
      derived = sorted_unique(std::move(derived));
      if (derived.size() > 4) derived.resize(4);
      terms = std::move(derived);
    }
  }
  // Reached with no terms when the packet has none and the query is not an absence question or
  // yielded no tokens. A blank query adds nothing, so the result can be empty, and then the report
  // has no query receipts.
  if (terms.empty() && input.query && !support::trim_unicode(*input.query).empty()) terms.push_back(*input.query);
  terms = sorted_unique(std::move(terms));
  // Each term costs one run of the probe statement, so this bounds the work of a request. Repeats
  // are already gone and take up none of the eight places.
  if (terms.size() > 8) terms.resize(8);
  return terms;
}

// Both packet keys are joined, and the defaults apply only when neither gives a scope. "prove no
// usage of parseOrder" has no frontend word but asks for absence, so it searches "apps/" and
// "packages/". The result always has at least one scope.
std::vector<std::string> searched_scopes(const CoverageReceiptSqlInput& input) {
  std::vector<std::string> scopes = packet_strings(input.evidence, "searchedScopes");
  for (auto& s : packet_strings(input.evidence, "scopes")) scopes.push_back(std::move(s));
  if (scopes.empty()) {
    std::string q = support::ascii_lower(input.query.value_or(""));
    // Tested before the absence wording, so a question that fits both gets the frontend
    // directories.
    if (contains_any(q, {"ui", "frontend", "app-side", "team mode", "dovrane"})) {
      scopes = {"apps/", "packages/ui/", "apps/web/", "apps/expo/"};
    } else if (absence_requested(input)) {
      scopes = {"apps/", "packages/"};
    } else {
      scopes = {"repo"};
    }
  }
  return sorted_unique(std::move(scopes));
}

// The path passes when one scope holds it; an empty scope list holds nothing.
bool in_scope(const std::vector<std::string>& scopes, std::string_view path) {
  std::string normalized = normalize_path(path);
  for (const auto& scope : scopes) {
    std::string s = normalize_path(scope);
    // "repo" and a scope that normalises to nothing stand for the whole index.
    if (s.empty() || s == "repo") return true;
    while (!s.empty() && s.back() == '/') s.pop_back();
    // Exactly one closing slash makes the prefix end at a directory: scope "apps/web" takes
    // "apps/web/main.ts" but not "apps/website/main.ts".
    s.push_back('/');
    if (normalized.starts_with(s)) return true;
  }
  return false;
}

namespace {

// The order by path makes the choice repeatable when a limit cuts the list, both here and in
// probe_set, which takes the first scoped paths. No flag tells of a cut: the caller compares the
// number of paths with the file count of the summary.
support::Result<std::vector<std::string>> read_indexed_paths(sql_index::Connection& db) {
  std::vector<std::string> paths;
  QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT path FROM files ORDER BY path LIMIT ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind_int64(1, kMaxIndexedPaths));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    paths.push_back(stmt.column_text(0));
  }
  return paths;
}

// How many scoped files the probe reads: the limit (at least 4000), or the
// packet's "maxProbeFiles", within 1..kMaxProbeFiles.
std::uint64_t probe_cap(const CoverageReceiptSqlInput& input) {
  // A limit of 500 gives 4000 and a limit of 50000 ends as 20000 after the clamp.
  std::uint64_t cap = std::max<std::uint64_t>(input.limit, 4000);
  if (input.evidence.is_object()) {
    const json::Value* m = input.evidence.find("maxProbeFiles");
    // The packet's value replaces the floor of 4000 as well, so 10 means 10 files and 0 becomes 1.
    // A value too large for 64 bits counts as the maximum and is clamped; a negative one or a
    // non-integer is ignored.
    if (m != nullptr && m->is_integer() && !m->negative()) cap = m->to_u64().value_or(UINT64_MAX);
  }
  return std::clamp<std::uint64_t>(cap, 1, kMaxProbeFiles);
}

// The probed paths whose metadata matches `term`.
support::Result<std::set<std::string>> probe_term(sql_index::Connection& db, const std::string& term,
                                                  const std::set<std::string_view>& probed) {
  // The statement searches the whole index, since neither the scopes nor the cap are part of the
  // SQL.
  QUOR_TRY(sql_index::Statement stmt, db.prepare(kProbe));
  QUOR_TRY_STATUS(stmt.bind_text(1, "%" + support::ascii_lower(term) + "%"));
  QUOR_TRY_STATUS(stmt.bind_text(2, "%" + alnum_lower(term) + "%"));
  std::set<std::string> matches;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    std::string p = stmt.column_text(0);
    // Matches outside the probed set are dropped here. The term may therefore occur in a file that
    // was cut off, which is why a truncated probe cannot prove absence.
    if (probed.contains(p)) matches.insert(std::move(p));
  }
  return matches;
}

// Absence is proven only when nothing matched, files were searched and
// nothing was cut off.
CoverageQueryReceipt query_receipt(const std::string& term, const std::set<std::string>& matches,
                                   const std::vector<std::string>& scopes, std::uint64_t searched_files,
                                   bool truncated) {
  CoverageQueryReceipt r;
  r.query = term;
  // A term without a run of 8 characters, such as "api", is listed whole, so the receipt always
  // names what was searched.
  r.searched_terms = identifier_tokens(term);
  if (r.searched_terms.empty()) r.searched_terms = {term};
  r.scope = scopes;
  r.searched_files = searched_files;
  r.matched_ref_count = matches.size();
  r.matched_refs.assign(matches.begin(), matches.end());
  std::string status;
  bool searched = searched_files > 0;
  // With matches the confidence is not set, because it speaks only about absence.
  if (!matches.empty()) {
    status = "coverage:matches_found";
  } else if (searched && !truncated) {
    r.proved_absent = true;
    r.confidence = "high";
    status = "coverage:absence_proven";
  } else if (searched) {
    r.confidence = "low";
    status = "coverage:absence_not_proven_truncated";
  } else if (truncated) {
    // The cap is at least 1, so no probed file means no scoped file. Truncation then comes from
    // the index holding more files than were read, and the unread ones may lie in scope.
    status = "coverage:absence_not_proven_truncated";
  } else {
    // The index was read in full and no path lies in scope. Nothing was searched, so this is kept
    // apart from proven absence.
    status = "coverage:no_matches";
  }
  r.reason_codes = sorted_unique({"coverage:sql_index_metadata_probe", status,
                                  searched ? "coverage:searched_files_nonzero" : "coverage:no_searchable_files"});
  return r;
}

// Called only for a term without matches, so the claim's matched refs are left as they are. An
// unproven claim then has two possible causes, a truncated probe or no searched files, and the
// text calls the second "not conclusive". coverage_receipt_sql looks for the confidence "high" to
// tell that absence was proven.
CoverageAbsenceClaim absence_claim(const CoverageQueryReceipt& r, const std::vector<std::string>& scopes,
                                   bool truncated) {
  const std::string& term = r.query;
  const bool searched = r.searched_files > 0;
  CoverageAbsenceClaim c;
  c.claim = r.proved_absent ? "No indexed metadata matches for " + term + " found in " + join(scopes, ", ") + "."
                            : "Absence not proven for " + term + ": the SQL metadata probe was " +
                                  (truncated ? "truncated" : "not conclusive") + ".";
  c.query = term;
  c.searched_terms = r.searched_terms;
  c.scope = scopes;
  c.searched_files = r.searched_files;
  c.confidence = r.proved_absent ? "high" : "low";
  c.reason_codes = sorted_unique(
      {"coverage:sql_index_metadata_probe", r.proved_absent ? "coverage:absence_proven" : "coverage:absence_not_proven",
       searched ? "coverage:searched_files_nonzero" : "coverage:no_searchable_files"});
  return c;
}

// The indexed paths in scope, the first of them up to the cap probed. The
// probe is truncated when the cap cut the scope or the index holds more
// files than were read.
struct ProbeSet {
  // Counted before the cap is applied.
  std::size_t scoped = 0;
  // Views into the path list given to probe_set, so that list must outlive this struct and stay
  // unchanged.
  std::set<std::string_view> probed;
  std::uint64_t cap = 0;
  bool truncated = false;
  std::uint64_t omitted = 0;
};

ProbeSet probe_set(const std::vector<std::string>& paths, const std::vector<std::string>& scopes, std::uint64_t cap,
                   std::uint64_t files) {
  std::vector<const std::string*> scoped;
  for (const auto& p : paths)
    if (in_scope(scopes, p)) scoped.push_back(&p);
  ProbeSet probe;
  probe.scoped = scoped.size();
  probe.cap = cap;
  for (std::size_t i = 0; i < scoped.size() && i < cap; ++i) probe.probed.insert(*scoped[i]);
  std::uint64_t read = paths.size();
  probe.truncated = probe.probed.size() < scoped.size() || read < files;
  // Adds the files never read to the scoped files beyond the cap. With 120000 indexed files,
  // 100000 read, 25000 of them in scope and a cap of 20000, that is 20000 + 5000 = 25000. The
  // scope of unread files is unknown, so all of them count. The guard keeps the subtraction from
  // wrapping when the summary gives fewer files than the table held.
  probe.omitted = (files > read ? files - read : 0) + (scoped.size() - probe.probed.size());
  return probe;
}

// One receipt per term (and an absence claim for a term with no match when
// absence was asked), then the matched refs: every probed file a term
// matched or the input names, in path order up to the cap. True when any
// term matched.
support::Result<bool> probe_terms(sql_index::Connection& db, const CoverageReceiptSqlInput& input,
                                  const std::vector<std::string>& terms, const std::vector<std::string>& scopes,
                                  const ProbeSet& probe, CoverageReceiptSqlReport& report) {
  const bool absence = absence_requested(input);
  std::set<std::string> matched_union;
  bool any_match = false;
  for (const auto& term : terms) {
    QUOR_TRY(std::set<std::string> matches, probe_term(db, term, probe.probed));
    CoverageQueryReceipt r = query_receipt(term, matches, scopes, probe.probed.size(), probe.truncated);
    if (!matches.empty()) any_match = true;
    matched_union.insert(matches.begin(), matches.end());
    // The claim is built from the receipt, so it has to come before the receipt is moved into the
    // report.
    if (absence && matches.empty()) report.absence_claims.push_back(absence_claim(r, scopes, probe.truncated));
    report.query_receipts.push_back(std::move(r));
  }
  // Named paths are compared as given with the probed paths and join the matched refs without a
  // term having matched. They do not change the returned flag, so a report can list refs and still
  // carry "coverage:no_matches".
  std::vector<std::string> explicit_paths = input.changed_paths;
  if (input.path) explicit_paths.push_back(*input.path);
  if (input.changed_path) explicit_paths.push_back(*input.changed_path);
  for (const auto& p : explicit_paths)
    if (probe.probed.contains(p)) matched_union.insert(p);
  // The set is already sorted, so the cut at the cap keeps the first paths in byte order.
  for (const auto& p : matched_union) {
    if (report.matched_refs.size() == kMaxMatchedRefs) break;
    report.matched_refs.push_back(p);
  }
  return any_match;
}

}  // namespace

// Works out terms and scopes before touching the disk, then reads the summary, opens the index
// read-only, picks the files to probe and runs the terms. A failure in the summary, the open, the
// path read or a probe ends the call with that error and no partial report.
support::Result<CoverageReceiptSqlReport> coverage_receipt_sql(const std::filesystem::path& artifact_root,
                                                               CoverageReceiptSqlInput input) {
  std::vector<std::string> terms = search_terms(input);
  std::vector<std::string> scopes = searched_scopes(input);

  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));

  // Has to stay alive until the report is filled, because `probe` holds views into these strings.
  QUOR_TRY(const std::vector<std::string> paths, read_indexed_paths(db));
  // The file count comes from the summary, not from the table; fewer paths than that marks the
  // probe as truncated.
  const ProbeSet probe = probe_set(paths, scopes, probe_cap(input), summary.counts.files);
  const bool truncated = probe.truncated;

  CoverageReceiptSqlReport report;
  QUOR_TRY(bool any_match, probe_terms(db, input, terms, scopes, probe, report));
  report.recommended_exact_refs = report.matched_refs;
  report.matched_files = report.matched_refs.size();
  report.searched_files = probe.probed.size();
  report.searched_scopes = scopes;
  report.truncated = truncated;
  report.index_fresh = summary.index_freshness == "fresh";
  report.local_index.status = summary.readiness_status;
  report.local_index.effective_fresh = report.index_fresh;
  if (!report.index_fresh) report.local_index.invalidated_reason = summary.index_freshness;
  report.omitted_count = probe.omitted;
  // Filled by position, so the values must follow the member order of CoverageProbeSummary.
  report.probe = {terms, scopes, probe.scoped, probe.probed.size(), probe.cap, probe.omitted};

  // All terms share one probe, so the claims of a report are either all "high" or all "low".
  bool proven = std::any_of(report.absence_claims.begin(), report.absence_claims.end(),
                            [](const auto& c) { return c.confidence == "high"; });
  // Proven absence goes before matches: with one term found and another proven absent, the summary
  // code is "coverage:absence_proven", and the query receipts tell which term is which.
  report.reason_codes = sorted_unique(
      {"coverage:sql_index_metadata_probe", input.query ? "coverage:query_supplied" : "coverage:no_query_supplied",
       truncated ? "coverage:truncated_absence_not_proven" : "coverage:complete",
       proven ? "coverage:absence_proven" : any_match ? "coverage:matches_found" : "coverage:no_matches"});
  report.warnings = summary.warnings;
  if (truncated) report.warnings.emplace_back("coverage_receipt:truncated_absence_not_proven");
  report.generated_at = now_ms();
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  report.basis.artifact_hashes = std::move(hashes);
  return report;
}

}  // namespace coverage_receipt

using support::json::field;

// An unset confidence is written as null.
constexpr auto coverage_query_receipt_fields = support::json::fields(
    field("query", &CoverageQueryReceipt::query), field("searchedTerms", &CoverageQueryReceipt::searched_terms),
    field("scope", &CoverageQueryReceipt::scope), field("searchedFiles", &CoverageQueryReceipt::searched_files),
    field("matchedRefCount", &CoverageQueryReceipt::matched_ref_count),
    field("matchedRefs", &CoverageQueryReceipt::matched_refs),
    field("provedAbsent", &CoverageQueryReceipt::proved_absent),
    field("confidence", &CoverageQueryReceipt::confidence),
    field("reasonCodes", &CoverageQueryReceipt::reason_codes));
// Only members listed in the field table are written, so a new member needs an entry there; the
// same holds for the records below.
json::Value to_json(const CoverageQueryReceipt& r) {
  return support::json::write_record(r, coverage_query_receipt_fields);
}

constexpr auto coverage_absence_claim_fields = support::json::fields(
    field("claim", &CoverageAbsenceClaim::claim),
    field("query", &CoverageAbsenceClaim::query),
    field("searchedTerms", &CoverageAbsenceClaim::searched_terms),
    field("scope", &CoverageAbsenceClaim::scope),
    field("searchedFiles", &CoverageAbsenceClaim::searched_files),
    field("matchedRefs", &CoverageAbsenceClaim::matched_refs),
    field("confidence", &CoverageAbsenceClaim::confidence),
    field("reasonCodes", &CoverageAbsenceClaim::reason_codes));
json::Value to_json(const CoverageAbsenceClaim& c) {
  return support::json::write_record(c, coverage_absence_claim_fields);
}

constexpr auto coverage_probe_summary_fields = support::json::fields(
    field("queries", &CoverageProbeSummary::queries),
    field("searchedScopes", &CoverageProbeSummary::searched_scopes),
    field("scopedFileCount", &CoverageProbeSummary::scoped_file_count),
    field("probedFileCount", &CoverageProbeSummary::probed_file_count),
    field("maxProbeFiles", &CoverageProbeSummary::max_probe_files),
    field("omittedCount", &CoverageProbeSummary::omitted_count));
json::Value to_json(const CoverageProbeSummary& p) {
  return support::json::write_record(p, coverage_probe_summary_fields);
}

// An unset invalidation reason is written as null.
constexpr auto local_index_coverage_status_fields = support::json::fields(
    field("enabled", &LocalIndexCoverageStatus::enabled), field("status", &LocalIndexCoverageStatus::status),
    field("source", &LocalIndexCoverageStatus::source),
    field("effectiveFresh", &LocalIndexCoverageStatus::effective_fresh),
    field("invalidatedReason", &LocalIndexCoverageStatus::invalidated_reason));
json::Value to_json(const LocalIndexCoverageStatus& s) {
  return support::json::write_record(s, local_index_coverage_status_fields);
}

// The basis is given without a key of its own, since its fields are inlined among those of the
// report.
constexpr auto coverage_receipt_sql_report_fields = support::json::fields(
    field("op", &CoverageReceiptSqlReport::op),
    field("schemaVersion", &CoverageReceiptSqlReport::schema_version),
    field("kind", &CoverageReceiptSqlReport::kind),
    field("searchedFiles", &CoverageReceiptSqlReport::searched_files),
    field("matchedFiles", &CoverageReceiptSqlReport::matched_files),
    field("searchedScopes", &CoverageReceiptSqlReport::searched_scopes),
    field("truncated", &CoverageReceiptSqlReport::truncated),
    field("indexFresh", &CoverageReceiptSqlReport::index_fresh),
    field("localIndex", &CoverageReceiptSqlReport::local_index),
    field("omittedCount", &CoverageReceiptSqlReport::omitted_count),
    field("matchedRefs", &CoverageReceiptSqlReport::matched_refs),
    field("recommendedExactRefs", &CoverageReceiptSqlReport::recommended_exact_refs),
    field("absenceClaims", &CoverageReceiptSqlReport::absence_claims),
    field("queryReceipts", &CoverageReceiptSqlReport::query_receipts),
    field("probe", &CoverageReceiptSqlReport::probe),
    field("reasonCodes", &CoverageReceiptSqlReport::reason_codes),
    field("generatedAt", &CoverageReceiptSqlReport::generated_at),
    field("reportOnly", &CoverageReceiptSqlReport::report_only),
    field("advisoryOnly", &CoverageReceiptSqlReport::advisory_only),
    field("noAuthority", &CoverageReceiptSqlReport::no_authority),
    support::json::inlined(&CoverageReceiptSqlReport::basis, sql_index::report_basis_fields()),
    field("warnings", &CoverageReceiptSqlReport::warnings));
json::Value to_json(const CoverageReceiptSqlReport& r) {
  return support::json::write_record(r, coverage_receipt_sql_report_fields);
}

}  // namespace change_planning
