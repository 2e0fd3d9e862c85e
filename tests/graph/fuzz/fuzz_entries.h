// The fuzzed entry points, shared by the libFuzzer targets (built by
// fuzz.sh with clang) and by the seed replay in the ordinary test run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/parse_driver.h"
#include "graph/parser_tree_sitter.h"
#include "support/json.h"

namespace graph::fuzz {

// The first byte picks the language; the rest is the file's text.
inline void parse_driver_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  auto languages = tree_sitter_languages();
  FileCandidate candidate{"/repo/src/fuzzed", languages[data[0] % languages.size()]};
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)parse_file_candidate_from_content("/repo", candidate, FileFingerprint{}, content, false, std::nullopt);
}

// The JSON reader and the cache entry reader on top of it.
inline void json_reader_one(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)support::json::read_json(text, read_cached_parsed_file);
}

}  // namespace graph::fuzz
