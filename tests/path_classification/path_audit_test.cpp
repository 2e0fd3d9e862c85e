/*
 * Checks the path audit from tab-separated input to its report. The tests feed repo and path lines
 * to audit_paths_tsv, mostly through run, and then look at the returned PathAuditReport, at the
 * files written when an output directory is set, and at the text of path_audit_markdown. Short
 * inputs pin down line parsing, path predicates, token choice, ordering, caps and failed writes. A
 * longer input of two repositories is compared with a table of expected candidates by position, so
 * sort order and hashed ids are part of what is fixed. The same input then runs again with a code
 * index, which raises some candidates from path hints to graph evidence.
 */
#include "path_classification/path_audit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace pa = path_classification::path_audit;
namespace fs = std::filesystem;
using support::json::Value;

namespace {

// Wraps a successful audit for tests that need just the report. ASSERT cannot be used in a
// function that returns a value, so a failure is recorded with EXPECT and an empty report comes
// back; the calling test goes on with that.
pa::PathAuditReport run(const std::string& input, std::optional<fs::path> out_dir = std::nullopt) {
  pa::AuditPathsCommand cmd;
  cmd.out_dir = out_dir;
  std::istringstream in(input);
  auto r = pa::audit_paths_tsv(cmd, in);
  // The error is read only when there is one, since the result holds either a report or an error.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : pa::PathAuditReport{};
}

// Splits at line feeds and keeps empty pieces, so an index into the result is a line number
// counted from zero. Text that ends in a line feed gives a last empty piece: "a\n" becomes "a" and
// "".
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

// Input without any path is a success, not an error: the report has zero counts and its fixed
// warnings, and the three files are still written.
TEST(PathAudit, EmptyInputWritesThreeFiles) {
  test_support::TempDir tmp;
  // Neither level of this directory exists beforehand, so the audit has to create the parent as
  // well.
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
  // rfind with position 0 tests for a prefix. Sorted keys put extensions before fileRoles here,
  // whereas the file below has them the other way round.
  EXPECT_EQ(printed.rfind("{\"advisoryOnly\":true,\"counts\":{\"extensions\":{},\"fileRoles\":{}", 0), 0u) << printed;
  EXPECT_NE(printed.find("\"warnings\":[\"Static graph is report-only. It does not prove live runtime traffic.\","
                         "\"Path-only candidates are review prompts, not dependency facts.\","
                         "\"Convex/UI persistence is disabled in this phase.\"]"),
            std::string::npos);

  // The file: pretty, declared key order, no final newline.
  const std::string json_file = test_support::read_file(out / "family-role-service-path-audit.json");
  // The file keeps the order in which the keys are declared, so kind comes first although it is
  // not first in the alphabet.
  EXPECT_EQ(json_file.rfind("{\n  \"kind\": \"quor_vrel_path_surface_audit_v1\",\n  \"schemaVersion\": 1,\n"
                            "  \"label\": \"vrel-path-audit\",\n",
                            0),
            0u);
  EXPECT_NE(json_file.find("  \"counts\": {\n    \"fileRoles\": {},\n    \"extensions\": {},"), std::string::npos);
  EXPECT_NE(json_file.find("  \"missBuckets\": {},\n  \"serviceCandidates\": [],"), std::string::npos);
  // The text stops at the closing brace; a trailing line feed would break this check.
  EXPECT_TRUE(json_file.ends_with(",\n  \"noAuthority\": true\n}"));
  auto parsed = support::json::parse(json_file);
  ASSERT_TRUE(parsed.ok());
  // Counts the top-level members of the report. Adding or removing one changes this number.
  EXPECT_EQ(parsed->members().size(), 27u);
  // Parsing the file gives back the same value as to_json, so the written text loses nothing.
  EXPECT_EQ(*parsed, pa::to_json(r));

  // The whole graph file is compared. Its missBuckets is an array, while the member of that name
  // in the audit file is an object.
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
  // Together with the line before, this demands exactly one line feed at the end.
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
  // The eight count tables share one shape and differ in title and first column. The order of the
  // pairs is the order of the sections in the document.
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
  // The last table has no blank line after it, because the document ends in a single line feed.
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

// Each line is trimmed, tested for blank, comment and header forms, and then split at its first
// tab. A later tab stays in the path, as in "src/b\tc.ts". Without a tab the line is a path of the
// repo named "repo"; since trimming comes first, "lonely\t" loses its tab and becomes such a path.
// Seven of the fourteen lines survive.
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
  // The four are src/a.ts of alpha, the path with a tab in it, src/no_repo.ts and src/a.ts of
  // Alpha. The carriage return after the first of them is trimmed; otherwise its label would not
  // be ".ts".
  EXPECT_EQ(r.counts.extensions.at(".ts"), 4u);
  EXPECT_EQ(r.counts.extensions.at("<none>"), 1u);  // "lonely" as a path
  EXPECT_EQ(r.counts.extensions.at(".rs"), 1u);
  EXPECT_EQ(r.counts.extensions.at(".go"), 1u);
}

TEST(PathAudit, NonUtf8AndUnreadableInputFail) {
  pa::AuditPathsCommand cmd;
  // The byte ff cannot occur in UTF-8. The whole input is refused with invalid_data; the line is
  // not skipped.
  std::istringstream bad("repo\tsrc/\xff.ts\n");
  auto r = pa::audit_paths_tsv(cmd, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_data);
  EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos);

  test_support::TempDir tmp;
  // Once input names a file, that file is read in place of the stream, which stays empty in this
  // test.
  cmd.input = tmp / "missing.tsv";
  std::istringstream unused("");
  auto missing = pa::audit_paths_tsv(cmd, unused);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing.tsv"), std::string::npos);

  // A directory does exist, so a check for existence alone would let it through to the read.
  cmd.input = tmp.path;  // a directory
  auto dir = pa::audit_paths_tsv(cmd, unused);
  ASSERT_FALSE(dir.ok());

  test_support::write_file(tmp / "in.tsv", "r\tsrc/routes/a.ts\n");
  cmd.input = tmp / "in.tsv";
  auto from_file = pa::audit_paths_tsv(cmd, unused);
  ASSERT_TRUE(from_file.ok());
  // One path is counted although the stream is empty, which shows that the lines came from the
  // file.
  EXPECT_EQ(from_file->path_count, 1u);
}

// Spot checks of the path helpers. A leading dot starts an extension, so ".env" is its own label,
// while a final dot gives none. An asset ending outweighs a service word in the directory, as with
// src/routes/logo.png.
TEST(PathAudit, PredicatesAndIds) {
  EXPECT_EQ(pa::extension_label("web/App.TSX"), ".tsx");
  EXPECT_EQ(pa::extension_label("x/.env"), ".env");
  EXPECT_EQ(pa::extension_label("Makefile"), "<none>");
  EXPECT_EQ(pa::extension_label("x/name."), "<none>");
  EXPECT_TRUE(pa::asset_like_path("ui/Logo.PNG"));
  EXPECT_FALSE(pa::service_like_path("src/routes/logo.png"));
  EXPECT_TRUE(pa::service_like_path("src/Routes/a.ts"));
  EXPECT_TRUE(pa::service_like_path("src/rest-client/a.ts"));
  // The word "rest" alone is not enough. It needs an integration word beside it, and the plural
  // "clients" does not count as one, unlike "client" in the line before.
  EXPECT_FALSE(pa::service_like_path("src/clients/rest.ts"));
  EXPECT_TRUE(pa::contains_any("SRC/STRIPE.ts", {"stripe"}));
  // SHA-256 of "r:api:api" starts 2a6785130291f5a2.
  EXPECT_EQ(pa::stable_candidate_id("r:api:api"), "service_candidate_2a6785130291f5a2");
}

// A path gives one candidate for each eligible surface, and these share one token:
// src/stripe/auth.ts appears under authProvider and paymentProvider, both times with stripe. Where
// no known token occurs, the surface name stands in, as in api:api.
TEST(PathAudit, TokensEligibilityAndAssets) {
  auto r = run(
      "r\tsrc/auth/oauth_client.ts\n"       // token auth
      "r\tsrc/stripe/auth.ts\n"             // token stripe
      "r\tsrc/routes/orders.ts\n"           // api hint, token = surface name
      "r\tconfig/queue.yml\n"               // config: queue never eligible
      "r\tconfig/docker.yml\n"              // config hint word: config eligible
      "r\tconfig/app.yml\n"                 // config without hint word
      "r\tassets/routes/icon.png\n");       // asset: no candidate, no miss
  // Collecting the keys in a set leaves the order of the candidates out of this test.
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
    // No index is given, so there is nothing that could lift a candidate above path_only.
    EXPECT_EQ(c.confidence, "path_only");
    EXPECT_EQ(c.reason_codes, (std::vector<std::string>{"report_only", "deterministic_path_classification"}));
    for (const auto& p : c.evidence_paths) EXPECT_NE(p, "assets/routes/icon.png");
    if (c.service_surface == "config") {
      // Three config files go in, and one is left as evidence. The files queue.yml and app.yml
      // lack a config hint word, so they do not support this candidate.
      EXPECT_EQ(c.evidence_paths, (std::vector<std::string>{"config/docker.yml"}));
    }
  }
  // The seven input paths all carry a surface hint. Having a signal is a weaker condition than
  // being eligible: config/app.yml and the icon count here without supporting any candidate.
  EXPECT_EQ(r.service_signal_path_count, 7u);  // the asset still counts as a signal path
  for (const auto& [name, bucket] : r.miss_buckets)
    for (const auto& ex : bucket.examples) EXPECT_EQ(ex.find("icon.png"), std::string::npos);
}

