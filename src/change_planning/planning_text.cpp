/*
 * Joins, splits, trims and normalizes path text with free functions that keep no state; trimming
 * and JSON building are handed to the support library, and path normalization builds on the
 * trimming.
 */
#include "change_planning/planning_text.h"

#include <algorithm>

#include "support/text.h"

namespace change_planning {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The parts are views into the caller's text, which must outlive them. An empty path gives one
// empty part.
std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

std::string normalize_planning_path(std::string_view path) {
  std::string p = trimmed(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t start = 0;
  while (true) {
    // compare accepts a start equal to the size, so an input of nothing but slashes ends as an
    // empty path.
    if (p.compare(start, 2, "./") == 0) {
      start += 2;
    } else if (start < p.size() && p[start] == '/') {
      ++start;
    } else {
      break;
    }
  }
  return p.substr(start);
}

support::json::Value json_strings(const std::vector<std::string>& list) { return support::json::array_of(list); }

}  // namespace change_planning
