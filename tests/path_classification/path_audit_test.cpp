#include "path_classification/path_audit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace pa = path_classification::path_audit;
namespace fs = std::filesystem;
using support::json::Value;

namespace {

pa::PathAuditReport run(const std::string& input, std::optional<fs::path> out_dir = std::nullopt) {
  pa::AuditPathsCommand cmd;
  cmd.out_dir = out_dir;
  std::istringstream in(input);
  auto r = pa::audit_paths_tsv(cmd, in);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : pa::PathAuditReport{};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

TEST(PathAudit, EmptyInputWritesThreeFiles) {
  test_support::TempDir tmp;
  const auto out = tmp / "nested/out";
  auto r = run("", out);
  EXPECT_EQ(r.path_count, 0u);
  EXPECT_EQ(r.repo_count, 0u);
  EXPECT_TRUE(r.service_candidates.empty());
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Static graph is report-only. It does not prove live runtime traffic.",
                            "Path-only candidates are review prompts, not dependency facts.",
                            "Convex/UI persistence is disabled in this phase."}));

  // The printed form: compact, keys sorted.
  const std::string printed = support::json::to_compact(pa::report_value(r));
  EXPECT_EQ(printed.rfind("{\"advisoryOnly\":true,\"counts\":{\"extensions\":{},\"fileRoles\":{}", 0), 0u) << printed;
  EXPECT_NE(printed.find("\"warnings\":[\"Static graph is report-only. It does not prove live runtime traffic.\","
                         "\"Path-only candidates are review prompts, not dependency facts.\","
                         "\"Convex/UI persistence is disabled in this phase.\"]"),
            std::string::npos);

  // The file: pretty, declared key order, no final newline.
  const std::string json_file = test_support::read_file(out / "family-role-service-path-audit.json");
  EXPECT_EQ(json_file.rfind("{\n  \"kind\": \"quor_vrel_path_surface_audit_v1\",\n  \"schemaVersion\": 1,\n"
                            "  \"label\": \"vrel-path-audit\",\n",
                            0),
            0u);
  EXPECT_NE(json_file.find("  \"counts\": {\n    \"fileRoles\": {},\n    \"extensions\": {},"), std::string::npos);
  EXPECT_NE(json_file.find("  \"missBuckets\": {},\n  \"serviceCandidates\": [],"), std::string::npos);
  EXPECT_TRUE(json_file.ends_with(",\n  \"noAuthority\": true\n}"));
  auto parsed = support::json::parse(json_file);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->members().size(), 27u);
  EXPECT_EQ(*parsed, pa::to_json(r));

  const std::string graph_file = test_support::read_file(out / "service_connection_candidate_graph.json");
  EXPECT_EQ(graph_file,
            "{\n  \"schemaVersion\": 1,\n  \"reportKind\": \"service_connection_candidate_graph\",\n"
            "  \"nodes\": [],\n  \"edges\": [],\n  \"missBuckets\": [],\n  \"warnings\": [\n"
            "    \"Static graph is report-only. It does not prove live runtime traffic.\",\n"
            "    \"Path-only candidates are review prompts, not dependency facts.\",\n"
            "    \"Convex/UI persistence is disabled in this phase.\"\n  ]\n}");

  const std::string md = test_support::read_file(out / "family-role-service-path-audit.md");
  ASSERT_GE(md.size(), 2u);
  EXPECT_EQ(md.back(), '\n');
  EXPECT_NE(md[md.size() - 2], '\n');
  auto lines = split_lines(md);
  EXPECT_EQ(lines[0], "# Vrel Path Surface Audit");
  EXPECT_EQ(lines[2], "label: vrel-path-audit");
  EXPECT_EQ(lines[4], "paths: 0");
  EXPECT_EQ(lines[15], "| service connection graph edges | 0 |");
  EXPECT_EQ(lines[17], "## File Roles");
  EXPECT_EQ(lines[19], "| file role | count |");
  EXPECT_EQ(lines[21], "");
  EXPECT_EQ(lines[22], "## Extensions");
  EXPECT_NE(md.find("## Service Candidate Miss Buckets\n\n| miss bucket | count |\n| --- | ---: |\n\n"
                    "## Miss Buckets\n\n| bucket | count | examples |\n| --- | ---: | --- |\n\n"
                    "## Service Candidates\n\n"),
            std::string::npos);
  EXPECT_TRUE(md.ends_with("| --- | --- | --- | --- | ---: | --- | --- |\n"));

  // The whole document, line by line.
  std::string expected =
      "# Vrel Path Surface Audit\n\nlabel: vrel-path-audit\nrepos: 0\npaths: 0\n\n"
      "## Service Signal Coverage\n\n| coverage | count |\n| --- | ---: |\n"
      "| service signal paths | 0 |\n| no service signal paths | 0 |\n| service candidates | 0 |\n"
      "| graph-backed service candidates | 0 |\n| test-graph-backed service candidates | 0 |\n"
      "| service connection graph edges | 0 |\n\n";
  for (const auto& [title, column] : std::vector<std::pair<std::string, std::string>>{
           {"File Roles", "file role"},
           {"Extensions", "extension"},
           {"Semantic Member Roles", "member role"},
           {"Service Surfaces", "service surface"},
           {"Service Candidate Kinds", "candidate kind"},
           {"Service Candidate Directions", "direction"},
           {"Service Candidate Evidence Tiers", "evidence tier"},
           {"Service Candidate Miss Buckets", "miss bucket"}})
    expected += "## " + title + "\n\n| " + column + " | count |\n| --- | ---: |\n\n";
  expected +=
      "## Miss Buckets\n\n| bucket | count | examples |\n| --- | ---: | --- |\n\n"
      "## Service Candidates\n\n"
      "| candidate | repo | surface | token | confidence | paths | evidence | graph evidence |\n"
      "| --- | --- | --- | --- | --- | ---: | --- | --- |\n\n"
      "## Service Connection Candidate Graph\n\n"
      "| edge | kind | direction | evidence tier | confidence | misses | label |\n"
      "| --- | --- | --- | --- | ---: | --- | --- |\n";
  EXPECT_EQ(md, expected);
}

