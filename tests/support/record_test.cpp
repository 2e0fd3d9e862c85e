/*
 * Ties JSON keys to struct members through constexpr field lists and checks that one list drives
 * both json::write_record and json::read_record. Writing is compared as exact compact text, so the
 * order of entries in a list, not of members in a struct, decides what the tests expect. Reading
 * goes through a small function that wraps the value in json::Fields, and the result is tested
 * before it is dereferenced. A failed read must name the offending key in its message.
 */
#include "support/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = support::json;

enum class Shade { light, dark };
std::string_view shade_name(Shade s) { return s == Shade::dark ? "dark" : "light"; }
// Gets the whole Fields and the key rather than a value, so the lookup happens here. Text other
// than "dark" becomes light, so an unknown shade name is not an error.
Shade read_shade(const json::Fields& f, std::string_view key) { return f.str(key) == "dark" ? Shade::dark : Shade::light; }

// The tests fill this by position, as in Probe{"a", 7, -3, ...}, so a member added or moved here
// shifts the values in those lists.
struct Probe {
  std::string name;
  std::uint64_t count = 0;
  std::int32_t delta = 0;
  double ratio = 0.0;
  bool on = false;
  std::optional<std::string> label;      // written as null when empty
  std::optional<std::uint64_t> line;     // left out when empty
  std::vector<std::string> tags;         // left out when empty, read as empty when missing
  std::vector<std::uint64_t> sizes;
  Shade shade = Shade::light;
  std::string mode = "full";             // missing reads as "full"
};

// A key that writing may leave out must also be readable when absent: tags pairs if_any with
// keep_if_missing for that reason. sizes has neither, so an empty list is still written as [].
constexpr auto probe_fields = json::fields(
    json::field("name", &Probe::name),
    json::field("count", &Probe::count),
    json::field("delta", &Probe::delta),
    json::field("ratio", &Probe::ratio),
    json::field("on", &Probe::on),
    json::field("label", &Probe::label),
    json::field("line", &Probe::line).if_set(),
    json::field("tags", &Probe::tags).if_any().keep_if_missing(),
    json::field("sizes", &Probe::sizes),
    json::field("shade", &Probe::shade).encode(shade_name).decode(read_shade),
    json::field("mode", &Probe::mode).or_default("full"));

// Returns a bare Probe; a failure inside shows up in the result of the read_json or read_value
// call that was given this function. Shelf also uses it for the elements of its list.
Probe read_probe(const json::Value& v) { return json::read_record<Probe>(json::Fields(v), probe_fields); }

TEST(RecordFields, WriteKeepsDeclaredOrderNullAndAbsentRules) {
  Probe empty;
  EXPECT_EQ(json::to_compact(json::write_record(empty, probe_fields)),
            R"({"name":"","count":0,"delta":0,"ratio":0.0,"on":false,"label":null,"sizes":[],"shade":"light",)"
            R"("mode":"full"})");
  Probe full{"a", 7, -3, 0.5, true, "x", 12, {"t"}, {1, 2}, Shade::dark, "quick"};
  EXPECT_EQ(json::to_compact(json::write_record(full, probe_fields)),
            R"({"name":"a","count":7,"delta":-3,"ratio":0.5,"on":true,"label":"x","line":12,"tags":["t"],)"
            R"("sizes":[1,2],"shade":"dark","mode":"quick"})");
}

TEST(RecordFields, ReadRoundTripsAndAppliesDefaults) {
  Probe full{"a", 7, -3, 0.5, true, "x", 12, {"t"}, {1, 2}, Shade::dark, "quick"};
  // The written Value goes straight to the reader without passing through text, so this checks the
  // field rules apart from the parser.
  auto back = json::read_value(json::write_record(full, probe_fields), read_probe);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "a");
  EXPECT_EQ(back->delta, -3);
  EXPECT_EQ(back->label, "x");
  EXPECT_EQ(back->line, 12u);
  EXPECT_EQ(back->sizes, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(back->shade, Shade::dark);
  EXPECT_EQ(back->mode, "quick");

  // Leaves out mode, label and line, which must not fail: mode takes its default and the two
  // optionals stay unset. The ratio is given as the integer 1, which a double member accepts.
  auto defaults = json::read_json(
      R"({"name":"b","count":1,"delta":0,"ratio":1,"on":false,"tags":[],"sizes":[],"shade":"light"})", read_probe);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->mode, "full");
  EXPECT_FALSE(defaults->label);
  EXPECT_FALSE(defaults->line);
}

