// The rerank of workspace search hits: signals read once per search, 36
// features per hit, the static ranker's order written back to the hits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/text.h"
#include "workspace/workspace.h"
#include "workspace/workspace_static_ranker.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;
using support::Error;

// Returns the whole content or an error, without partial text. A file of exactly max_bytes is
// accepted.
support::Result<std::string> read_small_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  // Non-blocking open: a FIFO without a writer would otherwise wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  // Closes the descriptor on every return below. The returned error is built from errno before
  // this destructor runs, so close() cannot overwrite the code being reported.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::from_errno(errno);
  // The check is made on the open descriptor, so it concerns the same file that is read below,
  // even if the path is replaced meanwhile. A directory can be opened read-only and is turned away
  // here.
  if (!S_ISREG(st.st_mode)) return Error::invalid_input("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Error::invalid_input("file larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    // The size from fstat is not enough: a file can grow while it is read, and some special file
    // systems report size 0 for files with content. Checking before the append keeps the text
    // within the limit.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      return Error::invalid_input("file larger than " + std::to_string(max_bytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// ---- features -----------------------------------------------------------------

std::set<std::string> text_tokens(std::string_view text) {
  std::set<std::string> tokens;
  std::string current;
  auto finish = [&] {
    // Runs shorter than three characters are dropped, and the set removes repeats.
    // "src/AuthGuard_v2.cpp" gives "authguard", "cpp" and "src": case changes do not split a word,
    // and "v2" is too short.
    if (current.size() >= 3) tokens.insert(current);
    current.clear();
  };
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      current.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(ch);
    } else {
      finish();  // every other character, non-ASCII bytes included, ends a token
    }
  }
  // Text that ends in a letter or digit has no separator after its last token, which would be lost
  // without this call.
  finish();
  return tokens;
}

namespace {

// A set holds a token at most once, so count() is 0 or 1 and the sum is the size of the
// intersection.
std::size_t common_count(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t n = 0;
  for (const auto& t : a) n += b.count(t);
  return n;
}

// An empty token set as divisor gives 0 instead of NaN or infinity, so queries and paths without
// tokens need no special case in the features.
double ratio(std::size_t n, std::size_t d) { return d == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(d); }

// Returns a view into the argument, which must outlive it. "web:src/a.ts" gives "web:src", member
// prefix included; a path without a slash gives an empty view.
std::string_view directory_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
}

std::string_view basename_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The comparisons are arranged so that NaN, which is not greater than 0, also becomes 0.
double clamp01(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

struct IntentWords {
  const char* feature;
  std::initializer_list<std::string_view> words;
};

}  // namespace

// Shared tokens divided by the tokens of both sets together, counting shared ones once. {auth,
// login} against {src, auth, cpp} gives 1 / (2 + 3 - 1) = 0.25.
double token_overlap_score(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t both = common_count(a, b);
  return ratio(both, a.size() + b.size() - both);
}