TEST(PathAudit, LineHandling) {
  const std::string input =
      "repo\tpath\n"
      "# a comment\n"
      "\n"
      "   \t  \n"
      "path\n"
      "\tpath\n"
      "Repo_ID\tPATH\n"
      "alpha\tsrc/a.ts\r\n"
      "alpha\tsrc/b\tc.ts\n"
      "lonely\t\n"
      "\tsrc/no_repo.ts\n"
      "Alpha\tsrc/a.ts\n"
      "  src/top.rs  \n"
      "beta\tsrc/last.go";  // no final newline
  auto r = run(input);
  // Trimming removes a leading tab, so "\tsrc/no_repo.ts" is a path of "repo".
  EXPECT_EQ(r.path_count, 7u);
  // alpha, Alpha (case kept), repo ("lonely", src/no_repo.ts, src/top.rs), beta.
  EXPECT_EQ(r.repo_count, 4u);
  EXPECT_EQ(r.counts.extensions.at(".ts"), 4u);
  EXPECT_EQ(r.counts.extensions.at("<none>"), 1u);  // "lonely" as a path
  EXPECT_EQ(r.counts.extensions.at(".rs"), 1u);
  EXPECT_EQ(r.counts.extensions.at(".go"), 1u);
}

TEST(PathAudit, NonUtf8AndUnreadableInputFail) {
  pa::AuditPathsCommand cmd;
  std::istringstream bad("repo\tsrc/\xff.ts\n");
  auto r = pa::audit_paths_tsv(cmd, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_data);
  EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos);

  test_support::TempDir tmp;
  cmd.input = tmp / "missing.tsv";
  std::istringstream unused("");
  auto missing = pa::audit_paths_tsv(cmd, unused);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing.tsv"), std::string::npos);

  cmd.input = tmp.path;  // a directory
  auto dir = pa::audit_paths_tsv(cmd, unused);
  ASSERT_FALSE(dir.ok());

  test_support::write_file(tmp / "in.tsv", "r\tsrc/routes/a.ts\n");
  cmd.input = tmp / "in.tsv";
  auto from_file = pa::audit_paths_tsv(cmd, unused);
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->path_count, 1u);
}

