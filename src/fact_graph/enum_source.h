// TypeScript enum declarations and `Enum.Member` uses, read from a file's
// text. The index keeps an enum as one symbol without its members, and no
// row records a member access, so the fact-graph builder reads these two
// things from the source file itself (only when the file still has the
// indexed content hash).
//
// A declaration becomes a block text the dead-code analysis parses line by
// line: the header line ("export enum Color {"), then, for each later line
// of the declaration, the name of the member that starts on it (empty when
// none does), then "}". A member is only taken where it starts at the top
// level of the body, so the lines of a multi-line initializer never read
// as members. Members written on the header line, or after another member
// on the same line, are left out: nothing can place them on their line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fact_graph::enum_source {

// Caps that keep a pathological file bounded.
inline constexpr std::size_t kMaxEnumLines = 20000;
inline constexpr std::size_t kMaxTokensPerFile = 10000;

struct EnumBlock {
  std::string header;  // the header line up to and including its "{", trimmed
  std::string text;    // the block text described above
};

// The block of the enum declared on `start_line` (1-based) and ending on
// `end_line`, or none when that line holds no "enum" header.
std::optional<EnumBlock> enum_block(std::string_view source, std::int64_t start_line, std::int64_t end_line);

// Member uses: every `A.b` and `A["b"]` in the text whose head `A` is in
// `heads`, keyed "{head}.{member}" to the first line it occurs on. `aliases`
// maps a local name (an import `as` name) to the enum name it stands for;
// its uses are recorded under the enum name. Chains count pairwise, so
// `ns.Color.Red` records "Color.Red" when Color is a head.
std::map<std::string, std::int64_t> member_uses(std::string_view source, const std::set<std::string, std::less<>>& heads,
                                                const std::map<std::string, std::string, std::less<>>& aliases);

}  // namespace fact_graph::enum_source
