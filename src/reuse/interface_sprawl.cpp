// Interface-sprawl building blocks.
//
// A family is a word shared by export names and paths (camel-case and
// punctuation split, lower-cased, longer than three bytes, not a generic
// word). A family becomes a candidate when its exports lie on at least two
// paths and two surfaces and none of its paths is a shared home; the
// coordination cost weighs surfaces, packages, apps, paths and ref shapes,
// summed in a fixed order so that the score is the same to the last bit
// wherever it is computed. Everything here is pure: no I/O, no state.
#include "reuse/interface_sprawl.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "support/record.h"
#include "support/text.h"

namespace reuse {

namespace json = support::json;

namespace {

// Tests the ranges by hand so that the result does not depend on the locale. Bytes of non-ASCII
// letters fail the test and therefore act as separators.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Words of a text: split at non-alphanumerics, then camel case; lower-cased;
// only those longer than three bytes.
void add_words(std::string_view text, std::set<std::string>& out) {
  // Each round skips separators, takes one alphanumeric run and cuts it at capitals.
  // "src/userProfile.ts" gives src, user, Profile and ts, of which only "user" and "profile" are
  // long enough to be kept.
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !ascii_alnum(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && ascii_alnum(text[i])) ++i;
    // The run is empty only when separators reached the end of the text, and the outer loop then
    // stops.
    if (i == start) continue;
    for (auto& piece : interface_sprawl::split_camel(text.substr(start, i - start))) {
      if (piece.size() > 3) out.insert(support::ascii_lower(piece));
    }
  }
}

// Words that only describe the request itself.
bool query_noise(std::string_view word) {
  // These words are removed from the query only. An export whose name contains "Review" can still
  // form a family of that word when no query narrows it. Singular and plural are listed separately
  // because the match is exact.
  static constexpr std::array<std::string_view, 9> kNoise = {
      "sprawl", "growth", "review", "interface", "interfaces", "candidate", "candidates", "diagnostic", "diagnostics"};
  return std::find(kNoise.begin(), kNoise.end(), word) != kNoise.end();
}

// Pads to eight lower-case digits, so 255 becomes "000000ff"; the ninth byte of the buffer holds
// the terminating zero.
std::string hex8(std::uint32_t h) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

}  // namespace

namespace interface_sprawl {

// Trims white space, then leading "./" and "/" and trailing "/", and turns backslashes into
// slashes last: " ./src/api/ " becomes "src/api". A path of slashes alone becomes empty. The
// prefix tests in `surface_of_path` rely on paths that do not begin with a slash.
std::string normalize_path(std::string_view path) {
  std::string_view s = support::trim_unicode(path);
  while (s.starts_with("./")) s.remove_prefix(2);
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Returns the segment after the first one that equals `root`, at any depth: "packages/ui/src/a.ts"
// with root "packages" gives "ui". Whole segments are compared, so "mypackages/ui" does not match.
std::optional<std::string> named_root(std::string_view path, std::string_view root) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == root) {
      // The root is the last segment, so there is no name after it to return.
      if (end == std::string_view::npos) return std::nullopt;
      std::size_t next_end = path.find('/', end + 1);
      // With "packages/ui/src" the slashes are at 8 and 11, and the length is 11 - 8 - 1 = 2,
      // which is "ui". When no further slash follows, the rest of the path is the name.
      return std::string(path.substr(end + 1, next_end == std::string_view::npos ? std::string_view::npos
                                                                                 : next_end - end - 1));
    }
    if (end == std::string_view::npos) return std::nullopt;
    // This is at most the length of the path, which `substr` accepts, so a trailing slash leads to
    // one last empty segment and then to the return above.
    start = end + 1;
  }
}