TEST(PathAudit, PredicatesAndIds) {
  EXPECT_EQ(pa::extension_label("web/App.TSX"), ".tsx");
  EXPECT_EQ(pa::extension_label("x/.env"), ".env");
  EXPECT_EQ(pa::extension_label("Makefile"), "<none>");
  EXPECT_EQ(pa::extension_label("x/name."), "<none>");
  EXPECT_TRUE(pa::asset_like_path("ui/Logo.PNG"));
  EXPECT_FALSE(pa::service_like_path("src/routes/logo.png"));
  EXPECT_TRUE(pa::service_like_path("src/Routes/a.ts"));
  EXPECT_TRUE(pa::service_like_path("src/rest-client/a.ts"));
  EXPECT_FALSE(pa::service_like_path("src/clients/rest.ts"));
  EXPECT_TRUE(pa::contains_any("SRC/STRIPE.ts", {"stripe"}));
  // SHA-256 of "r:api:api" starts 2a6785130291f5a2.
  EXPECT_EQ(pa::stable_candidate_id("r:api:api"), "service_candidate_2a6785130291f5a2");
}

TEST(PathAudit, TokensEligibilityAndAssets) {
  auto r = run(
      "r\tsrc/auth/oauth_client.ts\n"       // token auth
      "r\tsrc/stripe/auth.ts\n"             // token stripe
      "r\tsrc/routes/orders.ts\n"           // api hint, token = surface name
      "r\tconfig/queue.yml\n"               // config: queue never eligible
      "r\tconfig/docker.yml\n"              // config hint word: config eligible
      "r\tconfig/app.yml\n"                 // config without hint word
      "r\tassets/routes/icon.png\n");       // asset: no candidate, no miss
  std::set<std::string> keys;
  for (const auto& c : r.service_candidates) keys.insert(c.service_surface + ":" + c.service_token);
  EXPECT_TRUE(keys.count("authProvider:auth"));
  EXPECT_TRUE(keys.count("authProvider:stripe"));
  EXPECT_TRUE(keys.count("paymentProvider:stripe"));
  EXPECT_TRUE(keys.count("api:api"));
  EXPECT_TRUE(keys.count("config:config"));
  EXPECT_TRUE(keys.count("deploymentRuntime:deploymentRuntime"));
  EXPECT_FALSE(keys.count("queue:queue"));
  for (const auto& c : r.service_candidates) {
    EXPECT_EQ(c.confidence, "path_only");
    EXPECT_EQ(c.reason_codes, (std::vector<std::string>{"report_only", "deterministic_path_classification"}));
    for (const auto& p : c.evidence_paths) EXPECT_NE(p, "assets/routes/icon.png");
    if (c.service_surface == "config") {
      EXPECT_EQ(c.evidence_paths, (std::vector<std::string>{"config/docker.yml"}));
    }
  }
  EXPECT_EQ(r.service_signal_path_count, 7u);  // the asset still counts as a signal path
  for (const auto& [name, bucket] : r.miss_buckets)
    for (const auto& ex : bucket.examples) EXPECT_EQ(ex.find("icon.png"), std::string::npos);
}

