// The grammar parsed in-process: defaults, value types, lists and the
// usage errors that must end with status 2 before any handler runs.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/grammar.h"
#include "cli/value_lists.h"

namespace cli {
namespace {

// Runs argument vectors through `parse_arguments` and checks the command, exit status and both
// stream texts that come back. `parse` and `parse_whole` wrap the two entry points in the same
// result shape, so that one outcome can be held against the other. On top of them, `parse_as`
// serves calls that must succeed and hands back the typed command, while `expect_usage_error`
// serves calls that must fail. The tests share no state, since each parse writes to string streams
// of its own.
struct Parsed {
  std::optional<Command> command;
  int status = 0;
  std::string out, err;
};

// The command is moved out of `outcome`, while the texts are taken from streams local to this
// call. So `out` and `err` hold just what this parse wrote, and an empty string means that nothing
// was printed there.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto outcome = parse_arguments(args, out, err);
  return {std::move(outcome.command), outcome.exit_status, out.str(), err.str()};
}

// Gives the reference outcome. Where a test compares it with `parse`, a difference in status or in
// a single byte of text is a failure.
Parsed parse_whole(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto outcome = parse_with_whole_grammar(args, out, err);
  return {std::move(outcome.command), outcome.exit_status, out.str(), err.str()};
}

// `T` must be one of the alternatives of `Command` and default-constructible. A rejected call is
// recorded as a failure and yields a default `T`, so the caller's later expectations still run,
// against default values. If another alternative is held, the expectation fails first and
// `std::get` then throws, which ends the test.
template <class T>
T parse_as(std::vector<std::string> args) {
  auto p = parse(std::move(args));
  EXPECT_TRUE(p.command.has_value()) << p.err;
  // `EXPECT_TRUE` doesn't stop the function, so without this return the next line would
  // dereference an empty optional.
  if (!p.command) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(*p.command));
  return std::get<T>(std::move(*p.command));
}

// Takes the arguments by value because they are used three times: for the failure message, for the
// whole grammar and, moved away last, for `parse`. Moving them any earlier would leave the other
// uses with an empty call.
void expect_usage_error(std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += a + " ";
  auto whole = parse_whole(args);
  auto p = parse(std::move(args));
  EXPECT_FALSE(p.command.has_value()) << shown;
  EXPECT_EQ(p.status, 2) << shown;
  // Nothing may reach the output stream, so a script that reads it never takes an error text for a
  // result.
  EXPECT_EQ(p.out, "") << shown;
  EXPECT_NE(p.err, "") << shown;
  // The message must match the whole grammar's byte for byte, which makes each usage error in
  // these tests a comparison of both entry points as well.
  EXPECT_EQ(p.err, whole.err) << shown;
}

// A call without arguments is an error that happens to print the help: the text goes to the error
// stream and the status is 2, unlike `--help` below.
TEST(Grammar, NoArgumentsShowsHelpOnErrorStream) {
  auto p = parse({});
  EXPECT_FALSE(p.command);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find("Quor native Vrel zero-rirudoraruvu producer"), std::string::npos);
  EXPECT_NE(p.err.find("patterns-sql"), std::string::npos);
}

TEST(Grammar, HelpGoesToOutputWithStatusZero) {
  // Help wins over missing options: `index-sql --help` has no `--repo`, yet ends with 0. It also
  // works behind options that were already read, as in the last case.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"index-sql", "--help"}, {"mcp-http", "-h"}, {"index-sql", "--repo", "r", "--help"}}) {
    auto p = parse(args);
    EXPECT_FALSE(p.command);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_NE(p.out, "");
  }
  auto p = parse({"index-sql", "--help"});
  // Defaults are printed behind the value name with an equals sign, so changing a default changes
  // this text too.
  EXPECT_NE(p.out.find("--max-files MAX_FILES=50000"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("=source-epoch-summary"), std::string::npos) << p.out;
  auto add = parse({"index-set-add", "--help"});
  EXPECT_NE(add.out.find("Out-of-tree shard root for team central indexing. Omit to keep the shard in-tree at "
                         "`{root}/.quor/zero-rirudoraruvu`"),
            std::string::npos);
  auto activity = parse({"record-activity-sql", "--help"});
  // The trailing space matters: it pins the default weight as `1`, and `1.0` or `1.000000` would
  // not match.
  EXPECT_NE(activity.out.find("--weight WEIGHT=1 "), std::string::npos) << activity.out;
}