namespace {

using Features = std::unordered_map<std::string, double>;

// The activity and memory signals of one hit's path (memory also under the
// path without its member prefix), and the activity of its directory: the
// latest recency and the summed frequency (at most 1) of the paths there.
struct PathSignals {
  // Null when nothing is recorded for the path. Both pointers refer into the maps of the signals
  // given to path_signals, so those must stay alive and unchanged while this struct is in use.
  const WorkspaceActivitySignal* activity = nullptr;
  const WorkspaceMemorySignal* memory = nullptr;
  double dir_recency = 0.0;
  double dir_frequency = 0.0;
};

PathSignals path_signals(const std::string& p, std::string_view directory, const WorkspaceRerankSignals& signals) {
  PathSignals out;
  if (auto it = signals.activity.find(p); it != signals.activity.end()) out.activity = &it->second;
  if (auto it = signals.memory.find(p); it != signals.memory.end()) {
    out.memory = &it->second;
  } else if (auto colon = p.find(':'); colon != std::string::npos) {
    // Memory subjects may be stored without a member prefix, so "web:src/a.ts" is looked up again
    // as "src/a.ts". The full key wins when both exist.
    if (auto rel = signals.memory.find(p.substr(colon + 1)); rel != signals.memory.end()) out.memory = &rel->second;
  }
  bool dir_found = false;
  // This walks all recorded activity for each hit, so the cost grows with hits times active paths.
  // Directories are compared with their member prefix, so "web:src" and "api:src" stay apart.
  for (const auto& [key, signal] : signals.activity) {
    if (directory_of(key) != directory) continue;
    out.dir_recency = dir_found ? std::max(out.dir_recency, signal.recency) : signal.recency;
    out.dir_frequency += signal.frequency;
    dir_found = true;
  }
  // Path frequencies are at most 1 each but their sum may exceed it: 0.7 and 0.6 in one directory
  // count as 1.0.
  out.dir_frequency = std::min(out.dir_frequency, 1.0);
  return out;
}

// The hit's scores and the workspace's history of its path.
void workspace_features(Features& f, const SqlWorkspaceSymbolHit& hit, const WorkspaceRerankSignals& signals,
                        const PathSignals& s, double overlap) {
  auto tier = residency::residency_tier_from_value(hit.tier);
  // Hot counts 1, warm 0.5, and any other outcome of reading the tier 0.
  double tier_value = tier == residency::SqlResidencyTier::hot ? 1.0 : tier == residency::SqlResidencyTier::warm ? 0.5 : 0.0;
  double cochange = s.memory ? clamp01(s.memory->cochange) : 0.0;
  f["f_score"] = hit.member_score;
  // This is the score from before the rerank; apply_workspace_rerank overwrites hit.score
  // afterwards, so features must be computed first.
  f["f_workspace_score"] = hit.score;
  f["f_ws_activity_recency"] = s.activity ? s.activity->recency : 0.0;
  f["f_ws_hit_frequency"] = s.activity ? s.activity->frequency : 0.0;
  // Separates a path with no recorded activity from one whose recency and frequency happen to be
  // near zero.
  f["f_ws_history_covered"] = s.activity ? 1.0 : 0.0;
  // Positive and negative memory are separate maxima, so a path with records of both signs has
  // both features set.
  f["f_ws_memory_status_rank"] = s.memory ? s.memory->positive : 0.0;
  f["f_ws_anti_context"] = s.memory ? s.memory->negative : 0.0;
  f["f_ws_import_adjacent"] = signals.import_adjacent.count(hit.path) ? 1.0 : 0.0;
  f["f_ws_residency_tier"] = tier_value;
  f["f_ws_dir_activity_recency"] = s.dir_recency;
  f["f_ws_dir_hit_frequency"] = s.dir_frequency;
  // There is one stored co-change value per path, and it fills these four features alike.
  f["f_ws_cochange_max"] = cochange;
  f["f_ws_cochange_mean"] = cochange;
  f["f_ws_cochange_decayed_max"] = cochange;
  f["f_ws_cochange_pmi_max"] = cochange;
  // These five are constants here, yet the keys must be present: note_missing_features tests for
  // the key, not the value, so a policy using them gets 0 without a warning.
  f["f_ws_dir_cochange_max"] = 0.0;
  f["f_ws_cochange_partner_coverage"] = 0.0;
  f["f_ws_same_dir"] = 0.0;
  f["f_ws_sibling_pair"] = 0.0;
  f["f_ws_author_affinity"] = 0.0;
  f["f_ws_subject_path_overlap"] = overlap;
}

// How the query's tokens meet the path's, its basename's and its
// directory's, and which intents the query or the path name.
void query_features(Features& f, const std::string& p, const std::set<std::string>& q, double overlap) {
  std::string_view directory = directory_of(p);
  std::string_view basename = basename_of(p);
  // The stem ends at the first dot, so "Auth.test.ts" gives "auth". Taking the minimum handles a
  // name without a dot, where find() returns npos.
  std::string stem = support::ascii_lower(basename.substr(0, std::min(basename.find('.'), basename.size())));
  auto t = text_tokens(p);
  auto b = text_tokens(basename);
  auto d = text_tokens(directory);
  double query_present = q.empty() ? 0.0 : 1.0;
  std::size_t slashes = static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
  f["f_query_present"] = query_present;
  f["f_query_strong_text"] = query_present;
  // Same intersection, different divisors. For the query "auth login" and the path
  // "src/auth/login.ts", the path tokens are src, auth and login ("ts" is too short), so overlap
  // is 2/2 = 1 and recall 2/3. Basename and directory each hold one of the two query words, giving
  // 0.5.
  f["f_query_path_token_overlap"] = ratio(common_count(q, t), q.size());
  f["f_query_path_token_recall"] = ratio(common_count(q, t), t.size());
  f["f_query_basename_token_overlap"] = ratio(common_count(q, b), q.size());
  f["f_query_directory_token_overlap"] = ratio(common_count(q, d), q.size());
  // Receives the same value as f_ws_subject_path_overlap, the unweighted token_overlap_score.
  f["f_query_path_idf_overlap"] = overlap;
  f["f_query_exact_basename_hit"] = q.count(stem) ? 1.0 : 0.0;
  // A path without slashes scores 1, one with two slashes 1/3; deeper paths approach 0.
  f["f_query_path_depth_inv"] = 1.0 / (1.0 + static_cast<double>(slashes));
  static const IntentWords intents[] = {
      {"f_query_test_intent_match", {"test", "tests", "spec", "fixture"}},
      {"f_query_doc_intent_match", {"doc", "docs", "readme", "guide"}},
      {"f_query_config_intent_match", {"config", "setting", "env"}},
      {"f_query_ui_intent_match", {"component", "frontend", "ui", "ux"}},
      {"f_query_api_intent_match", {"api", "endpoint", "http", "route"}},
      {"f_query_db_intent_match", {"database", "sql", "schema", "db"}},
  };
  for (const IntentWords& intent : intents) {
    // Words are compared with whole tokens, without stemming, so "testing" does not count as
    // "test". One matching word is enough.
    bool match = std::any_of(intent.words.begin(), intent.words.end(), [&](std::string_view w) {
      std::string word(w);
      return q.count(word) != 0 || t.count(word) != 0;
    });
    f[intent.feature] = match ? 1.0 : 0.0;
  }
}

}  // namespace

