#include "graph/language.h"

#include <array>
#include <utility>

#include "graph/utilities.h"

namespace graph {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kExtensions{{
    {"ts", "typescript"},   {"tsx", "tsx"},        {"js", "javascript"},  {"jsx", "javascript"},
    {"mjs", "javascript"},  {"cjs", "javascript"}, {"py", "python"},      {"rs", "rust"},
    {"go", "go"},           {"java", "java"},      {"kt", "kotlin"},      {"kts", "kotlin"},
    {"dart", "dart"},       {"swift", "swift"},    {"c", "c"},            {"h", "c"},
    {"cc", "cpp"},          {"cpp", "cpp"},        {"cxx", "cpp"},        {"hpp", "cpp"},
    {"hxx", "cpp"},         {"cs", "csharp"},      {"rb", "ruby"},        {"rake", "ruby"},
    {"gemspec", "ruby"},    {"php", "php"},        {"php3", "php"},       {"php4", "php"},
    {"php5", "php"},        {"phtml", "php"},
}};

// The final component as the walker sees it: trailing separators and
// non-leading "." components do not count; ".." has no name.
std::string_view final_component(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
      p.remove_suffix(2);
      if (p.empty()) return {};  // "/." is the root
      continue;
    }
    break;
  }
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  return name_extension(final_component(path.native()));
}

std::optional<std::string> name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = utf8_lossy(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<std::string_view> detect_language(const std::filesystem::path& path) {
  auto ext = lowercase_extension(path);
  if (!ext) return std::nullopt;
  for (const auto& [e, language] : kExtensions) {
    if (e == *ext) return language;
  }
  return std::nullopt;
}

}  // namespace graph