TEST(Grammar, ProgramHelpIsTheWholeGrammarsHelp) {
  auto help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  // Walks the list of names itself, so a subcommand added to `kSubcommandNames` must show up in
  // the help without a change here.
  for (auto name : kSubcommandNames) EXPECT_NE(help.out.find(std::string(name)), std::string::npos) << name;
  // The same text as the help of a call without arguments.
  EXPECT_EQ(help.out, parse({}).err);
  EXPECT_EQ(parse({"-h"}).out, help.out);
  // The cases cover program help, subcommand help with and without other options, a missing
  // required option, an option that lacks its value, and an unknown option.
  for (auto args : std::vector<std::vector<std::string>>{{"--help"},
                                                         {"define-sql", "--help"},
                                                         {"impact-sql", "--repo", "r", "-h"},
                                                         {"define-sql", "--repo", "r"},
                                                         {"neighbors-sql", "--repo", "r", "--stable-key"},
                                                         {"define-sql", "--repo", "r", "--query", "q", "--bogus"}}) {
    auto sole = parse(args);
    auto whole = parse_whole(args);
    EXPECT_FALSE(sole.command);
    EXPECT_EQ(sole.status, whole.status) << args.front();
    EXPECT_EQ(sole.out, whole.out) << args.front();
    EXPECT_EQ(sole.err, whole.err) << args.front();
  }
}

TEST(Grammar, OtherSubcommandNamesInACall) {
  // As values they are plain texts.
  auto define = parse_as<DefineSql>({"define-sql", "--repo", "index", "--query", "impact-sql"});
  // `index` is a subcommand name too, but behind `--repo` it is a value and must not switch the
  // command.
  EXPECT_EQ(define.repo, Path("index"));
  EXPECT_EQ(define.query, "impact-sql");
  auto impact = parse_as<ImpactSql>({"impact-sql", "--repo", "r", "--changed-path", "query", "--changed-path",
                                     "define-sql", "--stable-key", "impact-sql"});
  EXPECT_EQ(impact.changed_path, (std::vector<std::string>{"query", "define-sql"}));
  EXPECT_EQ(impact.stable_key, (std::vector<std::string>{"impact-sql"}));
  // Elsewhere they give the whole grammar's outcome, texts included.
  for (auto args : std::vector<std::vector<std::string>>{
           {"define-sql", "--repo", "r", "--query", "q", "index-sql"},
           {"define-sql", "index-sql", "--repo", "r"},
           {"query-symbols-sql", "--repo", "r", "--query", "q", "query-symbols-sql"},
           {"index", "query"},
           {"neighbors-sql", "--repo", "r", "--stable-key", "k", "--", "status-sql"},
           {"define-sql", "--repo", "index", "--query", "impact-sql"}}) {
    auto sole = parse(args);
    auto whole = parse_whole(args);
    // Checks agreement, not success. That lets the last case, which parses, stand in one list with
    // calls that are refused.
    EXPECT_EQ(sole.command.has_value(), whole.command.has_value()) << args.back();
    // `index()` tells which alternative is held, so this compares the kind of command and not its
    // fields. Both optionals are tested first because either could be empty after a failed
    // expectation above.
    if (sole.command && whole.command) EXPECT_EQ(sole.command->index(), whole.command->index());
    EXPECT_EQ(sole.status, whole.status) << args.back();
    EXPECT_EQ(sole.out, whole.out) << args.back();
    EXPECT_EQ(sole.err, whole.err) << args.back();
  }
}

