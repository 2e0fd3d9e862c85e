/*
 * Turns indexed graph nodes into ranked groups of similarly named code and stores the groups as
 * candidate rows. A rebuild clears the old rows, counts the edges at each node, reads the members
 * with their terms, loads the edge graph, buckets member indices by (family, term), scores each
 * bucket and inserts the best. Terms come from names and paths through the text helpers at the
 * top, and families from the roles and kinds recorded in the index. The epoch stamp is written
 * last, so a step that fails returns before its epoch is recorded.
 */
#include "reuse/reuse.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "graph/utilities.h"
#include "maintenance_candidates/epoch_stamp.h"
#include "reuse/candidate_materialization.h"
#include "reuse/reuse_candidate_memory.h"
#include "sql_index/artifacts.h"
#include "support/text.h"

namespace reuse {
namespace {

using support::ascii_lower;

// These tests are ASCII-only and independent of the locale. Unlike the standard ctype functions,
// they also accept a negative char, so the bytes of a multi-byte character can be passed to them.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool equals(const std::optional<std::string>& value, std::string_view expected) {
  return value && *value == expected;
}

// Compared exactly, so a word must be lower-cased before the lookup. Words of one or two letters
// need no entry, since terms_for drops them by length. The array size must follow the list: too
// large a number would add empty entries.
constexpr std::array<std::string_view, 29> kStopWords = {
    "src",  "lib",   "app",   "pkg",   "mod",   "let",    "var",     "apps",     "core",     "main",
    "test", "spec",  "impl",  "type",  "util",  "enum",   "index",   "tests",    "types",    "utils",
    "const", "class", "helper", "export", "struct", "helpers", "default", "packages", "function"};

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

// Part of the hashed policy text, so changing a single character changes the scope-policy hash.
// The final colon separates it from the policy version.
constexpr std::string_view kScopePolicyPrefix = "quor-reuse-opportunity-candidates:report-only:no-auto-refactor:";

}  // namespace

// ---- terms, paths and families ---------------------------------------------

std::string normalize_terms_text(std::string_view text) {
  // A capital starts a new word only after a lower-case letter or a digit, so a run of capitals
  // stays together with the word that follows it: "parseHTTPBody2X" becomes "parse httpbody2 x".
  std::string out;
  out.reserve(text.size() + 8);
  bool after_lower_or_digit = false;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // One non-ASCII character (a lead byte and its continuation bytes; a
      // stray byte counts as one character) becomes one space.
      std::size_t j = i + 1;
      // Takes the continuation bytes that are really there instead of trusting the length the lead
      // byte announces, so a truncated character cannot push the scan past the end. As j starts at
      // i + 1, the outer loop moves on even for a stray byte.
      if (byte >= 0xC0) {
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      }
      out.push_back(' ');
      after_lower_or_digit = false;
      i = j;
      continue;
    }
    char c = text[i++];
    if (is_upper(c)) {
      if (after_lower_or_digit) out.push_back(' ');
      out.push_back(to_lower(c));
      after_lower_or_digit = false;
    } else if (is_lower(c) || is_digit(c)) {
      out.push_back(c);
      after_lower_or_digit = true;
    } else {
      // Clearing the flag here keeps a capital after a separator from adding a second space: "a_B"
      // becomes "a b".
      out.push_back(' ');
      after_lower_or_digit = false;
    }
  }
  return out;
}

// The set sorts the words and merges repeats. "src/UserProfileCard.tsx" is normalised to "src user
// profile card tsx" and gives card, profile, tsx and user, as src is a stop word.
TermSet terms_for(std::string_view text) {
  TermSet terms;
  std::string normalized = normalize_terms_text(text);
  std::size_t i = 0;
  while (i < normalized.size()) {
    while (i < normalized.size() && normalized[i] == ' ') ++i;
    std::size_t start = i;
    while (i < normalized.size() && normalized[i] != ' ') ++i;
    std::string_view word(normalized.data() + start, i - start);
    // Trailing spaces leave an empty last word, which the length test drops. The word holds only
    // lower-case letters and digits by now, so slug returns it unchanged.
    if (word.size() >= 3 && !is_stop_word(word)) terms.insert(slug(word));
  }
  return terms;
}

