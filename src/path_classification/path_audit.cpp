// The path audit.
//
// Shaped for path lists gathered from many repositories (hundreds of
// thousands of lines): the whole input is held in memory, each path is
// classified once, and everything kept per candidate or bucket is bounded
// (12 evidence paths, 20 examples, 500 typed candidates). All maps are
// ordered by key, so the report never depends on hash order. The code index,
// when given, is read only after the whole input has been processed, and the
// output directory is touched only at the very end.
#include "path_classification/path_audit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <set>

#include "graph/utilities.h"
#include "path_classification/graph_evidence.h"
#include "path_classification/path_classification.h"
#include "support/record.h"
#include "support/text.h"

namespace path_classification::path_audit {

using support::Error;
using support::Result;
using support::Status;
using support::json::Value;
namespace scc = service_connection_candidates;

namespace {

// Matched against lower-cased paths, so every word here must be lower case. A word wrapped in
// slashes asks for a whole folder name with something before it: src/routes/a.ts matches,
// src/routes.ts does not. The bare words match anywhere in the path.
const std::initializer_list<std::string_view> kApiWords = {
    "/routes/", "/controllers/", "/webhook/", "/webhooks/", "/endpoint/", "/endpoints/", "graphql", "openapi"};
const std::initializer_list<std::string_view> kDataWords = {
    "/schema/", "/schemas/", "/models/", "/migrations/", "/database/", "/db/",
    "schema",   "migration", "postgres", "mysql",        "sqlite"};
// The bare words at the end already cover folder names such as src/workers/a.ts. The job folders
// have no bare form, so src/jobs/a.ts matches but src/job.ts does not.
const std::initializer_list<std::string_view> kWorkerWords = {
    "/worker/", "/workers/", "/job/", "/jobs/", "/cron/", "/scheduler/", "worker", "scheduler", "cron"};
const std::initializer_list<std::string_view> kSecretWords = {
    "secret", "credential", "token", "password", "api_key", "apikey", ".env"};
// Consulted by service_like_path alone, and only once the path has shown a client, connector,
// integration or adapter segment. A word here such as "rest" is too common to decide anything by
// itself.
const std::initializer_list<std::string_view> kIntegrationWords = {
    "/api/", "/http/", "rest", "graphql", "webhook", "integration"};
const std::initializer_list<std::string_view> kProviderWords = {
    "auth", "oauth", "jwt", "stripe", "payment", "billing", "queue", "cache", "redis", "webhook", "sendgrid",
    "openai", "provider"};
// Gate for paths whose hint is plain config: without one of these words a config file opens no
// config candidate. The other listed surfaces in config_eligible skip this test.
const std::initializer_list<std::string_view> kConfigHintWords = {
    ".env",      "secret", "credential", "token", "password",  "api_key", "apikey",
    "docker",    "compose", "kubernetes", "k8s",  "helm",      "terraform", "pulumi",
    "vercel",    "netlify", "fly.toml",  "render.yaml", "schema", "provider"};
// Order matters, because add_to_candidates takes the first word of this list that the path holds,
// not the first in the path. For src/clerk/auth.ts the token is "auth", since it stands before
// "clerk" here. Tokens are part of the candidate key, so reordering or inserting words can change
// candidate ids and groupings.
const std::initializer_list<std::string_view> kTokenWords = {
    "stripe", "paypal", "adyen",  "auth",      "clerk",    "firebase", "supabase", "sendgrid",
    "mailgun", "postmark", "openai", "anthropic", "qdrant", "pinecone", "redis",    "postgres",
    "mysql",  "sqlite", "s3",     "r2",        "kafka",    "nats"};

// ---- input ------------------------------------------------------------------


Result<std::string> read_input_file(const std::filesystem::path& path) {
  auto bytes = graph::read_file_bytes(path);
  if (!bytes.ok()) {
    // The error is taken over and only its message is extended, so the caller still sees the
    // original kind of failure.
    Error e = std::move(bytes).error();
    e.message = "cannot read audit-paths input " + path.string() + ": " + e.message;
    return e;
  }
  return std::move(bytes).value();
}

Result<std::string> read_stream(std::istream& in) {
  std::string out;
  // Reads in blocks of 65,536 bytes. The last short block makes read fail while gcount is still
  // above zero, so the loop tests both or the tail would be lost. For 70,000 bytes the blocks are
  // 65,536 and 4,464, and the next read yields zero and ends the loop.
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, static_cast<std::size_t>(in.gcount()));
  // Reaching the end sets the fail and eof bits in the normal course, so only the bad bit, a real
  // I/O failure, is treated as an error.
  if (in.bad()) return Error::other("cannot read audit-paths input from standard input");
  return out;
}

// ---- output -----------------------------------------------------------------

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Mode "wb" truncates an existing file and keeps line ends as they are on platforms that would
  // translate them.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error::from_errno(errno, "cannot write " + path.string());
  std::size_t put = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // EIO stands in when errno is zero, so a short write can't be mistaken for success.
  int err = put != bytes.size() ? (errno ? errno : EIO) : 0;
  // The stream is buffered, so a full disk may show up only when fclose flushes it. The close runs
  // even after a failed write, to release the handle, but an earlier error wins over the one from
  // closing.
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err) return Error::from_errno(err, "cannot write " + path.string());
  return {};
}

