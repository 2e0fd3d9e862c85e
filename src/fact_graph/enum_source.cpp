/*
 * Reads TypeScript enums out of source text with a small character scanner instead of a parser.
 * enum_block checks the header line, moves a cursor to the opening brace and hands it to
 * place_enum_members, which fills one slot per source line up to the closing brace; the slots
 * joined by newlines are the block text. member_uses runs a cursor of its own over the whole text
 * and pairs up names joined by dots or quoted brackets. Nothing is kept between calls, and the
 * views into the caller's text are copied into strings before they are returned.
 */
#include "fact_graph/enum_source.h"

#include "support/text.h"

namespace fact_graph::enum_source {

namespace {

// ASCII letters, "_" and "$" only; the bytes of a non-ASCII letter end an identifier.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// A cursor over the text that counts lines (1-based) as it moves.
struct Cursor {
  // `line` is right only while newlines are passed through advance(). Code that adds to `pos`
  // directly must have checked that it skips no newline.
  std::string_view text;
  std::size_t pos = 0;
  std::int64_t line = 1;

  bool done() const { return pos >= text.size(); }
  // Gives NUL past the end, so callers can look ahead without a bounds check of their own.
  char peek(std::size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
  // Must not be called once done() is true, because it reads the current character.
  void advance() {
    if (text[pos] == '\n') ++line;
    ++pos;
  }
  std::string_view identifier() {
    const std::size_t start = pos;
    while (!done() && ident_char(peek())) ++pos;
    return text.substr(start, pos - start);
  }
  // Past a comment at the cursor; false when there is none.
  bool skip_comment() {
    if (peek() != '/' || (peek(1) != '/' && peek(1) != '*')) return false;
    const bool block = peek(1) == '*';
    pos += 2;
    while (!done()) {
      // The newline is left at the cursor for the caller to pass with advance(), which counts it.
      if (!block && peek() == '\n') return true;
      if (block && peek() == '*' && peek(1) == '/') {
        pos += 2;
        return true;
      }
      advance();
    }
    // A comment still open at the end of the text swallows the rest and counts as skipped.
    return true;
  }
  // Past a quoted literal opened at the cursor; returns its raw content.
  std::string_view skip_literal() {
    const char quote = peek();
    advance();
    const std::size_t start = pos;
    while (!done() && peek() != quote) {
      // Steps onto the escaped character, which the advance() below then passes, so an escaped
      // quote does not end the literal. The bound keeps a backslash at the very end from running
      // past the text.
      if (peek() == '\\' && pos + 1 < text.size()) advance();
      if (quote != '`' && peek() == '\n') break;  // an unterminated string ends at its line
      advance();
    }
    const std::string_view content = text.substr(start, pos - start);
    if (!done() && peek() == quote) advance();
    return content;
  }
};

std::string_view line_at(std::string_view source, std::int64_t line, std::size_t& offset) {
  offset = 0;
  for (std::int64_t n = 1; n < line; ++n) {
    const std::size_t nl = source.find('\n', offset);
    if (nl == std::string_view::npos) return {};
    offset = nl + 1;
  }
  const std::size_t end = source.find('\n', offset);
  return source.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
}

// The word needs a blank or the start of the text before it and a blank after it, so "export enum
// A {" matches and "enumerate" or "myenum x" does not.
bool has_enum_word(std::string_view header) {
  for (std::size_t at = header.find("enum"); at != std::string_view::npos; at = header.find("enum", at + 1)) {
    const bool before = at == 0 || header[at - 1] == ' ' || header[at - 1] == '\t';
    const bool after = at + 4 < header.size() && (header[at + 4] == ' ' || header[at + 4] == '\t');
    if (before && after) return true;
  }
  return false;
}

// Walks the enum body from just past its opening brace, placing each
// member's name (or quoted string value) on the slot of its line, the first
// on a line winning. Returns the line of the closing brace, or nothing when
// the body does not close by the last line.
std::optional<std::int64_t> place_enum_members(Cursor& c, std::int64_t start_line, std::int64_t end_line,
                                               std::vector<std::string>& slots) {
  // Counts brackets opened inside initializers. In "Red = f(1, 2), Green" the comma inside the
  // call is at depth 1 and ignored; the one after it is at depth 0, so Green is read as a member.
  int depth = 0;
  bool expecting_member = true;
  auto place = [&](std::int64_t at, std::string name) {
    // Slot 0 belongs to the header, so a member on the header line has no place and is dropped.
    if (at <= start_line || at > end_line) return;
    std::string& slot = slots[static_cast<std::size_t>(at - start_line)];
    if (slot.empty()) slot = std::move(name);
  };
  while (!c.done() && c.line <= end_line) {
    const char ch = c.peek();
    if (c.skip_comment()) continue;
    if (ch == '"' || ch == '\'' || ch == '`') {
      // Taken before the literal is skipped, since a template literal can move the cursor to a
      // later line.
      const std::int64_t at = c.line;
      const std::string_view content = c.skip_literal();
      if (depth == 0 && expecting_member && ch != '`') place(at, "\"" + std::string(content) + "\"");
      if (depth == 0) expecting_member = false;
      continue;
    }
    if (depth == 0 && expecting_member && ident_start(ch)) {
      const std::int64_t at = c.line;
      place(at, std::string(c.identifier()));
      expecting_member = false;
      continue;
    }
    if (ch == '(' || ch == '[' || ch == '{') {
      ++depth;
      // A top-level bracket rules out a plain name, so a computed key such as [x] places nothing.
      if (depth == 1) expecting_member = false;
    } else if (ch == ')' || ch == ']' || ch == '}') {
      // At depth 0 this is the brace that closes the enum itself.
      if (depth == 0 && ch == '}') return c.line;
      if (depth > 0) --depth;
    } else if (ch == ',' && depth == 0) {
      expecting_member = true;
    } else if (depth == 0 && !(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) {
      expecting_member = false;
    }
    c.advance();
  }
  return std::nullopt;
}

}  // namespace

std::optional<EnumBlock> enum_block(std::string_view source, std::int64_t start_line, std::int64_t end_line) {
  // Also bounds the slot vector below to kMaxEnumLines + 1 entries.
  if (start_line < 1 || end_line < start_line || static_cast<std::uint64_t>(end_line - start_line) > kMaxEnumLines) {
    return std::nullopt;
  }
  std::size_t offset = 0;
  const std::string_view line = line_at(source, start_line, offset);
  const std::size_t brace = line.find('{');
  EnumBlock block;
  // Cut just after the brace so that members written on the header line stay out of the header
  // text.
  block.header = std::string(support::trim_unicode(brace == std::string_view::npos ? line : line.substr(0, brace + 1)));
  if (!has_enum_word(block.header)) return std::nullopt;

  // The body's opening brace, on the header line or a later one.
  Cursor c{source, offset, start_line};
  // Comments are stepped over so that a brace inside one is not taken for the start of the body.
  while (!c.done() && c.peek() != '{' && c.line <= end_line) {
    if (!c.skip_comment()) c.advance();
  }
  if (c.done() || c.peek() != '{') return std::nullopt;
  c.advance();

  std::vector<std::string> slots(static_cast<std::size_t>(end_line - start_line) + 1);
  slots[0] = block.header;
  const std::optional<std::int64_t> close_line = place_enum_members(c, start_line, end_line, slots);
  if (!close_line) return std::nullopt;
  // The body may close before end_line, and the slots after the closing line are cut off. "enum A
  // {", "X = 1,", "Y", "}" on four lines becomes "enum A {\nX\nY\n}".
  slots.resize(static_cast<std::size_t>(*close_line - start_line) + 1);
  // The brace takes the slot of its line even if a member was placed there. A body that closes on
  // the header line keeps just the header.
  if (*close_line > start_line) slots.back() = "}";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) block.text += '\n';
    block.text += slots[i];
  }
  return block;
}

std::map<std::string, std::int64_t> member_uses(std::string_view source, const std::set<std::string, std::less<>>& heads,
                                                const std::map<std::string, std::string, std::less<>>& aliases) {
  std::map<std::string, std::int64_t> uses;
  if (heads.empty() && aliases.empty()) return uses;
  Cursor c{source};
  auto record = [&](std::string_view head, std::string_view member, std::int64_t line) {
    // At the cap no further use is recorded, though the scan runs on to the end.
    if (uses.size() >= kMaxTokensPerFile) return;
    std::string key;
    key.reserve(head.size() + member.size() + 1);
    key.append(head).append(1, '.').append(member);
    // emplace keeps the entry already there, and the text is read top to bottom, so the first line
    // wins.
    uses.emplace(std::move(key), line);
  };
  while (!c.done()) {
    const char ch = c.peek();
    // A chain starts only at the beginning of a name that no dot precedes; names after a dot are
    // handled by the inner loop.
    if (!ident_start(ch) || (c.pos > 0 && (ident_char(source[c.pos - 1]) || source[c.pos - 1] == '.'))) {
      c.advance();
      continue;
    }
    std::string_view head = c.identifier();
    // Only the first name of a chain can be a local alias, so later names are not looked up.
    if (auto alias = aliases.find(head); alias != aliases.end()) head = alias->second;
    while (true) {
      const bool known = heads.contains(head);
      std::size_t dot = 0;
      if (c.peek() == '.') dot = 1;
      if (c.peek() == '?' && c.peek(1) == '.') dot = 2;
      if (dot != 0 && ident_start(c.peek(dot))) {
        c.pos += dot;
        const std::string_view member = c.identifier();
        if (known) record(head, member, c.line);
        // The member becomes the next head. With Color as a head, "ns.Color.Red" records nothing
        // for "ns" and then "Color.Red".
        head = member;
        continue;
      }
      if (known && c.peek() == '[' && (c.peek(1) == '"' || c.peek(1) == '\'')) {
        const std::size_t close = source.find(c.peek(1), c.pos + 2);
        const std::size_t eol = source.find('\n', c.pos);
        // The closing quote must be on the same line and directly followed by "]". On a last line
        // without a newline `eol` is npos, the largest value, so the comparison still holds.
        if (close != std::string_view::npos && close < eol && close + 1 < source.size() && source[close + 1] == ']') {
          record(head, source.substr(c.pos + 2, close - c.pos - 2), c.line);
          // Goes past the "]". No newline lies in between, so setting `pos` directly keeps the
          // line count right.
          c.pos = close + 2;
        }
      }
      break;
    }
  }
  return uses;
}

}  // namespace fact_graph::enum_source
