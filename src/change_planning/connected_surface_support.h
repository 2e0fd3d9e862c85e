// The stages of the connected-surface analysis: packet intake, change-shape
// classification, the shape profiles and their surface rules, evidence from
// the index (seeds, files linked to them in the stored graph, same-package
// files, files named by a search term), the graph summary and the product
// surfaces. Only the index readers touch the database (read-only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "change_planning/connected_surface.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

struct SurfaceRule {
  std::string_view surface_kind;
  std::string_view level;  // "required" or "optional"
  const std::vector<std::string_view>* accepts;
  std::string_view rationale;
  std::uint64_t min_evidence_count = 1;
};

struct ShapeProfile {
  std::string_view change_shape;
  std::string_view label;
  std::string_view recommended_escalation;
  std::vector<SurfaceRule> rules;
};

// ---- intake ------------------------------------------------------------------

// `path`, `changedPaths` and `changedPath`, trimmed, blanks dropped, unique,
// in byte order.
std::vector<std::string> explicit_seed_paths(const ConnectedSurfaceCoverageSqlInput& input);
// A string, or the first string among an object's "path", "filePath", "ref".
std::optional<std::string> path_from_value(const support::json::Value& value);
void add_evidence(EvidenceMap& map, std::string_view path, std::string_view evidence_type, std::string_view source);
void extract_entries(const support::json::Value* value, std::string_view evidence_type, std::string_view source,
                     EvidenceMap& map, std::vector<std::string>& seeds);
void extract_string_refs(const support::json::Value* value, std::string_view evidence_type, EvidenceMap& map);
// Reads one context packet and its nested packets. Nesting is bounded by
// the request reader; deeper values are read iteratively.
void extract_evidence_value(const support::json::Value& value, EvidenceMap& map, std::set<std::string>& known,
                            std::vector<std::string>& seeds);

// ---- shape and rules -----------------------------------------------------------

const std::vector<ShapeProfile>& shape_profiles();
// The profile of a shape by exact name; shared_abstraction otherwise.
const ShapeProfile& profile_for_shape(std::string_view shape);

void score_text(std::map<std::string, std::int64_t>& scores, std::vector<ClassifierSignal>& signals,
                std::string_view source, std::string_view text, std::int64_t weight);
ChangeShapeClassification classify_change_shape(const ConnectedSurfaceCoverageSqlInput& input,
                                                const std::string& case_id, const std::string& intent,
                                                const std::vector<std::string>& seeds, const EvidenceMap& map);
PolicySummary policy_summary(const ShapeProfile& profile);
SurfaceRuleResult score_rule(const SurfaceRule& rule, const std::vector<EvidenceItem>& evidence);
std::set<std::string> seed_terms(const std::vector<std::string>& seeds, std::string_view case_id,
                                 std::string_view intent);

// ---- index evidence ------------------------------------------------------------

// How many distinct terms occur in a text, in one pass (Aho-Corasick over
// the terms, built once). Not thread-safe: one matcher per thread.
class TermMatcher {
 public:
  explicit TermMatcher(const std::set<std::string>& terms);
  std::uint64_t count_distinct(std::string_view text);

 private:
  struct Node {
    std::map<unsigned char, std::size_t> next;
    std::size_t fail = 0;
    std::size_t output = 0;  // nearest node on the failure chain ending a term; 0 for none
    std::optional<std::size_t> term;
  };
  std::vector<Node> nodes_;
  std::size_t term_count_ = 0;
  std::vector<std::uint64_t> seen_;
  std::uint64_t stamp_ = 0;
};

struct IndexedFile {
  std::string path;
  std::optional<std::string> language;
};

support::Result<std::vector<IndexedFile>> indexed_files(sql_index::Connection& db, std::uint64_t cap);
support::Result<bool> connected_work_available(sql_index::Connection& db);
// The files the stored graph links to the seeds, both ways: files holding
// edges or resolved imports into a seed's file or nodes, and the files a
// seed's edges and resolved imports reach. Seeds may be members.
support::Result<std::set<std::string>> related_paths(sql_index::Connection& db, const std::vector<std::string>& seeds);
// Runs one related-path statement (bound to a file id) and collects paths.
support::Status read_related_query(sql_index::Statement& stmt, std::int64_t file_id, std::set<std::string>& out);
void add_indexed_evidence(EvidenceMap& map, const std::vector<IndexedFile>& files,
                          const std::vector<std::string>& seeds, const std::set<std::string>& terms,
                          const std::set<std::string>& related, const ShapeProfile& profile);
support::json::Value graph_summary(const ShapeProfile& profile, bool fact_graph_available, bool related_found);
std::vector<ProductSurfacePrediction> product_surfaces(std::string_view intent,
                                                       const std::vector<EvidenceItem>& evidence);

}  // namespace change_planning