// Cuts before each ASCII capital, so a run of capitals falls into single letters: "parseURLPath"
// gives parse, U, R, L and Path. Those single letters are then too short for `add_words`. Digits
// stay with the piece before them.
std::vector<std::string> split_camel(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z' && !current.empty()) {
      pieces.push_back(std::move(current));
      // A moved-from string is valid but its content is unspecified, so it has to be cleared
      // before the next piece is collected.
      current.clear();
    }
    current.push_back(c);
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// Compares whole words and expects them in lower case, as `add_words` delivers them. "type" is
// filtered while "typed" is not.
bool generic_token(std::string_view word) {
  // Monorepo folder words ("packages", "apps") name no shared concept.
  static constexpr std::array<std::string_view, 17> kGeneric = {
      "src",    "type",   "test",   "core",     "index",    "types",     "tests",    "utils", "state",
      "helper", "export", "client", "function", "contract", "component", "packages", "apps"};
  return std::find(kGeneric.begin(), kGeneric.end(), word) != kGeneric.end();
}

// Gives the families one export belongs to, sorted and without repeats. Name "useCartTotals" in
// "apps/shop/cart.ts" gives cart, shop and totals: "use" and "ts" are too short, and "apps" is
// generic. One export can therefore count towards several families.
std::vector<std::string> family_tokens(const ExportRow& row, const InterfaceSprawlSqlInput& input) {
  std::set<std::string> words;
  add_words(row.export_name, words);
  add_words(row.path, words);
  if (input.query) {
    std::set<std::string> query_words;
    add_words(*input.query, query_words);
    // The query is cleaned before it is compared; otherwise a request such as "review cart
    // interface sprawl" would also select families called "review". Here only "cart" remains.
    std::erase_if(query_words, [](const std::string& w) { return generic_token(w) || query_noise(w); });
    bool overlap = std::any_of(words.begin(), words.end(), [&](const std::string& w) { return query_words.contains(w); });
    // The query narrows the words only if it shares at least one with this row. When nothing
    // matches, the row keeps all its words, so a query focuses the rows it fits and does not
    // remove the others.
    if (!query_words.empty() && overlap) {
      std::erase_if(words, [&](const std::string& w) { return !query_words.contains(w); });
    }
  }
  std::vector<std::string> out;
  for (auto& w : words)
    if (!generic_token(w)) out.push_back(w);
  return out;
}

// The order of the tests decides: "apps/web/tests/login.ts" is "test", not "app", because tests
// and docs are recognised before the top folder. What matches nothing is "package", which leaves
// five possible results.
std::string_view surface_of_path(std::string_view path) {
  // The lower-case copy has to outlive the view taken of it. The results are literals and do not
  // point into this copy. The apps/ and convex/ tests further down use the path as given and so
  // respect case.
  std::string lower = support::ascii_lower(path);
  std::string_view l = lower;
  if (l.find("/tests/") != std::string_view::npos || l.starts_with("tests/") ||
      l.find("convex-tests/") != std::string_view::npos || l.ends_with(".test.ts") || l.ends_with(".spec.ts") ||
      l.ends_with("_test.rs")) {
    return "test";
  }
  if (l.find("/docs/") != std::string_view::npos || l.starts_with("docs/") || l.ends_with(".md") ||
      l.ends_with(".mdx")) {
    return "docs";
  }
  if (path.starts_with("apps/")) return "app";
  if (path.starts_with("convex/")) return "convex";
  return "package";
}

// Folder names are matched with a slash on both sides, so "packages/shared/a.ts" counts while
// "packages/shared-ui/a.ts" does not. An index.ts or mod.rs inside a folder counts as well. One
// such path is enough for `interface_sprawl_candidate` to drop the whole family.
bool shared_home(std::string_view path) {
  std::string lower = support::ascii_lower(path);
  std::string_view l = lower;
  return l.find("/shared/") != std::string_view::npos || l.find("/contracts/") != std::string_view::npos ||
         l.find("/types/") != std::string_view::npos || l.find("/interfaces/") != std::string_view::npos ||
         l.ends_with("/index.ts") || l.ends_with("/mod.rs");
}