// Large input to reach the limits. Spreading 10000 paths over 700 repos gives 14 each and 200 left
// over, so repo0 to repo199 have 15 and the others 14. Both numbers lie above the cap of 12
// evidence paths.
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
  // Candidates sort by path count, largest first, and ties by ascending id. With two distinct path
  // counts for the payment candidates, nearly the whole order rests on the id.
  for (std::size_t i = 1; i < r.service_candidates.size(); ++i) {
    const auto& a = r.service_candidates[i - 1];
    const auto& b = r.service_candidates[i];
    EXPECT_TRUE(a.path_count > b.path_count || (a.path_count == b.path_count && a.candidate_id < b.candidate_id))
        << i;
  }
  for (const auto& c : r.service_candidates) EXPECT_LE(c.evidence_paths.size(), 12u);
  // The plain candidate list is not cut, but the typed list stops at 500. The kind counts and the
  // graph edges are built from those 500, so they do not add up to service_candidate_count.
  EXPECT_EQ(r.service_connection_candidates.size(), 500u);
  std::uint64_t kinds = 0;
  for (const auto& [k, n] : r.service_candidate_kind_counts) kinds += n;
  EXPECT_EQ(kinds, 500u);
  EXPECT_EQ(r.service_connection_graph.edges.size(), 500u);

  // The multiples of 3 from 0 to 9999 number 3334, and each adds one model path without a service
  // surface. The count goes on past the cap, while the examples stop at the first 20 in input
  // order.
  const auto& miss = r.miss_buckets.at("serviceLikePathWithoutServiceSurface");
  EXPECT_EQ(miss.count, 3334u);
  EXPECT_EQ(miss.examples.size(), 20u);
  EXPECT_EQ(miss.examples[0], "repo0:src/models/item_0.rs");
  // The 3334 misses fall on seven repos: repo0 and repo3 have 477 and the other five have 476.
  // These ties bring the second sort key, the ascending repo id, into play.
  for (std::size_t i = 1; i < r.top_repos_by_miss_count.size(); ++i) {
    const auto& a = r.top_repos_by_miss_count[i - 1];
    const auto& b = r.top_repos_by_miss_count[i];
    EXPECT_TRUE(a.miss_count > b.miss_count || (a.miss_count == b.miss_count && a.repo_id < b.repo_id));
  }

  const std::string md = test_support::read_file(tmp / "family-role-service-path-audit.md");
  std::size_t candidate_rows = 0, edge_rows = 0;
  // The earlier tables also have rows that start with a bar, so edge rows are counted after the
  // graph heading, without the header and separator rows.
  bool in_graph = false;
  for (const auto& line : split_lines(md)) {
    if (line.rfind("| service_candidate_", 0) == 0) ++candidate_rows;
    if (line == "## Service Connection Candidate Graph") in_graph = true;
    if (in_graph && line.rfind("| ", 0) == 0 && line.rfind("| edge |", 0) != 0 && line.rfind("| --- |", 0) != 0)
      ++edge_rows;
  }
  // The Markdown shows at most 200 rows per table, below the 500 edges in the report. The coverage
  // table still states the full candidate count, as the next check shows.
  EXPECT_EQ(candidate_rows, 200u);
  EXPECT_EQ(edge_rows, 200u);
  EXPECT_NE(md.find("| service candidates | " + std::to_string(r.service_candidate_count) + " |"), std::string::npos);
  auto lines = split_lines(md);
  for (const auto& line : lines)
    if (line.rfind("| serviceLikePathWithoutServiceSurface |", 0) == 0) {
      // Twenty examples in one cell are joined by nineteen breaks.
      std::size_t brs = 0;
      for (std::size_t p = line.find("<br>"); p != std::string::npos; p = line.find("<br>", p + 1)) ++brs;
      EXPECT_EQ(brs, 19u);
    }

  // Same input, same bytes.
  test_support::TempDir again;
  // The second run writes to another directory, so equal bytes also mean that neither the output
  // path nor the time of the run gets into the JSON file.
  run(input, again.path);
  EXPECT_EQ(test_support::read_file(again / "family-role-service-path-audit.json"),
            test_support::read_file(tmp / "family-role-service-path-audit.json"));
}

// The first table shows both sort keys: .ts leads with two paths, and the three labels with one
// path each follow by name.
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
  // One path can fall into several miss buckets, and each hit counts for its repo. The cron helper
  // is in both buckets, so repo t has two misses from a single path.
  EXPECT_EQ(r.miss_buckets.at("sourcePrimaryCodeWithServiceName").examples,
            (std::vector<std::string>{"t:src/util/cron_helpers.rs"}));
  EXPECT_EQ(r.miss_buckets.at("workerLikePathWithoutRuntimeEntrypoint").count, 1u);
  // The repos r and s have no misses and are left out, not listed with zero.
  ASSERT_EQ(r.top_repos_by_miss_count.size(), 1u);
  EXPECT_EQ(r.top_repos_by_miss_count[0].repo_id, "t");
  EXPECT_EQ(r.top_repos_by_miss_count[0].miss_count, 2u);
}

// Tries both ways in which a regular file can block the output directory: as its parent and as the
// directory itself. Both must return an error, and the file must keep its content.
TEST(PathAudit, OutDirThatCannotBeCreatedFails) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "plainfile", "x");
  pa::AuditPathsCommand cmd;
  cmd.out_dir = tmp / "plainfile" / "out";
  std::istringstream in("r\tsrc/routes/a.ts\n");
  auto r = pa::audit_paths_tsv(cmd, in);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("plainfile"), std::string::npos);

  // Here the name already exists but is not a directory, so a check for existence alone would not
  // catch it.
  cmd.out_dir = tmp / "plainfile";
  std::istringstream in2("r\tsrc/routes/a.ts\n");
  auto r2 = pa::audit_paths_tsv(cmd, in2);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(test_support::read_file(tmp / "plainfile"), "x");
}

// The audit JSON is written ahead of the other two reports, and the first failed write ends the
// command. The output directory exists already, so the error comes from the file and not from
// creating the directory.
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