std::unordered_map<std::string, double> workspace_rerank_features(const SqlWorkspaceSymbolHit& hit,
                                                                  std::string_view query,
                                                                  const WorkspaceRerankSignals& signals) {
  const std::string& p = hit.path;
  auto q = text_tokens(query);
  // Computed once and handed to both feature groups, which store it under different names.
  double overlap = token_overlap_score(q, text_tokens(p));
  Features f;
  // Room for more than the 36 keys set below, so the map need not rehash while it is filled.
  f.reserve(48);
  workspace_features(f, hit, signals, path_signals(p, directory_of(p), signals), overlap);
  query_features(f, p, q, overlap);
  return f;
}

// ---- signals ------------------------------------------------------------------

namespace {

// 30 days of 86,400,000 ms each.
constexpr double kHalfLifeMs = 2'592'000'000.0;

// Gives nothing when the metadata is NULL, is not JSON, or has no string under "path";
// read_activity then skips the event, since it cannot be tied to a file.
std::optional<std::string> metadata_path(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto value = json::parse(*metadata);
  if (!value.ok()) return std::nullopt;
  const json::Value* path = value->find("path");
  if (!path || !path->is_string()) return std::nullopt;
  return path->as_string();
}

// Any gap on the way to the number counts as 0, the same as no known co-change, and the result
// stays within 0 to 1.
double cochange_score(const std::optional<std::string>& features_json) {
  if (!features_json) return 0.0;
  auto value = json::parse(*features_json);
  if (!value.ok()) return 0.0;
  const json::Value* c = value->find("cochangeScore");
  if (!c || !c->is_number()) return 0.0;
  return clamp01(c->to_f64().value_or(0.0));
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Signed overflow is undefined in C++, and the subtrahend comes from a stored timestamp.
  // Subtracting a negative value can only overflow upwards and a positive one only downwards, so
  // the sign of b picks the limit.
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

void read_activity(const fs::path& home, std::int64_t now_ms, WorkspaceRerankSignals& signals) {
  // Signals are optional: if the database cannot be opened or queried, the map stays empty and the
  // activity features become 0, while the rerank goes on.
  auto db = sql_index::Connection::open(home, sql_index::OpenMode::read_only);
  if (!db) return;
  // Events with an unknown outcome (NULL) count, failed ones do not. The LEFT JOIN can leave
  // repo_key NULL, and such rows are skipped in the loop.
  auto stmt = db->prepare(
      R"sql(SELECT rr.repo_key, ae.metadata_json, COALESCE(ae.weight, 1.0), ae.at_ms FROM activity_events ae LEFT JOIN repo_residency rr ON rr.repo_id = ae.repo_id WHERE ae.success IS NULL OR ae.success != 0)sql");
  if (!stmt) return;
  struct Sums {
    double weight = 0.0;
    double recency = 0.0;
  };
  std::unordered_map<std::string, Sums> sums;
  while (true) {
    auto row = stmt->step();
    // An error while stepping ends the loop just like the last row, and what was summed so far is
    // still used.
    if (!row.ok() || !*row) break;
    auto repo_key = stmt->column_optional_text(0);
    auto path = metadata_path(stmt->column_optional_text(1));
    if (!repo_key || !path || stmt->column_is_null(3)) continue;
    // A negative stored weight counts as 0, so it cannot take away from the sum of other events.
    double weight = std::max(stmt->column_double(2), 0.0);
    double age = static_cast<double>(saturating_sub(now_ms, stmt->column_int64(3)));
    // Recency halves with every half-life: 1 for an event right now, 0.5 after 30 days, 0.25 after
    // 60.
    double recency = std::exp2(-age / kHalfLifeMs);
    // The key has the "member:path" form in which path_signals looks up a hit's path.
    auto [it, fresh] = sums.try_emplace(*repo_key + ":" + *path);
    it->second.weight += weight;
    // Weights add up over the events of a path, but recency is that of its latest event, so many
    // old events do not look recent.
    it->second.recency = fresh ? recency : std::max(it->second.recency, recency);
  }
  // Dividing after all rows are summed makes a total weight of 50 or more the full frequency of 1;
  // ten events of weight 1 give 0.2.
  for (auto& [key, s] : sums) signals.activity[key] = {s.recency, clamp01(s.weight / 50.0)};
}

void read_memory(const fs::path& home, WorkspaceRerankSignals& signals) {
  auto db = sql_index::Connection::open(home, sql_index::OpenMode::read_only);
  if (!db) return;
  auto stmt = db->prepare(
      R"sql(SELECT subject_key, score, confidence, features_json FROM memory_objects WHERE subject_kind = 'file')sql");
  if (!stmt) return;
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    auto key = stmt->column_optional_text(0);
    if (!key || stmt->column_is_null(1) || stmt->column_is_null(2)) continue;
    double score = stmt->column_double(1);
    // Strength is confidence times the size of the score. A confidence of 0.8 with a score of -0.5
    // gives 0.4, which goes to the negative side below.
    double w = clamp01(stmt->column_double(2) * std::fabs(score));
    double c = cochange_score(stmt->column_optional_text(3));
    // Several rows may share a subject key; the entry keeps the strongest value of each kind, so
    // row order does not matter. Keys are used as stored, which is why path_signals also tries a
    // path without its prefix.
    WorkspaceMemorySignal& m = signals.memory[*key];
    if (score >= 0.0) {
      m.positive = std::max(m.positive, w);
    } else if (score < 0.0) {
      m.negative = std::max(m.negative, w);
    }
    m.cochange = std::max(m.cochange, c);
  }
}

void read_imports(const SqlWorkspaceMember& member, WorkspaceRerankSignals& signals) {
  auto db = sql_index::Connection::open(shard_db_path(member), sql_index::OpenMode::read_only);
  if (!db) return;
  // Imports that were not resolved to a file of the shard are left out, since they have no second
  // path to mark.
  auto stmt = db->prepare(R"sql(SELECT DISTINCT source.path, target.path FROM import_refs refs JOIN files source ON source.file_id =
refs.file_id JOIN files target ON target.file_id = refs.resolved_file_id WHERE refs.resolved_file_id IS NOT
NULL)sql");
  if (!stmt) return;
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    auto source = stmt->column_optional_text(0);
    auto target = stmt->column_optional_text(1);
    if (!source || !target) continue;
    // Both ends of an import are marked, importer and imported alike. Paths in the shard carry no
    // member prefix, so it is added here to match hit.path in workspace_features.
    signals.import_adjacent.insert(member.member_key + ":" + *source);
    signals.import_adjacent.insert(member.member_key + ":" + *target);
  }
}

}  // namespace

