// Review proof gaps.
//
// The related scan compares each change with every indexed path read. Each
// path's tokens, package root and test/doc/config flags are computed once,
// and the shared-token counts come from an inverted index of the paths'
// tokens, so a change costs the postings of its own few tokens rather than
// a pass over every path; the changes processed are capped as well.
#include "change_planning/review_proof_gaps.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "change_planning/drift_facts_support.h"
#include "change_planning/planning_text.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "support/record.h"
#include "support/text.h"

namespace change_planning {

namespace json = support::json;

namespace review_proof_gaps {

namespace {

// An absent key, a value that is not a string and a blank string all come back as nullopt, so
// callers can fall through to the next key or a default with one test.
std::optional<std::string> nonempty_trimmed(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string t = trimmed(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

// Negative and non-integer numbers are treated like an absent key, so the caller's fallback
// applies to them too.
std::optional<std::uint64_t> count_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_integer() || v->negative()) return std::nullopt;
  return v->to_u64();
}

// Items that are not strings or are blank are dropped, so ["", 3, " a "] gives just "a". This
// matters because the gap checks ask only whether the list is empty: a list of blanks must not
// pass as a proof or a test.
std::vector<std::string> string_list(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& item : v->items()) {
    if (!item.is_string()) continue;
    std::string t = trimmed(item.as_string());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The test subtracts rather than adds because a + b could already have wrapped. A wrapped sum
// would look small and rate a huge change as low risk.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The order of the tests decides the result: size over 199 or a deletion gives high before the low
// bound is looked at. So 150 + 60 = 210 lines is high, a deletion of 3 lines is high, 79 modified
// lines are low, and 80 to 199 are medium.
std::string risk_from_size(std::uint64_t total, const std::string& change_kind) {
  if (total > 199) return "high";
  if (change_kind == "deleted") return "high";
  if (total < 80) return "low";
  return "medium";
}

// One row of the files table. Reading fills in the path alone; the root and the three flags hold
// their defaults until index_paths computes them.
struct IndexedPath {
  std::string path;
  std::optional<std::string> root;
  bool test = false, doc = false, config = false;
};

}  // namespace

// Change paths are later compared with indexed paths as exact text, in path_set and in the SQL
// bindings, so ".\src\a.ts" has to become "src/a.ts" first.
std::string normalize_path(std::string_view path) { return normalize_planning_path(path); }

// A docs directory counts only as a whole segment, at the start or after a slash: "docs/a.txt"
// matches and "mydocs/a.txt" does not. Matching ignores ASCII case, so "README.MD" is a doc path.
bool is_doc_path(std::string_view path) {
  std::string p = support::ascii_lower(path);
  return p.find("/docs/") != std::string::npos || p.starts_with("docs/") || p.ends_with(".md") ||
         p.ends_with(".mdx") || p.ends_with(".rst");
}

// The suffixes catch tests that sit beside their source, such as "src/a.spec.ts". Unlike "tests/",
// "convex-tests/" is searched without a slash before it, so it also matches as the tail of a
// longer directory name.
bool is_test_path(std::string_view path) {
  std::string p = support::ascii_lower(path);
  return p.find("/tests/") != std::string::npos || p.starts_with("tests/") ||
         p.find("convex-tests/") != std::string::npos || p.ends_with(".test.ts") || p.ends_with(".spec.ts") ||
         p.ends_with(".test.tsx") || p.ends_with(".spec.tsx") || p.ends_with("_test.rs");
}

// The last test is broad: "config" anywhere in the path is enough, directory names included, so
// "src/config/loader.ts" counts. Callers that sort a path into one kind test for tests and docs
// first.
bool is_config_path(std::string_view path) {
  std::string p = support::ascii_lower(path);
  return p.ends_with("package.json") || p.ends_with("cargo.toml") || p.ends_with("tsconfig.json") ||
         p.ends_with("turbo.json") || p.find(".github/workflows/") != std::string::npos ||
         p.find("config") != std::string::npos;
}

// Finds the directory prefix that groups a file with its own tests, docs and config. Markers must
// equal a whole segment, with the same case; a path with none of them has no root and gets no
// neighbours by root.
std::optional<std::string> package_root(std::string_view path) {
  std::vector<std::string_view> parts = split_slash(path);
  // Joins the first n segments again. The clamp covers a marker that is the last segment:
  // "packages" alone asks for two segments and gets one.
  auto keep = [&](std::size_t n) {
    n = std::min(n, parts.size());
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back('/');
      out.append(parts[i]);
    }
    return out;
  };
  // Markers are tried in this order, not by their position in the path.
  // "apps/web/packages/ui/src/a.ts" finds "packages" at index 2 and keeps 2 + 2 = 4 segments,
  // "apps/web/packages/ui", although "apps" comes earlier.
  for (std::string_view marker : {"packages", "apps", "convex"}) {
    auto it = std::find(parts.begin(), parts.end(), marker);
    if (it != parts.end()) return keep(static_cast<std::size_t>(it - parts.begin()) + 2);
  }
  // Here the marker itself ends the root, without the segment after it: "lib/src/a/b.cpp" gives
  // "lib/src".
  auto it = std::find(parts.begin(), parts.end(), "src");
  if (it != parts.end()) return keep(static_cast<std::size_t>(it - parts.begin()) + 1);
  return std::nullopt;
}

// The Convex test comes before the suffix test, so a ".rs" file under a convex directory gets the
// Convex wording. The text serves both the missing-test entry and the test_ref action of a proof
// gap, which keeps the two alike.
std::string suggest_test_scope(std::string_view path) {
  std::string p(path);
  if (p.find("/convex/") != std::string::npos || p.starts_with("convex/"))
    return "Add or cite a Convex test for " + p + ".";
  if (p.ends_with(".rs")) return "Add or cite a Rust test covering " + p + ".";
  return "Add or cite a focused test covering " + p + ".";
}

// Turns one name from a gap's missing list into an instruction. The names must match those
// add_proof_gap writes; an unknown one falls through to the generic last line.
std::string required_proof_action(std::string_view missing, const ReviewChange& change,
                                  const ReviewGraphProof& proof) {
  if (missing == "test_ref") return suggest_test_scope(change.path);
  if (missing == "validation_command") {
    // Indexed tests, when there are some, make the advice concrete by naming what the command
    // should cover; otherwise the changed path stands in for them.
    if (!proof.indexed_test_refs.empty())
      return "Run validation command covering " + join(proof.indexed_test_refs, ", ") + ".";
    return "Run a validation command covering " + change.path + ".";
  }
  if (missing == "proof_ref") return "Attach proof refs for " + change.path + ".";
  return "Attach " + std::string(missing) + " for " + change.path + ".";
}

// Keeps the first 24 distinct texts in the order they arrive and silently drops the rest. The cap
// also bounds the linear search for duplicates.
void push_cap(std::vector<std::string>& list, std::string text) {
  if (list.size() >= 24) return;
  if (std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(std::move(text));
}

// Breaks a path at every character that is not an ASCII letter or digit, splits the pieces by
// camel case, and keeps lower-case words of three or more characters that are not stop words.
// "src/user/profile.ts" leaves "user" and "profile". Returning a set matters: each token counts
// once per path, so the scan's counts are numbers of distinct shared tokens.
std::set<std::string> path_tokens(std::string_view path) {
  // Words found in so many paths that sharing them says nothing about two files being related.
  static const std::set<std::string, std::less<>> stop = {"src", "tsx", "test", "tests", "index", "ts"};
  std::set<std::string> tokens;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    for (auto& word : reuse::interface_sprawl::split_camel(piece)) {
      std::string w = support::ascii_lower(word);
      if (w.size() >= 3 && !stop.contains(w)) tokens.insert(std::move(w));
    }
    piece.clear();
  };
  for (char c : path) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      piece.push_back(c);
    } else {
      flush();
    }
  }
  // The last piece has no separator after it, so it needs a flush of its own.
  flush();
  return tokens;
}

