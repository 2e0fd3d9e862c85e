// Patches of real code against fresh builds. Each corpus folder is copied to
// a scratch folder and indexed; then, for a number of seeded rounds, a file
// is picked and edited at random (lines deleted, duplicated, swapped or
// replaced by another file's, a comment appended to a line, a
// block copied from another file of the language, an identifier renamed, an
// import line added or removed, a file copied under a new name or deleted),
// and the file is patched with `patch-file-sql`; every few rounds several
// edits go to one `auto-update-sql` pass instead. Whenever the patch says
// "ready" (or the pass "patch") and the summary says "fresh", the tree is
// indexed afresh into another folder and every table's rows are compared.
// A patch that says "partial" must leave the summary stale with a reason;
// the index is then rebuilt before the next round.
//
// Masked: columns ending in `_at_ms` (clock readings), columns naming an
// epoch (`source_epoch_id`, `source_epoch_hash`, `*_epoch`: a patch writes
// the database variant of the source epoch) and the epoch a JSON value
// names (`"sourceEpochHash"`), `repo_root_real_path`, the bookkeeping
// tables `source_epochs`, `artifact_metadata` and `schema_migrations`,
// which describe the build rather than the code, and the `*_memory` tables
// of what queries saw.
//
// With `-- --derived-report-scope all` both indexes make every report: the
// dead-code and reuse queries run on both before the comparison (the patch
// leaves those reports stale; the first query rebuilds them).
//
// Usage: bench_patch_equality [--rounds N] [--seed S] [--auto-every K]
//          [--max-files N] [--stop] [--keep] DIR [DIR ...] [-- INDEX-SQL OPTIONS]
// Exits 1 when a claimed-fresh index differs from a fresh build or a partial
// patch leaves the summary fresh.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs `args` with standard output and error into files; the exit status,
// or -1.
int run(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  return bench::run_process(args, out.c_str(), err.c_str());
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::optional<Json> parse_json(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

bool masked_column(const std::string& c) {
  return c.ends_with("_at_ms") || c.find("epoch") != std::string::npos || c == "repo_root_real_path";
}

// The `*_memory` tables count what earlier queries saw: history, not code.
bool masked_table(const std::string& t) {
  return t == "source_epochs" || t == "artifact_metadata" || t == "schema_migrations" || t.ends_with("_memory");
}

// The epoch a JSON column names (facts and reports carry it), masked like
// the epoch columns.
std::string without_epoch_hashes(std::string row) {
  static const std::regex epoch(R"re("sourceEpochHash":"sha256:[0-9a-f]{64}")re");
  if (row.find("\"sourceEpochHash\"") == std::string::npos) return row;
  return std::regex_replace(row, epoch, "\"sourceEpochHash\":\"<epoch>\"");
}

using Tables = std::map<std::string, std::vector<std::string>>;

// Every table's rows, sorted, masked columns left out.
Tables table_rows(const fs::path& db_path) {
  Tables out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                     &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  for (const std::string& table : tables) {
    if (masked_table(table)) continue;
    std::vector<std::string> columns;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    std::string select;
    for (const std::string& c : columns) {
      if (masked_column(c)) continue;
      select += (select.empty() ? "" : " || '|' || ") + ("quote(\"" + c + "\")");
    }
    if (select.empty()) continue;
    std::vector<std::string>& rows = out[table];
    if (sqlite3_prepare_v2(db, ("SELECT " + select + " FROM \"" + table + "\"").c_str(), -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(stmt, 0);
        rows.emplace_back(v ? without_epoch_hashes(reinterpret_cast<const char*>(v)) : "NULL");
      }
    }
    sqlite3_finalize(stmt);
    std::sort(rows.begin(), rows.end());
  }
  sqlite3_close(db);
  return out;
}

// The differing tables with a few rows of each side; empty when equal.
std::string compare(const Tables& patched, const Tables& fresh) {
  std::string out;
  std::set<std::string> names;
  for (const auto& [t, rows] : patched) names.insert(t);
  for (const auto& [t, rows] : fresh) names.insert(t);
  static const std::vector<std::string> none;
  for (const std::string& t : names) {
    auto p = patched.find(t);
    auto f = fresh.find(t);
    const auto& a = p == patched.end() ? none : p->second;
    const auto& b = f == fresh.end() ? none : f->second;
    if (a == b) continue;
    std::vector<std::string> only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    out += "  table " + t + ": " + std::to_string(a.size()) + " rows patched, " + std::to_string(b.size()) +
           " fresh; " + std::to_string(only_a.size()) + " only patched, " + std::to_string(only_b.size()) +
           " only fresh\n";
    for (std::size_t i = 0; i < only_a.size() && i < 8; ++i) out += "    - " + only_a[i].substr(0, 400) + "\n";
    for (std::size_t i = 0; i < only_b.size() && i < 8; ++i) out += "    + " + only_b[i].substr(0, 400) + "\n";
  }
  return out;
}

// The extensions the index reads (graph/language.cpp), by family: a file of
// another extension is never indexed, so its patch only fails.
std::string language_of(const fs::path& p) {
  static const std::map<std::string, std::string> by_ext = {
      {".c", "c"},       {".h", "cpp"},     {".cc", "cpp"},   {".cpp", "cpp"},  {".cxx", "cpp"},
      {".hpp", "cpp"},   {".hxx", "cpp"},   {".py", "python"},
      {".ts", "ts"},     {".tsx", "ts"},    {".js", "js"},
      {".mjs", "js"},    {".cjs", "js"},    {".jsx", "js"},   {".rs", "rust"},  {".go", "go"},
      {".java", "java"}, {".rb", "ruby"},   {".php", "php"},  {".kt", "kotlin"}, {".cs", "csharp"},
      {".swift", "swift"}, {".dart", "dart"}};
  auto it = by_ext.find(p.extension().string());
  return it == by_ext.end() ? "" : it->second;
}

// A line that imports, per language family.
bool is_import_line(const std::string& language, const std::string& line) {
  static const std::map<std::string, std::regex> patterns = {
      {"c", std::regex(R"(^\s*#\s*include\b)")},
      {"cpp", std::regex(R"(^\s*#\s*include\b)")},
      {"python", std::regex(R"(^(import|from)\s+\S)")},
      {"ts", std::regex(R"(^(import|export)\b.*\bfrom\s+['"]|^import\s+['"]|require\()")},
      {"js", std::regex(R"(^(import|export)\b.*\bfrom\s+['"]|^import\s+['"]|require\()")},
      {"rust", std::regex(R"(^\s*(pub\s+)?(use|mod)\s+[\w:{]+.*;\s*$)")},
      {"go", std::regex(R"(^import\s+(\w+\s+)?")")},
      {"java", std::regex(R"(^import\s+[\w.]+(\.\*)?\s*;)")},
      {"ruby", std::regex(R"(^\s*require(_relative)?\s)")},
      {"php", std::regex(R"(^\s*(use|require|include)(_once)?\b)")},
      {"kotlin", std::regex(R"(^import\s)")},
      {"csharp", std::regex(R"(^using\s+[\w.]+;)")},
      {"swift", std::regex(R"(^import\s)")},
      {"dart", std::regex(R"(^import\s)")}};
  auto it = patterns.find(language);
  return it != patterns.end() && line.size() < 400 && std::regex_search(line, it->second);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Rng {
  std::mt19937_64 engine;
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine() % n); }
};

struct Corpus {
  fs::path work;
  std::vector<std::string> files;  // repository-relative, of a known language
};

// One edit: the paths to patch, in order, and what was done.
struct Edit {
  std::vector<std::string> paths;
  std::string what;
};

std::vector<std::string> same_language(const Corpus& c, const std::string& path) {
  std::vector<std::string> out;
  const std::string lang = language_of(path);
  for (const auto& f : c.files) {
    if (f != path && language_of(f) == lang) out.push_back(f);
  }
  return out;
}

std::optional<Edit> random_edit(Corpus& c, Rng& rng, std::size_t counter) {
  if (c.files.empty()) return std::nullopt;
  const std::string path = c.files[rng.below(c.files.size())];
  const std::string lang = language_of(path);
  const fs::path full = c.work / path;
  std::vector<std::string> lines = split_lines(read_text(full));
  const std::size_t kind = rng.below(11);
  const std::vector<std::string> others = same_language(c, path);
  const std::string at = path + ":";
  switch (kind) {
    case 0: {  // delete 1-3 lines
      if (lines.empty()) return std::nullopt;
      const std::size_t i = rng.below(lines.size()), n = 1 + rng.below(3);
      lines.erase(lines.begin() + i, lines.begin() + std::min(lines.size(), i + n));
      write_text(full, join_lines(lines));
      return Edit{{path}, "delete lines at " + at + std::to_string(i + 1)};
    }
    case 1: {  // duplicate a line
      if (lines.empty()) return std::nullopt;
      const std::size_t i = rng.below(lines.size());
      lines.insert(lines.begin() + i, lines[i]);
      write_text(full, join_lines(lines));
      return Edit{{path}, "duplicate line " + at + std::to_string(i + 1)};
    }
    case 2: {  // swap two lines
      if (lines.size() < 2) return std::nullopt;
      const std::size_t i = rng.below(lines.size()), j = rng.below(lines.size());
      std::swap(lines[i], lines[j]);
      write_text(full, join_lines(lines));
      return Edit{{path}, "swap lines " + at + std::to_string(i + 1) + " and " + std::to_string(j + 1)};
    }
    case 3: {  // copy a block from another file of the language
      if (others.empty()) return std::nullopt;
      const std::string from = others[rng.below(others.size())];
      std::vector<std::string> source = split_lines(read_text(c.work / from));
      if (source.empty()) return std::nullopt;
      const std::size_t s = rng.below(source.size()), n = 1 + rng.below(20);
      const std::size_t i = rng.below(lines.size() + 1);
      lines.insert(lines.begin() + i, source.begin() + s, source.begin() + std::min(source.size(), s + n));
      write_text(full, join_lines(lines));
      return Edit{{path}, "copy " + from + ":" + std::to_string(s + 1) + " (" + std::to_string(n) + " lines) to " +
                              at + std::to_string(i + 1)};
    }
    case 4: {  // rename an identifier throughout the file
      const std::string text = join_lines(lines);
      static const std::regex word(R"(\b[A-Za-z_][A-Za-z0-9_]{3,}\b)");
      std::vector<std::string> words;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        words.push_back(it->str());
        if (words.size() > 5000) break;
      }
      if (words.empty()) return std::nullopt;
      const std::string name = words[rng.below(words.size())];
      const std::string renamed = name + "Rn" + std::to_string(counter);
      write_text(full, std::regex_replace(text, std::regex("\\b" + name + "\\b"), renamed));
      return Edit{{path}, "rename " + name + " to " + renamed + " in " + path};
    }
    case 5: {  // add an import line another file of the language has
      if (others.empty()) return std::nullopt;
      for (int tries = 0; tries < 8; ++tries) {
        const std::string from = others[rng.below(others.size())];
        std::vector<std::string> imports;
        for (const auto& l : split_lines(read_text(c.work / from))) {
          if (is_import_line(lang, l)) imports.push_back(l);
        }
        if (imports.empty()) continue;
        const std::string line = imports[rng.below(imports.size())];
        std::size_t i = 0;  // after the file's last import, or at the top
        for (std::size_t k = 0; k < lines.size(); ++k) {
          if (is_import_line(lang, lines[k])) i = k + 1;
        }
        lines.insert(lines.begin() + i, line);
        write_text(full, join_lines(lines));
        return Edit{{path}, "add import `" + line + "` from " + from + " to " + at + std::to_string(i + 1)};
      }
      return std::nullopt;
    }
    case 6: {  // remove an import line
      std::vector<std::size_t> imports;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (is_import_line(lang, lines[k])) imports.push_back(k);
      }
      if (imports.empty()) return std::nullopt;
      const std::size_t k = imports[rng.below(imports.size())];
      const std::string line = lines[k];
      lines.erase(lines.begin() + k);
      write_text(full, join_lines(lines));
      return Edit{{path}, "remove import `" + line + "` at " + at + std::to_string(k + 1)};
    }
    case 7: {  // a new file copied from another
      const fs::path p(path);
      const std::string copy =
          (p.parent_path() / (p.stem().string() + "_copy" + std::to_string(counter) + p.extension().string()))
              .generic_string();
      fs::copy_file(full, c.work / copy, fs::copy_options::overwrite_existing);
      c.files.push_back(copy);
      return Edit{{copy}, "copy " + path + " to new " + copy};
    }
    case 8: {  // delete the file
      if (rng.below(2)) return std::nullopt;  // half as often as the others
      fs::remove(full);
      c.files.erase(std::find(c.files.begin(), c.files.end(), path));
      return Edit{{path}, "delete " + path};
    }
    case 9: {  // replace a line with one of another file: the line count stays
      if (others.empty() || lines.empty()) return std::nullopt;
      const std::string from = others[rng.below(others.size())];
      std::vector<std::string> source = split_lines(read_text(c.work / from));
      if (source.empty()) return std::nullopt;
      const std::size_t s = rng.below(source.size()), i = rng.below(lines.size());
      lines[i] = source[s];
      write_text(full, join_lines(lines));
      return Edit{{path}, "replace " + at + std::to_string(i + 1) + " with " + from + ":" + std::to_string(s + 1)};
    }
    default: {  // edit a line in place: a number or a string changes
      if (lines.empty()) return std::nullopt;
      const std::size_t i = rng.below(lines.size());
      lines[i] += lang == "python" ? "  # touched" : lang == "ruby" ? " # touched" : " /* touched */";
      write_text(full, join_lines(lines));
      return Edit{{path}, "comment at " + at + std::to_string(i + 1)};
    }
  }
}

struct Tally {
  int rounds = 0, ready = 0, partial = 0, failed = 0, compared = 0, divergences = 0, unexplained = 0;
  int auto_passes = 0, auto_compared = 0, reindexed = 0;
};

std::string status_of(const fs::path& artifacts) {
  auto summary = parse_json(read_text(artifacts / "summary.json"));
  if (!summary || !summary->is_object()) return "unknown";
  return summary->value("indexFreshness", std::string("unknown"));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40, auto_every = 6;
  std::uint64_t seed = 0;
  std::size_t max_files = 3000;
  bool keep = false, stop = false;
  std::vector<std::string> dirs, extra;
  bool options = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options) {
      extra.push_back(a);
    } else if (a == "--") {
      options = true;
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--auto-every" && i + 1 < argc) {
      auto_every = std::atoi(argv[++i]);
    } else if (a == "--max-files" && i + 1 < argc) {
      max_files = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--stop") {
      stop = true;
    } else {
      dirs.push_back(a);
    }
  }
  if (dirs.empty()) {
    std::fprintf(stderr,
                 "usage: bench_patch_equality [--rounds N] [--seed S] [--auto-every K] [--max-files N] [--stop] "
                 "[--keep] DIR [DIR ...] [-- INDEX-SQL OPTIONS]\n");
    return 2;
  }
  bool every_report = false;
  for (std::size_t i = 0; i + 1 < extra.size(); ++i) {
    every_report = every_report || (extra[i] == "--derived-report-scope" && extra[i + 1] == "all");
  }
  const char* binary_env = std::getenv("QUOR_BENCH_BINARY");
  const std::string binary = binary_env ? binary_env : QUOR_BINARY;
  const char* tmp_env = std::getenv("QUOR_BENCH_SCRATCH");
  const fs::path scratch =
      fs::path(tmp_env ? tmp_env : fs::temp_directory_path().string()) / ("quor-patch-equality-" + std::to_string(getpid()));
  Tally total;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const fs::path source = dirs[d];
    const fs::path base = scratch / std::to_string(d);
    Corpus corpus;
    corpus.work = base / "repo";
    // Copy the regular files (no symbolic links, no version-control folders).
    std::size_t copied = 0;
    bool too_big = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == ".git" || name == ".hg" || name == ".svn")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink() || !it->is_regular_file()) continue;
      if (++copied > max_files) {
        too_big = true;
        break;
      }
      const fs::path rel = it->path().lexically_relative(source);
      fs::create_directories((corpus.work / rel).parent_path());
      fs::copy_file(it->path(), corpus.work / rel, fs::copy_options::overwrite_existing, ec);
      if (!language_of(rel).empty()) corpus.files.push_back(rel.generic_string());
    }
    if (too_big) {
      std::printf("%s: more than %zu files, skipped\n", source.c_str(), max_files);
      fs::remove_all(base);
      continue;
    }
    std::sort(corpus.files.begin(), corpus.files.end());
    const fs::path art = base / "art", fresh = base / "fresh", out = base / "out.json", err = base / "err.txt";
    auto index = [&](const fs::path& where) {
      fs::remove_all(where);
      std::vector<std::string> args = {binary, "index-sql", "--repo", corpus.work.string(), "--artifact-root",
                                       where.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      return run(args, out, err) == 0;
    };
    if (!index(art)) {
      std::printf("%s: index-sql failed: %s\n", source.c_str(), read_text(err).c_str());
      ++total.unexplained;
      continue;
    }
    Rng rng{std::mt19937_64(seed * 1000003 + d)};
    Tally t;
    std::printf("== %s: %zu files of known languages, seed %llu ==\n", source.c_str(), corpus.files.size(),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    for (int r = 0; r < rounds; ++r) {
      const bool pass = auto_every > 0 && r % auto_every == auto_every - 1;
      std::vector<Edit> edits;
      const int wanted = pass ? 1 + static_cast<int>(rng.below(4)) : 1;
      for (int tries = 0; static_cast<int>(edits.size()) < wanted && tries < 50; ++tries) {
        auto e = random_edit(corpus, rng, static_cast<std::size_t>(r) * 10 + edits.size());
        if (!e) continue;
        edits.push_back(*e);
      }
      if (edits.empty()) continue;
      ++t.rounds;
      std::string what;
      for (const auto& e : edits) what += (what.empty() ? "" : "; ") + e.what;
      bool claims_fresh = false;
      std::string verdict;
      if (!pass) {
        const std::string& path = edits[0].paths[0];
        const int rc = run({binary, "patch-file-sql", "--repo", corpus.work.string(), "--artifact-root",
                            art.string(), "--path", path},
                           out, err);
        auto report = parse_json(read_text(out));
        if (rc != 0 || !report) {
          ++t.failed;
          verdict = "failed: " + read_text(err).substr(0, 300);
        } else {
          const std::string status = report->value("patchStatus", std::string());
          const std::string summary = status_of(art);
          if (status == "ready") {
            ++t.ready;
            claims_fresh = summary == "fresh";
            verdict = "ready, summary " + summary;
            if (!claims_fresh) ++t.unexplained, verdict += " (a ready patch of a fresh index left it not fresh)";
          } else {
            ++t.partial;
            const std::string reason = report->value("reason", std::string());
            verdict = "partial (" + reason + "), summary " + summary;
            if (summary == "fresh" || reason.empty()) {
              ++t.unexplained;
              verdict += " (a partial patch left the summary fresh or gave no reason)";
              claims_fresh = summary == "fresh";
            }
          }
        }
      } else {
        ++t.auto_passes;
        const int rc = run({binary, "auto-update-sql", "--repo", corpus.work.string(), "--artifact-root",
                            art.string()},
                           out, err);
        auto report = parse_json(read_text(out));
        if (rc != 0 || !report) {
          ++t.failed;
          verdict = "auto-update failed: " + read_text(err).substr(0, 300);
        } else {
          const std::string mode = report->value("mode", std::string());
          const std::string summary = status_of(art);
          verdict = "auto-update " + mode + " (" + report->value("reindexReason", std::string()) + "), summary " +
                    summary;
          // A rebuild is a full build with the reindex options, not a patch:
          // the next round starts from an index-sql build again.
          if (mode == "reindex") {
            ++t.reindexed;
            fs::remove(art / "summary.json");
          } else {
            claims_fresh = summary == "fresh";
            if (claims_fresh) ++t.auto_compared;
          }
        }
      }
      std::printf("round %d: %s -> %s\n", r, what.c_str(), verdict.c_str());
      if (claims_fresh) {
        ++t.compared;
        if (!index(fresh)) {
          std::printf("  fresh index-sql failed: %s\n", read_text(err).c_str());
          ++t.unexplained;
        } else {
          // An index that makes every report: the patch leaves the candidate
          // reports stale, and the first queries rebuild them; they run on
          // both sides, since a query also writes what it remembers.
          if (every_report) {
            for (const fs::path& where : {art, fresh}) {
              for (const char* query : {"dead-code-candidates-sql", "reuse-opportunity-candidates-sql"}) {
                if (run({binary, query, "--repo", corpus.work.string(), "--artifact-root", where.string()}, out,
                        err) != 0) {
                  std::printf("  %s failed: %s\n", query, read_text(err).substr(0, 300).c_str());
                  ++t.unexplained;
                }
              }
            }
          }
          const std::string diff = compare(table_rows(art / "code-index.sqlite"), table_rows(fresh / "code-index.sqlite"));
          if (!diff.empty()) {
            ++t.divergences;
            std::printf("  DIFFERENT from a fresh build:\n%s", diff.c_str());
          }
        }
      }
      std::fflush(stdout);
      if (stop && (t.divergences || t.unexplained)) break;
      // Start the next round from a fresh index when this one is not.
      if (status_of(art) != "fresh" && !index(art)) {
        std::printf("  index-sql failed: %s\n", read_text(err).c_str());
        break;
      }
    }
    std::printf("%s: %d rounds (%d auto-update passes, %d of them rebuilt, %d patched), %d ready, %d partial, "
                "%d failed; %d compared, %d different, %d unexplained statuses\n",
                source.c_str(), t.rounds, t.auto_passes, t.reindexed, t.auto_compared, t.ready, t.partial, t.failed,
                t.compared, t.divergences, t.unexplained);
    total.rounds += t.rounds, total.ready += t.ready, total.partial += t.partial, total.failed += t.failed;
    total.compared += t.compared, total.divergences += t.divergences, total.unexplained += t.unexplained;
    total.auto_passes += t.auto_passes, total.reindexed += t.reindexed, total.auto_compared += t.auto_compared;
    if (!keep) fs::remove_all(base);
    if (stop && (total.divergences || total.unexplained)) break;
  }
  std::printf("all: %d rounds (%d auto-update passes, %d of them rebuilt, %d patched), %d ready, %d partial, "
              "%d failed; %d compared with a fresh build, %d different, %d unexplained statuses\n",
              total.rounds, total.auto_passes, total.reindexed, total.auto_compared, total.ready, total.partial,
              total.failed, total.compared, total.divergences, total.unexplained);
  if (!keep) fs::remove_all(scratch);
  return total.divergences == 0 && total.unexplained == 0 ? 0 : 1;
}