WorkspaceRerankSignals gather_workspace_rerank_signals(const fs::path& artifact_root,
                                                       const std::vector<SqlWorkspaceMember>& members,
                                                       std::int64_t now_ms) {
  // Nothing here reports failure: a source that cannot be read leaves its part empty. The caller
  // supplies now_ms, so all recencies in one run are measured from the same moment.
  WorkspaceRerankSignals signals;
  fs::path home = artifact_root / sql_index::artifacts::kSqliteFile;
  read_activity(home, now_ms, signals);
  read_memory(home, signals);
  for (const SqlWorkspaceMember& m : members) read_imports(m, signals);
  return signals;
}

// ---- the stage ------------------------------------------------------------------

namespace {

// The ranker policy the options name, read and parsed; none (with the
// receipt's warning) when the gate is closed or the policy cannot be had.
std::optional<WorkspaceStaticRankerArtifact> rerank_policy(const SqlWorkspaceRerankOptions& options,
                                                           SqlWorkspaceRerankReceipt& receipt) {
  // The gate is tested first, so with rerank off the policy path is neither checked nor read.
  if (!options.rerank) {
    receipt.warning = "workspace_rerank_inactive_gate_closed";
    return std::nullopt;
  }
  if (!options.policy_path) {
    receipt.warning = "workspace_rerank_policy_missing";
    return std::nullopt;
  }
  auto text = read_small_regular_file(*options.policy_path);
  // Putting the encoding error into the same result lets the branch below report it like a failed
  // read, under one warning prefix.
  if (text.ok() && !support::is_valid_utf8(*text)) text = Error::invalid_data("file is not valid UTF-8");
  if (!text.ok()) {
    receipt.warning = "workspace_rerank_policy_read_failed:" + text.error().message;
    return std::nullopt;
  }
  auto artifact = parse_workspace_static_ranker_artifact(*text);
  if (!artifact.ok()) {
    // The parser's message is passed on as it is, without the prefix used for read failures.
    receipt.warning = artifact.error().message;
    return std::nullopt;
  }
  return std::move(*artifact);
}

// A policy feature some candidate lacks is read as zero, and named.
void note_missing_features(const WorkspaceStaticRankerTreePolicy& policy,
                           const std::vector<WorkspaceRerankCandidate>& candidates,
                           SqlWorkspaceRerankReceipt& receipt) {
  if (policy.features.empty() || candidates.empty()) return;
  // The ordered set lists each name once and in alphabetical order, however the policy arranges
  // its features.
  std::set<std::string> missing;
  for (const std::string& name : policy.features) {
    // One candidate without the feature is enough to name it. workspace_rerank_features sets the
    // same keys for every hit, so in practice these are names it does not compute.
    bool lacking = std::any_of(candidates.begin(), candidates.end(),
                               [&](const WorkspaceRerankCandidate& c) { return !c.features.count(name); });
    if (lacking) missing.insert(name);
  }
  if (!missing.empty()) {
    receipt.missing_features.assign(missing.begin(), missing.end());
    receipt.warning = "workspace_rerank_missing_features_zero_filled";
  }
}

}  // namespace