// A short, repeatable tag for change ids. The 32-bit arithmetic wraps by design, and reading bytes
// as unsigned gives the same value whether char is signed or not. For "ab" it is 97 * 31 + 98 =
// 3105, printed as "00000c21".
std::string path_hash(std::string_view text) {
  std::uint32_t h = 0;
  for (unsigned char b : text) h = h * 31u + b;
  // Eight hex digits and the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

// Reads the three lists in turn and appends what they hold, so a packet may use more than one.
// Entries without a usable path are skipped, and a packet that is not an object gives no changes,
// which sends request_changes to the request's own path fields.
std::vector<ReviewChange> packet_changes(const json::Value& packet) {
  std::vector<ReviewChange> changes;
  if (!packet.is_object()) return changes;
  for (std::string_view list_key : {"proposedChanges", "changes", "changedFiles"}) {
    const json::Value* list = packet.find(list_key);
    if (list == nullptr || !list->is_array()) continue;
    const auto& items = list->items();
    // The index counts within its own list and includes skipped entries. The same path at the same
    // place in two lists therefore gets the same derived id, and request_changes keeps the first.
    for (std::size_t index = 0; index < items.size(); ++index) {
      const json::Value& e = items[index];
      std::optional<std::string> raw;
      // The first key with a non-blank string wins, in this order.
      for (std::string_view k : {"path", "file", "changedPath"})
        if (!raw) raw = nonempty_trimmed(e, k);
      if (!raw) continue;
      ReviewChange c;
      const json::Value* diff = e.find("diffStats");
      // Each count is looked up on the entry itself and then under diffStats. An explicit 0 on the
      // entry is a value, so it hides the nested one; zero is also the result when neither place
      // has a usable count.
      auto stat = [&](std::string_view key) -> std::uint64_t {
        if (auto n = count_member(e, key)) return *n;
        if (diff != nullptr)
          if (auto n = count_member(*diff, key)) return *n;
        return 0;
      };
      c.additions = stat("additions");
      c.deletions = stat("deletions");
      c.change_kind = nonempty_trimmed(e, "changeKind").value_or("modified");
      // A stated risk level is taken as written and overrides the size rule. Later steps compare
      // it with exactly "low" and "high".
      if (auto risk = nonempty_trimmed(e, "riskLevel")) {
        c.risk_level = *risk;
      } else {
        std::uint64_t total = saturating_add(c.additions, c.deletions);
        // A kind that was not given goes in as empty text, so size alone sets the risk.
        std::optional<std::string> kind = nonempty_trimmed(e, "changeKind");
        c.risk_level = risk_from_size(total, kind.value_or(""));
      }
      // An id from the packet is preferred, so the report's entries can be matched to the sender's
      // changes; changeId goes before id.
      if (auto id = nonempty_trimmed(e, "changeId")) {
        c.change_id = *id;
      } else if (auto id2 = nonempty_trimmed(e, "id")) {
        c.change_id = *id2;
      } else {
        // The hash is over the path as given, before normalization, so "./a.ts" and "a.ts" get
        // different derived ids although both end with the path "a.ts".
        c.change_id = "change:" + std::to_string(index) + ":" + path_hash(*raw);
      }
      c.path = normalize_path(*raw);
      c.proof_refs = string_list(e, "proofRefs");
      c.tests = string_list(e, "tests");
      c.validation_commands = string_list(e, "validationCommands");
      changes.push_back(std::move(c));
    }
  }
  return changes;
}

namespace {

// The packet's changes, else one per changed-path field of the request (the
// query's words set their risk), each id once.
std::map<std::string, ReviewChange> request_changes(const ReviewProofGapsSqlInput& input) {
  // Evidence wins outright: as soon as the packet yields one change, the request's path fields and
  // query are not consulted.
  std::vector<ReviewChange> raw = packet_changes(input.evidence);
  if (raw.empty()) {
    std::vector<std::string> entries = input.changed_paths;
    if (input.changed_path) entries.push_back(*input.changed_path);
    if (input.path) entries.push_back(*input.path);
    std::string q = support::ascii_lower(input.query.value_or(""));
    // "high risk" must be tested before "risk", which it contains. "Delete old flag" gives high,
    // "regression check" gives medium, and a query with none of these words gives low. The one
    // result applies to all entries.
    std::string risk = (q.find("high risk") != std::string::npos || q.find("delete") != std::string::npos) ? "high"
                       : (q.find("risk") != std::string::npos || q.find("regression") != std::string::npos)
                           ? "medium"
                           : "low";
    std::size_t n = 0;
    for (const auto& entry : entries) {
      // A blank entry is skipped before n is used, so ids are numbered over the kept entries
      // without holes.
      if (support::trim_unicode(entry).empty()) continue;
      ReviewChange c;
      c.change_id = "change:" + std::to_string(n++) + ":" + path_hash(entry);
      c.path = normalize_path(entry);
      c.change_kind = "modified";
      c.risk_level = risk;
      raw.push_back(std::move(c));
    }
  }
  std::map<std::string, ReviewChange> by_id;
  // try_emplace leaves an existing id alone, so the first change with an id wins. The map also
  // fixes the order of the report and of the cap: ids compare as text, so "change:10:" comes
  // before "change:2:".
  for (auto& c : raw) by_id.try_emplace(c.change_id, std::move(c));
  return by_id;
}

// The ordering makes a limited read repeatable: it is the first `limit` paths by name, not an
// arbitrary selection. A failed statement or step ends the whole report with that error.
support::Result<std::vector<IndexedPath>> read_indexed_paths(sql_index::Connection& db, std::uint64_t limit) {
  std::vector<IndexedPath> indexed;
  QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT path FROM files ORDER BY path LIMIT ?1)sql"));
  // The caller clamps the limit to at most 100000, so the cast to a signed value cannot change it.
  QUOR_TRY_STATUS(stmt.bind_int64(1, static_cast<std::int64_t>(limit)));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    IndexedPath p;
    p.path = stmt.column_text(0);
    indexed.push_back(std::move(p));
  }
  return indexed;
}