TEST(PathAudit, OrderingAndCapsOnLargeInput) {
  std::string input;
  for (int i = 0; i < 10000; ++i) {
    // 700 repos with one payment candidate each; path counts differ.
    input += "repo" + std::to_string(i % 700) + "\tsrc/services/payments/stripe_" + std::to_string(i) + ".ts\n";
    if (i % 3 == 0) input += "repo" + std::to_string(i % 7) + "\tsrc/models/item_" + std::to_string(i) + ".rs\n";
  }
  test_support::TempDir tmp;
  auto r = run(input, tmp.path);
  EXPECT_EQ(r.service_candidate_count, r.service_candidates.size());
  EXPECT_GE(r.service_candidates.size(), 700u);
  for (std::size_t i = 1; i < r.service_candidates.size(); ++i) {
    const auto& a = r.service_candidates[i - 1];
    const auto& b = r.service_candidates[i];
    EXPECT_TRUE(a.path_count > b.path_count || (a.path_count == b.path_count && a.candidate_id < b.candidate_id))
        << i;
  }
  for (const auto& c : r.service_candidates) EXPECT_LE(c.evidence_paths.size(), 12u);
  EXPECT_EQ(r.service_connection_candidates.size(), 500u);
  std::uint64_t kinds = 0;
  for (const auto& [k, n] : r.service_candidate_kind_counts) kinds += n;
  EXPECT_EQ(kinds, 500u);
  EXPECT_EQ(r.service_connection_graph.edges.size(), 500u);

  const auto& miss = r.miss_buckets.at("serviceLikePathWithoutServiceSurface");
  EXPECT_EQ(miss.count, 3334u);
  EXPECT_EQ(miss.examples.size(), 20u);
  EXPECT_EQ(miss.examples[0], "repo0:src/models/item_0.rs");
  for (std::size_t i = 1; i < r.top_repos_by_miss_count.size(); ++i) {
    const auto& a = r.top_repos_by_miss_count[i - 1];
    const auto& b = r.top_repos_by_miss_count[i];
    EXPECT_TRUE(a.miss_count > b.miss_count || (a.miss_count == b.miss_count && a.repo_id < b.repo_id));
  }

  const std::string md = test_support::read_file(tmp / "family-role-service-path-audit.md");
  std::size_t candidate_rows = 0, edge_rows = 0;
  bool in_graph = false;
  for (const auto& line : split_lines(md)) {
    if (line.rfind("| service_candidate_", 0) == 0) ++candidate_rows;
    if (line == "## Service Connection Candidate Graph") in_graph = true;
    if (in_graph && line.rfind("| ", 0) == 0 && line.rfind("| edge |", 0) != 0 && line.rfind("| --- |", 0) != 0)
      ++edge_rows;
  }
  EXPECT_EQ(candidate_rows, 200u);
  EXPECT_EQ(edge_rows, 200u);
  EXPECT_NE(md.find("| service candidates | " + std::to_string(r.service_candidate_count) + " |"), std::string::npos);
  auto lines = split_lines(md);
  for (const auto& line : lines)
    if (line.rfind("| serviceLikePathWithoutServiceSurface |", 0) == 0) {
      std::size_t brs = 0;
      for (std::size_t p = line.find("<br>"); p != std::string::npos; p = line.find("<br>", p + 1)) ++brs;
      EXPECT_EQ(brs, 19u);
    }

  // Same input, same bytes.
  test_support::TempDir again;
  run(input, again.path);
  EXPECT_EQ(test_support::read_file(again / "family-role-service-path-audit.json"),
            test_support::read_file(tmp / "family-role-service-path-audit.json"));
}

TEST(PathAudit, CountTableOrderAndMissHits) {
  auto r = run(
      "r\tsrc/routes/B.ts\n"
      "r\tsrc/routes/a.ts\n"
      "r\tsrc/jobs/worker_cron.py\n"
      "s\tconfig/.env.production\n"
      "t\tsrc/util/cron_helpers.rs\n");
  const std::string md = pa::path_audit_markdown(r);
  // Count descending, then name ascending.
  EXPECT_NE(md.find("| extension | count |\n| --- | ---: |\n| .ts | 2 |\n| .production | 1 |\n| .py | 1 |\n| .rs | 1 |\n"),
            std::string::npos)
      << md;
  // Routes are service contracts and the worker is an entry point: no miss.
  // config/.env.production carries the config hint, so it is no secret miss.
  // The cron helper is primary code with a worker word: two hits.
  ASSERT_EQ(r.miss_buckets.size(), 2u);
  EXPECT_EQ(r.miss_buckets.at("sourcePrimaryCodeWithServiceName").examples,
            (std::vector<std::string>{"t:src/util/cron_helpers.rs"}));
  EXPECT_EQ(r.miss_buckets.at("workerLikePathWithoutRuntimeEntrypoint").count, 1u);
  ASSERT_EQ(r.top_repos_by_miss_count.size(), 1u);
  EXPECT_EQ(r.top_repos_by_miss_count[0].repo_id, "t");
  EXPECT_EQ(r.top_repos_by_miss_count[0].miss_count, 2u);
}