void apply_workspace_rerank(const fs::path& artifact_root, const std::vector<SqlWorkspaceMember>& members,
                            std::string_view query, std::vector<SqlWorkspaceSymbolHit>& hits,
                            const SqlWorkspaceRerankOptions& options, SqlWorkspaceSearchReport& report) {
  SqlWorkspaceRerankReceipt receipt;
  receipt.candidate_count = hits.size();
  std::optional<WorkspaceStaticRankerArtifact> artifact = rerank_policy(options, receipt);
  // Without a policy the hits keep their order and scores, and the receipt's warning tells the
  // caller why.
  if (!artifact) {
    report.rerank = std::move(receipt);
    return;
  }
  // A reference into artifact, which therefore must not be moved from or reset before the ranking
  // is done.
  const WorkspaceStaticRankerTreePolicy& policy = artifact->policy;
  receipt.policy_id = artifact->policy_id;
  receipt.feature_count = policy.features.size();

  WorkspaceRerankSignals signals = gather_workspace_rerank_signals(artifact_root, members, residency::current_ms_i64());
  std::vector<WorkspaceRerankCandidate> candidates;
  candidates.reserve(hits.size());
  for (const SqlWorkspaceSymbolHit& hit : hits) {
    // Candidates are built in the order of hits, so a candidate's position is also the index of
    // its hit; the write-back below relies on this.
    candidates.push_back({hit.path, workspace_rerank_features(hit, query, signals)});
  }
  // Must come before the ranking call, which takes the candidates by move.
  note_missing_features(policy, candidates, receipt);
  receipt.active = true;
  std::vector<WorkspaceRankedCandidate> ranked = rerank_workspace_candidates(policy, std::move(candidates));
  receipt.reranked_count = ranked.size();
  std::vector<SqlWorkspaceSymbolHit> ordered;
  ordered.reserve(hits.size());
  std::string source = "workspace_static_ranker:" + artifact->policy_id;
  for (const WorkspaceRankedCandidate& r : ranked) {
    // Each index may appear only once in ranked, because the hit is moved out and a second use
    // would find it emptied. A hit whose index is not returned does not reach the new list.
    SqlWorkspaceSymbolHit hit = std::move(hits[r.index]);
    hit.ranker_score = r.score;
    // The ranker's score replaces the workspace score, which the hit no longer holds afterwards;
    // member_score is untouched. score_source names the policy, so a reader can tell the two kinds
    // of score apart.
    hit.score = r.score;
    hit.score_source = source;
    ordered.push_back(std::move(hit));
  }
  hits = std::move(ordered);
  report.rerank = std::move(receipt);
}

}  // namespace workspace
