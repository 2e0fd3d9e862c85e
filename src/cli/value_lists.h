// The value lists of the grammar, in the parser's order. Matched exactly and
// case-sensitively.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace cli::values {

// Compile-time tables of accepted words, each an array of views over string literals, with one
// lookup that scans a table for an equal entry. No table maps a word to a value or an alias to a
// main form, so a variant such as fact_graph beside fact-graph is accepted because it is listed.
// Sizes are written by hand: a word added without raising the size does not compile, while a size
// raised without a word leaves an empty view at the end, which an empty argument would then match.
inline constexpr std::array<std::string_view, 9> kIndexModes{
    "base-graph",       "index-only",       "full",           "parse-only",  "facts-only",
    "files-nodes-only", "edges-no-derived", "graph-project-only", "reports-only"};
inline constexpr std::array<std::string_view, 7> kDerivedReportScopes{
    "mode-default", "default", "none", "lightweight", "fact-graph", "fact_graph", "all"};
inline constexpr std::array<std::string_view, 10> kSqliteHashPolicies{
    "full", "full-sqlite", "full_sqlite", "source-epoch-summary", "source_epoch_summary",
    "summary", "cheap", "deferred", "defer", "none"};
inline constexpr std::array<std::string_view, 3> kLowMemoryPragmas{"auto", "always", "never"};
inline constexpr std::array<std::string_view, 5> kAdaptiveDowngrade{"auto", "on", "off", "1", "0"};
inline constexpr std::array<std::string_view, 3> kResidencyModes{"off", "report", "enforce"};
// The entries of kResidencyModes without "off".
inline constexpr std::array<std::string_view, 2> kResidencyPassModes{"report", "enforce"};
inline constexpr std::array<std::string_view, 3> kTiers{"hot", "warm", "cold"};
inline constexpr std::array<std::string_view, 4> kColdProjections{"full", "full-no-source", "structure-only",
                                                                 "path-only"};
inline constexpr std::array<std::string_view, 4> kTraversalScopes{"resident", "boundary", "include-cold",
                                                                 "activate-cold"};
inline constexpr std::array<std::string_view, 6> kRepoRoles{
    "product", "workspace", "internal-dependency", "external-reference", "archive", "generated-build"};
// Holds all of kColdProjections plus "symbols-only", so a word valid here can be refused there.
inline constexpr std::array<std::string_view, 5> kMemberProjections{"full", "full-no-source", "structure-only",
                                                                   "symbols-only", "path-only"};
inline constexpr std::array<std::string_view, 3> kSourcePolicies{"inline", "defer", "none"};
inline constexpr std::array<std::string_view, 3> kBfsScopes{"active", "boundary", "off"};
inline constexpr std::array<std::string_view, 4> kWorkspaceScopes{"hot-only", "hot-plus-boundary", "include-warm",
                                                                 "include-cold"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
  // Equality covers length and bytes, so "full-sql" does not match "full-sqlite".
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace cli::values