TEST(RecordFields, ReadFailsOnMissingRequiredNullDefaultedAndWrongType) {
  // The keys every case shares, without braces and without name, so that each case can add its own
  // start and end and go wrong in one place.
  const char* base = R"("count":1,"delta":0,"ratio":1,"on":false,"tags":[],"sizes":[],"shade":"light")";
  struct Case {
    std::string text;
    std::string needle;
  };
  // In order: name is missing; mode is null, which or_default does not cover since it stands in
  // for an absent key; name is a number; name appears twice, which is an error rather than the
  // last one winning.
  for (const Case& c : {Case{std::string("{") + base + "}", "name"},
                        Case{std::string(R"({"name":"b",)") + base + R"(,"mode":null})", "mode"},
                        Case{std::string(R"({"name":7,)") + base + "}", "name"},
                        Case{std::string(R"({"name":"b","name":"c",)") + base + "}", "name"}}) {
    auto r = json::read_json(c.text, read_probe);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.needle), std::string::npos) << r.error().message;
  }
}

TEST(RecordFields, AnRvalueRecordGivesUpItsMembers) {
  Probe p;
  // Text this long lies beyond the inline buffer of the common standard libraries, so a move can
  // hand over the heap buffer instead of copying characters.
  p.name = std::string(64, 'n');
  p.tags = {std::string(64, 't')};
  json::Value v = json::write_record(std::move(p), probe_fields);
  EXPECT_EQ(v.find("name")->as_string().size(), 64u);
  // std::move alone empties nothing. This holds because write_record takes the string out of the
  // member; a copy would leave 64 characters here.
  EXPECT_TRUE(p.name.empty());  // NOLINT(bugprone-use-after-move): moved out on purpose
}

struct Shelf {
  std::optional<std::string> note;        // left out when unset, empty text kept
  std::vector<Probe> probes;              // kept as it starts when missing
  std::string owner = "nobody";           // kept as it starts when missing
};

// Each element of probes is itself a record, so encode and decode name the element's own rules,
// and both lead back to probe_fields.
constexpr auto shelf_fields = json::fields(
    json::field("note", &Shelf::note).if_any(),
    json::field("probes", &Shelf::probes).keep_if_missing().encode(json::records_by(probe_fields))
        .decode(json::list_of(read_probe)),
    json::field("owner", &Shelf::owner).keep_if_missing());

TEST(RecordFields, NestedListsAndKeysKeptWhenMissing) {
  Shelf shelf{std::string(), {Probe{}}, "me"};
  json::Value v = json::write_record(shelf, shelf_fields);
  // The 32 characters are exactly the length of the expected prefix, ending after the first key of
  // the nested probe. The empty note is present because an optional holding "" counts as set.
  EXPECT_EQ(json::to_compact(v).substr(0, 32), R"({"note":"","probes":[{"name":"",)");
  auto back = json::read_value(v, [](const json::Value& in) {
    return json::read_record<Shelf>(json::Fields(in), shelf_fields);
  });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->probes.size(), 1u);
  EXPECT_EQ(back->owner, "me");

  // The unset note disappears, while the empty probes list stays as [] because its field has no
  // rule for leaving it out.
  EXPECT_EQ(json::to_compact(json::write_record(Shelf{}, shelf_fields)), R"({"probes":[],"owner":"nobody"})");
  auto missing = json::read_json("{}", [](const json::Value& in) {
    return json::read_record<Shelf>(json::Fields(in), shelf_fields);
  });
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->probes.empty());
  EXPECT_EQ(missing->owner, "nobody");
  EXPECT_FALSE(missing->note);
}

// A run of keys shared by several records, declared once.
struct Stamp {
  std::string by;
  std::optional<std::uint64_t> at;  // left out when empty
};

// The key is "author" although the member is by; the string given here is what appears in the JSON
// and in error messages.
constexpr auto stamp_fields = json::fields(json::field("author", &Stamp::by), json::field("at", &Stamp::at).if_set());

struct Entry {
  std::string id;
  Stamp stamp;
  bool done = false;
};