// With no output directory the report is just returned. The working directory is moved into an
// empty folder, so a file written to a relative path would show up there.
TEST(PathAudit, NoOutDirWritesNothing) {
  test_support::TempDir tmp;
  const auto old_cwd = fs::current_path();
  fs::current_path(tmp.path);
  auto r = run("r\tsrc/routes/a.ts\n");
  // Restored before the checks, so that a failing one cannot leave the rest of the process in the
  // temporary folder. Nothing in run aborts the test, so this line is reached after a failed audit
  // too.
  fs::current_path(old_cwd);
  EXPECT_EQ(r.path_count, 1u);
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

// Renders a report filled by hand, which allows values that a real audit would hardly give. Fields
// that are not set keep their defaults, so the misses cell of the edges is empty.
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
  // Eight records go in, and the expected cell shows s0 to s5: the graph evidence cell lists at
  // most six.
  for (int i = 0; i < 8; ++i)
    c.graph_evidence.push_back({"code_graph", "s" + std::to_string(i), "t", "calls", {}});
  r.service_candidates.push_back(c);
  // The two long values sit just beside 0.25 and 0.30 and must print as those. The value 0.125 is
  // stored exactly, so it is a true tie between 0.12 and 0.13; it goes to the even digit, 0.12.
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


// Two small repositories (and one whose name differs only in case), with
// comments, header rows, a CRLF line, a blank tab line and a repo-only line.
// Every figure below was worked out by hand from the classification rules.
constexpr const char* kTwoRepoInput =
    "# shop monorepo\n"
    "repo\tpath\n"
    "shop\tapps/billing-api/src/routes/charge.ts\n"
    "shop\tapps/billing-api/src/webhooks/stripe_webhook.ts\n"
    "shop\tapps/billing-api/src/db/migrations/001_init.sql\n"
    "shop\tapps/billing-api/src/workers/email_sender.ts\n"
    "shop\tapps/billing-api/.env.production\n"
    "shop\tapps/billing-api/config/redis.yaml\n"
    "shop\tapps/billing-api/tests/charge.test.ts\n"
    "shop\tdocs/billing/stripe.md\n"
    "shop\tapps/web/public/logo.png\n"
    "shop\tpackages/auth-client/src/oauth_client.ts\n"
    "shop\tservices/orders/queue/order_consumer.ts\n"
    "shop\tREADME.md\n"
    "shop\tapps/billing-api/package.json\n"
    "shop\tinfra/docker-compose.yml\n"
    "shop\tapps/billing-api/src/routes/refund.ts\n"
    "shop\tapps/billing-api/src/routes/server.ts\n"
    "shop\tapps/billing-api/config/stripe-badge.png\n"
    "\n"
    "Repo_ID\tPATH\n"
    "ledger\tledger/api/handlers.py\r\n"
    "ledger\tledger/models/account.py\n"
    "ledger\tledger/jobs/nightly_cron.py\n"
    "ledger\tledger/settings/secrets.toml\n"
    "ledger\ttests/test_accounts.py\n"
    "ledger\tmigrations/0002_add_index.py\n"
    "ledger\tledger/cache/redis_store.py\n"
    "ledger\tledger/clients/openai_client.py\n"
    "ledger\tledger/util/scheduler_helpers.py\n"
    "ledger\tledger/util/postgres_retry.py\n"
    "  \t  \n"
    "Ledger\tsrc/payments/Stripe.rs\n"
    "shop\t";

using Counts = std::map<std::string, std::uint64_t>;

// The input gives 17 paths of shop, 10 of ledger, 1 of Ledger and the final "shop" line, 29 in
// all. Paths with and without a signal add up to the same number, 22 and 7.
TEST(PathAuditTwoRepos, CountsMissesAndRepoSummary) {
  auto r = run(kTwoRepoInput);
  EXPECT_EQ(r.repo_count, 4u);  // shop, ledger, Ledger, and "repo" from the trailing "shop\t" line
  EXPECT_EQ(r.path_count, 29u);
  EXPECT_EQ(r.service_signal_path_count, 22u);
  EXPECT_EQ(r.service_no_signal_path_count, 7u);
  // A path has one role, so these counts add up to 29. The same holds for extensions, member
  // roles, review families and path surfaces, which makes the sum a quick check after editing the
  // input.
  EXPECT_EQ(r.counts.file_roles, (Counts{{"config", 6}, {"docs", 2}, {"source", 17}, {"test", 2}, {"unknown", 2}}));
  EXPECT_EQ(r.counts.extensions, (Counts{{".json", 1}, {".md", 2}, {".png", 2}, {".production", 1}, {".py", 9},
                                         {".rs", 1}, {".sql", 1}, {".toml", 1}, {".ts", 8}, {".yaml", 1},
                                         {".yml", 1}, {"<none>", 1}}));
  EXPECT_EQ(r.counts.member_roles,
            (Counts{{"configPolicy", 5}, {"dataModel", 3}, {"opsDeploy", 1}, {"primaryCode", 1},
                    {"runtimeEntrypoint", 4}, {"serviceContract", 10}, {"targetedTest", 2}, {"uiSurface", 1},
                    {"userDocs", 2}}));
  EXPECT_EQ(r.counts.review_families,
            (Counts{{"ai", 1}, {"api", 4}, {"code", 1}, {"config", 2}, {"data", 2}, {"design", 2}, {"docs", 2},
                    {"interface", 1}, {"ops", 1}, {"package", 1}, {"runtime", 8}, {"security", 2}, {"test", 2}}));
  EXPECT_EQ(r.counts.path_surfaces, (Counts{{"code", 16}, {"config", 2}, {"data", 2}, {"docs", 2}, {"ops", 1},
                                            {"package", 1}, {"security", 2}, {"tests", 2}, {"unknown", 1}}));
  // These counts add up to 40 over 22 signal paths, because one path can carry several surfaces.
  // The apps/billing-api folder alone gives its eleven paths the paymentProvider hint.
  EXPECT_EQ(r.counts.service_surfaces,
            (Counts{{"aiProvider", 1}, {"api", 4}, {"authProvider", 1}, {"cache", 2}, {"config", 6},
                    {"datastore", 2}, {"deploymentRuntime", 1}, {"emailProvider", 1}, {"paymentProvider", 13},
                    {"queue", 3}, {"runtime", 4}, {"secret", 2}}));

  // Copied into plain pairs so that one comparison covers bucket names, counts and the order of
  // the examples.
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> misses;
  for (const auto& [name, b] : r.miss_buckets) misses[name] = {b.count, b.examples};
  EXPECT_EQ(misses, (std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>>{
                        {"apiLikePathWithoutServiceContract", {1, {"shop:apps/billing-api/src/routes/server.ts"}}},
                        {"dataLikePathWithoutDataModel", {1, {"ledger:ledger/util/postgres_retry.py"}}},
                        {"serviceLikePathWithoutServiceSurface",
                         {2, {"ledger:ledger/models/account.py", "ledger:migrations/0002_add_index.py"}}},
                        {"sourcePrimaryCodeWithServiceName", {1, {"ledger:ledger/util/scheduler_helpers.py"}}},
                        {"workerLikePathWithoutRuntimeEntrypoint", {1, {"ledger:ledger/util/scheduler_helpers.py"}}},
                    }));
  // The buckets hold six hits. Five belong to ledger, two of them from scheduler_helpers.py, and
  // one to shop. The other two repos have no misses and do not appear.
  ASSERT_EQ(r.top_repos_by_miss_count.size(), 2u);
  EXPECT_EQ(r.top_repos_by_miss_count[0].repo_id, "ledger");
  EXPECT_EQ(r.top_repos_by_miss_count[0].miss_count, 5u);
  EXPECT_EQ(r.top_repos_by_miss_count[1].repo_id, "shop");
  EXPECT_EQ(r.top_repos_by_miss_count[1].miss_count, 1u);
}

// One row per expected candidate, in the report's order (path count
// descending, then id).
struct ExpectedCandidate {
  // The 16 hex digits after "service_candidate_". The typed candidate id contains the same digits
  // behind a longer prefix.
  const char* id16;
  const char* repo;
  const char* surface;
  const char* token;
  // Also the expected number of evidence paths, which holds as long as the count stays within the
  // cap of 12.
  std::uint64_t paths;
  // The first evidence path, which the typed candidate takes as its source.
  const char* source_path;
  const char* kind;
  const char* direction;
  // The id of the logical service without the "logical_service:" that its graph node id puts in
  // front.
  const char* logical;
  // Endpoint kind and id joined by a colon, which is also the node id in the graph.
  const char* target_node;
  const char* target_label;
  std::vector<std::string> buckets;  // beyond the three every path-only candidate has
  const char* edge_id;
};

// The tests compare row i with candidate i, so the rows must stay in report order. The token
// splits a surface: for paymentProvider, shop has one row with seven paths plus one each for
// stripe and redis, and Ledger has one. Those ten are three short of the 13 hinted paths; a test,
// a document and an image support no candidate. The table is static, so the returned reference
// stays valid.
const std::vector<ExpectedCandidate>& two_repo_candidates() {
  static const std::vector<ExpectedCandidate> rows = {
      {"2fae3f5782818151", "shop", "paymentProvider", "paymentProvider", 7, "apps/billing-api/src/routes/charge.ts",
       "provider_client", "outbound_provider", "service:billing_api", "provider:ebd44133b1195801", "paymentProvider",
       {"provider_client_without_secret"}, "91ac95120ac4eb7f"},
      {"a86ddc94534835d9", "shop", "api", "api", 3, "apps/billing-api/src/routes/charge.ts", "http_api",
       "inbound_api", "service:billing_api", "resource:0805c8febb812b78", "api HTTP API",
       {"route_without_handler", "route_without_client"}, "57e3a4284c800ca0"},
      {"02261dabb4a95bb8", "shop", "config", "config", 2, "apps/billing-api/.env.production", "secret_config",
       "reads_secret", "service:billing_api", "resource:00e407647342d439", "config secret/config",
       {"secret_without_consumer"}, "b98b4c1f5ad93962"},
      {"727685c6d2c9ca25", "shop", "queue", "queue", 2, "apps/billing-api/src/workers/email_sender.ts",
       "queue_topic", "unknown", "service:billing_api", "resource:ecd84210b43965e2", "queue queue/topic",
       {"queue_without_producer_or_consumer"}, "be38681d8ec2b141"},
      {"7c7dc14a68ae5ccc", "shop", "runtime", "runtime", 2, "apps/billing-api/src/workers/email_sender.ts",
       "runtime_owner", "owns_runtime", "service:billing_api", "resource:1e174258e3839295", "runtime", {},
       "81728e3707285c9d"},
      {"af3e92e405cc01e5", "ledger", "runtime", "runtime", 2, "ledger/jobs/nightly_cron.py", "runtime_owner",
       "owns_runtime", "service:runtime", "resource:1e174258e3839295", "runtime", {}, "ff0af9fc42c48eaf"},
      {"136b179e49510872", "shop", "emailProvider", "emailProvider", 1, "apps/billing-api/src/workers/email_sender.ts",
       "provider_client", "outbound_provider", "service:billing_api", "provider:f6820504faea2ae7", "emailProvider",
       {"provider_client_without_secret"}, "51f4279ed248b1a2"},
      {"3a8fca7006765cab", "shop", "paymentProvider", "stripe", 1, "apps/billing-api/src/webhooks/stripe_webhook.ts",
       "provider_client", "outbound_provider", "service:billing_api", "provider:c2d69878ed7c319a", "stripe",
       {"provider_client_without_secret"}, "be9aa43c25ef7293"},
      {"40bc619d23bcc9a8", "ledger", "datastore", "postgres", 1, "ledger/util/postgres_retry.py", "database",
       "reads_datastore", "service:postgres", "datastore:7f7f6ba77b60a216", "postgres datastore",
       {"datastore_without_tests"}, "1a27d1d7d37f98bd"},
      {"4b53d4829219dbfa", "Ledger", "paymentProvider", "stripe", 1, "src/payments/Stripe.rs", "provider_client",
       "outbound_provider", "service:payments", "provider:c2d69878ed7c319a", "stripe",
       {"provider_client_without_secret"}, "8b599f26bb1fbc48"},
      {"4c15c48fc2c36e80", "shop", "api", "stripe", 1, "apps/billing-api/src/webhooks/stripe_webhook.ts", "http_api",
       "inbound_api", "service:billing_api", "resource:7bd897f873788a9d", "stripe HTTP API",
       {"route_without_handler", "route_without_client"}, "fd53ce03c71713b7"},
      {"4f53fc8edc244fc7", "shop", "authProvider", "auth", 1, "packages/auth-client/src/oauth_client.ts",
       "auth_provider", "outbound_provider", "service:auth_client", "provider:8bbf26f91317ec66", "auth",
       {"provider_client_without_secret"}, "fb4c2ede66edbf26"},
      {"63336dbdfa337c67", "shop", "paymentProvider", "redis", 1, "apps/billing-api/config/redis.yaml",
       "provider_client", "outbound_provider", "service:billing_api", "provider:e3dc800477934283", "redis",
       {"provider_client_without_secret"}, "b6dcaa52e3a1f8e4"},
      {"7945f811402cb87e", "shop", "secret", "auth", 1, "packages/auth-client/src/oauth_client.ts", "secret_config",
       "reads_secret", "service:auth_client", "resource:33876dec3c83c320", "auth secret/config",
       {"secret_without_consumer"}, "9aec8b4ba2dd3a1b"},
      {"823e26b4b200d196", "ledger", "config", "config", 1, "ledger/settings/secrets.toml", "secret_config",
       "reads_secret", "repo:ledger", "resource:00e407647342d439", "config secret/config",
       {"secret_without_consumer"}, "c47ae371f2fd9652"},
      {"89c6fbaf610bff9e", "ledger", "secret", "secret", 1, "ledger/settings/secrets.toml", "secret_config",
       "reads_secret", "service:secret", "resource:d353172d0d06e05a", "secret secret/config",
       {"secret_without_consumer"}, "6c7ca9fb8e8e335a"},
      {"ab08348d25e7154f", "shop", "cache", "redis", 1, "apps/billing-api/config/redis.yaml", "cache", "reads_cache",
       "service:billing_api", "resource:938cb23ca7163510", "redis cache", {"cache_without_consumer"},
       "7077c5b4c2fddc50"},
      {"ac648414b2a70c6c", "ledger", "aiProvider", "openai", 1, "ledger/clients/openai_client.py", "provider_client",
       "outbound_provider", "service:openai", "provider:0bb27bf0cfa130ac", "openai",
       {"provider_client_without_secret"}, "9cb82c2086b566ed"},
      {"b8240dc3e63f811d", "ledger", "queue", "queue", 1, "ledger/jobs/nightly_cron.py", "queue_topic", "unknown",
       "service:queue", "resource:ecd84210b43965e2", "queue queue/topic", {"queue_without_producer_or_consumer"},
       "f46c7e575283ec2a"},
      {"d1d8c8df744e1ce3", "shop", "deploymentRuntime", "deploymentRuntime", 1, "infra/docker-compose.yml",
       "runtime_owner", "owns_runtime", "service:deploymentruntime", "resource:d78f259e8bfa0a0a",
       "deploymentRuntime", {}, "15f67da094c1e012"},
      {"d8579051b850bd7e", "shop", "datastore", "datastore", 1, "apps/billing-api/src/db/migrations/001_init.sql",
       "database", "writes_datastore", "service:billing_api", "datastore:dd0098b917fd9616", "datastore datastore",
       {"datastore_without_tests"}, "fc9a670b0ba7d24b"},
      {"ef2157c2a54968f8", "ledger", "cache", "redis", 1, "ledger/cache/redis_store.py", "cache", "reads_cache",
       "service:redis", "resource:938cb23ca7163510", "redis cache", {"cache_without_consumer"}, "ea401b37ee8badbc"},
  };
  return rows;
}

// Bucket names of a V1 candidate, for comparison.
std::vector<std::string> bucket_names(
    const std::vector<path_classification::service_connection_candidates::MissBucket>& b) {
  // Names instead of enumerators make a failed comparison readable and allow a comparison with the
  // string tables.
  std::vector<std::string> out;
  for (auto x : b) out.emplace_back(path_classification::service_connection_candidates::name(x));
  return out;
}

// Expected bucket list in code order: the kind's buckets merged with the
// three that every path-only candidate carries.
std::vector<std::string> path_only_buckets(const std::vector<std::string>& extra) {
  // The result follows this list, whatever the order of extra. A name that is not listed here is
  // dropped from the result, so a new bucket must be added at its place in code order.
  static const std::vector<std::string> order = {
      "service_like_path_without_candidate", "candidate_without_runtime_owner", "secret_without_consumer",
      "datastore_without_tests", "route_without_handler", "route_without_client", "provider_client_without_secret",
      "queue_without_producer_or_consumer", "cache_without_consumer", "observability_sink_without_emitter",
      "candidate_without_docs_or_tests", "path_only_candidate_needs_review"};
  // A set, so a name that stands both in extra and among the three common ones comes out once.
  std::set<std::string> want(extra.begin(), extra.end());
  want.insert(
      {"candidate_without_runtime_owner", "candidate_without_docs_or_tests", "path_only_candidate_needs_review"});
  std::vector<std::string> out;
  for (const auto& n : order)
    if (want.count(n)) out.push_back(n);
  return out;
}

// Compares candidate, typed candidate and graph edge for each table row. The three lists run in
// parallel: position i stands for the same candidate in each, which lets one loop check them
// together.
TEST(PathAuditTwoRepos, CandidatesTypedCandidatesAndGraph) {
  namespace scc = path_classification::service_connection_candidates;
  auto r = run(kTwoRepoInput);
  const auto& rows = two_repo_candidates();
  // The three sizes are fatal checks, since the loop uses one index for all three lists and would
  // otherwise read past the end of a shorter one.
  ASSERT_EQ(r.service_candidates.size(), rows.size());
  ASSERT_EQ(r.service_connection_candidates.size(), rows.size());
  ASSERT_EQ(r.service_connection_graph.edges.size(), rows.size());
  EXPECT_EQ(r.service_candidate_count, 22u);
  EXPECT_EQ(r.graph_backed_service_candidate_count, 0u);
  EXPECT_EQ(r.test_graph_backed_service_candidate_count, 0u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& want = rows[i];
    const auto& c = r.service_candidates[i];
    SCOPED_TRACE(std::string(want.repo) + ":" + want.surface + ":" + want.token);
    EXPECT_EQ(c.candidate_id, std::string("service_candidate_") + want.id16);
    EXPECT_EQ(c.repo_id, want.repo);
    EXPECT_EQ(c.service_surface, want.surface);
    EXPECT_EQ(c.service_token, want.token);
    EXPECT_EQ(c.path_count, want.paths);
    EXPECT_EQ(c.evidence_paths.size(), want.paths);
    ASSERT_FALSE(c.evidence_paths.empty());
    EXPECT_EQ(c.evidence_paths[0], want.source_path);
    EXPECT_EQ(c.confidence, "path_only");
    EXPECT_EQ(c.reason_codes, (std::vector<std::string>{"report_only", "deterministic_path_classification"}));

    const auto& v = r.service_connection_candidates[i];
    const std::string v1_id = std::string("service_connection_candidate_v1:service_candidate_") + want.id16;
    EXPECT_EQ(v.candidate_id, v1_id);
    EXPECT_EQ(v.source_path, want.source_path);
    EXPECT_EQ(scc::name(v.kind), want.kind);
    EXPECT_EQ(scc::name(v.direction), want.direction);
    // The label is worked out from the direction alone, so the table needs no column for it.
    EXPECT_EQ(v.edge_label, scc::edge_label(v.direction));
    EXPECT_EQ(v.logical_service_id, want.logical);
    EXPECT_EQ(v.target_ref.endpoint_kind + ":" + v.target_ref.id, want.target_node);
    EXPECT_EQ(v.target_ref.label, want.target_label);
    EXPECT_EQ(v.target_ref.normalized_name, std::optional<std::string>(want.token));
    EXPECT_EQ(scc::name(v.evidence_tier), "path_only");
    EXPECT_EQ(v.confidence, 0.2);
    EXPECT_EQ(v.lifecycle_state, "hint");
    EXPECT_EQ(bucket_names(v.miss_buckets), path_only_buckets(want.buckets));
    // With no index there is a single piece of evidence, the path hint itself.
    ASSERT_EQ(v.evidence.size(), 1u);
    EXPECT_EQ(v.evidence[0].kind, "path_hint");
    // The key is a hash over the text "path_hint:" and the source path. Candidates that share a
    // source file, such as the first two rows, therefore share this key.
    EXPECT_EQ(v.evidence[0].stable_key, scc::stable_id(std::string("path_hint:") + want.source_path));

    const auto& e = r.service_connection_graph.edges[i];
    EXPECT_EQ(e.edge_id, want.edge_id);
    // An edge runs from the logical service to the endpoint, and it names the typed candidate, not
    // the plain one.
    EXPECT_EQ(e.source_node_id, std::string("logical_service:") + want.logical);
    EXPECT_EQ(e.target_node_id, want.target_node);
    EXPECT_EQ(e.candidate_id, v1_id);
  }
  // Source roles of a few typed candidates.
  const auto& redis_pay = r.service_connection_candidates[12];
  EXPECT_EQ(redis_pay.source_file_role, "config");
  EXPECT_EQ(redis_pay.source_member_role, "configPolicy");
  EXPECT_EQ(redis_pay.source_surface_bucket, "config");
  const auto& deploy = r.service_connection_candidates[19];
  EXPECT_EQ(deploy.logical_service_label, "deploymentruntime");
  EXPECT_EQ(deploy.source_member_role, "opsDeploy");
  EXPECT_EQ(deploy.source_surface_bucket, "ops");
  // The label is made from the id service:auth_client by turning the underscore into a space. For
  // repo:ledger, two lines down, it is the repo name.
  EXPECT_EQ(r.service_connection_candidates[11].logical_service_label, "auth client");
  EXPECT_EQ(r.service_connection_candidates[11].source_surface_bucket, "security");
  EXPECT_EQ(r.service_connection_candidates[14].logical_service_label, "ledger");
  EXPECT_EQ(r.service_connection_candidates[20].source_member_role, "dataModel");

  // Each candidate has one kind, so these add up to 22, as do the directions and the tiers below.
  EXPECT_EQ(r.service_candidate_kind_counts,
            (Counts{{"auth_provider", 1}, {"cache", 2}, {"database", 2}, {"http_api", 2}, {"provider_client", 6},
                    {"queue_topic", 2}, {"runtime_owner", 3}, {"secret_config", 4}}));
  // The seven outbound providers are the six provider_client candidates and the one auth_provider.
  EXPECT_EQ(r.service_candidate_direction_counts,
            (Counts{{"inbound_api", 2}, {"outbound_provider", 7}, {"owns_runtime", 3}, {"reads_cache", 2},
                    {"reads_datastore", 1}, {"reads_secret", 4}, {"unknown", 2}, {"writes_datastore", 1}}));
  EXPECT_EQ(r.service_candidate_evidence_tier_counts, (Counts{{"path_only", 22}}));
  // A candidate can carry several buckets, so these exceed 22 in sum. The three common buckets
  // reach the full 22, and the others depend on the kind.
  EXPECT_EQ(r.service_candidate_miss_bucket_counts,
            (Counts{{"cache_without_consumer", 2}, {"candidate_without_docs_or_tests", 22},
                    {"candidate_without_runtime_owner", 22}, {"datastore_without_tests", 2},
                    {"path_only_candidate_needs_review", 22}, {"provider_client_without_secret", 7},
                    {"queue_without_producer_or_consumer", 2}, {"route_without_client", 2},
                    {"route_without_handler", 2}, {"secret_without_consumer", 4}}));

  // Nodes: 11 logical services and 17 endpoints, by id; shared endpoints list
  // their candidates in candidate order.
  const auto& nodes = r.service_connection_graph.nodes;
  // The 22 edges need just 28 nodes, because candidates share services and endpoints. The nodes
  // are sorted by id as text, which groups them by their prefix.
  std::vector<std::string> ids;
  for (const auto& n : nodes) ids.push_back(n.node_id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "datastore:7f7f6ba77b60a216", "datastore:dd0098b917fd9616", "logical_service:repo:ledger",
                     "logical_service:service:auth_client", "logical_service:service:billing_api",
                     "logical_service:service:deploymentruntime", "logical_service:service:openai",
                     "logical_service:service:payments", "logical_service:service:postgres",
                     "logical_service:service:queue", "logical_service:service:redis",
                     "logical_service:service:runtime", "logical_service:service:secret",
                     "provider:0bb27bf0cfa130ac", "provider:8bbf26f91317ec66", "provider:c2d69878ed7c319a",
                     "provider:e3dc800477934283", "provider:ebd44133b1195801", "provider:f6820504faea2ae7",
                     "resource:00e407647342d439", "resource:0805c8febb812b78", "resource:1e174258e3839295",
                     "resource:33876dec3c83c320", "resource:7bd897f873788a9d", "resource:938cb23ca7163510",
                     "resource:d353172d0d06e05a", "resource:d78f259e8bfa0a0a", "resource:ecd84210b43965e2"}));
  auto v1 = [](const char* id16) { return std::string("service_connection_candidate_v1:service_candidate_") + id16; };
  // Finds a node by id. For an unknown id it records a failure and hands back the first node, so
  // the checks that follow still have something to read.
  auto node = [&](const std::string& id) -> const scc::ServiceGraphNodeV1& {
    for (const auto& n : nodes)
      if (n.node_id == id) return n;
    ADD_FAILURE() << id;
    return nodes.front();
  };
  const auto& billing = node("logical_service:service:billing_api");
  EXPECT_EQ(billing.node_kind, "logical_service");
  EXPECT_EQ(billing.label, "billing api");
  // Eleven of the 22 candidates belong to this service. They are listed in report order, by path
  // count and then id, so 2fae comes before a86d and 024a.
  EXPECT_EQ(billing.candidate_ids,
            (std::vector<std::string>{v1("2fae3f5782818151"), v1("a86ddc94534835d9"), v1("02261dabb4a95bb8"),
                                      v1("727685c6d2c9ca25"), v1("7c7dc14a68ae5ccc"), v1("136b179e49510872"),
                                      v1("3a8fca7006765cab"), v1("4c15c48fc2c36e80"), v1("63336dbdfa337c67"),
                                      v1("ab08348d25e7154f"), v1("d8579051b850bd7e")}));
  // One provider node serves both shop and Ledger, since the endpoint id is the same for the two
  // repos. The config resource below is shared by shop and ledger in the same way.
  const auto& stripe = node("provider:c2d69878ed7c319a");
  EXPECT_EQ(stripe.node_kind, "provider");
  EXPECT_EQ(stripe.label, "stripe");
  EXPECT_EQ(stripe.candidate_ids, (std::vector<std::string>{v1("3a8fca7006765cab"), v1("4b53d4829219dbfa")}));
  EXPECT_EQ(node("resource:00e407647342d439").candidate_ids,
            (std::vector<std::string>{v1("02261dabb4a95bb8"), v1("823e26b4b200d196")}));
  EXPECT_EQ(node("datastore:dd0098b917fd9616").label, "datastore datastore");

  // Graph bucket summaries, by bucket code.
  std::vector<std::pair<std::string, std::uint64_t>> summary;
  // The counts match the map above, but the order is that of the bucket codes and not of their
  // names.
  for (const auto& s : r.service_connection_graph.miss_buckets) summary.emplace_back(scc::name(s.bucket), s.count);
  EXPECT_EQ(summary, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"candidate_without_runtime_owner", 22}, {"secret_without_consumer", 4},
                         {"datastore_without_tests", 2}, {"route_without_handler", 2},
                         {"route_without_client", 2}, {"provider_client_without_secret", 7},
                         {"queue_without_producer_or_consumer", 2}, {"cache_without_consumer", 2},
                         {"candidate_without_docs_or_tests", 22}, {"path_only_candidate_needs_review", 22}}));
  // Each candidate adds its source path in report order, and the list stops at 12 of 22. Repeats
  // are kept: charge.ts stands here twice and email_sender.ts three times.
  const auto& first = r.service_connection_graph.miss_buckets[0];
  EXPECT_EQ(first.examples,
            (std::vector<std::string>{
                "apps/billing-api/src/routes/charge.ts", "apps/billing-api/src/routes/charge.ts",
                "apps/billing-api/.env.production", "apps/billing-api/src/workers/email_sender.ts",
                "apps/billing-api/src/workers/email_sender.ts", "ledger/jobs/nightly_cron.py",
                "apps/billing-api/src/workers/email_sender.ts", "apps/billing-api/src/webhooks/stripe_webhook.ts",
                "ledger/util/postgres_retry.py", "src/payments/Stripe.rs",
                "apps/billing-api/src/webhooks/stripe_webhook.ts", "packages/auth-client/src/oauth_client.ts"}));
  // Entry 1 is secret_without_consumer with its four candidates, so the cap does not apply. The
  // file secrets.toml appears twice, once for the config surface and once for secret.
  EXPECT_EQ(r.service_connection_graph.miss_buckets[1].examples,
            (std::vector<std::string>{"apps/billing-api/.env.production", "packages/auth-client/src/oauth_client.ts",
                                      "ledger/settings/secrets.toml", "ledger/settings/secrets.toml"}));
}