TEST(Grammar, IndexSqlDefaults) {
  auto s = parse_as<IndexSql>({"index-sql", "--repo", "R"});
  EXPECT_EQ(s.repo, Path("R"));
  EXPECT_FALSE(s.artifact_root);
  EXPECT_EQ(s.max_files, 50000u);
  EXPECT_EQ(s.mode, "base-graph");
  EXPECT_EQ(s.derived_report_scope, "mode-default");
  EXPECT_EQ(s.sqlite_hash_policy, "source-epoch-summary");
  // Joined with `||`, so one flag that starts as true is enough to fail the line.
  EXPECT_FALSE(s.write_snapshot || s.no_write_snapshot || s.summary_only || s.eager_edge_ranks);
  // These options have no default in the parser: unset stays distinguishable from any given value.
  EXPECT_FALSE(s.sql_memory_soft_pct || s.sql_memory_budget_mb || s.sql_low_memory_pragmas || s.sql_residency);
}

TEST(Grammar, IndexSqlValues) {
  // `--repo` follows `--mode` here, so options need no fixed order. 255 is the largest percentage
  // value taken, and `+18014398509481984` is 2^54, which needs a 64-bit field and shows that a
  // leading plus is allowed.
  auto s = parse_as<IndexSql>({"index-sql", "--mode", "graph-project-only", "--repo", "R", "--artifact-root", "A",
                               "--sql-memory-soft-pct", "255", "--sql-memory-budget-mb", "+18014398509481984",
                               "--sql-adaptive-downgrade", "0", "--write-snapshot", "--no-write-snapshot"});
  EXPECT_EQ(s.mode, "graph-project-only");
  EXPECT_EQ(s.artifact_root, Path("A"));
  EXPECT_EQ(s.sql_memory_soft_pct, 255);
  EXPECT_EQ(s.sql_memory_budget_mb, 18014398509481984u);
  // Kept as the text `0`, not turned into a number or a bool.
  EXPECT_EQ(s.sql_adaptive_downgrade, "0");
  // The parser accepts both opposite flags together and records both; it doesn't choose between
  // them.
  EXPECT_TRUE(s.write_snapshot && s.no_write_snapshot);
}

TEST(Grammar, CountsAreUnsignedDecimals) {
  // `--max-files` of `reindex-sql` stands in for the count options; the lambda returns the parsed
  // number.
  auto count = [](const std::string& v) { return parse_as<ReindexSql>({"reindex-sql", "--repo", "r", "--max-files", v}).max_files; };
  EXPECT_EQ(count("0"), 0u);
  EXPECT_EQ(count("+7"), 7u);
  EXPECT_EQ(count("010"), 10u);  // decimal, not octal
  // The largest 64-bit value is accepted. One more, 18446744073709551616 in the list below, must
  // be refused rather than wrap to 0.
  EXPECT_EQ(count("18446744073709551615"), UINT64_MAX);
  // Signs, prefixes, fractions, exponents and blanks are refused as a whole. A parser that stops
  // at the first odd character would read `1.5` and `1e3` as 1 and `0x10` as 0.
  for (std::string bad : {"-1", "0x10", "18446744073709551616", "1.5", "", " 1", "+", "1e3"}) {
    expect_usage_error({"reindex-sql", "--repo", "r", "--max-files", bad});
  }
  // One above the 255 accepted in `IndexSqlValues`; it must not be cut down to 0.
  expect_usage_error({"index-sql", "--repo", "r", "--sql-memory-soft-pct", "256"});
  expect_usage_error({"query-symbols-sql", "--repo", "r", "--query", "q", "--limit", "-5"});
}

