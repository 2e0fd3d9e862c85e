// Printing a large report: the time to order its keys (`sorted_keys`) and
// write it (`to_compact`, `to_pretty`, and `write_compact_line` into
// /dev/null), beside nlohmann::ordered_json dumping the same tree in the
// same run.
//
// The value is shaped like an impact report: a few hundred hits, each an
// object with a symbol record, a path of steps, scores, hashes and texts,
// keys inserted in declared (unsorted) order; about 2.5 MB compact.
// The allocator is told to keep freed memory, so that the rounds measure the
// code and not whether a large text lands on fresh pages; the first build of
// the tree shows what fresh pages cost.
//
// Usage: bench_json [--hits N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/output.h"
#include "support/json.h"

namespace json = support::json;
using json::Value;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The same hit and k give the same record in every call, which keeps the output equal between
// rounds. Hit 40 with k 1 lands in pkg_3, because 40 % 37 is 3, as Class1.method_40.
Value symbol(int hit, int k) {
  Value s = Value::object();
  // This key has to stay the first one set: hit_value reads it back by position, as members()[0].
  s.set("stableKey", "py:module/pkg_" + std::to_string(hit % 37) + "/mod.py::Class" + std::to_string(k) +
                         ".method_" + std::to_string(hit));
  s.set("name", "method_" + std::to_string(hit) + "_" + std::to_string(k));
  s.set("kind", k % 2 ? "function" : "method");
  s.set("language", "python");
  s.set("file", "src/pkg_" + std::to_string(hit % 37) + "/sub dir/mod_" + std::to_string(k) + ".py");
  s.set("line", static_cast<std::uint64_t>(10 + hit * 3 + k));
  s.set("column", static_cast<std::uint64_t>(4 + k));
  s.set("endLine", static_cast<std::uint64_t>(40 + hit * 3 + k));
  s.set("signature", "def method_" + std::to_string(hit) + "(self, a: int, b: \"str\") -> Optional[Dict[str, Any]]:");
  s.set("container", Value());
  s.set("exported", (hit + k) % 3 == 0);
  return s;
}

Value hit_value(int hit) {
  Value h = Value::object();
  h.set("symbol", symbol(hit, 0));
  h.set("depth", static_cast<std::uint64_t>(1 + hit % 6));
  h.set("score", 1.0 / (1.0 + hit * 0.37));
  // Hits divisible by 5 get a plain 1.0, and the others get fractions with many digits, so the
  // number writer meets both short and long doubles.
  h.set("confidence", hit % 5 == 0 ? 1.0 : 0.7599999999999999 - hit * 1e-5);
  Value path = Value::array();
  for (int k = 1; k <= 10; ++k) {
    Value step = Value::object();
    // A whole symbol is built just to take its stable key, and that work is part of the build
    // time. Step k leads from symbol k - 1 to symbol k, so the steps form a chain.
    step.set("to", symbol(hit, k).members()[0].second);
    step.set("from", symbol(hit, k - 1).members()[0].second);
    step.set("edge", k % 3 == 0 ? "imports" : "calls");
    step.set("line", static_cast<std::uint64_t>(100 + k * hit));
    step.set("weight", static_cast<double>(k) / 7.0);
    step.set("resolved", k % 4 != 0);
    // Even steps carry a full symbol record, which gives 5 of the 10 steps a nested object.
    if (k % 2 == 0) step.set("site", symbol(hit, k));
    path.push(std::move(step));
  }
  h.set("path", std::move(path));
  Value reasons = Value::array();
  // The backslash and the tab must be escaped in JSON, and the accented letters lie outside ASCII,
  // so these texts can't be copied through as plain runs.
  for (int k = 0; k < 4; ++k) reasons.push("reason " + std::to_string(k) + ": called from \u00e9t\u00e9 \\ path\t" + std::to_string(hit));
  h.set("reasons", std::move(reasons));
  Value hashes = Value::object();
  hashes.set("contentSha256", std::string(64, static_cast<char>('a' + hit % 6)));
  // Both constants have their top bit set, so already for hit 0 the product needs more than 64
  // bits. The operands are widened before multiplying, since a 64-bit product would lose the upper
  // half.
  hashes.set("fileId", json::u128(0x9e3779b97f4a7c15ULL) * json::u128(hit + 1) * json::u128(0xbf58476d1ce4e5b9ULL));
  hashes.set("offset", static_cast<std::int64_t>(-hit * 1000));
  h.set("hashes", std::move(hashes));
  Value tags = Value::object();
  // The keys go in as tag5 down to tag0, so sorting has to reverse them.
  for (int k = 0; k < 6; ++k) tags.set("tag" + std::to_string(5 - k), static_cast<std::uint64_t>(k * hit));
  h.set("tags", std::move(tags));
  Value callers = Value::array();
  for (int k = 0; k < 4; ++k) {
    Value c = Value::object();
    c.set("name", "caller_" + std::to_string(k) + "_of_" + std::to_string(hit));
    c.set("file", "tests/test_mod_" + std::to_string(k) + ".py");
    c.set("line", static_cast<std::uint64_t>(k * 17 + hit));
    // Hit 0 with k 3 gives -4.0e300, which covers negative doubles with large exponents and still
    // fits the range.
    c.set("rank", -1.0e300 * (k + 1) / (hit + 1));
    callers.push(std::move(c));
  }
  h.set("callers", std::move(callers));
  // The empty object and the empty array take the writers through their cases without members.
  h.set("empty", Value::object());
  h.set("none", Value::array());
  return h;
}

