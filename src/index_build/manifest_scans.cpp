// Two scans over content already in memory. The manifest scan reads a
// package.json (objects visited in ascending key order; a repeated key
// keeps its last value) for dependencies and entrypoints, including
// project files that scripts run. The export scan is a line scan: a
// JavaScript-family line starting with "export " or a Python class/def
// yields the declared name. Neither scan fails.
#include "index_build/manifest_scans.h"

#include <algorithm>

#include "support/text.h"

namespace index_build {

namespace {

using support::json::Value;

// Members by ascending key bytes; a repeated key keeps its last value.
std::vector<const Value::Member*> sorted_members(const Value& object) {
  std::vector<const Value::Member*> out;
  for (const auto& member : object.members()) out.push_back(&member);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<const Value::Member*> unique;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

const Value* member(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& [name, value] : object.members()) {
    if (name == key) found = &value;
  }
  return found;
}

std::string_view trim_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = support::white_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

std::string join_target(std::string_view manifest_dir, std::string_view target) {
  std::string path = manifest_dir.empty() ? std::string(target) : std::string(manifest_dir) + "/" + std::string(target);
  return support::ascii_lower(path);
}

std::string_view strip_leading_dot_slash(std::string_view t) {
  while (t.starts_with("./")) t.remove_prefix(2);
  return t;
}

std::string_view cut_at_query(std::string_view t) {
  std::size_t q = t.find('?');
  return q == std::string_view::npos ? t : t.substr(0, q);
}

bool is_script_trim_char(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ':': case ';':
    case '[': case ']': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

std::string_view file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_js_extension(std::string_view ext) {
  return ext == "ts" || ext == "js" || ext == "tsx" || ext == "jsx" || ext == "mjs" || ext == "cjs";
}

// Tokens of a command split at Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    std::size_t n = support::white_space_at(text, i);
    if (n > 0) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) tokens.push_back(text.substr(start));
  return tokens;
}

void collect_scripts(std::string_view manifest_dir, const std::optional<std::string>& package_name,
                     const Value& scripts, std::vector<PackageManifestEntrypointDraft>& out) {
  for (const Value::Member* entry : sorted_members(scripts)) {
    if (!entry->second.is_string()) continue;
    for (std::string_view token : split_white_space(entry->second.as_string())) {
      std::string_view t = token;
      while (!t.empty() && is_script_trim_char(t.front())) t.remove_prefix(1);
      while (!t.empty() && is_script_trim_char(t.back())) t.remove_suffix(1);
      t = strip_leading_dot_slash(cut_at_query(t));
      if (t.empty() || t.starts_with("-") || t.starts_with("http") || t.starts_with("node_modules/")) continue;
      if (t.find('$') != std::string_view::npos || t.find('*') != std::string_view::npos) continue;
      if (t.find('/') == std::string_view::npos) continue;
      if (!is_js_extension(file_extension(t))) continue;
      out.push_back({"scripts", std::string(token), join_target(manifest_dir, t), package_name, entry->first});
    }
  }
}

// Calls `f(line, line_number)` for each "\n"-separated line, from 1.
template <class F>
void for_each_line(std::string_view content, F f) {
  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = content.find('\n', pos);
    f(content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos), ++line_no);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

std::vector<ExportSymbolDraft> scan_js_exports(std::string_view content) {
  static constexpr std::string_view kKeywords[] = {"async function", "function", "class", "interface", "type",
                                                   "enum",           "const",    "let",   "var"};
  std::vector<ExportSymbolDraft> out;
  for_each_line(content, [&](std::string_view line, std::uint64_t line_no) {
    std::string_view rest = trim_leading_space(line);
    if (rest.size() < 7 || !rest.starts_with("export ")) return;
    rest.remove_prefix(7);
    if (rest.starts_with("declare ")) rest.remove_prefix(8);
    bool is_default = false;
    if (rest.starts_with("default ")) {
      rest.remove_prefix(8);
      is_default = true;
    }
    for (std::string_view keyword : kKeywords) {
      if (auto name = symbol_name_after_keyword(rest, keyword)) {
        if (!name->empty()) out.push_back({*name, is_default ? std::string("default") : *name, line_no, is_default});
        return;
      }
    }
  });
  return out;
}

std::vector<ExportSymbolDraft> scan_python_exports(std::string_view content) {
  static constexpr std::string_view kKeywords[] = {"class", "def", "async def"};
  std::vector<ExportSymbolDraft> out;
  for_each_line(content, [&](std::string_view line, std::uint64_t line_no) {
    for (std::string_view keyword : kKeywords) {
      if (auto name = symbol_name_after_keyword(line, keyword)) {
        if (!name->starts_with("_")) out.push_back({*name, *name, line_no, false});
        return;
      }
    }
  });
  return out;
}

}  // namespace