// Checks the same input as rendered text. The label is passed in the command and must show up in
// the head of the document.
TEST(PathAuditTwoRepos, MarkdownRows) {
  pa::AuditPathsCommand cmd;
  cmd.label = "bb two repos";
  test_support::TempDir tmp;
  cmd.out_dir = tmp / "out";
  std::istringstream in(kTwoRepoInput);
  auto res = pa::audit_paths_tsv(cmd, in);
  ASSERT_TRUE(res.ok()) << res.error().message;
  // Evidence paths keep the order of the input and are not sorted: .env.production comes fourth.
  // The Stripe webhook is absent because its token puts it into a candidate of its own.
  EXPECT_EQ(res->service_candidates[0].evidence_paths,
            (std::vector<std::string>{"apps/billing-api/src/routes/charge.ts",
                                      "apps/billing-api/src/db/migrations/001_init.sql",
                                      "apps/billing-api/src/workers/email_sender.ts",
                                      "apps/billing-api/.env.production",
                                      "apps/billing-api/package.json", "apps/billing-api/src/routes/refund.ts",
                                      "apps/billing-api/src/routes/server.ts"}));
  const std::string md = test_support::read_file(tmp / "out/family-role-service-path-audit.md");
  // The written file and the direct rendering must agree, so the checks below hold for both.
  EXPECT_EQ(md, pa::path_audit_markdown(*res));
  // The expected text runs from the title into the second candidate row and stops before its
  // evidence cell. Rows with equal counts are ordered by name, so api stands before runtime with 4
  // each.
  const std::string head =
      "# Vrel Path Surface Audit\n\nlabel: bb two repos\nrepos: 4\npaths: 29\n\n"
      "## Service Signal Coverage\n\n| coverage | count |\n| --- | ---: |\n"
      "| service signal paths | 22 |\n| no service signal paths | 7 |\n| service candidates | 22 |\n"
      "| graph-backed service candidates | 0 |\n| test-graph-backed service candidates | 0 |\n"
      "| service connection graph edges | 22 |\n\n"
      "## File Roles\n\n| file role | count |\n| --- | ---: |\n"
      "| source | 17 |\n| config | 6 |\n| docs | 2 |\n| test | 2 |\n| unknown | 2 |\n\n"
      "## Extensions\n\n| extension | count |\n| --- | ---: |\n"
      "| .py | 9 |\n| .ts | 8 |\n| .md | 2 |\n| .png | 2 |\n| .json | 1 |\n| .production | 1 |\n| .rs | 1 |\n"
      "| .sql | 1 |\n| .toml | 1 |\n| .yaml | 1 |\n| .yml | 1 |\n| <none> | 1 |\n\n"
      "## Semantic Member Roles\n\n| member role | count |\n| --- | ---: |\n"
      "| serviceContract | 10 |\n| configPolicy | 5 |\n| runtimeEntrypoint | 4 |\n| dataModel | 3 |\n"
      "| targetedTest | 2 |\n| userDocs | 2 |\n| opsDeploy | 1 |\n| primaryCode | 1 |\n| uiSurface | 1 |\n\n"
      "## Service Surfaces\n\n| service surface | count |\n| --- | ---: |\n"
      "| paymentProvider | 13 |\n| config | 6 |\n| api | 4 |\n| runtime | 4 |\n| queue | 3 |\n| cache | 2 |\n"
      "| datastore | 2 |\n| secret | 2 |\n| aiProvider | 1 |\n| authProvider | 1 |\n| deploymentRuntime | 1 |\n"
      "| emailProvider | 1 |\n\n"
      "## Service Candidate Kinds\n\n| candidate kind | count |\n| --- | ---: |\n"
      "| provider_client | 6 |\n| secret_config | 4 |\n| runtime_owner | 3 |\n| cache | 2 |\n| database | 2 |\n"
      "| http_api | 2 |\n| queue_topic | 2 |\n| auth_provider | 1 |\n\n"
      "## Service Candidate Directions\n\n| direction | count |\n| --- | ---: |\n"
      "| outbound_provider | 7 |\n| reads_secret | 4 |\n| owns_runtime | 3 |\n| inbound_api | 2 |\n"
      "| reads_cache | 2 |\n| unknown | 2 |\n| reads_datastore | 1 |\n| writes_datastore | 1 |\n\n"
      "## Service Candidate Evidence Tiers\n\n| evidence tier | count |\n| --- | ---: |\n| path_only | 22 |\n\n"
      "## Service Candidate Miss Buckets\n\n| miss bucket | count |\n| --- | ---: |\n"
      "| candidate_without_docs_or_tests | 22 |\n| candidate_without_runtime_owner | 22 |\n"
      "| path_only_candidate_needs_review | 22 |\n| provider_client_without_secret | 7 |\n"
      "| secret_without_consumer | 4 |\n| cache_without_consumer | 2 |\n| datastore_without_tests | 2 |\n"
      "| queue_without_producer_or_consumer | 2 |\n| route_without_client | 2 |\n| route_without_handler | 2 |\n\n"
      "## Miss Buckets\n\n| bucket | count | examples |\n| --- | ---: | --- |\n"
      "| apiLikePathWithoutServiceContract | 1 | shop:apps/billing-api/src/routes/server.ts |\n"
      "| dataLikePathWithoutDataModel | 1 | ledger:ledger/util/postgres_retry.py |\n"
      "| serviceLikePathWithoutServiceSurface | 2 | ledger:ledger/models/account.py<br>"
      "ledger:migrations/0002_add_index.py |\n"
      "| sourcePrimaryCodeWithServiceName | 1 | ledger:ledger/util/scheduler_helpers.py |\n"
      "| workerLikePathWithoutRuntimeEntrypoint | 1 | ledger:ledger/util/scheduler_helpers.py |\n\n"
      "## Service Candidates\n\n"
      "| candidate | repo | surface | token | confidence | paths | evidence | graph evidence |\n"
      "| --- | --- | --- | --- | --- | ---: | --- | --- |\n"
      "| service_candidate_2fae3f5782818151 | shop | paymentProvider | paymentProvider | path_only | 7 | "
      "apps/billing-api/src/routes/charge.ts<br>apps/billing-api/src/db/migrations/001_init.sql<br>"
      "apps/billing-api/src/workers/email_sender.ts<br>apps/billing-api/.env.production<br>"
      "apps/billing-api/package.json<br>apps/billing-api/src/routes/refund.ts<br>"
      "apps/billing-api/src/routes/server.ts |  |\n"
      "| service_candidate_a86ddc94534835d9 | shop | api | api | path_only | 3 | ";
  // Just the leading part is compared; the checks below pick single rows from the rest.
  EXPECT_EQ(md.substr(0, head.size()), head);
  EXPECT_NE(md.find("\n| service_candidate_4b53d4829219dbfa | Ledger | paymentProvider | stripe | path_only | 1 | "
                    "src/payments/Stripe.rs |  |\n"),
            std::string::npos);
  // The misses cell lists buckets in code order, so the kind-specific one stands between the
  // common ones.
  EXPECT_NE(md.find("## Service Connection Candidate Graph\n\n"
                    "| edge | kind | direction | evidence tier | confidence | misses | label |\n"
                    "| --- | --- | --- | --- | ---: | --- | --- |\n"
                    "| 91ac95120ac4eb7f | provider_client | outbound_provider | path_only | 0.20 | "
                    "candidate_without_runtime_owner<br>provider_client_without_secret<br>"
                    "candidate_without_docs_or_tests<br>path_only_candidate_needs_review | "
                    "calls outbound provider |\n"),
            std::string::npos);
  // The row of the last candidate in the table ends the document, with no blank line after it.
  EXPECT_TRUE(md.ends_with(
      "| ea401b37ee8badbc | cache | reads_cache | path_only | 0.20 | candidate_without_runtime_owner<br>"
      "cache_without_consumer<br>candidate_without_docs_or_tests<br>path_only_candidate_needs_review | "
      "reads cache |\n"))
      << md.substr(md.size() - 300);
}