// The indexed paths with their facts, token postings and the test, doc and
// config paths under each package root.
struct PathIndex {
  // Everything below refers to these rows by position or by view, so the vector must stay as it is
  // once index_paths has run.
  std::vector<IndexedPath> paths;
  // Views into the strings held in `paths`; adding, removing or editing a path would leave them
  // dangling.
  std::set<std::string_view> path_set;
  // From a token to the positions in `paths` that contain it, ascending and each once.
  std::unordered_map<std::string, std::vector<std::uint32_t>> postings;
  // Holds test, doc and config paths only; ordinary source files under a root are left out.
  std::map<std::string, std::vector<std::uint32_t>> roots;
  std::vector<std::uint32_t> token_counts;  // scratch of the related scan, all zero between changes
};

// Runs once, after `paths` is complete. A second run would append every posting again and double
// the shared-token counts.
void index_paths(PathIndex& index) {
  for (std::uint32_t i = 0; i < index.paths.size(); ++i) {
    IndexedPath& p = index.paths[i];
    index.path_set.insert(p.path);
    p.root = package_root(p.path);
    p.test = is_test_path(p.path);
    p.doc = is_doc_path(p.path);
    p.config = is_config_path(p.path);
    for (auto& t : path_tokens(p.path)) index.postings[t].push_back(i);
    // Without this filter a change would be tied to all the files of its package rather than to
    // those that can serve as proof.
    if (p.root && (p.test || p.doc || p.config)) index.roots[*p.root].push_back(i);
  }
  // One counter per path, since add_related_paths uses positions in `paths` as subscripts here.
  index.token_counts.assign(index.paths.size(), 0);
}

