// The hits of a symbols report as (scoreSource, score, stableKey) rows, for
// comparing a whole answer in one expectation.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "query/symbol_search.h"

namespace query_fixture {

using Row = std::tuple<std::string, double, std::string>;
using Rows = std::vector<Row>;

inline Rows rows(const query::SqlQuerySymbolsReport& report) {
  Rows out;
  for (const auto& h : report.results) out.emplace_back(h.score_source, h.score, h.stable_key);
  return out;
}

}  // namespace query_fixture
