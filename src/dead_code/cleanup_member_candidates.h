// Member-level unused exports: members of exported TypeScript and JavaScript
// enums that no stored code-structure fact mentions as "Enum.Member".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace dead_code::cleanup_member_candidates {

struct EnumMember {
  std::string parent_name;
  std::string member_name;
  std::int64_t line = 0;
};

// Adds the enum-member candidates of every public enum export; nothing when
// the database has no code_structure_facts table.
support::Status insert_member_level_unused_export_candidates(sql_index::Connection& connection,
                                                             std::string_view source_epoch_hash,
                                                             std::string_view scope_policy_hash,
                                                             std::int64_t created_at_ms);

// The declaration text of an enum fact: the payload's string
// "moduleSpecifier", else the fact's name.
std::string enum_block_text(std::string_view name, std::string_view payload_json);

// Adds every "first.second" token of the text (one dot per token).
void collect_dot_tokens(std::string_view text, std::set<std::string>& tokens);

// Whether an enum fact of this file is looked at: TypeScript or JavaScript
// by language or extension, and no declaration, test or story file.
bool enum_fact_qualifies(std::string_view path, const std::optional<std::string>& language);

// The members of one block text whose first line is the header; the first
// line after the header is fact_line + 1. Empty unless the header declares
// a plain (optionally exported) enum. In a block cut before its closing
// brace, a last member that runs to the end of the text is dropped.
std::vector<EnumMember> parse_enum_members(std::string_view block_text, std::int64_t fact_line);

}  // namespace dead_code::cleanup_member_candidates