// The paths the change's file imports or is imported by; none when the
// statement failed.
std::set<std::string> import_neighbours(support::Result<sql_index::Statement>& import_stmt, const std::string& path) {
  // A failure part way returns an empty set, not the rows found so far. Import links are optional
  // evidence, so an error here costs the change these neighbours but does not stop the report.
  std::set<std::string> found;
  if (!import_stmt.ok()) return found;
  sql_index::Statement& s = *import_stmt;
  // The one prepared statement serves all changes, so the previous run has to be reset before the
  // next path is bound.
  if (!s.reset().ok() || !s.bind_text(1, path).ok()) return {};
  while (true) {
    auto row = s.step();
    if (!row.ok()) return {};
    if (!*row) break;
    found.insert(s.column_text(0));
  }
  return found;
}

// Indexed paths related by name: the test, doc and config paths of the
// change's package root, and paths sharing two tokens with it (one, for a
// test or doc path).
void add_related_paths(PathIndex& index, const std::string& path, std::set<std::string>& neighbours) {
  // Sharing a root is enough here, with no common token: a change to "packages/ui/src/button.ts"
  // picks up "packages/ui/tests/all.test.ts". The changed file need not be indexed itself, because
  // its root is computed from its path.
  if (std::optional<std::string> root = package_root(path)) {
    auto it = index.roots.find(*root);
    if (it != index.roots.end())
      for (std::uint32_t i : it->second)
        if (index.paths[i].path != path) neighbours.insert(index.paths[i].path);
  }
  // Remembers which counters were raised, so that clearing them costs the paths hit and not the
  // whole index.
  std::vector<std::uint32_t> touched;
  for (const auto& t : path_tokens(path)) {
    auto it = index.postings.find(t);
    if (it == index.postings.end()) continue;
    for (std::uint32_t i : it->second) {
      // The old value is zero only on the first hit, so a path enters `touched` once however many
      // tokens it shares.
      if (index.token_counts[i]++ == 0) touched.push_back(i);
    }
  }
  for (std::uint32_t i : touched) {
    const IndexedPath& p = index.paths[i];
    std::uint32_t shared = index.token_counts[i];
    // Cleared before the skip below, so the change's own path is reset as well. A count left
    // behind would add to the next change's and create false matches.
    index.token_counts[i] = 0;
    if (p.path == path) continue;
    // For "src/user/profile.ts", "src/user/store.ts" shares only "user" and is not related, while
    // "docs/user.md" shares the same single token and is, being a doc path.
    if (shared >= 2 || (shared == 1 && (p.test || p.doc))) neighbours.insert(p.path);
  }
}

// Gathers what the index knows about one change. Import neighbours and related names go into one
// set, so a path found both ways is listed once and the lists come out sorted. Failures of the two
// statements only leave their evidence out.
ReviewGraphProof graph_proof(const ReviewChange& change, bool fact_graph, PathIndex& index,
                             support::Result<sql_index::Statement>& import_stmt,
                             std::optional<sql_index::Statement>& fact_stmt) {
  ReviewGraphProof proof;
  proof.change_id = change.change_id;
  proof.path = change.path;
  proof.fact_graph_available = fact_graph;

  std::set<std::string> neighbours = import_neighbours(import_stmt, change.path);
  add_related_paths(index, change.path, neighbours);
  std::size_t related = 0;
  for (const auto& n : neighbours) {
    // The order puts each neighbour in one list at most: "tests/readme.md" counts as a test and
    // "docs/config.md" as a doc. A plain source file enters none of the three and shows only among
    // the related refs.
    if (is_test_path(n)) {
      push_cap(proof.indexed_test_refs, n);
    } else if (is_doc_path(n)) {
      push_cap(proof.indexed_doc_refs, n);
    } else if (is_config_path(n)) {
      push_cap(proof.indexed_config_refs, n);
    }
    // Takes the first 24 neighbours in path order, but the loop goes on, so a test that sorts
    // later can still reach its own list.
    if (related++ < 24) proof.related_refs.push_back(n);
  }
  if (fact_stmt) {
    sql_index::Statement& s = *fact_stmt;
    // The statement asks for one row at most, so a single step is enough. No row, or a failure,
    // leaves the evidence empty.
    if (s.reset().ok() && s.bind_text(1, change.path).ok()) {
      auto row = s.step();
      if (row.ok() && *row)
        proof.fact_graph_evidence.push_back("fact_graph:" + change.path + ":" + s.column_text(0) + ":" +
                                            s.column_text(1));
    }
  }
  // Merges the three capped lists in sorted order without duplicates, so there are at most 3 * 24
  // = 72 refs.
  std::set<std::string> proof_refs(proof.indexed_test_refs.begin(), proof.indexed_test_refs.end());
  proof_refs.insert(proof.indexed_doc_refs.begin(), proof.indexed_doc_refs.end());
  proof_refs.insert(proof.indexed_config_refs.begin(), proof.indexed_config_refs.end());
  proof.proof_refs.assign(proof_refs.begin(), proof_refs.end());
  // Only the paths read under the limit are known here, so a file beyond it is reported as not
  // indexed.
  proof.changed_path_indexed = index.path_set.contains(change.path);
  proof.reason_codes.emplace_back("review:sql_index_graph_proof");
  proof.reason_codes.emplace_back(proof.changed_path_indexed ? "review:changed_path_indexed"
                                                             : "review:changed_path_not_indexed");
  if (!proof.indexed_test_refs.empty()) proof.reason_codes.emplace_back("review:indexed_tests_found");
  // One doc or config neighbour is enough to avoid this code, even when no test was found.
  if (proof.proof_refs.empty()) proof.reason_codes.emplace_back("review:no_indexed_proof_neighbors");
  return proof;
}