// The path and, for a symbol, the display name must be set before this call, because the terms are
// computed once from their current values.
void set_member_terms(ReuseMember& member, bool is_file) {
  if (is_file) {
    std::string_view name = member.path;
    if (std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Only the last extension goes, so "card.test.ts" becomes "card.test". A name whose only dot
    // comes first, such as ".config", is kept whole instead of becoming empty.
    if (std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    member.name_terms = terms_for(name);
    member.terms = member.name_terms;
    return;
  }
  // Name terms can end up empty, as for a symbol called "id". The path terms added to the full set
  // below then give group_terms something to fall back on.
  member.name_terms = terms_for(member.display_name);
  member.terms = member.name_terms;
  TermSet path_terms = terms_for(member.path);
  member.terms.insert(path_terms.begin(), path_terms.end());
}

// Each run of other bytes becomes one dash, and dashes at either end are cut: "--Foo  Bar!" gives
// "foo-bar". Text without an ASCII letter or digit gives an empty string. Different texts can
// share a slug.
std::string slug(std::string_view text) {
  std::string out;
  bool last_dash = false;
  for (char c : text) {
    if (is_digit(c) || is_lower(c) || is_upper(c)) {
      out.push_back(to_lower(c));
      last_dash = false;
    } else if (!last_dash) {
      out.push_back('-');
      last_dash = true;
    }
  }
  std::size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return {};
  std::size_t end = out.find_last_not_of('-');
  return out.substr(begin, end - begin + 1);
}

// Matching ignores ASCII case. A folder pattern carries both slashes so that it matches a whole
// segment: "src/rebuild/a.ts" is not caught by "/build/".
bool is_noise_path(std::string_view path) {
  std::string lower = ascii_lower(path);
  for (std::string_view part : {"/node_modules/", "/target/", "/dist/", "/build/", "/coverage/", "/generated/",
                                ".generated.", ".snapshot.", "/fixtures/", "/reports/"}) {
    if (contains(lower, part)) return true;
  }
  for (std::string_view suffix : {".test.ts", ".spec.ts", ".test.tsx", ".spec.tsx", ".md"}) {
    if (ends_with(lower, suffix)) return true;
  }
  return false;
}

bool is_ui_component_path(std::string_view path) {
  std::string lower = ascii_lower(path);
  return ends_with(lower, ".tsx") || ends_with(lower, ".jsx") || contains(lower, "/components/");
}

// Three pieces are required so that a file lying directly under the root folder is not taken for a
// package: "apps/web/main.ts" gives "apps/web", but "apps/main.ts" gives "apps". Even an empty
// path yields one piece, so pieces[0] exists in every case.
std::string owner_surface(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      break;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() >= 3 && (pieces[0] == "apps" || pieces[0] == "packages")) {
    return std::string(pieces[0]) + "/" + std::string(pieces[1]);
  }
  return std::string(pieces[0]);
}

// The capital after the prefix tells "useState" from "user". The length test must come first, as
// it guards the read of name[3].
bool is_hook_name(std::string_view name) {
  return name.size() >= 4 && name.substr(0, 3) == "use" && is_upper(name[3]);
}

// The hook test comes before the role and path tests; otherwise a hook function in a .tsx file
// would count as a component because of its extension.
bool is_ui_member(const ReuseMember& member) {
  if (equals(member.symbol_kind, "function") && is_hook_name(member.display_name)) return false;
  if (equals(member.member_role, "uiSurface") || equals(member.surface_bucket, "ui")) return true;
  return is_ui_component_path(member.path);
}

// The families are mostly independent, so one member can carry several and take part in groups of
// each. The returned views point at string literals and so outlive the member.
std::vector<std::string_view> families_for(const ReuseMember& member) {
  std::vector<std::string_view> families;
  // Either sign is enough: a helper with an ordinary name counts as a hook when it lies in a hooks
  // folder, whatever its symbol kind.
  const bool hook = contains(ascii_lower(member.path), "/hooks/") || is_hook_name(member.display_name);
  const bool ui = is_ui_member(member);
  // A type or interface in a UI file is usually local to its component, so its symbol kind alone
  // makes no contract there. An explicit role or review family still does.
  const bool contract = equals(member.member_role, "serviceContract") || equals(member.member_role, "dataModel") ||
                        equals(member.review_family, "contracts") || equals(member.review_family, "interface") ||
                        ((equals(member.symbol_kind, "type") || equals(member.symbol_kind, "interface")) && !ui);
  const bool style = equals(member.review_family, "design");
  const bool safety = equals(member.surface_bucket, "security") || equals(member.review_family, "security");
  const bool observability = equals(member.member_role, "observability") ||
                             equals(member.surface_bucket, "observability") ||
                             equals(member.review_family, "observability");
  // The two roles accepted here also satisfy the contract test, so an agent member belongs to the
  // contract family too.
  const bool agent = equals(member.review_family, "agent") &&
                     (equals(member.member_role, "serviceContract") || equals(member.member_role, "dataModel"));
  // A fallback for source code that no other family claims. Agent needs no test of its own,
  // because an agent member is already excluded as a contract.
  const bool backend =
      !hook && !ui && !contract && !style && !safety && !observability && equals(member.file_role, "source") &&
      (equals(member.surface_bucket, "code") || equals(member.surface_bucket, "data") ||
       equals(member.surface_bucket, "config") || equals(member.member_role, "primaryCode") ||
       equals(member.member_role, "runtimeEntrypoint") || equals(member.member_role, "configPolicy") ||
       equals(member.member_role, "packageExport"));
  if (hook) families.push_back("hook");
  // A member can pass both tests, for example a component-like file in a hooks folder; hook wins,
  // so the two families never appear together.
  if (!hook && ui) families.push_back("ui_component");
  if (contract) families.push_back("contract");
  if (style) families.push_back("style_token");
  if (safety) families.push_back("safety_monitoring_policy");
  if (observability) families.push_back("runtime_observability_policy");
  // Added alongside the two families it is built from, not in place of them.
  if (observability && contract) families.push_back("telemetry_contract");
  if (agent) families.push_back("agent_handoff_summary");
  if (backend) families.push_back("backend_policy");
  return families;
}

// The fallback to all terms applies only when there are no name terms at all. "getApi" has get and
// api, both too short to group by, so the result is empty and group_members skips the member. A
// purely numeric term such as "2024" is dropped as well.
std::vector<std::string> group_terms(const ReuseMember& member) {
  const TermSet& source = member.name_terms.empty() ? member.terms : member.name_terms;
  std::vector<std::string> out;
  for (const std::string& term : source) {
    if (term.size() >= 4 && std::any_of(term.begin(), term.end(), [](char c) { return is_lower(c) || is_upper(c); })) {
      out.push_back(term);
    }
  }
  return out;
}

std::string reuse_scope_policy_hash() {
  std::string text(kScopePolicyPrefix);
  text += kReusePolicyVersion;
  return "sha256:" + graph::sha256_hex(text);
}

// Both directions are recorded, and the pair key is ordered, so an edge from 7 to 3 and one from 3
// to 7 share the key (3, 7). Repeated edges pile up duplicates until finish runs.
void ReuseGraphContext::add_edge(std::int64_t from, std::int64_t to, std::string kind) {
  neighbors[from].push_back(to);
  neighbors[to].push_back(from);
  edge_kinds[{std::min(from, to), std::max(from, to)}].push_back(std::move(kind));
}

// std::unique removes only adjacent equal values, so the sort has to come first. It also makes the
// lists independent of the order in which the edges were read.
void ReuseGraphContext::finish() {
  auto unique_sort = [](auto& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  for (auto& [id, list] : neighbors) unique_sort(list);
  for (auto& [key, kinds] : edge_kinds) unique_sort(kinds);
}

// ---- the rebuild -----------------------------------------------------------

namespace {

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Absent text, invalid JSON and a value that is not an array all give an empty set. A single
// non-string item discards the hints already collected too, so a list counts as a whole or not at
// all.
TermSet parse_hints(const std::optional<std::string>& text) {
  TermSet hints;
  if (!text) return hints;
  auto parsed = support::json::parse(*text);
  if (!parsed.ok() || !parsed->is_array()) return hints;
  for (const auto& item : parsed->items()) {
    if (!item.is_string()) return {};
    hints.insert(item.as_string());
  }
  return hints;
}

struct EdgeCounts {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

// Each inner query fills one count and sets the other to zero, and the outer sum joins them: (2,
// 0) and (0, 3) for one node give 2 in and 3 out. An edge from a node to itself counts on both
// sides. A node without edges has no entry.
support::Result<std::unordered_map<std::int64_t, EdgeCounts>> read_edge_counts(sql_index::Connection& connection) {
  std::unordered_map<std::int64_t, EdgeCounts> counts;
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT node_id, SUM(in_count), SUM(out_count) FROM (SELECT to_node_id AS node_id, COUNT(*) AS in_count, 0 AS out_count FROM edges
GROUP BY to_node_id UNION ALL
SELECT from_node_id AS node_id, 0 AS in_count, COUNT(*) AS out_count FROM edges
GROUP BY from_node_id) GROUP BY node_id)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    counts[stmt.column_int64(0)] = {non_negative(stmt.column_int64(1)), non_negative(stmt.column_int64(2))};
  }
  return counts;
}

// The row order fixes each member's position in the vector, and the groups refer to members by
// that position. Columns are read by number, so a change to the SELECT list must be matched in the
// reads below.
support::Result<std::vector<ReuseMember>> read_members(sql_index::Connection& connection,
                                                       const std::unordered_map<std::int64_t, EdgeCounts>& counts) {
  std::vector<ReuseMember> members;
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT n.node_id, f.file_id, f.path, n.stable_key, n.display_name, n.symbol_kind, n.language,
n.start_line, f.file_role, f.member_role, f.review_family, f.surface_bucket,
f.service_surface_hints_json, n.kind FROM nodes n JOIN files f ON f.file_id = n.file_id
WHERE f.parse_status = 'parsed' AND n.kind IN ('symbol', 'file')
AND n.stable_key NOT LIKE 'symbol_fallback:%'
AND COALESCE(f.language, '') IN ('typescript', 'javascript', 'tsx', 'jsx', 'rust', 'python',
'go', 'java', 'kotlin', 'swift')
ORDER BY f.path ASC, COALESCE(n.start_line, 0) ASC, n.display_name ASC)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    ReuseMember m;
    m.node_id = stmt.column_int64(0);
    m.file_id = stmt.column_int64(1);
    m.path = stmt.column_text(2);
    if (is_noise_path(m.path)) continue;
    m.stable_key = stmt.column_text(3);
    m.display_name = stmt.column_text(4);
    m.symbol_kind = stmt.column_optional_text(5);
    m.language = stmt.column_optional_text(6);
    m.start_line = stmt.column_optional_int64(7);
    m.file_role = stmt.column_optional_text(8);
    m.member_role = stmt.column_optional_text(9);
    m.review_family = stmt.column_optional_text(10);
    m.surface_bucket = stmt.column_optional_text(11);
    m.service_surface_hints = parse_hints(stmt.column_optional_text(12));
    // Column 13 is the node kind, which the query limits to symbol or file. The path and display
    // name have been filled in by this point, as the call needs.
    set_member_terms(m, stmt.column_text(13) == "file");
    // A missing entry means the node has no edges, and the zero defaults stand.
    if (auto it = counts.find(m.node_id); it != counts.end()) {
      m.in_edge_count = it->second.in;
      m.out_edge_count = it->second.out;
    }
    members.push_back(std::move(m));
  }
  return members;
}