// Each line is meant to break one rule in an otherwise plausible call. When adding one, keep the
// rest of the call valid, or the test may pass for another reason.
TEST(Grammar, UsageErrors) {
  expect_usage_error({"bogus"});
  expect_usage_error({"index-sql"});                                    // --repo missing
  expect_usage_error({"status-sql", "--artifact-root", "A"});           // --repo still required
  expect_usage_error({"index-sql", "--repo", "r", "--repo", "s"});      // given twice
  expect_usage_error({"warmup-sql", "--repo", "r", "--json", "--json"});  // flag twice
  expect_usage_error({"index-sql", "--repo", "r", "--json"});           // not defined here
  expect_usage_error({"index-sql", "--repo", "r", "--mode", "Full"});   // case-sensitive
  // Underscore instead of hyphen: the accepted spelling is `include-cold`.
  expect_usage_error({"neighbors-sql", "--repo", "r", "--stable-key", "k", "--traversal-scope", "include_cold"});
  expect_usage_error({"neighbors-sql", "--repo", "r"});                 // --stable-key missing
  expect_usage_error({"patch-file-sql", "--repo", "r"});                // --path missing
  expect_usage_error({"daemon-sql", "--repo", "r"});                    // --socket missing
  expect_usage_error({"query", "r", "q"});                              // --cache-path missing
  expect_usage_error({"query", "r", "q", "--cache-path", "c", "--summary-only"});
  expect_usage_error({"index", "r", "extra"});
  expect_usage_error({"index"});
  // `audit-paths` alone is a valid call, as shown further down, so it is `--json` that is refused.
  expect_usage_error({"audit-paths", "--json"});
  // The flag is complete without a value, so `true` is left over as an argument that has no place.
  expect_usage_error({"workspace-ingest-sql", "--artifact-root", "a", "--refresh", "true"});
  expect_usage_error({"workspace-ingest-sql", "--artifact-root", "a", "--refresh=false"});
  expect_usage_error({"status-sql", "--repo", "r", "--verify-sqlite=true"});  // a flag takes no value
  expect_usage_error({"index", "r", "--json="});
  expect_usage_error({"mcp-sql", "--repo", "r", "--read-only=true"});
  // An empty value is fine for a text such as `--query=`, but it is no number.
  expect_usage_error({"query-symbols-sql", "--repo", "r", "--query", "q", "--limit="});
  expect_usage_error({"query-symbols-sql", "--repo", "r", "--query", "caf\xff"});  // texts are UTF-8
  expect_usage_error({"query", "r", "\xfe", "--cache-path", "c"});
  // `\xc3` opens a two-byte UTF-8 sequence whose second byte is missing. It is refused in a list
  // option just as in single texts.
  expect_usage_error({"impact-sql", "--repo", "r", "--stable-key", "\xc3"});
  expect_usage_error({"status-sql", "--repo", ""});  // an empty path names nothing
  // The joined form with nothing behind the equals sign counts as the same empty path as the
  // separate `""` above.
  expect_usage_error({"status-sql", "--repo=", "--artifact-root", "a"});
  expect_usage_error({"index", ""});
  expect_usage_error({"--version"});
  expect_usage_error({"-V"});
  expect_usage_error({"workspace-search-sql", "--artifact-root", "a"});  // --query missing
  expect_usage_error({"workspace-search-sql", "--artifact-root", "a", "--query", "q", "--scope", "hot_only"});
  expect_usage_error({"residency-sql", "--repo", "r", "--mode", "off"});
  expect_usage_error({"record-activity-sql", "--artifact-root", "a", "--event-kind", "e", "--success", "yes"});
  // Hexadecimal floating point, which `strtod` would read as 8, is not a weight.
  expect_usage_error({"record-activity-sql", "--artifact-root", "a", "--event-kind", "e", "--weight", "0x1p3"});
  expect_usage_error({"impact-sql", "--repo", "r", "--changed-path", "a", "b"});  // one value per occurrence
  // The address has to be numeric; a host name is not resolved.
  expect_usage_error({"mcp-http", "--repo", "r", "--bind", "localhost:8765"});
  // `product` in lower case is accepted elsewhere in these tests, so the capital letter is what
  // fails.
  expect_usage_error({"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i", "--root", "x",
                      "--role", "Product"});
  expect_usage_error({"callers-sql", "--repo", "r"});  // no seed
  expect_usage_error({"callees-sql", "--repo", "r", "--limit", "3"});
}