// Turns a name-to-count map into one JSON object, with members in the map's own iteration order.
// The field tables below pass it as the encoder of their count maps.
Value counts_object(const NameCounts& m) {
  Value o = Value::object();
  for (const auto& [k, v] : m) o.append(k, Value(v));
  return o;
}

// ---- per-line work -------------------------------------------------------------

struct AuditState {
  // Everything gathered while lines are read. It owns copies of the strings it keeps, which lets
  // audit_paths_tsv drop the input text before the index is loaded.
  std::set<std::string> repos;
  PathAuditCounts counts;
  std::map<std::string, MissBucket> miss_buckets;
  std::map<std::string, std::uint64_t> repo_misses;
  // Keyed by "repo:surface:token", the same string that stable_candidate_id hashes.
  std::map<std::string, CandidateBuilder> builders;
  std::uint64_t path_count = 0;
  std::uint64_t service_signal_path_count = 0;
  // Must be set before the first line is processed, as paths passed over earlier are not collected
  // afterwards. When false, all_paths stays empty and a builder's memory is bounded by its
  // evidence paths.
  bool keep_full_paths = false;  // only the graph evidence lookup reads them
};

// Adds one miss to a bucket, which comes into being on its first miss, and to the repository's
// total. The count keeps growing after the examples are full, so examples are the first ones in
// input order. A path that lands in three buckets adds three to its repository, so that total
// counts misses and not paths.
void record_miss(AuditState& st, std::string_view bucket, const std::string& repo, std::string_view path) {
  auto& b = st.miss_buckets[std::string(bucket)];
  ++b.count;
  if (b.examples.size() < kMaxMissExamples) b.examples.push_back(repo + ":" + std::string(path));
  ++st.repo_misses[repo];
}

// Decides whether a hint on a config file may open a candidate. Concrete services are accepted on
// the hint alone, plain config needs a word from kConfigHintWords, and surfaces not listed are
// refused, so a newly added surface stays out until it gets a case here.
bool config_eligible(ServiceSurface hint, std::string_view lower_path) {
  using SS = ServiceSurface;
  switch (hint) {
    case SS::datastore:
    case SS::cache:
    case SS::object_store:
    case SS::search_index:
    case SS::vector_store:
    case SS::secret:
    case SS::feature_flag:
    case SS::deployment_runtime:
    case SS::auth_provider:
    case SS::payment_provider:
    case SS::email_provider:
    case SS::ai_provider:
      return true;
    case SS::config:
      return contains_any_of(lower_path, kConfigHintWords);
    default:
      return false;
  }
}

// The misses a source or config path shows: a service-like name, API, data
// or worker words without the member role they suggest, a secret-like
// config without a service candidate.
void record_misses(AuditState& st, const std::string& repo, std::string_view path,
                   const DeterministicPathClassificationV1& cls, const std::string& lower) {
  const bool is_source = cls.file_role == FileRole::source;
  const bool is_config = cls.file_role == FileRole::config;
  const bool no_hints = cls.service_surface_hints.empty();
  const bool service_like = service_like_path(path);
  if (is_source && cls.member_role == MemberRole::primary_code && service_like)
    record_miss(st, "sourcePrimaryCodeWithServiceName", repo, path);
  if (no_hints && service_like) record_miss(st, "serviceLikePathWithoutServiceSurface", repo, path);
  if (contains_any_of(lower, kApiWords) && cls.member_role != MemberRole::service_contract)
    record_miss(st, "apiLikePathWithoutServiceContract", repo, path);
  if (contains_any_of(lower, kDataWords) && cls.member_role != MemberRole::data_model)
    record_miss(st, "dataLikePathWithoutDataModel", repo, path);
  if (contains_any_of(lower, kWorkerWords) && cls.member_role != MemberRole::runtime_entrypoint)
    record_miss(st, "workerLikePathWithoutRuntimeEntrypoint", repo, path);
  if (is_config && no_hints && contains_any_of(lower, kSecretWords))
    record_miss(st, "configSecretWithoutServiceCandidate", repo, path);
}

