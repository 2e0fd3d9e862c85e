/*
 * Checks digests, path normalization, file fingerprints, atomic file writes and the lookup of a
 * repository folder. The first test ties sha256_hex to two known digests and content_hash to
 * sha256_hex, so that later tests can use content_hash as the yardstick for hashing in parts, for
 * files and for what a write returns. Tests that touch the disk work in a TempDir of their own and
 * look at both the returned result and the state left behind, such as the target's bytes, leftover
 * temporary files or folders created on the way. Failing calls are judged by the error's kind, its
 * text or both.
 */
#include "graph/utilities.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

TEST(Digests, Sha256AndContentHash) {
  EXPECT_EQ(graph::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(graph::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(graph::content_hash("abc"), "sha256:" + graph::sha256_hex("abc"));
}

// Bytes given in parts, cut inside and across SHA-256's 64-byte blocks,
// hash as the whole; a copy goes on from the common beginning on its own,
// and a digest taken midway does not end the hasher.
TEST(Digests, HasherInPartsAndCopies) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  // The text is four whole 64-byte blocks and 44 bytes more. Cut 0 makes the first add empty and
  // cut 300 the second, so empty parts must leave the state as it was.
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 128u, 299u, 300u}) {
    graph::ContentHasher hasher;
    hasher.add(std::string_view(text).substr(0, cut));
    // The copy is made before digest() is called and before the rest is added, so its later result
    // shows that neither step on the original reaches it.
    graph::ContentHasher copy = hasher;
    EXPECT_EQ(hasher.digest(), graph::content_hash(text.substr(0, cut))) << cut;
    hasher.add(std::string_view(text).substr(cut));
    EXPECT_EQ(hasher.digest(), graph::content_hash(text)) << cut;
    copy.add("tail");
    EXPECT_EQ(copy.digest(), graph::content_hash(text.substr(0, cut) + "tail")) << cut;
  }
  EXPECT_EQ(graph::ContentHasher().digest(), graph::content_hash(""));
}

TEST(Digests, FileHashEqualsContentHashAcrossBlocks) {
  TempDir dir;
  std::string big(200000, 'a');
  // One odd byte in the second 64 KiB stretch makes the order of blocks matter: in a file of equal
  // bytes, two swapped blocks would give the same digest.
  big[123456] = 'b';
  test_support::write_file(dir / "f", big);
  auto hash = graph::file_content_hash(dir / "f");
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(*hash, graph::content_hash(big));
  auto bytes = graph::read_file_bytes(dir / "f");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, big);
  EXPECT_EQ(graph::file_content_hash(dir / "missing").error().kind, support::ErrorKind::not_found);
}

// Files around the read's block sizes (64 KiB, 256 KiB past 256 KiB, and
// from 4 MiB the ring of four 1 MiB blocks read on a second thread, over
// several laps): the digest of the file equals the one-shot digest of its
// bytes.
TEST(Digests, FileHashAtBlockBoundaries) {
  constexpr std::size_t kSmall = std::size_t{1} << 16;
  constexpr std::size_t kLarge = std::size_t{256} << 10;
  constexpr std::size_t kRing = std::size_t{4} << 20;
  TempDir dir;
  // The last size is 12 MiB and 12345 bytes: three full laps of the four 1 MiB blocks, then a
  // short block that must not drag along old bytes from the lap before.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSmall - 1, kSmall, kSmall + 1, kLarge - 1, kLarge,
                           kLarge + 1, 3 * kLarge + 7, kRing - 1, kRing, kRing + 1, 3 * kRing + 12345}) {
    std::string bytes(size, '\0');
    // The first term alone repeats after 256 bytes, which would make whole blocks equal and hide a
    // swap. The second adds one after each 4093 bytes. A divisor of 4096 would step exactly 256
    // times in 1 MiB, which the mask turns into zero, and the ring's blocks would be equal again.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    test_support::write_file(dir / "f", bytes);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The expected digest comes straight from OpenSSL and is spelled out by hand, high half of the
    // byte first, so a mistake shared by content_hash and file_content_hash cannot cancel out.
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string expected = "sha256:";
    for (unsigned char byte : digest) {
      expected.push_back("0123456789abcdef"[byte >> 4]);
      expected.push_back("0123456789abcdef"[byte & 15]);
    }
    auto hash = graph::file_content_hash(dir / "f");
    ASSERT_TRUE(hash.ok()) << size;
    EXPECT_EQ(*hash, expected) << size;
  }
  // A folder opens but cannot be read: the read's error comes back.
  auto unreadable = graph::file_content_hash(dir.path);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().message.find("Is a directory"), std::string::npos) << unreadable.error().message;
}