// A code change with no explicit or indexed test misses one.
bool add_missing_test(ReviewProofGapsSqlReport& report, const ReviewChange& change, bool no_tests, bool doc) {
  // Doc changes and deletions are exempt. The result tells add_regression_risk whether an entry
  // was written, so the two stay in step.
  if (!no_tests || doc || change.change_kind == "deleted") return false;
  ReviewMissingTest m;
  m.missing_test_id = "missing-test:" + change.change_id;
  m.change_id = change.change_id;
  m.path = change.path;
  m.suggested_test_scope = suggest_test_scope(change.path);
  m.reason = "No explicit or indexed focused test reference was found for this proposed code change.";
  report.missing_tests.push_back(std::move(m));
  return true;
}

// The proof, validation command and test the change still needs.
void add_proof_gap(ReviewProofGapsSqlReport& report, const ReviewChange& change, const ReviewGraphProof& proof,
                   bool no_tests, bool doc) {
  std::vector<std::string> missing;
  // A proof may come from the change itself or from the index, whereas a validation command can
  // only come from the change. So a doc change with proof refs but no command still gets a gap.
  if (change.proof_refs.empty() && proof.proof_refs.empty()) missing.emplace_back("proof_ref");
  if (change.validation_commands.empty()) missing.emplace_back("validation_command");
  // Deletion is not considered here, unlike in add_missing_test: a deleted code file without tests
  // lists test_ref but has no missing-test entry.
  if (no_tests && !doc) missing.emplace_back("test_ref");
  if (missing.empty()) return;
  ReviewProofGap gap;
  gap.gap_id = "proof-gap:" + change.change_id;
  gap.change_id = change.change_id;
  gap.path = change.path;
  for (const auto& m : missing) gap.required_before_merge.push_back(required_proof_action(m, change, proof));
  // Moved only after the loop above has read the names.
  gap.missing = std::move(missing);
  gap.graph_backed_evidence_refs = proof.proof_refs;
  report.proof_gaps.push_back(std::move(gap));
}

// A change that is not low-risk, small and tested carries a regression risk.
void add_regression_risk(ReviewProofGapsSqlReport& report, const ReviewChange& change, const ReviewGraphProof& proof,
                         bool misses_test) {
  // The size is checked again because a stated risk level may disagree with it: a change marked
  // "low" with 120 + 100 = 220 lines still gets severity high. The bounds 79 and 199 are those of
  // risk_from_size and should change together with them.
  std::uint64_t total = saturating_add(change.additions, change.deletions);
  bool deleted = change.change_kind == "deleted";
  if (change.risk_level == "low" && total <= 79 && !deleted && !misses_test) return;
  ReviewRegressionRisk risk;
  risk.risk_id = "regression-risk:" + change.change_id;
  risk.change_id = change.change_id;
  risk.path = change.path;
  risk.severity = (change.risk_level == "high" || total > 199 || deleted) ? "high" : "medium";
  // A set, so the codes come out in alphabetical order whatever the order of the tests below.
  std::set<std::string> codes;
  bool any = false;
  if (change.risk_level != "low") {
    codes.insert("review:risk_level_" + change.risk_level);
    any = true;
  }
  if (total > 79) {
    codes.insert("review:large_change");
    any = true;
  }
  if (deleted) {
    codes.insert("review:deleted_change");
    any = true;
  }
  // Reached with no code set only when the missing test alone got the change past the early
  // return; this code then names the general ground for the entry.
  if (!any) codes.insert("review:graph_backed_regression_check");
  if (misses_test) codes.insert("review:missing_test_neighbor");
  if (!proof.indexed_test_refs.empty()) codes.insert("review:indexed_test_neighbor");
  risk.reason_codes.assign(codes.begin(), codes.end());
  risk.suggested_regression_checks.push_back(
      proof.indexed_test_refs.empty() ? "Add or run focused tests covering " + change.path + "."
                                      : "Run indexed focused tests: " + join(proof.indexed_test_refs, ", ") + ".");
  risk.suggested_regression_checks.emplace_back("Check boundary behavior for touched symbols before merge.");
  risk.graph_backed_evidence_refs = proof.proof_refs;
  report.regression_risks.push_back(std::move(risk));
}