// The keys of stamp_fields land where inlined stands, between id and done, in the same object and
// not in a nested one.
constexpr auto entry_fields = json::fields(json::field("id", &Entry::id), json::inlined(&Entry::stamp, stamp_fields),
                                           json::field("done", &Entry::done));

Entry read_entry(const json::Value& v) { return json::read_record<Entry>(json::Fields(v), entry_fields); }

TEST(RecordFields, AnInlinedRecordStandsAmongTheParentsKeys) {
  Entry full{"e1", {"me", 3}, true};
  json::Value v = json::write_record(full, entry_fields);
  EXPECT_EQ(json::to_compact(v), R"({"id":"e1","author":"me","at":3,"done":true})");
  EXPECT_EQ(json::to_compact(json::write_record(Entry{"e2", {"you", std::nullopt}, false}, entry_fields)),
            R"({"id":"e2","author":"you","done":false})");

  auto back = json::read_value(v, read_entry);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stamp.by, "me");
  EXPECT_EQ(back->stamp.at, 3u);
  EXPECT_TRUE(back->done);

  // Both author and at are absent, but only author is required. The failure shows that an inlined
  // record's requirements bind the parent, and the message names the inner key.
  auto missing = json::read_json(R"({"id":"e3","done":false})", read_entry);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("author"), std::string::npos) << missing.error().message;

  Entry moved{"e4", {std::string(64, 'b'), std::nullopt}, false};
  json::Value taken = json::write_record(std::move(moved), entry_fields);
  EXPECT_EQ(taken.find("author")->as_string().size(), 64u);
  // The move has to reach through the inlined record: by is emptied although write_record was
  // handed the Entry, not the Stamp.
  EXPECT_TRUE(moved.stamp.by.empty());  // NOLINT(bugprone-use-after-move): moved out on purpose
}

// Counters left out at 0, in their place among the keys always written.
struct Tally {
  std::uint64_t hits = 0;
  double share = 0.0;
  std::int64_t misses = 0;
  std::string label;
};

constexpr auto tally_fields = json::fields(
    json::field("hits", &Tally::hits).if_nonzero(), json::field("label", &Tally::label),
    json::field("share", &Tally::share).if_nonzero(), json::field("misses", &Tally::misses).if_nonzero());

// The rule is nonzero, not positive, so -1 is written, and -0.0 is left out because it compares
// equal to 0. UINT64_MAX must keep all its digits, which a detour through double would lose.
TEST(RecordFields, NonzeroNumbersOnly) {
  struct Case {
    Tally tally;
    const char* json;
  } cases[] = {
      {{}, R"({"label":""})"},
      {{3, 0.5, -1, "x"}, R"({"hits":3,"label":"x","share":0.5,"misses":-1})"},
      {{0, -0.0, 2, "y"}, R"({"label":"y","misses":2})"},
      {{UINT64_MAX, 0.0, 0, ""}, R"({"hits":18446744073709551615,"label":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_compact(json::write_record(c.tally, tally_fields)), c.json);
}

// The share is written only beside hits; reading does not look at the rule.
constexpr auto hit_share_fields = json::fields(
    json::field("hits", &Tally::hits).if_nonzero().or_default(0),
    json::field("share", &Tally::share).when([](const Tally& t) { return t.hits != 0; }).or_default(0.0));

// With hits at 0 a share of 0.5 is dropped, and with hits at 2 a share of 0.0 is still written:
// the condition looks at the record, not at the field's own value.
TEST(RecordFields, AKeyWrittenOnlyWhereTheRecordSaysSo) {
  struct Case {
    Tally tally;
    const char* json;
  } cases[] = {
      {{0, 0.5, 0, ""}, R"({})"},
      {{2, 0.0, 0, ""}, R"({"hits":2,"share":0.0})"},
      {{2, 0.5, 0, ""}, R"({"hits":2,"share":0.5})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_compact(json::write_record(c.tally, hit_share_fields)), c.json);
  // hits is absent and reads as 0, a state in which writing would drop share, yet the 0.25 is
  // still taken.
  auto read = json::read_json(R"({"share":0.25})", [](const json::Value& v) {
    return json::read_record<Tally>(json::Fields(v), hit_share_fields);
  });
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->share, 0.25);
}

}  // namespace