TEST(Grammar, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    // The cases include the line end, so an unwanted suggestion behind `frobnicate` would break
    // the match.
    std::string err_starts;
  } cases[] = {
      {{"defne-sql", "--repo", "r"}, "unknown subcommand `defne-sql`; did you mean `define-sql`?\n"},
      {{"status"}, "unknown subcommand `status`; did you mean `status-sql`?\n"},
      {{"callers"}, "unknown subcommand `callers`; did you mean `callers-sql`?\n"},
      {{"mcp_http"}, "unknown subcommand `mcp_http`; did you mean `mcp-http`?\n"},
      {{"frobnicate"}, "unknown subcommand `frobnicate`\n"},
      {{"callers-sql", "--repo", "r"}, "--query or --stable-key is required\n"},
      {{"callees-sql", "--repo", "r"}, "--query or --stable-key is required\n"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_FALSE(p.command) << c.args.front();
    EXPECT_EQ(p.status, 2) << c.args.front();
    // Compares the beginning only; what follows the first line is left open here.
    EXPECT_TRUE(p.err.starts_with(c.err_starts)) << p.err;
  }
  // Either seed alone is enough.
  EXPECT_EQ(parse_as<CallersSql>({"callers-sql", "--repo", "r", "--query", "q"}).query, "q");
  EXPECT_EQ(parse_as<CalleesSql>({"callees-sql", "--repo", "r", "--stable-key", "k"}).stable_key, "k");
}

// The values come from the lists in `cli/value_lists.h`, so a new value in one of them is covered
// at once. A new list needs its own row.
TEST(Grammar, EveryListedValueIsAccepted) {
  struct Case {
    std::vector<std::string> base;
    std::string option;
    // Views into the lists, not copies of the texts; the lists have to outlive the cases.
    std::vector<std::string_view> values;
  };
  auto v = [](const auto& list) { return std::vector<std::string_view>(list.begin(), list.end()); };
  const std::vector<std::string> index_sql{"index-sql", "--repo", "r"};
  // A complete call including `--role`, used for the other options of `index-set-add`. The
  // `--role` row below spells out a base without it, because giving an option twice is an error.
  const std::vector<std::string> add{"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i",
                                     "--root", "x", "--role", "archive"};
  const std::vector<Case> cases{
      {index_sql, "--mode", v(values::kIndexModes)},
      {index_sql, "--derived-report-scope", v(values::kDerivedReportScopes)},
      {index_sql, "--sqlite-hash-policy", v(values::kSqliteHashPolicies)},
      {index_sql, "--sql-low-memory-pragmas", v(values::kLowMemoryPragmas)},
      {index_sql, "--sql-adaptive-downgrade", v(values::kAdaptiveDowngrade)},
      {index_sql, "--sql-residency", v(values::kResidencyModes)},
      {index_sql, "--sql-external-default-tier", v(values::kTiers)},
      {index_sql, "--sql-cold-projection", v(values::kColdProjections)},
      {{"neighbors-sql", "--repo", "r", "--stable-key", "k"}, "--traversal-scope", v(values::kTraversalScopes)},
      {{"daemon-sql", "--repo", "r", "--socket", "s"}, "--sql-residency", v(values::kResidencyModes)},
      {{"residency-sql", "--repo", "r"}, "--mode", v(values::kResidencyPassModes)},
      {{"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i", "--root", "x"}, "--role",
       v(values::kRepoRoles)},
      {add, "--tier", v(values::kTiers)},
      {add, "--projection", v(values::kMemberProjections)},
      {add, "--source-policy", v(values::kSourcePolicies)},
      {add, "--bfs-scope", v(values::kBfsScopes)},
      {{"patterns-sql", "--artifact-root", "a"}, "--scope", v(values::kWorkspaceScopes)},
  };
  for (const auto& c : cases) {
    for (auto value : c.values) {
      // Starts again from the base for each value. Appending to one shared vector would repeat the
      // option and fail for that reason.
      auto args = c.base;
      args.push_back(c.option);
      args.emplace_back(value);
      auto p = parse(args);
      EXPECT_TRUE(p.command.has_value()) << c.option << " " << value << ": " << p.err;
    }
  }
}