// The change's missing test, proof gap and regression risk, where it has
// them.
void add_change_gaps(ReviewProofGapsSqlReport& report, const ReviewChange& change, const ReviewGraphProof& proof) {
  const bool doc = is_doc_path(change.path);
  // Computed once and passed on, so the missing-test entry and the proof gap judge by the same
  // facts. Either a test named by the change or an indexed test neighbour settles it.
  const bool no_tests = change.tests.empty() && proof.indexed_test_refs.empty();
  // Goes first because the regression risk depends on its result.
  const bool misses_test = add_missing_test(report, change, no_tests, doc);
  add_proof_gap(report, change, proof, no_tests, doc);
  add_regression_risk(report, change, proof, misses_test);
}

// One finding per missing test, then per proof gap, then per regression
// risk; then the metrics over them.
void add_findings_and_metrics(ReviewProofGapsSqlReport& report) {
  // The braced values fill ReviewFinding by position, so a change to the order of its members must
  // be repeated in all three lists here. The report-only and no-authority flags are not given and
  // keep their defaults.
  for (const auto& m : report.missing_tests)
    report.findings.push_back({"finding:" + m.missing_test_id, "test_coverage", "medium",
                               "Missing focused test coverage", m.reason, m.path, m.evidence_refs, {m.change_id},
                               m.suggested_test_scope});
  for (const auto& g : report.proof_gaps) {
    // A missing validation command raises the finding to high; a missing proof ref or test alone
    // stays medium.
    bool validation =
        std::find(g.missing.begin(), g.missing.end(), "validation_command") != g.missing.end();
    report.findings.push_back({"finding:" + g.gap_id, "proof_gap", validation ? "high" : "medium",
                               "Missing proof before merge",
                               "Missing " + join(g.missing, ", ") + " for " + g.path + ".", g.path,
                               g.graph_backed_evidence_refs, {g.change_id}, join(g.required_before_merge, " ")});
  }
  for (const auto& r : report.regression_risks)
    report.findings.push_back({"finding:" + r.risk_id, "regression_risk", r.severity,
                               "Regression risk needs focused checks", join(r.reason_codes, ", "), r.path,
                               r.graph_backed_evidence_refs, {r.change_id}, join(r.suggested_regression_checks, " ")});

  // The findings must be complete by now. The two flags are only ever cleared in this loop, so
  // with no findings they keep their starting values.
  auto& m = report.metrics;
  for (const auto& f : report.findings) {
    if (!(f.report_only && f.no_authority)) m.every_finding_report_only = false;
    if (support::trim_unicode(f.required_action).empty()) m.every_finding_has_action = false;
  }
  // Counted over the graph proofs, which exist for each processed change, so changes without gaps
  // are included.
  for (const auto& p : report.graph_proofs)
    if (!p.indexed_test_refs.empty()) ++m.changes_with_indexed_tests;
  m.changes_missing_tests = report.missing_tests.size();
  m.proof_gap_count = report.proof_gaps.size();
  m.regression_risk_count = report.regression_risks.size();
  // Counts the changes left after the cap, not all that were requested.
  report.change_count = report.graph_proofs.size();
}

// The files that import the path, and those it imports.
constexpr std::string_view kImportNeighborsSql = R"sql(
SELECT DISTINCT importer.path
FROM import_refs ir
JOIN files importer ON importer.file_id = ir.file_id
JOIN files target ON target.file_id = ir.resolved_file_id
WHERE target.path = ?1
UNION
SELECT DISTINCT target.path
FROM import_refs ir
JOIN files importer ON importer.file_id = ir.file_id
JOIN files target ON target.file_id = ir.resolved_file_id
WHERE importer.path = ?1)sql";

// The fact graph's freshness and parser coverage of one file.
constexpr std::string_view kFactGraphFileSql = R"sql(SELECT freshness_status, parser_coverage
             FROM code_structure_fact_graph_files
             WHERE path = ?1
             LIMIT 1)sql";

// Beyond the cap the changes in id order are dropped, with a warning.
void cap_changes(std::map<std::string, ReviewChange>& by_id, std::vector<std::string>& warnings) {
  if (by_id.size() <= kMaxChanges) return;
  // Built before the erase, so that it states the original count.
  warnings.push_back("review_proof_gaps:changes_truncated:" + std::to_string(by_id.size()) + "->" +
                     std::to_string(kMaxChanges));
  // The early return guarantees more than kMaxChanges entries, so advancing that far stays inside
  // the map.
  auto cut = by_id.begin();
  std::advance(cut, kMaxChanges);
  by_id.erase(cut, by_id.end());
}

}  // namespace