// The path joins the candidate of each eligible hint, keyed by repository,
// surface and the first service token the path holds (else the surface).
void add_to_candidates(AuditState& st, const std::string& repo, std::string_view path,
                       const DeterministicPathClassificationV1& cls, const std::string& lower) {
  // The caller passes only source and config files, so a false value here means config.
  const bool is_source = cls.file_role == FileRole::source;
  // Found once per path and shared by all its hints. When no word matches it stays empty, and each
  // hint then falls back to its own surface name.
  std::string token;
  for (auto w : kTokenWords) {
    if (contains(lower, w)) {
      token = std::string(w);
      break;
    }
  }
  for (auto hint : cls.service_surface_hints) {
    // A source file may open a candidate for each hint except plain config, while a config file
    // goes through the stricter config_eligible.
    const bool eligible = is_source ? hint != ServiceSurface::config : config_eligible(hint, lower);
    if (!eligible) continue;
    const std::string surface(name(hint));
    const std::string hint_token = token.empty() ? surface : token;
    // With repository shop, a surface named cache and token redis, the key is "shop:cache:redis".
    // Paths with the same three parts join one builder, and another surface on the same path gets
    // a builder of its own. The candidate id is a hash of this string, so a change of its format
    // changes every id.
    const std::string key = repo + ":" + surface + ":" + hint_token;
    auto it = st.builders.find(key);
    if (it == st.builders.end()) {
      CandidateBuilder b;
      b.candidate_id = stable_candidate_id(key);
      b.repo_id = repo;
      b.service_token = hint_token;
      b.service_surface = surface;
      // The builder is moved into the map and the iterator points at the stored copy, so the code
      // below works the same for new and known keys.
      it = st.builders.emplace(key, std::move(b)).first;
    }
    auto& b = it->second;
    // Counts every joined path, also those beyond the evidence limit. Repeated input lines are not
    // merged, so a path given twice counts twice.
    ++b.path_count;
    if (st.keep_full_paths) b.all_paths.emplace_back(path);
    if (b.evidence_paths.size() < kMaxEvidencePaths) b.evidence_paths.emplace_back(path);
  }
}

// Classifies one path and feeds the result to the counters, the miss buckets and the candidates.
// The lower-cased copy is made once here and handed on, so the helpers that take it can compare
// directly with the lower-case word lists.
void process_line(AuditState& st, const std::string& repo, std::string_view path) {
  st.repos.insert(repo);
  const auto cls = classify_path_str(path, std::nullopt);
  const std::string lower = ascii_lower(path);
  ++st.counts.file_roles[std::string(name(cls.file_role))];
  ++st.counts.extensions[extension_label(path)];
  ++st.counts.member_roles[std::string(name(cls.member_role))];
  ++st.counts.review_families[std::string(name(cls.review_family))];
  ++st.counts.path_surfaces[std::string(name(cls.surface_bucket))];
  // The counters above grow by one per line, so each of their tables adds up to the path count.
  // This one grows by one per hint, so a path with two hints adds two and a path without hints
  // adds nothing.
  for (auto h : cls.service_surface_hints) ++st.counts.service_surfaces[std::string(name(h))];

  const bool asset = asset_like_path(path);
  const bool source_or_config = cls.file_role == FileRole::source || cls.file_role == FileRole::config;
  if (source_or_config && !asset) record_misses(st, repo, path, cls, lower);
  // The signal count takes in any path with a hint, assets and other file roles included.
  // Candidates are narrower: only source and config files that are not assets can join one.
  if (!cls.service_surface_hints.empty()) {
    ++st.service_signal_path_count;
    if (!asset && source_or_config) add_to_candidates(st, repo, path, cls, lower);
  }
  ++st.path_count;
}

