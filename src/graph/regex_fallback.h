// The line-by-line regular-expression parser used when tree-sitter gives no
// tree for a file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "graph/extraction_helpers.h"

namespace graph {

// One compiled pattern (PCRE2, Unicode-aware); opaque outside the parser.
struct FallbackPattern;

// A language's patterns, each list in trial order; group 1 of every pattern
// is what it captures.
struct LanguageSpec {
  std::vector<const FallbackPattern*> imports;
  std::vector<const FallbackPattern*> functions;
  std::vector<const FallbackPattern*> classes;
  std::vector<const FallbackPattern*> calls;
};

// The process-wide table of the 15 languages, built on first use by any
// thread (the others wait) and read-only afterwards. A pattern that fails to
// compile ends the process with "valid regex".
const std::map<std::string, LanguageSpec, std::less<>>& language_specs();

// Switches the PCRE2 JIT off (false) or back on for every later match in the
// process; for measuring the interpreter's worst cases.
void set_regex_jit_enabled(bool enabled);

// Definitions, imports and calls of one file, per trimmed line; parser
// engine "regex". A language without patterns gives an empty result. Safe to
// call from any number of threads at once.
SymbolExtraction parse_symbols_and_edges_regex(std::string_view path, std::string_view content,
                                               std::string_view language, std::string_view module_key);

}  // namespace graph