// Collects the changes, reads the index, then derives proof, gaps and risks change by change and
// sums them up as findings. A failure to read the summary, open the index, list its paths or look
// up the fact-graph table returns an error; a failed import or fact-graph query only weakens the
// evidence.
support::Result<ReviewProofGapsSqlReport> review_proof_gaps_sql(const std::filesystem::path& artifact_root,
                                                                ReviewProofGapsSqlInput input) {
  std::map<std::string, ReviewChange> by_id = request_changes(input);

  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));
  // A limit of 0 becomes 1, and larger values stop at 100000.
  std::uint64_t limit = std::clamp<std::uint64_t>(input.limit, 1, 100000);
  PathIndex index;
  QUOR_TRY(index.paths, read_indexed_paths(db, limit));
  // Tested up front because an index may lack this table; its presence is also reported in each
  // graph proof.
  QUOR_TRY(bool fact_graph, drift_facts_support::table_exists(db, "code_structure_fact_graph_files"));

  ReviewProofGapsSqlReport report;
  report.warnings = summary.warnings;
  if (by_id.empty()) report.warnings.emplace_back("review_proof_gaps:no_changed_paths");
  cap_changes(by_id, report.warnings);
  // With 5000 files in the summary and a limit of 1000 the warning ends in "5000->1000". It tells
  // the reader that a test reported as not found may lie among the unread paths.
  if (index.paths.size() < summary.counts.files)
    report.warnings.push_back("review_proof_gaps:indexed_paths_truncated:" + std::to_string(summary.counts.files) +
                              "->" + std::to_string(index.paths.size()));

  // Per-path facts and the token index, once per call (only when needed).
  if (!by_id.empty()) index_paths(index);

  // Kept as a result and not unwrapped with QUOR_TRY, so a failed prepare reaches
  // import_neighbours as "no neighbours" instead of ending the report.
  auto import_stmt = db.prepare(kImportNeighborsSql);
  std::optional<sql_index::Statement> fact_stmt;
  if (fact_graph) {
    auto s = db.prepare(kFactGraphFileSql);
    // Stays empty when the table is absent or the prepare fails, and graph_proof then skips the
    // lookup.
    if (s.ok()) fact_stmt = std::move(s).value();
  }

  for (auto& [id, change] : by_id) {
    // Changes are handled one at a time because they share the two statements and the token
    // counters in `index`.
    ReviewGraphProof proof = graph_proof(change, fact_graph, index, import_stmt, fact_stmt);
    // Uses the proof, so it has to come before the move into the report.
    add_change_gaps(report, change, proof);
    report.graph_proofs.push_back(std::move(proof));
  }

  // Needs the lists of all changes, hence after the loop.
  add_findings_and_metrics(report);
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  report.basis.artifact_hashes = std::move(hashes);
  return report;
}

}  // namespace review_proof_gaps

using support::json::field;

// Each entry ties a JSON key to a member. The keys are what readers of the report see, so a member
// can be renamed freely while its key stays.
constexpr auto review_graph_proof_fields = support::json::fields(
    field("changeId", &ReviewGraphProof::change_id),
    field("path", &ReviewGraphProof::path),
    field("changedPathIndexed", &ReviewGraphProof::changed_path_indexed),
    field("factGraphAvailable", &ReviewGraphProof::fact_graph_available),
    field("indexedTestRefs", &ReviewGraphProof::indexed_test_refs),
    field("indexedDocRefs", &ReviewGraphProof::indexed_doc_refs),
    field("indexedConfigRefs", &ReviewGraphProof::indexed_config_refs),
    field("relatedRefs", &ReviewGraphProof::related_refs),
    field("factGraphEvidence", &ReviewGraphProof::fact_graph_evidence),
    field("proofRefs", &ReviewGraphProof::proof_refs),
    field("reasonCodes", &ReviewGraphProof::reason_codes));
// The to_json overloads differ only in record type, each passing its own field table to
// write_record.
json::Value to_json(const ReviewGraphProof& p) { return support::json::write_record(p, review_graph_proof_fields); }

constexpr auto review_missing_test_fields = support::json::fields(
    field("missingTestId", &ReviewMissingTest::missing_test_id),
    field("changeId", &ReviewMissingTest::change_id),
    field("path", &ReviewMissingTest::path),
    field("suggestedTestScope", &ReviewMissingTest::suggested_test_scope),
    field("reason", &ReviewMissingTest::reason),
    field("evidenceRefs", &ReviewMissingTest::evidence_refs),
    field("reportOnly", &ReviewMissingTest::report_only),
    field("noAuthority", &ReviewMissingTest::no_authority));
json::Value to_json(const ReviewMissingTest& m) { return support::json::write_record(m, review_missing_test_fields); }