// Splits the text into lines and each line into repository and path. The views point into the
// given text, which must stay alive for the whole call; process_line copies what it keeps.
void process_text(AuditState& st, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A last line without a newline is still processed, because the position then jumps to the end
    // of the text. For "a\nb" the position goes from 0 to 2 and then to 3, which ends the loop.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    // Trimming comes before the comment test and the split, so a carriage return from a Windows
    // line end goes away and an indented # still marks a comment.
    std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    std::string repo;
    std::string_view path;
    // Only the first tab separates; later tabs remain part of the path.
    auto tab = trimmed.find('\t');
    if (tab != std::string_view::npos) {
      repo = std::string(trim_unicode(trimmed.substr(0, tab)));
      path = trim_unicode(trimmed.substr(tab + 1));
      if (repo.empty() || path.empty()) continue;
    } else {
      // A line without a tab is a bare path, and all such lines share this one repository name.
      repo = "repo";
      path = trimmed;
    }
    // Header rows are dropped wherever they occur, so inputs joined from several files work. The
    // test runs after the default name is filled in, so a bare line "path" is dropped as well.
    if (is_one_of(ascii_lower(repo), {"repo", "repo_id", "repoid"}) && ascii_lower(path) == "path") continue;
    process_line(st, repo, path);
  }
}

// ---- Markdown -----------------------------------------------------------------

void push_count_table(std::vector<std::string>& lines, std::string_view title, std::string_view column,
                      const NameCounts& counts) {
  lines.push_back("## " + std::string(title));
  lines.emplace_back();
  lines.push_back("| " + std::string(column) + " | count |");
  lines.emplace_back("| --- | ---: |");
  // The map is ordered by name, so its rows are copied out to be sorted by count, largest first,
  // with equal counts in name order. Counts of ts 5, c 5 and h 9 print as h, c, ts. An empty map
  // still gives a heading and a table without rows.
  std::vector<std::pair<std::string, std::uint64_t>> rows(counts.begin(), counts.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  for (const auto& [k, v] : rows) lines.push_back("| " + k + " | " + std::to_string(v) + " |");
  lines.emplace_back();
}

// Puts the separator between items only, and stops after the given number of items. Joining a, b
// and c with ", " and a limit of 2 gives "a, b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep, std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string two_decimals(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

}  // namespace

// ---- predicates ----------------------------------------------------------------

bool contains_any(std::string_view path, std::initializer_list<std::string_view> words) {
  // Only the path is lower-cased, so a word with capital letters can't match.
  return contains_any_of(ascii_lower(path), words);
}

std::string extension_label(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name_part = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name_part.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name_part.size()) return "<none>";
  return "." + ascii_lower(name_part.substr(dot + 1));
}

// Compares the whole label, dot and lower case included. Images, fonts and stored test snapshots
// count as assets, which keeps them out of the miss buckets and the candidates however
// service-like their names are.
bool asset_like_path(std::string_view path) {
  return is_one_of(extension_label(path), {".png", ".jpg", ".jpeg", ".gif", ".ico", ".svg", ".webp", ".icns",
                                           ".ttf", ".otf", ".woff", ".woff2", ".snap", ".golden", ".snapshot"});
}

// Goes from the broad word lists to the narrow tests. The API, data, worker and secret words each
// decide alone, then a connecting segment together with an integration word, and last the provider
// words.
bool service_like_path(std::string_view path) {
  if (asset_like_path(path)) return false;
  const std::string lower = ascii_lower(path);
  if (contains_any_of(lower, kApiWords) || contains_any_of(lower, kDataWords) ||
      contains_any_of(lower, kWorkerWords) || contains_any_of(lower, kSecretWords))
    return true;
  bool integration_segment = false;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is closed too. Segments must match in
  // full: src/api/client.ts has the segment "client" and the word "/api/", so it counts, while
  // src/clients/http/get.ts has only "clients" and does not.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i == lower.size() || lower[i] == '/' || lower[i] == '-' || lower[i] == '_' || lower[i] == '.') {
      if (is_one_of(std::string_view(lower).substr(start, i - start), {"client", "connector", "integration", "adapter"}))
        integration_segment = true;
      start = i + 1;
    }
  }
  if (integration_segment && contains_any_of(lower, kIntegrationWords)) return true;
  return contains_any_of(lower, kProviderWords);
}

std::string stable_candidate_id(std::string_view candidate_key) {
  // The first 16 hex digits are 64 bits of the hash. The id depends on the key alone, so the same
  // repository, surface and token get the same id in every run, whatever the order of the input.
  return "service_candidate_" + graph::sha256_hex(candidate_key).substr(0, 16);
}

// ---- the command ----------------------------------------------------------------

Result<PathAuditReport> audit_paths_tsv(AuditPathsCommand command) { return audit_paths_tsv(std::move(command), std::cin); }