// A file that cannot be hashed names itself in the error, which keeps the
// system's kind and text: a database the patch cannot read says which.
TEST(Digests, FileHashErrorsNameTheFile) {
  TempDir dir;
  struct Case {
    fs::path path;
    support::ErrorKind kind;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{dir / "missing.sqlite", support::ErrorKind::not_found, "No such file"},
                                         {dir.path, support::ErrorKind::other, "Is a directory"}}) {
    auto hash = graph::file_content_hash(c.path);
    ASSERT_FALSE(hash.ok()) << c.path;
    const std::string& message = hash.error().message;
    EXPECT_TRUE(message.starts_with(c.path.string() + ": ")) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_NE(message.find("(os error "), std::string::npos) << message;
    EXPECT_EQ(hash.error().kind, c.kind) << message;
  }
}

// The work is on text alone: doubled and trailing slashes and inner "." parts go, while one
// leading "./", a ".." and a backslash stay. Dropping "a/.." could name another file when a is a
// symbolic link. A byte that is not UTF-8 becomes the three bytes of U+FFFD.
TEST(NormalizePath, Table) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{{"src//a/./b.ts/", "src/a/b.ts"},
                                         {"./src/a.ts", "./src/a.ts"},
                                         {"a/../b", "a/../b"},
                                         {"", ""},
                                         {"/", "/"},
                                         {"/abs/x", "/abs/x"},
                                         {"//abs//x/", "/abs/x"},
                                         {".", "."},
                                         {"././a", "./a"},
                                         {"a\\b", "a\\b"},
                                         {std::string("x/\xff" "y"), "x/\xEF\xBF\xBDy"}}) {
    EXPECT_EQ(graph::normalize_path(c.in), c.out) << c.in;
  }
}

TEST(Fingerprint, FollowsLinksAndReportsMissingFiles) {
  TempDir dir;
  test_support::write_file(dir / "f.txt", "hello");
  // Both access and modification time are set, with a nanosecond part that a fingerprint cut to
  // seconds or microseconds would lose: 1'700'000'000 s and 123'456'789 ns join to
  // 1'700'000'000'123'456'789.
  struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f.txt").c_str(), times, 0), 0);
  fs::create_symlink(dir / "f.txt", dir / "link");
  // Asked through the link, the fingerprint must give the five bytes of "hello" and the time set
  // above; the link's own size would be the length of its target's path.
  auto fp = graph::file_fingerprint(dir / "link");
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(fp->size_bytes, 5u);
  EXPECT_EQ(fp->modified_nanos, static_cast<graph::u128>(1'700'000'000'123'456'789ull));
  auto missing = graph::file_fingerprint(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  EXPECT_GT(graph::current_unix_nanos(), static_cast<graph::u128>(1'700'000'000'000'000'000ull));
}

// Looks in this one folder, not below it, for names that start with a dot, the target's name and
// ".tmp.". The prefix has to follow the writer's naming, or the checks for an empty result would
// pass without seeing anything.
std::vector<std::string> temp_leftovers(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.rfind("." + name + ".tmp.", 0) == 0) out.push_back(n);
  }
  return out;
}