Value report(int hits) {
  Value r = Value::object();
  r.set("version", 1);
  r.set("status", "ok");
  Value list = Value::array();
  // The number of hits is known, so reserving keeps the list from regrowing while large values are
  // pushed.
  list.items().reserve(static_cast<std::size_t>(hits));
  for (int i = 0; i < hits; ++i) list.push(hit_value(i));
  r.set("hits", std::move(list));
  Value summary = Value::object();
  summary.set("total", static_cast<std::uint64_t>(hits));
  summary.set("truncated", false);
  summary.set("elapsedMs", 12.5);
  r.set("summary", std::move(summary));
  r.set("artifactRoot", "/tmp/quor-artifacts");
  return r;
}

// Converts recursively and keeps the member order, because ordered_json stores keys as they are
// inserted.
nlohmann::ordered_json to_nlohmann(const Value& v) {
  switch (v.type()) {
    case Value::Type::null: return nullptr;
    case Value::Type::boolean: return v.as_bool();
    case Value::Type::integer:
      // The signed form is tried first, then the unsigned one for values above the signed range.
      // What fits neither, such as the fileId of hit 0, becomes a quoted decimal string in the
      // reference tree.
      if (auto n = v.to_i64()) return *n;
      if (auto n = v.to_u64()) return *n;
      return json::u128_to_string(v.magnitude());  // nlohmann has no 128-bit integers
    case Value::Type::floating: return *v.to_f64();
    case Value::Type::string: return v.as_string();
    case Value::Type::array: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& item : v.items()) a.push_back(to_nlohmann(item));
      return a;
    }
    case Value::Type::object: {
      auto o = nlohmann::ordered_json::object();
      for (const auto& [key, item] : v.members()) o[key] = to_nlohmann(item);
      return o;
    }
  }
  return nullptr;
}

// Counts the value itself if it is an object, plus those nested in it. A hit holds 24: itself, its
// symbol, 10 steps, 5 sites, hashes, tags, 4 callers and the empty object. With the root and the
// summary, 500 hits give 12002.
std::size_t count_objects(const Value& v) {
  std::size_t n = v.is_object() ? 1 : 0;
  if (v.is_array())
    for (const auto& item : v.items()) n += count_objects(item);
  if (v.is_object())
    for (const auto& m : v.members()) n += count_objects(m.second);
  return n;
}

struct Best {
  // Starts far above a real timing, so the first add replaces it.
  double ms = 1e300;
  void add(double t) { ms = std::min(ms, t); }
};

}  // namespace