std::optional<std::string> symbol_name_after_keyword(std::string_view line, std::string_view keyword) {
  std::string_view rest = trim_leading_space(line);
  if (!rest.starts_with(keyword)) return std::nullopt;
  rest = trim_leading_space(rest.substr(keyword.size()));
  if (rest.empty()) return std::nullopt;
  std::size_t n = 0;
  while (n < rest.size()) {
    char c = rest[n];
    bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ident) break;
    ++n;
  }
  return std::string(rest.substr(0, n));
}

void collect_manifest_entrypoint_value(std::string_view manifest_dir, const std::optional<std::string>& package_name,
                                       std::string_view entrypoint_kind,
                                       const std::optional<std::string>& export_subpath, const Value* value,
                                       std::vector<PackageManifestEntrypointDraft>& out) {
  if (value == nullptr) return;
  if (value->is_string()) {
    const std::string& s = value->as_string();
    if (s.size() < 2 || !s.starts_with("./")) return;
    std::string_view t = cut_at_query(strip_leading_dot_slash(s));
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty() || t.find('*') != std::string_view::npos) return;
    out.push_back({std::string(entrypoint_kind), s, join_target(manifest_dir, t), package_name, export_subpath});
    return;
  }
  if (value->is_object()) {
    for (const Value::Member* entry : sorted_members(*value)) {
      std::optional<std::string> subpath = export_subpath;
      if (entrypoint_kind == "exports" && !entry->first.empty() && entry->first.starts_with(".")) {
        subpath = entry->first;
      }
      collect_manifest_entrypoint_value(manifest_dir, package_name, entrypoint_kind, subpath, &entry->second, out);
    }
  }
}

ManifestFacts scan_package_manifest(std::string_view path, std::string_view content) {
  ManifestFacts facts;
  auto parsed = support::json::parse(content);
  if (!parsed.ok() || !parsed->is_object()) return facts;
  const Value& root = *parsed;
  static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
      {"dependencies", "runtime"}, {"devDependencies", "dev"}, {"peerDependencies", "peer"},
      {"optionalDependencies", "optional"}};
  for (auto [section, kind] : kSections) {
    const Value* deps = member(root, section);
    if (deps == nullptr || !deps->is_object()) continue;
    for (const Value::Member* entry : sorted_members(*deps)) {
      if (!entry->second.is_string()) continue;
      facts.dependencies.push_back({entry->first, std::string(kind), entry->second.as_string()});
    }
  }
  std::optional<std::string> package_name;
  if (const Value* name = member(root, "name"); name != nullptr && name->is_string()) package_name = name->as_string();
  std::string_view manifest_dir;
  if (path == "package.json") {
    manifest_dir = {};
  } else if (path.ends_with("/package.json")) {
    manifest_dir = path.substr(0, path.size() - 13);
  } else {
    manifest_dir = path;
  }
  for (std::string_view key : {"main", "module", "types", "typings", "browser", "bin", "exports"}) {
    collect_manifest_entrypoint_value(manifest_dir, package_name, key, std::nullopt, member(root, key),
                                      facts.entrypoints);
  }
  if (const Value* scripts = member(root, "scripts"); scripts != nullptr && scripts->is_object()) {
    collect_scripts(manifest_dir, package_name, *scripts, facts.entrypoints);
  }
  return facts;
}

std::vector<ExportSymbolDraft> scan_exports(std::string_view path, std::string_view content) {
  std::string lower = support::ascii_lower(path);
  std::string_view ext = file_extension(lower);
  if (ext == "py") return scan_python_exports(content);
  if (is_js_extension(ext)) return scan_js_exports(content);
  return {};
}

}  // namespace index_build