// Loads the whole edge table, including edges to nodes that are not members, so two members can
// still be linked through a shared neighbour outside the group.
support::Result<ReuseGraphContext> read_graph(sql_index::Connection& connection) {
  ReuseGraphContext graph;
  QUOR_TRY(sql_index::Statement stmt, connection.prepare(R"sql(SELECT from_node_id, to_node_id, kind FROM edges)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    graph.add_edge(stmt.column_int64(0), stmt.column_int64(1), stmt.column_text(2));
  }
  graph.finish();
  return graph;
}

// Members grouped by (family, term), shared by index until scoring.
using MemberGroups = std::map<std::pair<std::string_view, std::string>, std::vector<std::size_t>>;

// A member with two families and three terms lands in six groups. Families and terms are each
// distinct, so an index occurs at most once in a group, in ascending order.
MemberGroups group_members(const std::vector<ReuseMember>& members) {
  MemberGroups groups;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::vector<std::string> terms = group_terms(members[i]);
    if (terms.empty()) continue;
    for (std::string_view family : families_for(members[i])) {
      for (const std::string& term : terms) groups[{family, term}].push_back(i);
    }
  }
  return groups;
}

// The groups that score, highest review priority first, at most
// `kMaxReuseGroups`.
std::vector<ReuseGroup> kept_groups(const MemberGroups& groups, const std::vector<ReuseMember>& members,
                                    std::uint64_t total_files, const ReuseGraphContext& graph) {
  std::vector<ReuseGroup> kept;
  for (const auto& [key, indices] : groups) {
    std::vector<ReuseMember> group_members;
    group_members.reserve(indices.size());
    // Members are copied because one may belong to several groups, while the scorer takes
    // ownership of the vector it receives.
    for (std::size_t i : indices) group_members.push_back(members[i]);
    auto scored = score_reuse_group(key.first, key.second, std::move(group_members), total_files, graph);
    if (scored) kept.push_back(std::move(*scored));
  }
  // Family and then term break ties between equal scores, which makes both the order and the cut
  // below repeatable from run to run.
  std::stable_sort(kept.begin(), kept.end(), [](const ReuseGroup& a, const ReuseGroup& b) {
    if (a.review_priority_score != b.review_priority_score) return a.review_priority_score > b.review_priority_score;
    if (a.family != b.family) return a.family < b.family;
    return a.term < b.term;
  });
  // The cut must follow the sort, so that the groups dropped are those ranked lowest.
  if (kept.size() > kMaxReuseGroups) kept.resize(kMaxReuseGroups);
  return kept;
}

