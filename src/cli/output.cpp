// Printing of reports. The compact form is streamed: the value tree is
// walked and written piece by piece into the locked stream through a small
// buffer, never assembled as one text, so a large report costs no second
// copy. The indented form is rendered in memory first.
#include "cli/output.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace cli {

namespace json = support::json;

namespace {

// Large reports go out in few writes.
constexpr std::size_t kBlock = 64 * 1024;

struct LockedWriter {
  std::FILE* out;
  std::string buffer;
  bool failed = false;
  int error = 0;

  void flush_buffer() {
    if (failed || buffer.empty()) {
      buffer.clear();
      return;
    }
    std::size_t n = fwrite_unlocked(buffer.data(), 1, buffer.size(), out);
    if (n != buffer.size()) fail();
    buffer.clear();
  }
  void fail() {
    failed = true;
    error = errno != 0 ? errno : EIO;
  }
  void maybe_flush() {
    if (buffer.size() >= kBlock) flush_buffer();
  }

  void write(const json::Value& v) {
    if (failed) return;
    switch (v.type()) {
      case json::Value::Type::array: {
        buffer.push_back('[');
        bool first = true;
        for (const auto& item : v.items()) {
          if (!first) buffer.push_back(',');
          first = false;
          write(item);
        }
        buffer.push_back(']');
        break;
      }
      case json::Value::Type::object: {
        buffer.push_back('{');
        bool first = true;
        for (const auto& [key, item] : v.members()) {
          if (!first) buffer.push_back(',');
          first = false;
          json::write_string(buffer, key);
          buffer.push_back(':');
          write(item);
        }
        buffer.push_back('}');
        break;
      }
      default:
        json::write_compact(buffer, v);
    }
    maybe_flush();
  }
};

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

support::Status write_compact_line(std::FILE* out, const json::Value& value) {
  flockfile(out);
  errno = 0;
  LockedWriter w{out, {}};
  w.buffer.reserve(kBlock + 256);
  w.write(value);
  w.flush_buffer();
  if (w.failed) {
    funlockfile(out);
    return support::Error::other("serialize report: " + errno_text(w.error));
  }
  errno = 0;
  bool ok = putc_unlocked('\n', out) != EOF && fflush_unlocked(out) == 0;
  int err = errno != 0 ? errno : EIO;
  funlockfile(out);
  if (!ok) return support::Error::other("write newline: " + errno_text(err));
  return {};
}

support::Status write_indented_line(std::FILE* out, const json::Value& value) {
  const std::string text = json::to_pretty(value);
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF &&
            std::fflush(out) == 0;
  if (!ok) return support::Error::other("write report: " + errno_text(errno != 0 ? errno : EIO));
  return {};
}

void write_error_line(std::FILE* err, std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

}  // namespace cli
