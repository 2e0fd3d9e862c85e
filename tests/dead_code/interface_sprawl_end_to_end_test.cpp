// Interface sprawl on an index built by `index-sql`, through the daemon's
// op "interface_sprawl" and the MCP tool `quor_sql_interface_sprawl`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using end_to_end::object;
using json::Value;

// Indexes small TypeScript repositories and checks the interface-sprawl report that comes back for
// them. These two files, an app and a package whose exports share the word "billing", are the base
// of each test; further files or request fields then change which families are reported.
// index_repo() runs before the Daemon starts, and payload() unwraps each answer. The first test
// also sends its requests through MCP and expects identical payloads.
const std::vector<std::pair<std::string, std::string>> kBilling = {
    {"apps/web/billing.ts", "export function BillingInvoiceClient(id: number) { return id; }\n"},
    {"packages/core/billing.ts", "export function BillingPlan(id: number) { return id + 1; }\n"},
};

// A missing key gives a shared empty value, so nested lookups fail an expectation instead of
// dereferencing null. The result otherwise points into `v`, which must outlive it.
const Value& at(const Value& v, std::string_view key) {
  static const Value missing;
  const Value* m = v.find(key);
  return m != nullptr ? *m : missing;
}

std::vector<std::string> texts(const Value& array) {
  std::vector<std::string> out;
  for (const Value& v : array.items()) out.push_back(v.as_string());
  return out;
}

// The payload of an answered request.
Value payload(const Value& response) {
  EXPECT_EQ(at(response, "ok"), Value(true)) << json::to_compact(response);
  // Returned by value, because the response is often a temporary.
  return at(response, "payload");
}

class InterfaceSprawlEndToEnd : public ::testing::Test {
 protected:
  test_support::TempDir tmp_;
  // Built from tmp_, so it must be declared after it.
  fs::path repo_ = tmp_ / "repo";
};

TEST_F(InterfaceSprawlEndToEnd, BillingFamilyOnDaemonAndMcp) {
  end_to_end::index_repo(repo_, kBilling);
  // The same list goes to the daemon and to MCP, so index i means the same request in both: no
  // filter, a kind that matches nothing here, and a limit of zero.
  std::vector<Value> requests = {
      Value::object(),
      object({{"candidateKind", "dead_code"}}),
      object({{"limit", 0}}),
  };
  std::vector<Value> daemon_payloads;
  {
    // The inner scope stops the daemon before the MCP session starts.
    end_to_end::Daemon daemon(repo_);
    for (const Value& fields : requests) {
      Value response = daemon.ask("interface_sprawl", fields);
      Value p = payload(response);
      // The envelope lifts the report's warnings, which are the summary's.
      EXPECT_EQ(at(response, "warnings"), at(p, "warnings"));
      daemon_payloads.push_back(std::move(p));
    }
  }
  std::vector<Value> mcp = end_to_end::mcp_calls(repo_, "quor_sql_interface_sprawl", requests);
  ASSERT_EQ(mcp.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(at(mcp[i], "op"), Value("interface_sprawl"));
    // Whole payloads are compared across two processes, so a field that varies between runs, such
    // as a time, would break this.
    EXPECT_EQ(payload(mcp[i]), daemon_payloads[i]) << i;
  }

  auto summary = json::parse(test_support::read_file(repo_ / ".quor/zero-rirudoraruvu/summary.json"));
  ASSERT_TRUE(summary.ok());
  for (const Value& p : daemon_payloads) EXPECT_EQ(at(p, "warnings"), at(*summary, "warnings"));

  const Value& found = daemon_payloads[0];
  ASSERT_EQ(at(found, "candidates").size(), 1u) << json::to_compact(found);
  const Value& c = at(found, "candidates").items()[0];
  // The full id is pinned, suffix included, so a change in how ids are derived shows up here.
  EXPECT_EQ(at(c, "candidateId"), Value("interface_sprawl:billing:aa210032"));
  EXPECT_EQ(at(c, "interfaceFamily"), Value("billing"));
  EXPECT_EQ(at(c, "distinctPathCount").to_u64(), 2u);
  EXPECT_EQ(at(c, "distinctSurfaceCount").to_u64(), 2u);
  // The score is compared with a tolerance, while the confidence below must equal 0.88 exactly.
  EXPECT_NEAR(*at(at(c, "coordinationCost"), "score").to_f64(), 0.78, 1e-9);
  EXPECT_EQ(at(c, "severity"), Value("high"));
  EXPECT_EQ(at(c, "confidence").to_f64(), 0.88);
  // The order counts as well; the expected codes are in alphabetical order.
  EXPECT_EQ(texts(at(c, "reasonCodes")),
            (std::vector<std::string>{"app_package_boundary_count_high", "missing_shared_home",
                                      "multi_surface_contract_drift_risk", "specific_family_token_grouped"}));
  std::vector<std::string> ref_paths;
  for (const Value& ref : at(c, "refs").items()) ref_paths.push_back(at(ref, "path").as_string());
  EXPECT_EQ(ref_paths, (std::vector<std::string>{"apps/web/billing.ts", "packages/core/billing.ts"}));

  const Value& dead_code = daemon_payloads[1];
  EXPECT_EQ(at(dead_code, "candidateCount").to_u64(), 0u);
  // Zero groups shows that the foreign kind stops the work before grouping, rather than dropping
  // finished candidates.
  EXPECT_EQ(at(at(dead_code, "metrics"), "groupsConsidered").to_u64(), 0u);
  // Comparing the compact text fixes the key order and the exact set of keys along with the
  // values.
  EXPECT_EQ(json::to_compact(at(dead_code, "noLiveInvariants")),
            R"({"advisoryOnly":true,"allSatisfied":true,"filesystemSourceScan":false,"networkCalls":false,)"
            R"("noAuthority":true,"providerCalls":false,"reportOnly":true,"sourceWrites":false})");

  const Value& limited = daemon_payloads[2];
  EXPECT_EQ(at(limited, "candidateCount").to_u64(), 0u);
  // The repository has two exports but one row is scanned, so the limit also bounds the scan, and
  // zero still reads one row.
  EXPECT_EQ(at(at(limited, "metrics"), "exportRowsScanned").to_u64(), 1u);
}

