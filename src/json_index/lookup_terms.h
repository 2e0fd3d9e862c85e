// The vocabulary of the lookup index: the terms a hit is filed under, the
// identity text of a hit, the shard a term falls into and the test by which
// two hits count as the same symbol.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "graph/model.h"

namespace json_index {

using TermSet = std::set<std::string, std::less<>>;

inline constexpr std::uint64_t kTermLimit = 64;
inline constexpr std::uint64_t kShardCount = 64;

// ASCII letters, digits, "-" and "_" of the text, lower-cased; every other
// character dropped.
std::string term_normal_form(std::string_view text);

// The whole text's term and the words it is made of (split at every
// character that is no ASCII letter or digit and before an upper-case letter
// that follows a lower-case letter or digit); terms shorter than 2 bytes
// are dropped.
void add_lookup_terms(std::string_view text, TermSet& terms);

// The terms of the hit's name, then of its path, in one set.
TermSet lookup_terms_of_hit(const graph::CodeQueryHit& hit);

// Eight fields joined by U+001F: path, language, node type, name, start and
// end line, facts level ("PathOnly", "Summary", "Full" or empty), coverage
// kind (or empty).
std::string lookup_hit_key(const graph::CodeQueryHit& hit);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// The index in lower-case hexadecimal, at least two digits.
std::string shard_id_text(std::uint64_t index);

// Equal path, node type, name and lines.
bool same_hit(const graph::CodeQueryHit& a, const graph::CodeQueryHit& b);

}  // namespace json_index