TEST(Grammar, ListsAppendInOrder) {
  auto n = parse_as<NeighborsSql>({"neighbors-sql", "--repo", "r", "--stable-key", "k", "--edge-kinds",
                                   "calls,imports", "--edge-kinds", "tests"});
  // The comma list of the first occurrence and the single value of the second end up in one flat
  // list, in the order typed.
  EXPECT_EQ(n.edge_kinds, (std::vector<std::string>{"calls", "imports", "tests"}));
  EXPECT_EQ(n.max_results, 80u);
  EXPECT_EQ(n.direction, "both");
  EXPECT_EQ(n.traversal_scope, "include-cold");
  // Split at every comma, empty pieces kept; "--edge-kinds=" is one empty kind.
  auto pieces = parse_as<NeighborsSql>({"neighbors-sql", "--repo", "r", "--stable-key", "k", "--edge-kinds",
                                        "a,,b,", "--edge-kinds=", "--edge-kinds=c"});
  // `a,,b,` gives `a`, empty, `b`, empty; `--edge-kinds=` adds one more empty text and
  // `--edge-kinds=c` adds `c`, six entries in total.
  EXPECT_EQ(pieces.edge_kinds, (std::vector<std::string>{"a", "", "b", "", "", "c"}));
  auto none = parse_as<NeighborsSql>({"neighbors-sql", "--repo", "r", "--stable-key", "k", "--direction", "sideways"});
  EXPECT_TRUE(none.edge_kinds.empty());
  // The direction is not checked against a list here, unlike `--traversal-scope`; an unknown word
  // passes through unchanged.
  EXPECT_EQ(none.direction, "sideways");

  auto i = parse_as<ImpactSql>({"impact-sql", "--repo", "r", "--changed-path", "a,b.ts", "--stable-key", "k1",
                                "--changed-path", "c.ts", "--stable-key", "k2"});
  // Changed paths are not split, since a comma may be part of a file name. Interleaving them with
  // `--stable-key` doesn't mix the two lists.
  EXPECT_EQ(i.changed_path, (std::vector<std::string>{"a,b.ts", "c.ts"}));
  EXPECT_EQ(i.stable_key, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(i.max_results, 500u);
  auto w = parse_as<WorkspaceImpactSql>(
      {"workspace-impact-sql", "--artifact-root", "a", "--changed-path", "x", "--changed-path", "y"});
  EXPECT_EQ(w.changed_path, (std::vector<std::string>{"x", "y"}));
  // The default differs by command: 80 here, 500 for `impact-sql`.
  EXPECT_EQ(w.max_results, 80u);
}

TEST(Grammar, PositionalsAndOtherTypes) {
  // Options may stand before, between and behind the positionals. `r` and `needle` are assigned by
  // their order alone.
  auto q = parse_as<Query>({"query", "--limit", "3", "r", "--cache-path", "c.json", "needle", "--json"});
  EXPECT_EQ(q.repo_path, Path("r"));
  EXPECT_EQ(q.query, "needle");
  EXPECT_EQ(q.cache_path, Path("c.json"));
  EXPECT_EQ(q.limit, 3u);
  EXPECT_EQ(q.max_files, 20000u);
  EXPECT_TRUE(q.json);
  // "--option=" is the empty text; "=" inside a value is kept; paths take
  // any bytes.
  auto eq = parse_as<QuerySymbolsSql>({"query-symbols-sql", "--repo=r\xff", "--query=", "--artifact-root=a=b"});
  EXPECT_EQ(eq.query, "");
  // The same byte is refused in `--query`, which must be UTF-8; file names on disk need not be.
  EXPECT_EQ(eq.repo, Path("r\xff"));
  EXPECT_EQ(eq.artifact_root, Path("a=b"));
  auto after_dashes = parse_as<Index>({"index", "--json", "--", "--max-files=3"});
  // Behind `--` even a word that looks like an option is a positional, which is how a path with
  // leading dashes can be given.
  EXPECT_EQ(after_dashes.repo_path, Path("--max-files=3"));
  EXPECT_TRUE(after_dashes.json);
  auto idx = parse_as<Index>({"index", "r"});
  EXPECT_FALSE(idx.cache_path);
  EXPECT_EQ(idx.max_files, 20000u);

  auto a = parse_as<AuditPaths>({"audit-paths"});
  // This command has no required arguments, so the three paths stay unset.
  EXPECT_FALSE(a.input || a.out_dir || a.sqlite_path);
  EXPECT_EQ(a.label, "vrel-path-audit");

  auto r = parse_as<RecordActivitySql>({"record-activity-sql", "--artifact-root", "a", "--event-kind", "e"});
  EXPECT_EQ(r.source_tool, "mcp");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.weight, 1.0);
  auto r2 = parse_as<RecordActivitySql>(
      {"record-activity-sql", "--artifact-root", "a", "--event-kind", "e", "--success", "false", "--weight", "0.25"});
  EXPECT_EQ(r2.success, false);
  // 0.25 is exact in binary, so plain equality is enough.
  EXPECT_EQ(r2.weight, 0.25);
  EXPECT_EQ(parse_real("2.5e-3"), 2.5e-3);
  EXPECT_EQ(parse_real("-1"), -1.0);
  // No blank is skipped, and an exponent needs digits: `1e` must not be read as 1.
  EXPECT_FALSE(parse_real(" 1"));
  EXPECT_FALSE(parse_real("1e"));

  auto add = parse_as<IndexSetAdd>(
      {"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i", "--root", "x", "--role", "product"});
  EXPECT_EQ(add.tier, "cold");
  EXPECT_EQ(add.projection, "structure-only");
  EXPECT_EQ(add.source_policy, "defer");
  EXPECT_EQ(add.bfs_scope, "boundary");

  auto http = parse_as<McpHttp>({"mcp-http", "--repo", "r"});
  EXPECT_EQ(to_string(http.bind), "127.0.0.1:8765");
  EXPECT_EQ(http.path, "/mcp");
  EXPECT_TRUE(http.read_only);
  EXPECT_FALSE(http.auth_token);
  auto http2 = parse_as<McpHttp>({"mcp-http", "--repo", "r", "--bind", "[::1]:9", "--auth-token", ""});
  // An IPv6 address takes brackets to set its colons apart from the port, and is printed back the
  // same way.
  EXPECT_EQ(to_string(http2.bind), "[::1]:9");
  // An empty token that was given is kept as an empty text and differs from no token at all, which
  // is unset above.
  EXPECT_EQ(http2.auth_token, "");

  auto d = parse_as<DaemonSql>({"daemon-sql", "--repo", "r", "--socket", "/tmp/s.sock"});
  EXPECT_EQ(d.sql_residency_interval_ms, 60000u);
  EXPECT_EQ(d.watch_interval_ms, 1000u);
  EXPECT_FALSE(d.sql_residency);
  auto res = parse_as<ResidencySql>({"residency-sql", "--repo", "r"});
  EXPECT_EQ(res.mode, "report");
  EXPECT_EQ(res.batch_rows, 10000u);
}

}  // namespace
}  // namespace cli