namespace {

// The whole input (the file named, else standard input), checked to be UTF-8.
Result<std::string> read_audit_input(const AuditPathsCommand& command, std::istream& standard_input) {
  std::string text;
  // Kept only for the message below, so that the error can say which input held the bad byte.
  std::string source_name;
  if (command.input) {
    QUOR_TRY(text, read_input_file(*command.input));
    source_name = command.input->string();
  } else {
    QUOR_TRY(text, read_stream(standard_input));
    source_name = "standard input";
  }
  // Checked over the whole input before any line is processed, so the later steps and the JSON
  // writer work on valid text. The reported number is a byte offset, not a line.
  if (auto bad = support::first_invalid_utf8(text); bad != std::string_view::npos)
    return Error::invalid_data("audit-paths input is not valid UTF-8 (byte " + std::to_string(bad) + "): " +
                               source_name);
  return text;
}

// The service candidates of the builders, most paths first, and the repos
// by their misses, most first.
void rank_candidates_and_repos(PathAuditReport& r, AuditState& st, const GraphEvidenceIndex* index) {
  // Each builder is moved into candidate_from_builder and left empty, which is why the map is
  // cleared right after. A null index means that no code index was given.
  for (auto& [key, builder] : st.builders)
    r.service_candidates.push_back(candidate_from_builder(std::move(builder), index));
  st.builders.clear();
  std::stable_sort(r.service_candidates.begin(), r.service_candidates.end(), [](const auto& a, const auto& b) {
    if (a.path_count != b.path_count) return a.path_count > b.path_count;
    // Equal path counts fall back to the id, which gives a fixed order between runs.
    return a.candidate_id < b.candidate_id;
  });

  for (const auto& [repo, misses] : st.repo_misses) r.top_repos_by_miss_count.push_back({repo, misses});
  std::stable_sort(r.top_repos_by_miss_count.begin(), r.top_repos_by_miss_count.end(),
                   [](const auto& a, const auto& b) {
                     if (a.miss_count != b.miss_count) return a.miss_count > b.miss_count;
                     return a.repo_id < b.repo_id;
                   });
}

// The typed service-connection candidates (at most kMaxTypedCandidates),
// their counts by kind, direction, tier and miss bucket, and their graph.
void typed_service_connections(PathAuditReport& r) {
  // These totals cover all candidates and are taken before the typed list is cut off, so they can
  // exceed the number of typed candidates.
  r.service_candidate_count = r.service_candidates.size();
  for (const auto& c : r.service_candidates) {
    if (!c.graph_evidence.empty()) ++r.graph_backed_service_candidate_count;
    if (c.confidence == "test_graph_backed") ++r.test_graph_backed_service_candidate_count;
  }

  for (const auto& c : r.service_candidates) {
    // The list is already ranked by path count, so the limit keeps the candidates with the most
    // paths; ranking has to run first. Candidates that give no typed form are skipped and don't
    // use up a place.
    if (r.service_connection_candidates.size() >= kMaxTypedCandidates) break;
    if (auto v = scc::candidate_from_legacy(c)) r.service_connection_candidates.push_back(std::move(*v));
  }
  // Counts only the typed candidates that were kept, so the kind, direction and tier tables each
  // add up to at most kMaxTypedCandidates. A candidate may have several miss buckets or none, so
  // that last table can have a different sum.
  for (const auto& v : r.service_connection_candidates) {
    ++r.service_candidate_kind_counts[std::string(scc::name(v.kind))];
    ++r.service_candidate_direction_counts[std::string(scc::name(v.direction))];
    ++r.service_candidate_evidence_tier_counts[std::string(scc::name(v.evidence_tier))];
    for (auto b : v.miss_buckets) ++r.service_candidate_miss_bucket_counts[std::string(scc::name(b))];
  }

  r.service_connection_graph = scc::build_graph(r.service_connection_candidates);
  r.service_graph_guardrails = scc::ServiceGraphGuardrailsV1{};
  r.warnings = scc::graph_warnings();
}

// The report, the graph and the markdown written into `dir` (created when
// missing).
support::Status write_audit_files(const std::filesystem::path& dir, const PathAuditReport& r) {
  std::error_code ec;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value(), "cannot create output directory " + dir.string());
  if (!std::filesystem::is_directory(dir, ec))
    return Error::invalid_input("output directory is not a directory: " + dir.string());
  // The files are written one after the other and the first failure ends the call, so files
  // written before it stay on disk.
  QUOR_TRY_STATUS(write_whole_file(dir / kReportFileName, support::json::to_pretty(to_json(r))));
  QUOR_TRY_STATUS(
      write_whole_file(dir / kGraphFileName, support::json::to_pretty(scc::to_json(r.service_connection_graph))));
  QUOR_TRY_STATUS(write_whole_file(dir / kMarkdownFileName, path_audit_markdown(r)));
  return {};
}

}  // namespace