int main(int argc, char** argv) {
  int hits = 500;
  int rounds = 15;
  // Options are read as pairs. A last flag without a value is ignored, and so is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hits") == 0) hits = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  std::FILE* devnull = std::fopen("/dev/null", "w");
  if (devnull == nullptr) return 1;
  // 1 << 30 bytes is 1 GiB. The setting has to come before the first tree is built, so that it
  // holds for all the timings below.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);

  auto t0 = Clock::now();
  const Value base = report(hits);
  double first_build_ms = ms_since(t0);
  const Value sorted_once = json::sorted_keys(base);
  // This text is what each round's output is compared with, and its size is what the reserved
  // string is given.
  std::string compact = json::to_compact(sorted_once);
  std::string pretty = json::to_pretty(sorted_once);
  // Converting the sorted tree gives both libraries the same key order to write, and the
  // conversion stays out of the timings.
  nlohmann::ordered_json ref = to_nlohmann(sorted_once);

  Best build, copy, sort, write, reserved_write, pretty_write, line, indented_line, ref_dump, ref_pretty;
  // Sums the sizes of the results and is printed at the end, so the compiler can't drop the work
  // as unused.
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    Value fresh = report(hits);
    build.add(ms_since(t));
    sink += fresh.size();

    t = Clock::now();
    // Each round sorts a fresh copy, since base has to keep its unsorted order. The copy is timed
    // alone and then moved into sorted_keys, so the sort time does not include it.
    Value v = base;
    copy.add(ms_since(t));

    t = Clock::now();
    Value s = json::sorted_keys(std::move(v));
    sort.add(ms_since(t));

    t = Clock::now();
    std::string out = json::to_compact(s);
    write.add(ms_since(t));
    // The comparison runs after the clock is read, so it adds nothing to the write time.
    if (out != compact) {
      std::fprintf(stderr, "compact output changed between rounds\n");
      return 1;
    }
    sink += out.size();

    std::string into;
    // Reserving happens before the clock starts, so this figure leaves out the string's growth.
    into.reserve(compact.size());
    t = Clock::now();
    json::write_compact(into, s);
    reserved_write.add(ms_since(t));
    sink += into.size();

    t = Clock::now();
    std::string p = json::to_pretty(s);
    pretty_write.add(ms_since(t));
    sink += p.size();

    t = Clock::now();
    if (!cli::write_compact_line(devnull, s).ok()) return 1;
    line.add(ms_since(t));

    t = Clock::now();
    if (!cli::write_indented_line(devnull, s).ok()) return 1;
    indented_line.add(ms_since(t));

    t = Clock::now();
    // The string lives until the round ends, so freeing it falls outside the measured span.
    std::string d = ref.dump();
    ref_dump.add(ms_since(t));
    sink += d.size();

    t = Clock::now();
    std::string dp = ref.dump(2);
    ref_pretty.add(ms_since(t));
    sink += dp.size();
  }
  std::fclose(devnull);

  // Sizes are in decimal megabytes: 2500000 bytes print as 2.50.
  std::printf("report: %d hits, %zu objects, %.2f MB compact, %.2f MB indented (best of %d rounds)\n", hits,
              count_objects(base), compact.size() / 1e6, pretty.size() / 1e6, rounds);
  std::printf("sizeof(Value) %zu, sizeof(Member) %zu\n", sizeof(Value), sizeof(Value::Member));
  std::printf("%-42s %8.2f ms\n", "build tree (first, fresh pages)", first_build_ms);
  std::printf("%-42s %8.2f ms\n", "build tree (warm)", build.ms);
  std::printf("%-42s %8.2f ms\n", "copy tree", copy.ms);
  std::printf("%-42s %8.2f ms\n", "sorted_keys", sort.ms);
  std::printf("%-42s %8.2f ms\n", "to_compact", write.ms);
  std::printf("%-42s %8.2f ms\n", "write_compact into a reserved string", reserved_write.ms);
  std::printf("%-42s %8.2f ms\n", "write_compact_line to /dev/null", line.ms);
  // This adds two separate minima, which may come from different rounds; the pair is not timed
  // together.
  std::printf("%-42s %8.2f ms\n", "sorted_keys + write_compact_line", sort.ms + line.ms);
  std::printf("%-42s %8.2f ms\n", "to_pretty", pretty_write.ms);
  std::printf("%-42s %8.2f ms\n", "write_indented_line to /dev/null", indented_line.ms);
  std::printf("%-42s %8.2f ms   (reference)\n", "nlohmann::ordered_json dump()", ref_dump.ms);
  std::printf("%-42s %8.2f ms   (reference)\n", "nlohmann::ordered_json dump(2)", ref_pretty.ms);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