// A code index for the shop repository built with the real schema: stored
// roles and hints (some empty, NULL or broken), resolved, unresolved and
// dangling imports, repeated node-level edges, an edge inside one file and
// one to a node without a file.
void write_shop_code_index(const fs::path& db_path) {
  // A failing ASSERT leaves this helper and not the calling test, so the caller's later checks
  // would then run against an incomplete index.
  auto conn = sql_index::Connection::open(db_path, sql_index::OpenMode::create);
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(*conn, false).ok());
  // Foreign keys are switched off so that import 4 can point at file 99, which has no row. Three
  // imports stay usable: 1, 2 and 5. Edges 1 to 5 join different files; edge 6 stays inside
  // charge.ts and edge 7 ends at a node without a file.
  auto st = conn->exec(R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, indexed_at_ms, producer,
  producer_version, max_files, complete, file_count, parsed_file_count)
  VALUES (1, 'e1', '/shop', 'm', 0, 'test', '0', 100, 1, 6, 6);
INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, parse_status, updated_at_ms,
  source_epoch_id, file_role, service_surface_hints_json) VALUES
  (1, 'apps/billing-api/src/routes/charge.ts', 'h', 1, '0', 'parsed', 0, 1, 'source', '["api","paymentProvider"]'),
  (2, 'apps/billing-api/src/webhooks/stripe_webhook.ts', 'h', 1, '0', 'parsed', 0, 1, 'source', NULL),
  (3, 'apps/billing-api/tests/charge.test.ts', 'h', 1, '0', 'parsed', 0, 1, NULL, '[]'),
  (4, 'packages/shared/format.ts', 'h', 1, '0', 'parsed', 0, 1, 'source', '[]'),
  (5, 'apps/billing-api/src/db/migrations/001_init.sql', 'h', 1, '0', 'parsed', 0, 1, 'source', '["datastore"]'),
  (6, 'packages/shared/stripe_money.ts', 'h', 1, '0', 'parsed', 0, 1, '', 'not json');