Result<PathAuditReport> audit_paths_tsv(AuditPathsCommand command, std::istream& standard_input) {
  // Input errors return here, before the index is opened or anything is written.
  QUOR_TRY(std::string text, read_audit_input(command, standard_input));
  AuditState st;
  // The full path lists serve only the index lookup, so they are collected only when an index is
  // named, and this has to be settled before process_text runs.
  st.keep_full_paths = command.sqlite_path.has_value();
  process_text(st, text);
  text.clear();
  // Clearing alone keeps the buffer. This asks for its memory back before the index is loaded, so
  // that both large blocks needn't be held at the same time.
  text.shrink_to_fit();

  // Lives until the function returns, so the pointer passed to the ranking step stays valid. A
  // failed load ends the audit before any output is written.
  std::optional<GraphEvidenceIndex> index;
  if (command.sqlite_path) {
    QUOR_TRY(auto loaded, GraphEvidenceIndex::load(*command.sqlite_path));
    index = std::move(loaded);
  }

  PathAuditReport r;
  r.label = command.label;
  r.policy_version = std::string(kPolicyVersion);
  r.policy_source = std::string(kPolicySource);
  r.repo_count = st.repos.size();
  r.path_count = st.path_count;
  r.service_signal_path_count = st.service_signal_path_count;
  // Cannot wrap below zero, because each line that adds a signal also adds to the path count.
  r.service_no_signal_path_count = st.path_count - st.service_signal_path_count;
  r.counts = std::move(st.counts);
  r.miss_buckets = std::move(st.miss_buckets);
  // Must come before typed_service_connections, which reads the ranked candidates and cuts them
  // off in that order.
  rank_candidates_and_repos(r, st, index ? &*index : nullptr);
  typed_service_connections(r);
  if (command.out_dir) {
    QUOR_TRY_STATUS(write_audit_files(*command.out_dir, r));
  }
  return r;
}

// ---- JSON ------------------------------------------------------------------------


using support::json::field;

// Each table ties a JSON member name to a struct field. Readers of the report depend on these
// names, so renaming a C++ field is harmless while changing a string here changes the output.
constexpr auto service_graph_evidence_fields = support::json::fields(
    field("evidenceKind", &ServiceGraphEvidence::evidence_kind),
    field("sourcePath", &ServiceGraphEvidence::source_path),
    field("targetPath", &ServiceGraphEvidence::target_path),
    field("detail", &ServiceGraphEvidence::detail),
    field("reasonCodes", &ServiceGraphEvidence::reason_codes));
Value to_json(const ServiceGraphEvidence& e) { return support::json::write_record(e, service_graph_evidence_fields); }

constexpr auto service_connection_candidate_fields = support::json::fields(
    field("candidateId", &ServiceConnectionCandidate::candidate_id),
    field("repoId", &ServiceConnectionCandidate::repo_id),
    field("serviceToken", &ServiceConnectionCandidate::service_token),
    field("serviceSurface", &ServiceConnectionCandidate::service_surface),
    field("pathCount", &ServiceConnectionCandidate::path_count),
    field("evidencePaths", &ServiceConnectionCandidate::evidence_paths),
    field("graphEvidence", &ServiceConnectionCandidate::graph_evidence),
    field("graphEvidenceCount", &ServiceConnectionCandidate::graph_evidence_count),
    field("confidence", &ServiceConnectionCandidate::confidence),
    field("reasonCodes", &ServiceConnectionCandidate::reason_codes));
Value to_json(const ServiceConnectionCandidate& c) {
  return support::json::write_record(c, service_connection_candidate_fields);
}

// Each of these is a map, and counts_object writes it as an object with one member per name.
constexpr auto path_audit_counts_fields = support::json::fields(
    field("fileRoles", &PathAuditCounts::file_roles).encode(counts_object),
    field("extensions", &PathAuditCounts::extensions).encode(counts_object),
    field("memberRoles", &PathAuditCounts::member_roles).encode(counts_object),
    field("reviewFamilies", &PathAuditCounts::review_families).encode(counts_object),
    field("pathSurfaces", &PathAuditCounts::path_surfaces).encode(counts_object),
    field("serviceSurfaces", &PathAuditCounts::service_surfaces).encode(counts_object));

constexpr auto miss_bucket_fields =
    support::json::fields(field("count", &MissBucket::count), field("examples", &MissBucket::examples));

// One member a bucket, in key order.
Value miss_buckets_object(const std::map<std::string, MissBucket>& buckets) {
  Value out = Value::object();
  for (const auto& [k, b] : buckets) out.append(k, support::json::write_record(b, miss_bucket_fields));
  return out;
}

