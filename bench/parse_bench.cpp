// Parse throughput on a large real tree: the tree-sitter parse alone (the
// floor) beside the parse driver on one thread and on every core, all over
// the same bytes in the same run. Usage: bench_parse [DIR ...] (default: the
// Python standard library and the system C headers).
//
// Every candidate of the repository scan is read into memory first; only the
// parsing is timed. Each figure is the best of 3 runs.
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/parse_driver.h"
#include "graph/parser_tree_sitter.h"
#include "graph/utilities.h"

namespace {

// Loads each tree into a vector of SourceFile and hands that same vector to three timed passes, so
// disk reads stay out of the figures. parse_floor calls tree-sitter directly, while drive_serial
// and drive_parallel both go through parse_one, which makes their times comparable. best_of times
// each pass, and main divides the total bytes by those times to get rates and ratios.
constexpr int kRuns = 3;

struct SourceFile {
  graph::FileCandidate candidate;
  graph::FileFingerprint fingerprint;
  std::string content;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double best_of(F&& run) {
  // Starting from the largest double lets the first run always replace it. The minimum is kept
  // because other load on the machine can only lengthen a run.
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

std::vector<SourceFile> read_tree(const std::filesystem::path& root) {
  std::vector<std::string> warnings;
  auto scan = graph::collect_file_candidates(root, std::numeric_limits<std::uint64_t>::max(), warnings);
  std::vector<SourceFile> files;
  files.reserve(scan.candidates.size());
  for (auto& candidate : scan.candidates) {
    auto fingerprint = graph::file_fingerprint(candidate.path);
    std::ifstream in(candidate.path, std::ios::binary);
    // A file that vanished or cannot be opened since the scan is left out of every pass and of the
    // byte total.
    if (!fingerprint.ok() || !in) continue;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The candidate is moved last, after its path has served for the fingerprint and the stream.
    files.push_back(SourceFile{std::move(candidate), *fingerprint, std::move(content)});
  }
  return files;
}

const char* read_content(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  const auto* content = static_cast<const std::string*>(payload);
  // Zero bytes tell tree-sitter that the input has ended. Otherwise it gets all the remaining text
  // in one piece: for 100 bytes and index 40, a pointer to byte 40 and a length of 60. The pointer
  // goes straight into the SourceFile's string, which must not change during the parse.
  if (byte_index >= content->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(content->size() - byte_index);
  return content->data() + byte_index;
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// The floor: every file parsed once by tree-sitter with its grammar, the
// tree deleted unwalked. One parser per grammar, as the driver keeps them.
void parse_floor(const std::vector<SourceFile>& files) {
  std::vector<std::pair<const TSLanguage*, std::unique_ptr<TSParser, ParserDeleter>>> parsers;
  for (const auto& f : files) {
    const TSLanguage* grammar = graph::tree_sitter_grammar(f.candidate.language);
    // Files in a language without a tree-sitter grammar are passed over here.
    if (!grammar) continue;
    auto it = std::find_if(parsers.begin(), parsers.end(), [&](const auto& p) { return p.first == grammar; });
    if (it == parsers.end()) {
      std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
      ts_parser_set_language(parser.get(), grammar);
      parsers.emplace_back(grammar, std::move(parser));
      // emplace_back may have moved the vector's storage, so the old iterator cannot be used and
      // is set to the new last element.
      it = parsers.end() - 1;
    }
    // The payload field is a plain void pointer, hence the const_cast; read_content turns it back
    // into a pointer to const and never writes.
    TSInput input{const_cast<std::string*>(&f.content), read_content, TSInputEncodingUTF8, nullptr};
    // The null old tree asks for a full parse rather than an incremental one.
    TSTree* tree = ts_parser_parse_with_options(it->second.get(), nullptr, input, TSParseOptions{nullptr, nullptr});
    // After a parse that returns no tree, the parser may try to resume it on the next call; the
    // reset makes it start afresh on the next file.
    if (tree) ts_tree_delete(tree);
    else ts_parser_reset(it->second.get());
  }
}

// Each file counts as either parsed or skipped, and regex is a subset of parsed.
struct DriverCounts {
  std::size_t parsed = 0;
  std::size_t skipped = 0;  // generated or minified
  std::size_t regex = 0;    // fell back to the regular-expression parser
};

DriverCounts parse_one(const std::filesystem::path& root, const SourceFile& f) {
  DriverCounts counts;
  // The index build's entry point: the parsed file without the cache entry.
  auto parsed = graph::parse_file_from_content(root, f.candidate, f.content, false);
  if (!parsed) {
    counts.skipped = 1;
  } else {
    counts.parsed = 1;
    counts.regex = parsed->parser_engine == "regex";
  }
  return counts;
}

DriverCounts drive_serial(const std::filesystem::path& root, const std::vector<SourceFile>& files) {
  DriverCounts total;
  for (const auto& f : files) {
    DriverCounts c = parse_one(root, f);
    total.parsed += c.parsed;
    total.skipped += c.skipped;
    total.regex += c.regex;
  }
  return total;
}

void drive_parallel(const std::filesystem::path& root, const std::vector<SourceFile>& files) {
  std::atomic<std::size_t> parsed{0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size(), 1), [&](const auto& range) {
    // Counting in a local variable touches the shared atomic once per range instead of once per
    // file, which keeps contention out of the timing.
    std::size_t local = 0;
    for (std::size_t i = range.begin(); i != range.end(); ++i) local += parse_one(root, files[i]).parsed;
    parsed += local;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) dirs.push_back(argv[i]);
  if (dirs.empty()) {
    const char* python = "/root/.pyenv/versions/3.11.7/lib/python3.11";
    // The fallback is not checked here; the loop below drops it if it is missing too. Directories
    // given on the command line do not go through that check.
    if (!std::filesystem::is_directory(python)) python = "/usr/lib/python3.11";
    for (const char* d : {python, "/usr/include"})
      if (std::filesystem::is_directory(d)) dirs.push_back(d);
  }
  const int threads = tbb::info::default_concurrency();
  std::printf("%-44s %7s %8s %10s %10s %7s %11s %6s %7s %7s\n", "tree", "files", "MB", "floor MB/s", "drv MB/s",
              "drv/flr", "drv xN MB/s", "xN/x1", "regex", "skipped");
  for (const auto& dir : dirs) {
    const std::filesystem::path root(dir);
    auto files = read_tree(root);
    std::size_t bytes = 0;
    // This one byte total is divided by all three times, so the rates differ only through time.
    for (const auto& f : files) bytes += f.content.size();
    const double mb = static_cast<double>(bytes) / 1e6;

    double floor_s = best_of([&] { parse_floor(files); });
    DriverCounts counts;
    // drive_serial starts from zero on each call, so counts holds the figures of the last run and
    // not the sum of three.
    double serial_s = best_of([&] { counts = drive_serial(root, files); });
    double parallel_s = best_of([&] { drive_parallel(root, files); });

    double floor_rate = mb / floor_s;
    double serial_rate = mb / serial_s;
    double parallel_rate = mb / parallel_s;
    // The share is taken over parsed files only, so 25 fallbacks among 1,000 parsed files give
    // 2.5%; the guard covers a tree where nothing was parsed.
    double regex_share = counts.parsed ? 100.0 * static_cast<double>(counts.regex) / counts.parsed : 0.0;
    // For 100 MB with a floor of 2 s, a serial time of 4 s and a parallel time of 0.5 s, the rates
    // are 50, 25 and 200 MB/s, drv/flr is 0.50 and xN/x1 is 8.00.
    std::printf("%-44s %7zu %8.1f %10.2f %10.2f %7.2f %11.2f %6.2f %6.1f%% %7zu\n", dir.c_str(), files.size(), mb,
                floor_rate, serial_rate, serial_rate / floor_rate, parallel_rate, parallel_rate / serial_rate,
                regex_share, counts.skipped);
  }
  std::printf(
      "(best of %d runs each; floor: tree-sitter parse only, one thread; drv: parse_file_from_content, "
      "one thread and %d threads; regex: share of parsed files that fell back; skipped: generated or minified)\n",
      kRuns, threads);
  return 0;
}