INSERT INTO import_refs(import_id, file_id, module_specifier, is_type_only, resolved_file_id, source_line) VALUES
  (1, 1, '../lib/format', 0, 4, 1),
  (2, 3, '../src/routes/charge', 0, 1, 1),
  (3, 2, 'stripe', 0, NULL, 1),
  (4, 2, './missing', 0, 99, 2),
  (5, 2, '../shared/stripe_money', 0, 6, 3);
INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES
  (11, 'charge', 'function', 1, 'charge'), (12, 'refund', 'function', 1, 'refund'),
  (14, 'fmt', 'function', 4, 'fmt'), (15, 'init', 'module', 5, 'init'), (16, 'ext', 'module', NULL, 'ext');
INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, created_at_ms) VALUES
  (1, 'e1', 11, 14, 'calls', 1, 't', 0), (2, 'e2', 12, 14, 'calls', 1, 't', 0), (3, 'e3', 11, 14, 'calls', 1, 't', 0),
  (4, 'e4', 11, 14, 'references', 1, 't', 0), (5, 'e5', 11, 15, 'calls', 1, 't', 0),
  (6, 'e6', 11, 12, 'calls', 1, 't', 0), (7, 'e7', 11, 16, 'calls', 1, 't', 0);
)sql");
  ASSERT_TRUE(st.ok()) << st.error().message;
}

