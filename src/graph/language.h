// Language detection from a file's path alone: the one test of whether a
// file is supported source. The file is never opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace graph {

// One of the 15 static language names ("typescript", "tsx", "javascript",
// "python", "rust", "go", "java", "kotlin", "dart", "swift", "c", "cpp",
// "csharp", "ruby", "php"), chosen by the ASCII lower-cased extension of the
// final component; nothing for any other path.
std::optional<std::string_view> detect_language(const std::filesystem::path& path);

// The extension of the final component (after its last "."; a leading dot
// starts none), read as UTF-8 with invalid bytes replaced and ASCII
// lower-cased; nothing when there is none or it is empty.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);
// The same rule on a bare file name (no separator, not "." or "..").
std::optional<std::string> name_extension(std::string_view name);

}  // namespace graph