// Each group as an abstraction candidate; a ui-component group also as a
// component candidate, each naming the other as compatible.
support::Status insert_kept_groups(sql_index::Connection& connection, const std::vector<ReuseGroup>& kept,
                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  const std::string scope_policy_hash = reuse_scope_policy_hash();
  // Both statements are prepared once and reused for each group, including the second insert of a
  // UI group.
  QUOR_TRY(sql_index::Statement candidate_stmt, connection.prepare(kCandidateInsertSql));
  QUOR_TRY(sql_index::Statement ref_stmt, connection.prepare(kCandidateRefInsertSql));
  for (const ReuseGroup& group : kept) {
    // Gives for example "contract:invoice". Both candidate ids below end in this value and differ
    // only in the kind before it.
    const std::string family_id = std::string(group.family) + ":" + slug(group.term);
    const std::string abstraction_id = "reuse_opportunity_candidate:abstraction_reuse_opportunity:" + family_id;
    const std::string component_id = "reuse_opportunity_candidate:component_reuse_opportunity:" + family_id;
    const bool ui = group.family == "ui_component";
    std::vector<std::string> compat;
    if (ui) compat.push_back(component_id);
    QUOR_TRY_STATUS(insert_group(candidate_stmt, ref_stmt, group, abstraction_id, "abstraction_reuse_opportunity",
                                 compat, std::nullopt, abstraction_id, family_id, source_epoch_hash,
                                 scope_policy_hash, created_at_ms));
    if (ui) {
      // The component row is given the abstraction id a second time, in the same argument position
      // as in the call above, so the pair shares one value there.
      QUOR_TRY_STATUS(insert_group(candidate_stmt, ref_stmt, group, component_id, "component_reuse_opportunity",
                                   {abstraction_id}, std::string("abstraction_reuse_opportunity"), abstraction_id,
                                   family_id, source_epoch_hash, scope_policy_hash, created_at_ms));
    }
  }
  return {};
}

}  // namespace