TEST(PathAudit, OutDirThatCannotBeCreatedFails) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "plainfile", "x");
  pa::AuditPathsCommand cmd;
  cmd.out_dir = tmp / "plainfile" / "out";
  std::istringstream in("r\tsrc/routes/a.ts\n");
  auto r = pa::audit_paths_tsv(cmd, in);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("plainfile"), std::string::npos);

  cmd.out_dir = tmp / "plainfile";
  std::istringstream in2("r\tsrc/routes/a.ts\n");
  auto r2 = pa::audit_paths_tsv(cmd, in2);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(test_support::read_file(tmp / "plainfile"), "x");
}

TEST(PathAudit, UnwritableReportFileFailsAndStopsLaterWrites) {
  test_support::TempDir tmp;
  // A directory where the report file should go makes its write fail.
  fs::create_directories(tmp / "out" / "family-role-service-path-audit.json");
  pa::AuditPathsCommand cmd;
  cmd.out_dir = tmp / "out";
  std::istringstream in("r\tsrc/routes/a.ts\n");
  auto r = pa::audit_paths_tsv(cmd, in);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("family-role-service-path-audit.json"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "out" / "service_connection_candidate_graph.json"));
  EXPECT_FALSE(fs::exists(tmp / "out" / "family-role-service-path-audit.md"));
}

TEST(PathAudit, NoOutDirWritesNothing) {
  test_support::TempDir tmp;
  const auto old_cwd = fs::current_path();
  fs::current_path(tmp.path);
  auto r = run("r\tsrc/routes/a.ts\n");
  fs::current_path(old_cwd);
  EXPECT_EQ(r.path_count, 1u);
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(PathAuditMarkdown, EdgeConfidenceAndEvidenceCells) {
  pa::PathAuditReport r;
  r.label = "L";
  pa::ServiceConnectionCandidate c;
  c.candidate_id = "service_candidate_x";
  c.repo_id = "r";
  c.service_surface = "api";
  c.service_token = "api";
  c.confidence = "graph_backed";
  c.path_count = 2;
  c.evidence_paths = {"a.ts", "b.ts"};
  for (int i = 0; i < 8; ++i)
    c.graph_evidence.push_back({"code_graph", "s" + std::to_string(i), "t", "calls", {}});
  r.service_candidates.push_back(c);
  for (double conf : {0.1, 0.24999999999999997, 0.30000000000000004, 0.125}) {
    path_classification::service_connection_candidates::ServiceGraphEdgeV1 e;
    e.edge_id = "e";
    e.confidence = conf;
    e.edge_label = "lbl";
    r.service_connection_graph.edges.push_back(e);
  }
  const std::string md = pa::path_audit_markdown(r);
  EXPECT_NE(md.find("| service_candidate_x | r | api | api | graph_backed | 2 | a.ts<br>b.ts | "
                    "code_graph:s0 -> t (calls)<br>code_graph:s1 -> t (calls)<br>code_graph:s2 -> t (calls)<br>"
                    "code_graph:s3 -> t (calls)<br>code_graph:s4 -> t (calls)<br>code_graph:s5 -> t (calls) |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| 0.10 |  | lbl |"), std::string::npos);
  EXPECT_NE(md.find("| 0.25 |  | lbl |"), std::string::npos);
  EXPECT_NE(md.find("| 0.30 |  | lbl |"), std::string::npos);
  EXPECT_NE(md.find("| 0.12 |  | lbl |"), std::string::npos);
}

}  // namespace
