// Import targets of tree-sitter nodes and of import statement texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree_sitter/api.h"

namespace graph {

// The raw import target of a node, chosen by the node's kind alone (the
// caller normalises it), or nothing when the node imports nothing.
std::optional<std::string> tree_sitter_import_target(TSNode node, std::string_view source);

// True for the node kinds `tree_sitter_import_target` reads; it gives
// nothing for any other node.
bool is_import_kind(std::string_view kind);

// The statement text of an import node, for its bindings and its repeat
// key: the node's text, except for a `require("x")` / `import("x")` call,
// whose text ends after its quoted argument (and a ")" right behind it), so
// nested calls never carry the text of the calls inside them.
std::string_view import_statement_text(TSNode node, std::string_view source);

// The normalised target of the first "import(" or "require(" call with a
// quoted argument in the text, or nothing.
std::optional<std::string> parse_dynamic_import_text(std::string_view text);

// The normalised target of a declaration-style import: the text after the
// last " from ", or the statement less its leading keywords.
std::optional<std::string> parse_import_declaration_text(std::string_view text);

// rust: the paths a group `use` names, one per leaf, each written as a
// `use` of that one path would be (`crate::{a::B, c::{self, d as e}}` gives
// crate::a::B, crate::c and crate::c::d as e); comments and line breaks
// inside the group are dropped. Empty for a path without a group, an
// unbalanced group, or more than 256 leaves.
std::vector<std::string> rust_use_leaves(std::string_view path);

// rust: the values of the `path = ".."` keys of one attribute's text
// (`#[path = "a.rs"]`, `#[cfg_attr(unix, path = "a.rs")]`), in the order
// written, as they stand between their quotes.
std::vector<std::string_view> rust_attribute_paths(std::string_view attribute);

// rust: the files the attributes before a `mod name;` at the top of a file
// name (`#[path = "sys/unix.rs"]`, also each `path = ".."` inside a
// `#[cfg_attr(..)]`), in the order written; empty for any other node, a
// module with a body, one nested in another module, or an absolute path.
std::vector<std::string> rust_module_path_attributes(TSNode node, std::string_view source);

}  // namespace graph