// "missing" carries the short names and "requiredBeforeMerge" the matching instructions, in the
// same order, one for one.
constexpr auto review_proof_gap_fields = support::json::fields(
    field("gapId", &ReviewProofGap::gap_id),
    field("changeId", &ReviewProofGap::change_id),
    field("path", &ReviewProofGap::path),
    field("missing", &ReviewProofGap::missing),
    field("requiredBeforeMerge", &ReviewProofGap::required_before_merge),
    field("graphBackedEvidenceRefs", &ReviewProofGap::graph_backed_evidence_refs),
    field("reportOnly", &ReviewProofGap::report_only),
    field("noAuthority", &ReviewProofGap::no_authority));
json::Value to_json(const ReviewProofGap& g) { return support::json::write_record(g, review_proof_gap_fields); }

constexpr auto review_regression_risk_fields = support::json::fields(
    field("riskId", &ReviewRegressionRisk::risk_id),
    field("changeId", &ReviewRegressionRisk::change_id),
    field("path", &ReviewRegressionRisk::path),
    field("severity", &ReviewRegressionRisk::severity),
    field("reasonCodes", &ReviewRegressionRisk::reason_codes),
    field("suggestedRegressionChecks", &ReviewRegressionRisk::suggested_regression_checks),
    field("graphBackedEvidenceRefs", &ReviewRegressionRisk::graph_backed_evidence_refs),
    field("reportOnly", &ReviewRegressionRisk::report_only),
    field("noAuthority", &ReviewRegressionRisk::no_authority));
json::Value to_json(const ReviewRegressionRisk& r) {
  return support::json::write_record(r, review_regression_risk_fields);
}

// Findings repeat the content of the three specific lists in one common shape, so a reader can go
// through them without knowing which kind each came from.
constexpr auto review_finding_fields = support::json::fields(
    field("findingId", &ReviewFinding::finding_id),
    field("category", &ReviewFinding::category),
    field("severity", &ReviewFinding::severity),
    field("title", &ReviewFinding::title),
    field("detail", &ReviewFinding::detail),
    field("path", &ReviewFinding::path),
    field("evidenceRefs", &ReviewFinding::evidence_refs),
    field("affectedChangeIds", &ReviewFinding::affected_change_ids),
    field("requiredAction", &ReviewFinding::required_action),
    field("reportOnly", &ReviewFinding::report_only),
    field("noAuthority", &ReviewFinding::no_authority));
json::Value to_json(const ReviewFinding& f) { return support::json::write_record(f, review_finding_fields); }

constexpr auto review_proof_gap_metrics_fields = support::json::fields(
    field("everyFindingReportOnly", &ReviewProofGapMetrics::every_finding_report_only),
    field("everyFindingHasAction", &ReviewProofGapMetrics::every_finding_has_action),
    field("changesWithIndexedTests", &ReviewProofGapMetrics::changes_with_indexed_tests),
    field("changesMissingTests", &ReviewProofGapMetrics::changes_missing_tests),
    field("proofGapCount", &ReviewProofGapMetrics::proof_gap_count),
    field("regressionRiskCount", &ReviewProofGapMetrics::regression_risk_count));
json::Value to_json(const ReviewProofGapMetrics& m) {
  return support::json::write_record(m, review_proof_gap_metrics_fields);
}

// The basis has no key of its own in this table: it is written through the field list that
// sql_index supplies, so a change to that list also changes this report.
constexpr auto review_proof_gaps_sql_report_fields = support::json::fields(
    field("op", &ReviewProofGapsSqlReport::op),
    field("schemaVersion", &ReviewProofGapsSqlReport::schema_version),
    field("kind", &ReviewProofGapsSqlReport::kind),
    field("reportKind", &ReviewProofGapsSqlReport::report_kind),
    field("changeCount", &ReviewProofGapsSqlReport::change_count),
    field("missingTests", &ReviewProofGapsSqlReport::missing_tests),
    field("proofGaps", &ReviewProofGapsSqlReport::proof_gaps),
    field("regressionRisks", &ReviewProofGapsSqlReport::regression_risks),
    field("findings", &ReviewProofGapsSqlReport::findings),
    field("graphProofs", &ReviewProofGapsSqlReport::graph_proofs),
    field("metrics", &ReviewProofGapsSqlReport::metrics),
    field("noLiveInvariants", &ReviewProofGapsSqlReport::no_live_invariants),
    field("reportOnly", &ReviewProofGapsSqlReport::report_only),
    field("advisoryOnly", &ReviewProofGapsSqlReport::advisory_only),
    field("noAuthority", &ReviewProofGapsSqlReport::no_authority),
    support::json::inlined(&ReviewProofGapsSqlReport::basis, sql_index::report_basis_fields()),
    field("warnings", &ReviewProofGapsSqlReport::warnings));
json::Value to_json(const ReviewProofGapsSqlReport& r) {
  return support::json::write_record(r, review_proof_gaps_sql_report_fields);
}

}  // namespace change_planning