constexpr auto repo_miss_summary_fields = support::json::fields(field("repoId", &RepoMissSummary::repo_id),
                                                                field("missCount", &RepoMissSummary::miss_count));

// The kind, the schema version and the flags at the end are not assigned by audit_paths_tsv, so
// they carry whatever values the struct starts with.
constexpr auto path_audit_report_fields = support::json::fields(
    field("kind", &PathAuditReport::kind),
    field("schemaVersion", &PathAuditReport::schema_version),
    field("label", &PathAuditReport::label),
    field("policyVersion", &PathAuditReport::policy_version),
    field("policySource", &PathAuditReport::policy_source),
    field("repoCount", &PathAuditReport::repo_count),
    field("pathCount", &PathAuditReport::path_count),
    field("serviceSignalPathCount", &PathAuditReport::service_signal_path_count),
    field("serviceNoSignalPathCount", &PathAuditReport::service_no_signal_path_count),
    field("serviceCandidateCount", &PathAuditReport::service_candidate_count),
    field("graphBackedServiceCandidateCount", &PathAuditReport::graph_backed_service_candidate_count),
    field("testGraphBackedServiceCandidateCount", &PathAuditReport::test_graph_backed_service_candidate_count),
    field("counts", &PathAuditReport::counts).encode([](const PathAuditCounts& c) {
      return support::json::write_record(c, path_audit_counts_fields);
    }),
    field("missBuckets", &PathAuditReport::miss_buckets).encode(miss_buckets_object),
    field("serviceCandidates", &PathAuditReport::service_candidates),
    field("serviceConnectionCandidates", &PathAuditReport::service_connection_candidates),
    field("serviceCandidateKindCounts", &PathAuditReport::service_candidate_kind_counts).encode(counts_object),
    field("serviceCandidateDirectionCounts", &PathAuditReport::service_candidate_direction_counts)
        .encode(counts_object),
    field("serviceCandidateEvidenceTierCounts", &PathAuditReport::service_candidate_evidence_tier_counts)
        .encode(counts_object),
    field("serviceCandidateMissBucketCounts", &PathAuditReport::service_candidate_miss_bucket_counts)
        .encode(counts_object),
    field("serviceConnectionGraph", &PathAuditReport::service_connection_graph),
    field("serviceGraphGuardrails", &PathAuditReport::service_graph_guardrails),
    field("warnings", &PathAuditReport::warnings),
    field("topReposByMissCount", &PathAuditReport::top_repos_by_miss_count)
        .encode(support::json::records_by(repo_miss_summary_fields)),
    field("reportOnly", &PathAuditReport::report_only),
    field("advisoryOnly", &PathAuditReport::advisory_only),
    field("noAuthority", &PathAuditReport::no_authority));
Value to_json(const PathAuditReport& r) { return support::json::write_record(r, path_audit_report_fields); }

// The same content as to_json with the object keys sorted. The report file is written from to_json
// directly, so the two can differ in member order.
Value report_value(const PathAuditReport& report) { return support::json::sorted_keys(to_json(report)); }

// ---- Markdown ----------------------------------------------------------------------

