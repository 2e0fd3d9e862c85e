/*
 * Cuts names and paths into lower-case ASCII terms and builds the key, hash and shard text used
 * along with them. lookup_terms_of_hit sends the name and then the path through add_lookup_terms,
 * which files the normalized whole text and its separate words in one set, so repeated terms
 * collapse. The functions keep no state between calls.
 */
#include "json_index/lookup_terms.h"

#include <cstdio>

namespace json_index {

namespace {

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
char lower(unsigned char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); }

// Clears the word even if it is too short to keep, so the caller can refill the same buffer. An
// empty word changes nothing, which covers runs of separators.
void finish_word(std::string& word, TermSet& terms) {
  if (word.size() >= 2 && !terms.contains(word)) terms.insert(word);
  word.clear();
}

}  // namespace

std::string term_normal_form(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') out.push_back(lower(c));
  }
  return out;
}

void add_lookup_terms(std::string_view text, TermSet& terms) {
  std::string whole = term_normal_form(text);
  if (whole.size() >= 2) terms.insert(std::move(whole));
  // Every byte of a multi-byte UTF-8 character is non-ASCII, so walking
  // bytes splits at a non-ASCII character exactly as walking characters.
  std::string word;
  // For "parseHTTP2File" the words are "parse", "http2" and "file": F follows a digit and splits,
  // while the capitals within HTTP follow a capital and do not.
  bool after_lower_or_digit = false;
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) {
      if (is_upper(c) && after_lower_or_digit && !word.empty()) finish_word(word, terms);
      word.push_back(lower(c));
      after_lower_or_digit = !is_upper(c);
    } else {
      finish_word(word, terms);
      after_lower_or_digit = false;
    }
  }
  finish_word(word, terms);
}

TermSet lookup_terms_of_hit(const graph::CodeQueryHit& hit) {
  TermSet terms;
  add_lookup_terms(hit.name, terms);
  add_lookup_terms(hit.file_path, terms);
  return terms;
}

std::string lookup_hit_key(const graph::CodeQueryHit& hit) {
  constexpr char sep = '\x1f';
  std::string key;
  key.reserve(hit.file_path.size() + hit.language.size() + hit.node_type.size() + hit.name.size() + 48);
  key += hit.file_path;
  key += sep;
  key += hit.language;
  key += sep;
  key += hit.node_type;
  key += sep;
  key += hit.name;
  key += sep;
  key += std::to_string(hit.start_line);
  key += sep;
  key += std::to_string(hit.end_line);
  key += sep;
  if (hit.facts_level) {
    switch (*hit.facts_level) {
      case graph::CacheFactsLevel::path_only: key += "PathOnly"; break;
      case graph::CacheFactsLevel::summary: key += "Summary"; break;
      case graph::CacheFactsLevel::full: key += "Full"; break;
    }
  }
  // Written even without a facts level, so a key has seven separators and its fields keep their
  // positions.
  key += sep;
  if (hit.coverage_kind) key += *hit.coverage_kind;
  return key;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string shard_id_text(std::uint64_t index) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02llx", static_cast<unsigned long long>(index));
  return buf;
}

bool same_hit(const graph::CodeQueryHit& a, const graph::CodeQueryHit& b) {
  // Language, facts level and coverage kind are not compared, so two hits with different
  // lookup_hit_key texts can still be the same hit.
  return a.start_line == b.start_line && a.end_line == b.end_line && a.name == b.name && a.file_path == b.file_path &&
         a.node_type == b.node_type;
}

}  // namespace json_index