// Repeats the two-repo audit with an index for shop. The candidates and their ids stay the same,
// and what changes is their evidence with everything derived from it: labels, tiers, confidences,
// buckets and reason codes.
TEST(PathAuditTwoRepos, GraphEvidenceFromCodeIndex) {
  namespace scc = path_classification::service_connection_candidates;
  test_support::TempDir tmp;
  const auto db = tmp / "code-index.sqlite";
  write_shop_code_index(db);
  const std::string before = test_support::read_file(db);
  pa::AuditPathsCommand cmd;
  cmd.sqlite_path = db;
  cmd.out_dir = tmp / "out";
  std::istringstream in(kTwoRepoInput);
  auto res = pa::audit_paths_tsv(cmd, in);
  ASSERT_TRUE(res.ok()) << res.error().message;
  const auto& r = *res;
  // The audit may only read the index, so its bytes must be unchanged.
  EXPECT_EQ(test_support::read_file(db), before);
  // The five are the rows below that have evidence; two of them include a test_graph record. The
  // second number is a part of the first and not an addition to it.
  EXPECT_EQ(r.graph_backed_service_candidate_count, 5u);
  EXPECT_EQ(r.test_graph_backed_service_candidate_count, 2u);

  // Looks candidates up by id, so the rows below need not follow report order. An unknown id
  // records a failure and yields position 0, which keeps the remaining checks running.
  auto by_id = [&](const char* id16) -> std::size_t {
    for (std::size_t i = 0; i < r.service_candidates.size(); ++i)
      if (r.service_candidates[i].candidate_id == std::string("service_candidate_") + id16) return i;
    ADD_FAILURE() << id16;
    return 0;
  };
  using Ev = std::vector<std::string>;  // "kind|source|target|detail"
  // Flattens the graph records of one candidate for comparison and, on the way, checks that their
  // reason codes name their own kind.
  auto evidence = [&](std::size_t i) {
    Ev out;
    for (const auto& e : r.service_candidates[i].graph_evidence) {
      out.push_back(e.evidence_kind + "|" + e.source_path + "|" + e.target_path + "|" + e.detail);
      EXPECT_EQ(e.reason_codes, (std::vector<std::string>{"sql_graph_edge", e.evidence_kind}));
    }
    return out;
  };
  // The three records come from import 1, import 2 and edge 5. The import to format.ts counts
  // although that path contains neither token, because the token filter applies to code edges
  // alone.
  const Ev charge_evidence = {
      "import_graph|apps/billing-api/src/routes/charge.ts|packages/shared/format.ts|../lib/format",
      "test_graph|apps/billing-api/tests/charge.test.ts|apps/billing-api/src/routes/charge.ts|../src/routes/charge",
      "service_neighbor_graph|apps/billing-api/src/routes/charge.ts|apps/billing-api/src/db/migrations/001_init.sql|"
      "calls"};
  // The empty role and the broken hints of stripe_money.ts send it to the classifier. The hints
  // found there turn this import into a service neighbour.
  const Ev webhook_evidence = {
      "service_neighbor_graph|apps/billing-api/src/webhooks/stripe_webhook.ts|packages/shared/stripe_money.ts|"
      "../shared/stripe_money"};
  // Two different confidences are kept apart: label is the text on the plain candidate, and
  // confidence is the number on the typed candidate and its edge.
  struct Row {
    const char* id16;
    Ev evidence;
    const char* label;
    const char* tier;
    double confidence;
    std::vector<std::string> buckets;
  };
  // A neighbour record alone makes a candidate graph_backed but leaves its typed tier at
  // path_only, with the confidence going from 0.2 to 0.35. The import and test records lead to
  // mixed_backed and 0.5. Those candidates also lose the two buckets about missing tests and
  // needed review, while the kind-specific ones stay.
  const std::vector<Row> rows = {
      // paymentProvider: both ends of the migration edge are its own paths
      // (target is the neighbour); the format.ts code edges fail the token test.
      {"2fae3f5782818151", charge_evidence, "test_graph_backed", "mixed_backed", 0.5,
       {"candidate_without_runtime_owner", "provider_client_without_secret"}},
      // token "api": code edges to plain files never count.
      {"a86ddc94534835d9", charge_evidence, "test_graph_backed", "mixed_backed", 0.5,
       {"candidate_without_runtime_owner", "route_without_handler", "route_without_client"}},
      {"d8579051b850bd7e",
       {"service_neighbor_graph|apps/billing-api/src/routes/charge.ts|apps/billing-api/src/db/migrations/001_init.sql|"
        "calls"},
       "graph_backed", "path_only", 0.35,
       {"candidate_without_runtime_owner", "datastore_without_tests", "candidate_without_docs_or_tests",
        "path_only_candidate_needs_review"}},
      {"4c15c48fc2c36e80", webhook_evidence, "graph_backed", "path_only", 0.35,
       {"candidate_without_runtime_owner", "route_without_handler", "route_without_client",
        "candidate_without_docs_or_tests", "path_only_candidate_needs_review"}},
      {"3a8fca7006765cab", webhook_evidence, "graph_backed", "path_only", 0.35,
       {"candidate_without_runtime_owner", "provider_client_without_secret", "candidate_without_docs_or_tests",
        "path_only_candidate_needs_review"}},
      // Ledger's Stripe.rs is not in the index.
      {"4b53d4829219dbfa", {}, "path_only", "path_only", 0.2,
       {"candidate_without_runtime_owner", "provider_client_without_secret", "candidate_without_docs_or_tests",
        "path_only_candidate_needs_review"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id16);
    const auto i = by_id(row.id16);
    const auto& c = r.service_candidates[i];
    EXPECT_EQ(evidence(i), row.evidence);
    EXPECT_EQ(c.graph_evidence_count, row.evidence.size());
    EXPECT_EQ(c.confidence, row.label);
    // Built up in the order the report uses: the two fixed codes, then one for any graph evidence,
    // then one for test evidence.
    std::vector<std::string> reasons = {"report_only", "deterministic_path_classification"};
    if (!row.evidence.empty()) reasons.push_back("sql_graph_evidence");
    if (std::string(row.label) == "test_graph_backed") reasons.push_back("sql_test_graph_evidence");
    EXPECT_EQ(c.reason_codes, reasons);
    const auto& v = r.service_connection_candidates[i];
    EXPECT_EQ(scc::name(v.evidence_tier), row.tier);
    EXPECT_EQ(v.confidence, row.confidence);
    // The state follows the tier and not the label, so a graph_backed candidate with the path_only
    // tier is still a hint.
    EXPECT_EQ(v.lifecycle_state, std::string(row.tier) == "path_only" ? "hint" : "candidate");
    EXPECT_EQ(bucket_names(v.miss_buckets), row.buckets);
    // One path hint comes first, and each graph record adds one more piece of evidence.
    EXPECT_EQ(v.evidence.size(), 1 + row.evidence.size());
    EXPECT_EQ(r.service_connection_graph.edges[i].confidence, row.confidence);
  }
  // Evidence atoms of the payment candidate.
  const auto& atoms = r.service_connection_candidates[0].evidence;
  ASSERT_EQ(atoms.size(), 4u);
  std::vector<std::string> got;
  // A dash marks an absent optional value. A symbol would add a suffix, and the expected strings
  // have none. The four deltas add up to 0.7 while the candidate stands at 0.5, so its confidence
  // is not their plain sum.
  for (const auto& a : atoms)
    got.push_back(a.kind + "|" + a.path.value_or("-") + "|" + a.stable_key.value_or("-") + "|" +
                  a.value_label.value_or("-") + "|" + a.detail + "|" + std::to_string(a.confidence_delta) +
                  (a.symbol ? "|symbol" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "path_hint|apps/billing-api/src/routes/charge.ts|9ec1265c64505894|paymentProvider|"
                     "Path hint only; not proof of a runtime dependency.|0.200000",
                     "import|apps/billing-api/src/routes/charge.ts|7968b3dcc025a57d|packages/shared/format.ts|"
                     "../lib/format|0.200000",
                     "test|apps/billing-api/tests/charge.test.ts|ad3bb4266b9f40a0|"
                     "apps/billing-api/src/routes/charge.ts|"
                     "../src/routes/charge|0.100000",
                     "proximity|apps/billing-api/src/routes/charge.ts|8780e7d1698db536|"
                     "apps/billing-api/src/db/migrations/001_init.sql|calls|0.200000"}));
  // Counted by tier and not by label: the three graph_backed candidates with a path_only tier are
  // among the 20.
  EXPECT_EQ(r.service_candidate_evidence_tier_counts, (Counts{{"mixed_backed", 2}, {"path_only", 20}}));
  EXPECT_EQ(r.service_candidate_miss_bucket_counts.at("path_only_candidate_needs_review"), 20u);

  const std::string md = test_support::read_file(tmp / "out/family-role-service-path-audit.md");
  EXPECT_NE(md.find("| graph-backed service candidates | 5 |\n| test-graph-backed service candidates | 2 |\n"),
            std::string::npos);
  // The table sorts by count, so path_only comes before mixed_backed, the reverse of the name
  // order in the map above.
  EXPECT_NE(md.find("| path_only | 20 |\n| mixed_backed | 2 |\n"), std::string::npos);
  // Starts at the last evidence path of the payment row, which places the graph evidence in the
  // cell right after it. Each record prints as kind, source, target and detail.
  EXPECT_NE(md.find("apps/billing-api/src/routes/server.ts | "
                    "import_graph:apps/billing-api/src/routes/charge.ts -> packages/shared/format.ts "
                    "(../lib/format)<br>"
                    "test_graph:apps/billing-api/tests/charge.test.ts -> apps/billing-api/src/routes/charge.ts "
                    "(../src/routes/charge)<br>service_neighbor_graph:apps/billing-api/src/routes/charge.ts -> "
                    "apps/billing-api/src/db/migrations/001_init.sql (calls) |\n"),
            std::string::npos);
  EXPECT_NE(md.find("| fc9a670b0ba7d24b | database | writes_datastore | path_only | 0.35 | "
                    "candidate_without_runtime_owner<br>datastore_without_tests<br>candidate_without_docs_or_tests<br>"
                    "path_only_candidate_needs_review | writes datastore |\n"),
            std::string::npos);
  // The edge id is the one from the run without an index, so added evidence leaves the id as it
  // was.
  EXPECT_NE(md.find("| 91ac95120ac4eb7f | provider_client | outbound_provider | mixed_backed | 0.50 | "
                    "candidate_without_runtime_owner<br>provider_client_without_secret | calls outbound provider |\n"),
            std::string::npos);
}