TEST_F(InterfaceSprawlEndToEnd, SharedHomeRemovesTheFamily) {
  auto files = kBilling;
  files.emplace_back("packages/shared/billing.ts", "export function BillingTotals(id: number) { return id; }\n");
  end_to_end::index_repo(repo_, files);
  end_to_end::Daemon daemon(repo_);
  Value p = payload(daemon.ask("interface_sprawl"));
  EXPECT_EQ(at(p, "candidateCount").to_u64(), 0u) << json::to_compact(p);
  // All three exports were read, so the family is gone because of the file in packages/shared and
  // not because rows were missed.
  EXPECT_EQ(at(at(p, "metrics"), "exportRowsScanned").to_u64(), 3u);
}

TEST_F(InterfaceSprawlEndToEnd, QueryKeepsOnlyItsTokenOnRowsThatCarryIt) {
  // "invoice" spans billing.ts and totals.ts; "billing" spans the two billing files.
  auto files = kBilling;
  files.emplace_back("packages/core/totals.ts", "export function InvoiceTotal(id: number) { return id; }\n");
  end_to_end::index_repo(repo_, files);
  end_to_end::Daemon daemon(repo_);
  auto families = [&](Value fields) {
    std::vector<std::string> out;
    // Kept in a named variable because the loop walks references into it.
    const Value p = payload(daemon.ask("interface_sprawl", std::move(fields)));
    for (const Value& c : at(p, "candidates").items())
      out.push_back(at(c, "interfaceFamily").as_string());
    // Sorted so that the expectations do not depend on the report's ranking.
    std::sort(out.begin(), out.end());
    return out;
  };
  // BillingInvoiceClient counts for both families: with BillingPlan it makes "billing", with
  // InvoiceTotal "invoice".
  EXPECT_EQ(families(Value::object()), (std::vector<std::string>{"billing", "invoice"}));
  // BillingInvoiceClient keeps only "invoice", so "billing" is left with one row.
  EXPECT_EQ(families(object({{"query", "invoice"}})), std::vector<std::string>{"invoice"});
}

TEST_F(InterfaceSprawlEndToEnd, BadInputAnswersWithoutCrashing) {
  auto files = kBilling;
  // An all-capitals name and one with non-ASCII letters put unusual input through the indexer;
  // neither may add a candidate to the counts below.
  files.emplace_back("apps/web/caps.ts", "export function ABCD() { return 1; }\n");
  files.emplace_back("packages/core/accents.ts", "export function \u00d1and\u00faGr\u00fc\u00dfe() { return 1; }\n");
  end_to_end::index_repo(repo_, files);
  end_to_end::Daemon daemon(repo_);
  // Each field has a wrong type or a blank entry: numbers, null, an object, and a bare string
  // where a list would go.
  Value evidence = end_to_end::parse(R"({"scopes":[1,null,{"a":"apps"},"  "],"path":5,"allowedPaths":"apps"})");
  Value changed = Value::array();
  // Well-formed paths that match no indexed file do filter, so this case expects 0 where the
  // malformed evidence expects 1.
  for (int i = 0; i < 100000; ++i) changed.push("missing/dir" + std::to_string(i) + "/file.ts");
  // In the second case 10240 letters precede " billing", and the one usable word must still find
  // the family.
  struct Case {
    Value fields;
    std::uint64_t candidates;
  } cases[] = {
      {object({{"evidence", evidence}}), 1},  // no string scope: nothing filtered
      {object({{"query", std::string(10240, 'q') + " billing"}}), 1},
      {object({{"changedPaths", changed}}), 0},
      {object({{"candidateKind", "it's \"quoted\""}}), 0},
  };
  for (const auto& c : cases) {
    // One daemon answers the cases in turn, so each later answer also shows that it survived the
    // input before.
    Value p = payload(daemon.ask("interface_sprawl", c.fields));
    EXPECT_EQ(at(p, "candidateCount").to_u64(), c.candidates) << json::to_compact(p).substr(0, 400);
  }
}

}  // namespace