TEST(AtomicWrite, CreatesParentsReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "a/b/out.json";
  // The first round has to create a/b, the second replaces a file that exists. The streamed
  // error() is evaluated just when the assertion fails, so it is not called on a good result.
  for (bool durable : {false, true}) {
    auto digest = graph::write_bytes_atomically_with_durability(target, "one", durable);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(*digest, graph::content_hash("one"));
    EXPECT_EQ(test_support::read_file(target), "one");
  }
  auto again = graph::write_bytes_atomically_with_durability(target, std::string(20000, 'x'), true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(test_support::read_file(target), std::string(20000, 'x'));
  EXPECT_TRUE(temp_leftovers(dir / "a/b", "out.json").empty());
}

TEST(AtomicWrite, JsonIsCompactWithoutNewline) {
  TempDir dir;
  support::json::Value v = support::json::Value::object();
  // Keys go in as b, then a, and must come out so: the writer keeps insertion order, on which the
  // digest depends.
  v.set("b", 1);
  v.set("a", "x");
  auto digest = graph::write_json_atomically_with_durability(dir / "s.json", v, true);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(test_support::read_file(dir / "s.json"), R"({"b":1,"a":"x"})");
  EXPECT_EQ(*digest, graph::content_hash(R"({"b":1,"a":"x"})"));
}

TEST(AtomicWrite, PathErrors) {
  TempDir dir;
  auto no_parent = graph::write_bytes_atomically_with_durability("/", "x", false);
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().message, "artifact path has no parent: /");
  EXPECT_EQ(no_parent.error().kind, support::ErrorKind::invalid_input);
  EXPECT_EQ(graph::write_bytes_atomically_with_durability("", "x", false).error().message,
            "artifact path has no parent: ");
  auto dotdot = (dir / "x/y/..").string();
  auto no_name = graph::write_bytes_atomically_with_durability(dotdot, "x", false);
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error().message, "artifact path has no file name: " + dotdot);
  // The parent of "x/y/.." is "x/y", which did not exist before the call. It is there afterwards,
  // so parents are created before the missing file name is reported.
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

TEST(AtomicWrite, DurableWriteToBareFileNameSyncsTheCurrentDirectory) {
  TempDir dir;
  fs::path previous = fs::current_path();
  fs::current_path(dir.path);
  auto digest = graph::write_bytes_atomically_with_durability("bare.json", "data", true);
  auto json_digest = graph::write_json_atomically_with_durability("bare2.json", support::json::Value(1), true);
  // The current directory belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the function on failure and strand later tests in this folder.
  fs::current_path(previous);
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  ASSERT_TRUE(json_digest.ok()) << json_digest.error().message;
  EXPECT_EQ(test_support::read_file(dir / "bare.json"), "data");
  EXPECT_EQ(test_support::read_file(dir / "bare2.json"), "1");
  EXPECT_TRUE(temp_leftovers(dir.path, "bare.json").empty());
  EXPECT_TRUE(graph::sync_parent_dir("").ok());
}

TEST(AtomicWrite, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
  TempDir dir;
  // A directory in the target's place makes the rename fail after the
  // temporary file was written.
  fs::create_directories(dir / "target/inner");
  auto r = graph::write_bytes_atomically_with_durability(dir / "target", "new", false);
  ASSERT_FALSE(r.ok());
  // The error names the file it concerns.
  EXPECT_EQ(r.error().message.rfind((dir / "target").string() + ": ", 0), 0u) << r.error().message;
  EXPECT_TRUE(fs::is_directory(dir / "target/inner"));
  EXPECT_EQ(temp_leftovers(dir.path, "target"), std::vector<std::string>{});
}

TEST(AtomicWrite, ParentThatIsAFileFailsWithoutWriting) {
  TempDir dir;
  test_support::write_file(dir / "blocker", "old");
  auto r = graph::write_bytes_atomically_with_durability(dir / "blocker/out.json", "new", true);
  ASSERT_FALSE(r.ok());
  // Looks for the blocker's path anywhere in the message, which also matches the longer path of
  // the target below it.
  EXPECT_NE(r.error().message.find((dir / "blocker").string()), std::string::npos) << r.error().message;
  EXPECT_EQ(test_support::read_file(dir / "blocker"), "old");
}

TEST(RepoFolder, ErrorsNameTheFolder) {
  TempDir dir;
  test_support::write_file(dir / "file", "x");
  auto found = graph::canonical_repo_folder(dir / "." / "");
  ASSERT_TRUE(found.ok()) << found.error().message;
  // The expected value is canonical too, as the temporary folder may itself lie behind a symbolic
  // link.
  EXPECT_EQ(*found, fs::canonical(dir.path));
  auto missing = graph::canonical_repo_folder(dir / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  EXPECT_EQ(missing.error().message, "repository folder does not exist: " + (dir / "gone").string());
  auto a_file = graph::canonical_repo_folder(dir / "file");
  ASSERT_FALSE(a_file.ok());
  EXPECT_EQ(a_file.error().message, "repository path is not a folder: " + (dir / "file").string());
  // A path that leads through a file is neither missing nor a non-folder, but a third case with
  // the system's text at the end, so just the beginning is compared.
  auto through_file = graph::canonical_repo_folder(dir / "file/inner");
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error().message.rfind("cannot read repository folder " + (dir / "file/inner").string() + ": ", 0),
            0u)
      << through_file.error().message;
}

}  // namespace