// The row's `kind` takes precedence when present, and `export_kind` is only the fallback. The
// match is a case-sensitive substring, so "type_alias" is a type export; whatever names neither a
// type nor an interface is filed under "function_export".
std::string_view ref_shape(const ExportRow& row) {
  std::string_view kind = row.kind ? std::string_view(*row.kind) : std::string_view(row.export_kind);
  bool type_like = kind.find("type") != std::string_view::npos || kind.find("interface") != std::string_view::npos;
  return type_like ? "type_export" : "function_export";
}

// The path is used as it stands for the surface, package and app, so it should already be
// normalised. Package and app are looked up independently: a path containing both folders gets
// both names, and one with neither leaves both empty.
InterfaceSprawlRef ref_from_row(const ExportRow& row) {
  InterfaceSprawlRef ref;
  ref.path = row.path;
  ref.symbol = row.export_name;
  ref.stable_key = row.stable_key;
  ref.surface = surface_of_path(row.path);
  ref.package_name = named_root(row.path, "packages");
  ref.app_name = named_root(row.path, "apps");
  ref.ref_shape = ref_shape(row);
  ref.line = row.source_line;
  return ref;
}

}  // namespace interface_sprawl

namespace {

// The distinct values the unique refs of one family spread over.
struct SprawlSpread {
  // These sets hold views into the refs and copy no text, so the refs must outlive the spread.
  // `interface_sprawl_candidate` unpacks the struct by position, and six fields of the same type
  // reordered here would be misnamed there without a compile error.
  std::set<std::string_view> paths, surfaces, packages, apps, shapes, symbols;
  bool every_stable_key = true;
};

// Because only unique refs come in, a row listed twice has no influence on the counts or on the
// stable-key flag.
SprawlSpread sprawl_spread(const std::map<std::string, const InterfaceSprawlRef*>& unique) {
  SprawlSpread s;
  for (const auto& [key, ref] : unique) {
    s.paths.insert(ref->path);
    s.surfaces.insert(ref->surface);
    if (ref->package_name) s.packages.insert(*ref->package_name);
    if (ref->app_name) s.apps.insert(*ref->app_name);
    s.shapes.insert(ref->ref_shape);
    s.symbols.insert(ref->symbol);
    // One ref without a stable key is enough to clear the flag, which lowers the candidate's
    // confidence from 0.88 to 0.78.
    if (!ref->stable_key) s.every_stable_key = false;
  }
  return s;
}

// Floating-point addition depends on its order, so regrouping these lines could change the last
// bit. Two surfaces, one package, one app, three paths and one shape give 0.36 + 0.12 + 0.10 +
// 0.18 + 0.08 = 0.84. Wide families are capped at 1.
double sprawl_score(const SprawlSpread& s) {
  double score = 0.18 * double(s.surfaces.size()) + 0.12 * double(s.packages.size());
  score = score + 0.10 * double(s.apps.size());
  score = score + 0.06 * double(s.paths.size());
  score = score + 0.08 * double(s.shapes.size());
  return score > 1.0 ? 1.0 : score;
}

// The 31-multiplier hash of the paths joined by "|".
std::uint32_t joined_paths_hash(const std::set<std::string_view>& paths) {
  // The set yields the paths in sorted order, so the hash depends on which paths there are and not
  // on the order of the refs.
  std::string joined;
  for (auto p : paths) {
    if (!joined.empty()) joined.push_back('|');
    joined += p;
  }
  std::uint32_t h = 0;
  // Unsigned arithmetic wraps at 32 bits by definition, and reading bytes as unsigned keeps
  // non-ASCII paths the same on every platform. Paths "a" and "b" join to "a|b", which gives 97,
  // then 3131, then 97159.
  for (unsigned char byte : joined) h = h * 31u + byte;
  return h;
}

// Three fixed codes plus a pair chosen by the surface count, sorted at the end so that the order
// of insertion has no effect on the output.
std::vector<std::string> sprawl_routing_reason_codes(std::size_t surface_count) {
  std::vector<std::string> codes = {"blocked_no_live_mode", "blocked_provider_disabled", "blocked_no_authority"};
  // Four surfaces still count as shallow. `surface_of_path` knows five, so refs made by
  // `ref_from_row` reach the other branch only when a family touches all of them.
  if (surface_count <= 4) {
    codes.insert(codes.end(), {"graph_shallow_surface_count", "route_context_packet_auto_sliced"});
  } else {
    codes.insert(codes.end(), {"graph_medium_surface_count", "route_context_packet_balanced"});
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace

std::optional<InterfaceSprawlCandidate> interface_sprawl_candidate(std::string_view token,
                                                                   const std::vector<InterfaceSprawlRef>& refs) {
  // The first ref of each "{path}#{symbol}" wins; the rest follow key order.
  std::map<std::string, const InterfaceSprawlRef*> unique;
  // The map stores pointers into `refs`, which stays unchanged for the whole call; the refs that
  // are kept get copied into the candidate further down.
  for (const auto& ref : refs) unique.try_emplace(ref.path + "#" + ref.symbol, &ref);

  const SprawlSpread spread = sprawl_spread(unique);
  const auto& [paths, surfaces, packages, apps, shapes, symbols, every_stable_key] = spread;
  // An empty list of refs also ends here. Two exports in the same file count as one path and do
  // not make a family wide enough.
  if (paths.size() < 2 || surfaces.size() < 2) return std::nullopt;
  // A single shared home among the paths rejects the family, since the texts and reason codes
  // below state that there is none.
  if (std::any_of(paths.begin(), paths.end(), [](std::string_view p) { return interface_sprawl::shared_home(p); })) {
    return std::nullopt;
  }
  const double score = sprawl_score(spread);

  InterfaceSprawlCandidate c;
  std::string family(token);
  // For family "cart" on paths "a" and "b" the id is "interface_sprawl:cart:00017b87". It changes
  // when a path joins or leaves the family, but not when another export appears on a path already
  // counted.
  c.candidate_id = "interface_sprawl:" + family + ":" + hex8(joined_paths_hash(paths));
  c.group_id = family;
  c.interface_family = family;
  c.title = "Interface family spans " + std::to_string(surfaces.size()) + " surfaces";
  // Both bounds are inclusive. The narrowest family that passes the checks, with two surfaces, two
  // paths, one shape and no package or app, scores 0.36 + 0.12 + 0.08 = 0.56 and is medium.
  c.severity = score >= 0.75 ? "high" : score >= 0.45 ? "medium" : "low";
  c.impact_summary = "The " + family + " family crosses " + std::to_string(paths.size()) + " paths and " +
                     std::to_string(surfaces.size()) + " surfaces without a clear shared home.";
  c.confidence = every_stable_key ? 0.88 : 0.78;
  c.distinct_path_count = paths.size();
  c.distinct_surface_count = surfaces.size();
  // Exports are counted by path and symbol together, symbols by name alone: the same name exported
  // from two paths is two exports and one symbol.
  c.export_count = unique.size();
  c.symbol_count = symbols.size();
  // Filled by position, so the order must stay that of the struct's fields; five of the six values
  // are counts and could be swapped unnoticed.
  c.coordination_cost = {surfaces.size(), packages.size(), apps.size(), shapes.size(), unique.size(), score};
  for (const auto& [key, ref] : unique) {
    // Only the listing is cut at 24, in key order. The counts and the score above cover the whole
    // family.
    if (c.refs.size() == 24) break;
    c.refs.push_back(*ref);
  }
  // Exactly one of the last two codes is used: fewer than two packages blames the app boundary,
  // two or more the package exports.
  c.reason_codes = {"specific_family_token_grouped", "multi_surface_contract_drift_risk", "missing_shared_home",
                    packages.size() < 2 ? "app_package_boundary_count_high" : "package_export_surface_count_high"};
  std::sort(c.reason_codes.begin(), c.reason_codes.end());
  c.routing_reason_codes = sprawl_routing_reason_codes(surfaces.size());
  c.suggested_action =
      "Verify whether these exported contracts can share a clearer owner, migration note, or packet route before "
      "adding more variants.";
  c.negative_evidence = {"No path in this interface family looks like a shared/contracts/types home.",
                         "This is static SQL evidence only; verify ownership before changing exports."};
  return c;
}

// ---- JSON forms --------------------------------------------------------------

// Absent optionals are written as null (a ref writes every key).
using support::json::field;

// Each entry ties a JSON key to a struct member. Renaming the member is caught by the compiler,
// whereas changing the key text silently changes what readers of the report see.
constexpr auto interface_sprawl_ref_fields = support::json::fields(
    field("path", &InterfaceSprawlRef::path),
    field("symbol", &InterfaceSprawlRef::symbol),
    field("stableKey", &InterfaceSprawlRef::stable_key),
    field("surface", &InterfaceSprawlRef::surface),
    field("packageName", &InterfaceSprawlRef::package_name),
    field("appName", &InterfaceSprawlRef::app_name),
    field("refShape", &InterfaceSprawlRef::ref_shape),
    field("line", &InterfaceSprawlRef::line));
json::Value to_json(const InterfaceSprawlRef& r) { return support::json::write_record(r, interface_sprawl_ref_fields); }

constexpr auto interface_sprawl_coordination_cost_fields = support::json::fields(
    field("surfaceCount", &InterfaceSprawlCoordinationCost::surface_count),
    field("packageCount", &InterfaceSprawlCoordinationCost::package_count),
    field("appCount", &InterfaceSprawlCoordinationCost::app_count),
    field("refShapeCount", &InterfaceSprawlCoordinationCost::ref_shape_count),
    field("exportCount", &InterfaceSprawlCoordinationCost::export_count),
    field("score", &InterfaceSprawlCoordinationCost::score));
json::Value to_json(const InterfaceSprawlCoordinationCost& c) {
  return support::json::write_record(c, interface_sprawl_coordination_cost_fields);
}

// `interface_sprawl_candidate` does not assign `kind`, `impact_area`, `missing_shared_home` or the
// report, advisory, authority and destructive-action flags, so for its candidates these keys show
// whatever the struct starts with.
constexpr auto interface_sprawl_candidate_fields = support::json::fields(
    field("candidateId", &InterfaceSprawlCandidate::candidate_id),
    field("kind", &InterfaceSprawlCandidate::kind),
    field("groupId", &InterfaceSprawlCandidate::group_id),
    field("interfaceFamily", &InterfaceSprawlCandidate::interface_family),
    field("title", &InterfaceSprawlCandidate::title),
    field("severity", &InterfaceSprawlCandidate::severity),
    field("impactArea", &InterfaceSprawlCandidate::impact_area),
    field("impactSummary", &InterfaceSprawlCandidate::impact_summary),
    field("confidence", &InterfaceSprawlCandidate::confidence),
    field("distinctPathCount", &InterfaceSprawlCandidate::distinct_path_count),
    field("distinctSurfaceCount", &InterfaceSprawlCandidate::distinct_surface_count),
    field("exportCount", &InterfaceSprawlCandidate::export_count),
    field("symbolCount", &InterfaceSprawlCandidate::symbol_count),
    field("coordinationCost", &InterfaceSprawlCandidate::coordination_cost),
    field("refs", &InterfaceSprawlCandidate::refs),
    field("reasonCodes", &InterfaceSprawlCandidate::reason_codes),
    field("routingReasonCodes", &InterfaceSprawlCandidate::routing_reason_codes),
    field("suggestedAction", &InterfaceSprawlCandidate::suggested_action),
    field("negativeEvidence", &InterfaceSprawlCandidate::negative_evidence),
    field("missingSharedHome", &InterfaceSprawlCandidate::missing_shared_home),
    field("reportOnly", &InterfaceSprawlCandidate::report_only),
    field("advisoryOnly", &InterfaceSprawlCandidate::advisory_only),
    field("noAuthority", &InterfaceSprawlCandidate::no_authority),
    field("destructiveActionProhibited", &InterfaceSprawlCandidate::destructive_action_prohibited));
json::Value to_json(const InterfaceSprawlCandidate& c) {
  return support::json::write_record(c, interface_sprawl_candidate_fields);
}

// These totals describe a whole run over many families, so they have to be filled in by the code
// that loops over the tokens; the functions here see one row or one family at a time.
constexpr auto interface_sprawl_metrics_fields = support::json::fields(
    field("exportRowsScanned", &InterfaceSprawlMetrics::export_rows_scanned),
    field("groupsConsidered", &InterfaceSprawlMetrics::groups_considered),
    field("candidateCount", &InterfaceSprawlMetrics::candidate_count),
    field("everyCandidateHasEvidence", &InterfaceSprawlMetrics::every_candidate_has_evidence),
    field("everyCandidateReportOnly", &InterfaceSprawlMetrics::every_candidate_report_only),
    field("missingSharedHomeCandidates", &InterfaceSprawlMetrics::missing_shared_home_candidates));
json::Value to_json(const InterfaceSprawlMetrics& m) {
  return support::json::write_record(m, interface_sprawl_metrics_fields);
}

// These values are reported exactly as the struct holds them; nothing here measures or enforces
// them.
constexpr auto interface_sprawl_no_live_invariants_fields = support::json::fields(
    field("allSatisfied", &InterfaceSprawlNoLiveInvariants::all_satisfied),
    field("sourceWrites", &InterfaceSprawlNoLiveInvariants::source_writes),
    field("providerCalls", &InterfaceSprawlNoLiveInvariants::provider_calls),
    field("networkCalls", &InterfaceSprawlNoLiveInvariants::network_calls),
    field("filesystemSourceScan", &InterfaceSprawlNoLiveInvariants::filesystem_source_scan),
    field("reportOnly", &InterfaceSprawlNoLiveInvariants::report_only),
    field("advisoryOnly", &InterfaceSprawlNoLiveInvariants::advisory_only),
    field("noAuthority", &InterfaceSprawlNoLiveInvariants::no_authority));
json::Value to_json(const InterfaceSprawlNoLiveInvariants& n) {
  return support::json::write_record(n, interface_sprawl_no_live_invariants_fields);
}

// The basis is inlined, so its keys stand at the top level of the report, between noAuthority and
// warnings, and not under a key of their own. A basis key must therefore not repeat one of the
// names listed here.
constexpr auto interface_sprawl_sql_report_fields = support::json::fields(
    field("op", &InterfaceSprawlSqlReport::op),
    field("schemaVersion", &InterfaceSprawlSqlReport::schema_version),
    field("kind", &InterfaceSprawlSqlReport::kind),
    field("reportKind", &InterfaceSprawlSqlReport::report_kind),
    field("candidateCount", &InterfaceSprawlSqlReport::candidate_count),
    field("candidates", &InterfaceSprawlSqlReport::candidates),
    field("metrics", &InterfaceSprawlSqlReport::metrics),
    field("noLiveInvariants", &InterfaceSprawlSqlReport::no_live_invariants),
    field("reportOnly", &InterfaceSprawlSqlReport::report_only),
    field("advisoryOnly", &InterfaceSprawlSqlReport::advisory_only),
    field("noAuthority", &InterfaceSprawlSqlReport::no_authority),
    support::json::inlined(&InterfaceSprawlSqlReport::basis, sql_index::report_basis_fields_writes_first()),
    field("warnings", &InterfaceSprawlSqlReport::warnings));
json::Value to_json(const InterfaceSprawlSqlReport& r) {
  return support::json::write_record(r, interface_sprawl_sql_report_fields);
}

}  // namespace reuse