// Trimming follows Unicode white space, and it comes before the comment and header tests. Four of
// the ten lines are skipped: the ideographic space, the comment and two header forms. The near
// misses "repos\tpath" and "repo\tpaths" count as data.
TEST(PathAudit, UnicodeTrimHeadersAndHashInsidePath) {
  auto r = run(
      "\xC2\xA0shop\tsrc/routes/a.ts\xE2\x80\x83\n"  // NBSP before, EM SPACE after: trimmed
      "\xE3\x80\x80\n"                               // ideographic space only: skipped
      "\xC2\xA0# note\n"                             // comment after trimming
      "REPO \t Path \n"                              // header, any case, parts trimmed
      "RepoId\tpath\n"                               // header
      "repos\tpath\n"                                // not a header
      "repo\tpaths\n"                                // not a header
      "shop \t src/routes/b.ts\n"
      "shop\t#notes/routes/c.ts\n"                   // '#' only matters at the start of the line
      "\xE2\x80\x8Bshop\tsrc/routes/z.ts\n");        // zero-width space is not white space
  EXPECT_EQ(r.path_count, 6u);
  EXPECT_EQ(r.repo_count, 4u);  // shop, repos, repo, "\u200bshop"
  // Just the api candidates are collected, which leaves out the two near-header lines, as their
  // paths carry no api hint.
  std::map<std::string, std::vector<std::string>> api_paths;
  for (const auto& c : r.service_candidates)
    if (c.service_surface == "api") api_paths[c.repo_id] = c.evidence_paths;
  // The zero-width space stays part of the repo name, so that line gets its own repo and does not
  // join shop. The path "#notes/routes/c.ts" is kept because its line starts with "shop".
  EXPECT_EQ(api_paths, (std::map<std::string, std::vector<std::string>>{
                           {"shop", {"src/routes/a.ts", "src/routes/b.ts", "#notes/routes/c.ts"}},
                           {"\xE2\x80\x8Bshop", {"src/routes/z.ts"}}}));
  // The two paths without an extension are "path" and "paths" from the near-header lines.
  EXPECT_EQ(r.counts.extensions, (Counts{{"<none>", 2}, {".ts", 4}}));
}

// Two tables of edge cases, one for extension labels and one for the asset and service predicates.
// The failing path is printed with each check, so a broken row can be found at once.
TEST(PathAudit, PredicateTable) {
  struct Label {
    const char* path;
    const char* label;
  };
  // The label comes from the part after the last slash, so the dot in "dir.d/file" does not count.
  // The last row shows that lower-casing touches ASCII letters alone: B becomes b, while the
  // two-byte letter before it is unchanged. Its literal is split because B is also a hex digit and
  // would be read into the escape.
  for (const auto& c : std::vector<Label>{{"dir.d/file", "<none>"},
                                          {"a\\b.C", ".c"},
                                          {"x.tar.GZ", ".gz"},
                                          {"src/.gitignore", ".gitignore"},
                                          {"", "<none>"},
                                          {"trailing/", "<none>"},
                                          {"x.\xC3\x84" "B", ".\xC3\x84" "b"}})
    EXPECT_EQ(pa::extension_label(c.path), c.label) << c.path;

  struct Flag {
    const char* path;
    bool asset;
    bool service;
  };
  // Service words match as plain substrings, so "authors" counts through "auth" and "tokenizer"
  // through "token". The word "rest" is stricter and needs an integration segment, which keeps
  // "interest" out. No row has both flags set, because an asset is not service-like.
  for (const auto& c : std::vector<Flag>{
           {"snap/x.SNAP", true, false},
           {"x.golden", true, false},
           {"icons/app.icns", true, false},
           {"x.svgz", false, false},
           {"src/routes/photo.WEBP", true, false},   // asset wins over the route word
           {"lib/adapter/rest_calls.ts", false, true},  // integration segment plus "rest"
           {"lib/adapters/rest_calls.ts", false, false},
           {"lib/http_adapter.ts", false, false},    // segment, but no integration word
           {"lib/api/my_client.go", false, true},
           {"lib/my_client.go", false, false},
           {"src/cachedValue.ts", false, true},      // plain substring "cache"
           {"config/.ENV", false, true},
           {"src/tokenizer.ts", false, true},
           {"src/authors.ts", false, true},
           {"docs/interest.md", false, false},
           {"SRC\\Routes\\x.ts", false, false},      // backslashes are not separators
       }) {
    EXPECT_EQ(pa::asset_like_path(c.path), c.asset) << c.path;
    EXPECT_EQ(pa::service_like_path(c.path), c.service) << c.path;
  }
}

TEST(PathAudit, ServiceTokenOrder) {
  struct Case {
    const char* path;
    const char* token;
  };
  for (const auto& c : std::vector<Case>{
           {"src/auth/stripe_oauth.ts", "stripe"},
           {"src/storage/s3/r2_mirror.ts", "s3"},
           {"src/events/nats/kafka_bridge.ts", "kafka"},
           {"src/Stripe/X.ts", "stripe"},
           {"src/db/SQLite_store.ts", "sqlite"},
           {"src/mail/postmark_sendgrid.ts", "sendgrid"},
           {"src/ai/anthropic_openai.py", "openai"},
           {"src/vec/pinecone_qdrant.py", "qdrant"},
           {"src/clerk/auth_flow.ts", "auth"},
       }) {
    auto r = run(std::string("r\t") + c.path + "\n");
    // Without this check a path that gives no candidates would pass, as the loop below would have
    // nothing to compare.
    ASSERT_FALSE(r.service_candidates.empty()) << c.path;
    for (const auto& cand : r.service_candidates) EXPECT_EQ(cand.service_token, c.token) << c.path;
  }
}

// Repo b leads with two misses. B and a tie with one each, and B comes first because ids compare
// by byte value, where capitals precede small letters. The path a|b.rs puts a bar into a table
// cell.
TEST(PathAudit, RepoMissTiesAndRawPipes) {
  auto r = run("b\tlib/models/x.rs\nB\tlib/models/y.rs\na\tlib/models/a|b.rs\nb\tlib/models/w.rs\n");
  std::vector<std::pair<std::string, std::uint64_t>> top;
  for (const auto& t : r.top_repos_by_miss_count) top.emplace_back(t.repo_id, t.miss_count);
  EXPECT_EQ(top, (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 2}, {"B", 1}, {"a", 1}}));
  // Cells are not escaped.
  EXPECT_NE(pa::path_audit_markdown(r).find("| serviceLikePathWithoutServiceSurface | 4 | b:lib/models/x.rs<br>"
                                            "B:lib/models/y.rs<br>a:lib/models/a|b.rs<br>b:lib/models/w.rs |\n"),
            std::string::npos);
}
}  // namespace