support::Status materialize_reuse_opportunity_candidates(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms) {
  // References go before the candidates they belong to, so that no reference is left without its
  // candidate between the two deletes.
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM reuse_opportunity_candidate_refs)sql"));
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM reuse_opportunity_candidates)sql"));
  QUOR_TRY(auto counts, read_edge_counts(connection));
  QUOR_TRY(std::vector<ReuseMember> members, read_members(connection, counts));
  // The set holds views into the members' paths, so the members must not change while it is in
  // use. Counting paths rather than members keeps a file with many symbols from weighing more than
  // once, and files skipped as noise are not counted.
  std::set<std::string_view> paths;
  for (const auto& m : members) paths.insert(m.path);
  const std::uint64_t total_files = paths.size();
  QUOR_TRY(ReuseGraphContext graph, read_graph(connection));

  std::vector<ReuseGroup> kept = kept_groups(group_members(members), members, total_files, graph);
  QUOR_TRY_STATUS(insert_kept_groups(connection, kept, source_epoch_hash, created_at_ms));
  QUOR_TRY_STATUS(materialize_reuse_candidate_memory(connection, source_epoch_hash, created_at_ms));
  // Must stay the last step: stamping earlier would mark the epoch as done even if an insert or
  // the candidate memory step then failed.
  return set_artifact_metadata(connection, source_epoch_hash);
}

support::Status materialize_reuse_opportunity_candidates_for_epoch(sql_index::Connection& connection,
                                                                   std::int64_t epoch_id, std::int64_t created_at_ms) {
  return maintenance_candidates::materialize_for_epoch_id(connection, epoch_id, created_at_ms,
                                                          materialize_reuse_opportunity_candidates);
}

support::Status ensure_reuse_opportunity_candidates_materialized(sql_index::Connection& connection,
                                                                 std::string_view source_epoch_hash,
                                                                 std::int64_t created_at_ms) {
  return maintenance_candidates::materialize_unless_stamped(connection, kReuseCandidatesEpochKey, source_epoch_hash,
                                                            created_at_ms, materialize_reuse_opportunity_candidates);
}

// Writes under the same key that ensure_reuse_opportunity_candidates_materialized passes along for
// its check; if the two keys differed, the check would not see this stamp.
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view value) {
  return maintenance_candidates::stamp_epoch(connection, kReuseCandidatesEpochKey, value);
}

}  // namespace reuse