namespace {

std::string num(std::uint64_t n) { return std::to_string(n); }

void push_markdown_header(std::vector<std::string>& lines, const PathAuditReport& r) {
  lines.emplace_back("# Vrel Path Surface Audit");
  lines.emplace_back();
  lines.push_back("label: " + r.label);
  lines.push_back("repos: " + num(r.repo_count));
  lines.push_back("paths: " + num(r.path_count));
  lines.emplace_back();
  lines.emplace_back("## Service Signal Coverage");
  lines.emplace_back();
  lines.emplace_back("| coverage | count |");
  lines.emplace_back("| --- | ---: |");
  lines.push_back("| service signal paths | " + num(r.service_signal_path_count) + " |");
  lines.push_back("| no service signal paths | " + num(r.service_no_signal_path_count) + " |");
  lines.push_back("| service candidates | " + num(r.service_candidate_count) + " |");
  lines.push_back("| graph-backed service candidates | " + num(r.graph_backed_service_candidate_count) + " |");
  lines.push_back("| test-graph-backed service candidates | " + num(r.test_graph_backed_service_candidate_count) +
                  " |");
  // The full number of edges, which can be larger than the number of rows in the graph table
  // further down.
  lines.push_back("| service connection graph edges | " + num(r.service_connection_graph.edges.size()) + " |");
  lines.emplace_back();
}

// Rows come in bucket name order, and a bucket without misses has no row since record_miss creates
// it on first use. Examples share one cell, split by HTML breaks because a Markdown table row
// can't span lines.
void push_miss_buckets(std::vector<std::string>& lines, const PathAuditReport& r) {
  lines.emplace_back("## Miss Buckets");
  lines.emplace_back();
  lines.emplace_back("| bucket | count | examples |");
  lines.emplace_back("| --- | ---: | --- |");
  for (const auto& [bucket, b] : r.miss_buckets)
    lines.push_back("| " + bucket + " | " + num(b.count) + " | " + join(b.examples, "<br>") + " |");
  lines.emplace_back();
}

void push_service_candidates(std::vector<std::string>& lines, const PathAuditReport& r) {
  lines.emplace_back("## Service Candidates");
  lines.emplace_back();
  lines.emplace_back("| candidate | repo | surface | token | confidence | paths | evidence | graph evidence |");
  lines.emplace_back("| --- | --- | --- | --- | --- | ---: | --- | --- |");
  // The candidates are already ranked, so the rows kept are those with the most paths. The full
  // list is in the JSON report.
  for (std::size_t i = 0; i < r.service_candidates.size() && i < kMaxMarkdownRows; ++i) {
    const auto& c = r.service_candidates[i];
    std::vector<std::string> ev;
    // Graph evidence gets its own limit per row to keep the cell short. The evidence paths need
    // none here, as they were limited while lines were read.
    for (std::size_t k = 0; k < c.graph_evidence.size() && k < kMaxMarkdownGraphEvidence; ++k) {
      const auto& e = c.graph_evidence[k];
      ev.push_back(e.evidence_kind + ":" + e.source_path + " -> " + e.target_path + " (" + e.detail + ")");
    }
    lines.push_back("| " + c.candidate_id + " | " + c.repo_id + " | " + c.service_surface + " | " + c.service_token +
                    " | " + c.confidence + " | " + num(c.path_count) + " | " + join(c.evidence_paths, "<br>") +
                    " | " + join(ev, "<br>") + " |");
  }
  lines.emplace_back();
}

void push_connection_graph(std::vector<std::string>& lines, const PathAuditReport& r) {
  lines.emplace_back("## Service Connection Candidate Graph");
  lines.emplace_back();
  lines.emplace_back("| edge | kind | direction | evidence tier | confidence | misses | label |");
  lines.emplace_back("| --- | --- | --- | --- | ---: | --- | --- |");
  const auto& edges = r.service_connection_graph.edges;
  // Rows follow the order of the graph's edges and stop at the same row limit as the candidate
  // table.
  for (std::size_t i = 0; i < edges.size() && i < kMaxMarkdownRows; ++i) {
    const auto& e = edges[i];
    std::vector<std::string> misses;
    for (auto b : e.miss_buckets) misses.emplace_back(scc::name(b));
    lines.push_back("| " + e.edge_id + " | " + std::string(scc::name(e.kind)) + " | " +
                    std::string(scc::name(e.direction)) + " | " + std::string(scc::name(e.evidence_tier)) + " | " +
                    two_decimals(e.confidence) + " | " + join(misses, "<br>") + " | " + e.edge_label + " |");
  }
  lines.emplace_back();
}

}  // namespace

// Builds the page as a list of lines, in which each section ends with an empty one so that the
// next heading stands apart. The review family and path surface counts are left to the JSON
// report.
std::string path_audit_markdown(const PathAuditReport& r) {
  std::vector<std::string> lines;
  push_markdown_header(lines, r);
  push_count_table(lines, "File Roles", "file role", r.counts.file_roles);
  push_count_table(lines, "Extensions", "extension", r.counts.extensions);
  push_count_table(lines, "Semantic Member Roles", "member role", r.counts.member_roles);
  push_count_table(lines, "Service Surfaces", "service surface", r.counts.service_surfaces);
  push_count_table(lines, "Service Candidate Kinds", "candidate kind", r.service_candidate_kind_counts);
  push_count_table(lines, "Service Candidate Directions", "direction", r.service_candidate_direction_counts);
  push_count_table(lines, "Service Candidate Evidence Tiers", "evidence tier",
                   r.service_candidate_evidence_tier_counts);
  push_count_table(lines, "Service Candidate Miss Buckets", "miss bucket", r.service_candidate_miss_bucket_counts);
  push_miss_buckets(lines, r);
  push_service_candidates(lines, r);
  push_connection_graph(lines, r);
  // The last line in the list is empty, so joining with newlines also ends the file with one.
  return join(lines, "\n");
}

}  // namespace path_classification::path_audit
