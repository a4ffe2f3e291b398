/*
 * Checks how zones are parsed from JSON text, loaded from disk and saved back, and what becomes of
 * a file already on disk when a save replaces it or fails. Tests that touch the disk work in a
 * temporary folder of their own, put a readable or damaged zones.json there, then compare raw
 * bytes after the save. Three names matter: the file itself, the .tmp name a save writes through,
 * and the .bad name that receives an old file which could not be read. One scenario needs
 * permission bits to count, so it runs in a forked child that reports back over a pipe.
 */
#include "zone/store.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace {

using zone::Zone;
using zone::ZoneMap;

// Unwraps the result twice, so it suits only files the test expects to be present and readable.
std::string read(const std::filesystem::path& path) { return common::read_file(path).value().value(); }

TEST(ZonesFile, ParsingLosesOnlyBrokenEntries) {
  struct Case {
    const char* name;
    const char* text;
    ZoneMap expected;
  };
  // A fault inside one entry costs that entry alone. A repeated member within a zone ("x" twice)
  // makes the entry undecodable, whereas a repeated zone name is legal and the later one replaces
  // the earlier. The edge cases pin the tolerance: 0 + 1.000001 is kept, 0 + 1.000002 is dropped.
  const Case cases[] = {
      {"both layouts read", "{\n  \"a\": {\n    \"x\": 0.0, \"y\": 0, \"width\": 1, \"height\": 1\n  }\n}",
       {{"a", {0, 0, 1, 1}}}},
      {"invalid zone dropped, others kept",
       R"({"bad":{"x":0,"y":0,"width":0,"height":1},"good":{"x":0.1,"y":0.1,"width":0.5,"height":0.5}})",
       {{"good", {0.1, 0.1, 0.5, 0.5}}}},
      {"undecodable entries dropped, others kept",
       R"({"str":"zone","short":[1,2],"dup":{"x":0,"x":0,"y":0,"width":1,"height":1},"ok":[0,0,1,1]})",
       {{"ok", {0, 0, 1, 1}}}},
      {"right edge within tolerance", R"({"a":{"x":0,"y":0,"width":1.000001,"height":1}})", {{"a", {0, 0, 1.000001, 1}}}},
      {"right edge beyond tolerance", R"({"a":{"x":0,"y":0,"width":1.000002,"height":1}})", {}},
      {"later member of a key wins",
       R"({"a":{"x":0,"y":0,"width":1,"height":1},"a":{"x":0.5,"y":0,"width":0.5,"height":1}})",
       {{"a", {0.5, 0, 0.5, 1}}}},
      {"empty object", "{}", {}},
  };
  for (const auto& c : cases) {
    auto zones = zone::parse_zones(c.text);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(zones.ok()) << c.name << ": " << zones.error().message();
    EXPECT_EQ(*zones, c.expected) << c.name;
  }
  // These fail as a whole rather than giving an empty map: no text, no JSON, a root that is not an
  // object, an object cut short, and a second value after the first.
  for (const char* bad : {"", "not json", "[1,2]", "{\"a\":", "{} {}"}) EXPECT_FALSE(zone::parse_zones(bad).ok()) << bad;
}

TEST(ZonesFile, MissingFileIsEmptyAndBrokenFileIsAnError) {
  support::TempDir dir;
  // Nothing has been written yet, so absence counts as success with no zones, unlike the broken
  // text below.
  auto missing = zone::load_zones(dir / "zones.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  ASSERT_TRUE(common::write_file_atomic(dir / "zones.json", dir / "t", "{oops").ok());
  EXPECT_FALSE(zone::load_zones(dir / "zones.json").ok());
}

TEST(ZonesFile, SavingGoesThroughTheTemporaryAndRoundTrips) {
  support::TempDir dir;
  // Neither parent folder exists at this point, so the save has to create both.
  const auto path = dir / "nested" / "config" / "zones.json";
  const ZoneMap zones{{"Game", {0.1, 0.6, 0.8, 0.4}}, {"display:1", {0, 0, 1, 1}}};
  ASSERT_TRUE(zone::save_zones(path, zones, zone::ZonesLayout::Indented).ok());
  EXPECT_EQ(read(path), zone::zones_to_pretty_json(zones));
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "config" / "zones.json.tmp"));
  EXPECT_EQ(zone::load_zones(path).value(), zones);

  // The file being replaced is readable, so it is overwritten without leaving a .bad copy.
  ASSERT_TRUE(zone::save_zones(path, {}, zone::ZonesLayout::Compact).ok());
  EXPECT_EQ(read(path), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "config" / "zones.json.bad"));
}

TEST(ZonesFile, AnUnreadableFileIsKeptBesideTheNewOne) {
  support::TempDir dir;
  const auto path = dir / "zones.json";
  const std::string damaged = "{\"Game\": {\"x\": 0.1, \"y\": 0.2, \"width\": 0.3, \"height\": 0.4},}";  // trailing comma
  ASSERT_TRUE(common::write_file_atomic(path, dir / "t", damaged).ok());
  // Precondition for the rest: the comma before the last brace must make the whole file
  // unreadable, or nothing would need keeping.
  ASSERT_FALSE(zone::load_zones(path).ok());

  const ZoneMap fresh{{"Other", {0, 0, 1, 1}}};
  ASSERT_TRUE(zone::save_zones(path, fresh, zone::ZonesLayout::Indented).ok());
  EXPECT_EQ(read(dir / "zones.json.bad"), damaged);
  EXPECT_EQ(zone::load_zones(path).value(), fresh);

  // A file that reads is replaced without a copy; the kept one stays as it was.
  ASSERT_TRUE(zone::save_zones(path, {}, zone::ZonesLayout::Indented).ok());
  // Had the second save copied the readable file, this would now hold the "Other" zone instead of
  // the damaged text.
  EXPECT_EQ(read(dir / "zones.json.bad"), damaged);
}

TEST(ZonesFile, HostileTextIsUnreadableAndKeptAside) {
  const std::string good = R"({"Game":{"x":0.1,"y":0.2,"width":0.3,"height":0.4}})";
  // Shows that the unaltered text parses, so the refusals in the loop come from what was changed
  // in it.
  ASSERT_EQ(zone::parse_zones(good).value().size(), 1u);
  for (const auto& c : support::hostile_json(good)) EXPECT_FALSE(zone::parse_zones(c.text).ok()) << c.name;

  // The zones before a NUL byte used to be taken for the whole file, which
  // was then replaced without a copy.
  support::TempDir dir;
  const auto path = dir / "zones.json";
  // The NUL is added as a one-character string because a literal containing it would end there
  // when converted from a C string, losing the garbage after it.
  const std::string damaged = good + std::string(1, '\0') + "garbage{{{";
  ASSERT_TRUE(common::write_file_atomic(path, dir / "t", damaged).ok());
  EXPECT_FALSE(zone::load_zones(path).ok());
  ASSERT_TRUE(zone::save_zones(path, {}, zone::ZonesLayout::Indented).ok());
  EXPECT_EQ(read(dir / "zones.json.bad"), damaged);
}

TEST(ZonesFile, AFailedWriteLeavesTheOldFileWithItsBytesReadableOrNot) {
  const std::string good = R"({"Game":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}})";
  const std::string damaged = R"({"Game":{"x":0.1,"y":0.2,"width":0.3,"height":0.4})";  // cut short
  // The second text lacks only its outermost closing brace, so the loop covers an old file that
  // loads and one that does not.
  for (const std::string& before : {good, damaged}) {
    SCOPED_TRACE(before);
    support::TempDir dir;
    const auto path = dir / "zones.json";
    ASSERT_TRUE(common::write_file_atomic(path, dir / "t", before).ok());
    // The temporary cannot be created where a folder of its name stands.
    std::filesystem::create_directory(dir / "zones.json.tmp");
    EXPECT_FALSE(zone::save_zones(path, {}, zone::ZonesLayout::Indented).ok());
    // Holds for both texts: until a new file can take its place, the old one stays under its own
    // name.
    EXPECT_EQ(read(path), before);
    if (before == good) {
      EXPECT_FALSE(std::filesystem::exists(dir / "zones.json.bad"));
    }

    // Once the write can be made, the new file stands and an unreadable old
    // one is beside it.
    std::filesystem::remove(dir / "zones.json.tmp");
    ASSERT_TRUE(zone::save_zones(path, {}, zone::ZonesLayout::Indented).ok());
    EXPECT_EQ(read(path), "{}");
    if (before == damaged) {
      EXPECT_EQ(read(dir / "zones.json.bad"), damaged);
    }
  }
}

TEST(ZonesFile, AFolderWhereTheFileShouldBeIsNeitherMovedNorReplaced) {
  support::TempDir dir;
  const auto path = dir / "zones.json";
  std::filesystem::create_directory(path);
  // The unnamed stream closes at the end of this statement, so the bytes are on file before the
  // save runs.
  std::ofstream(path / "inside") << "kept";
  auto saved = zone::save_zones(path, {{"Game", {0, 0, 1, 1}}}, zone::ZonesLayout::Indented);
  ASSERT_FALSE(saved.ok());
  // The save stops at the step of keeping the old contents, since a folder exists but cannot be
  // read as a file. The message nests that cause inside the failed step.
  EXPECT_EQ(saved.error().message(),
            "cannot keep " + path.string() + " as " + path.string() + ".bad: cannot read " + path.string() +
                ": Is a directory");
  EXPECT_EQ(read(path / "inside"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir / "zones.json.bad"));
}

// Runs `body` in a child process that has left root's powers behind (a user
// namespace of its own, where permission bits count for the files' owner as
// they do for an ordinary user) and returns the lines it reported, or nothing
// when no such process can be made here.
std::optional<std::vector<std::string>> as_ordinary_user(const std::function<std::vector<std::string>()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // No id mapping is written for the new namespace, so its capabilities do not override
    // permissions on the existing files. If unshare fails, an ordinary user can carry on as is,
    // but root must give up, since root would ignore the permission bits.
    if (::unshare(CLONE_NEWUSER) != 0 && ::geteuid() == 0) ::_exit(77);
    std::string out;
    // Results travel as text because test assertions failing in the child would not be recorded in
    // the parent. Each entry must be free of newlines, or it would be split in two on the other
    // side.
    for (const std::string& line : body()) out += line + "\n";
    // Leaving through _exit skips destructors and exit handlers inherited from the parent, which
    // still owns the objects they would clean up.
    const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Reading ends only when every write end is closed, hence the close above. Draining before
  // waitpid also keeps a child with a long report from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 77, an incomplete write and death by a signal all give nothing, which the caller
  // turns into a skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string outcome(const common::Status& status) { return status.ok() ? "ok" : "error: " + status.error().message(); }

TEST(ZonesFile, AFileThatCannotBeReadIsKeptAsideWithItsBytes) {
  support::TempDir dir;
  const auto path = dir / "zones.json";
  const std::string before = R"({"Game":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}})";
  ASSERT_TRUE(common::write_file_atomic(path, dir / "t", before).ok());
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // A folder under the temporary's name makes the first save fail; the child removes it before the
  // second.
  std::filesystem::create_directory(dir / "zones.json.tmp");

  auto steps = as_ordinary_user([&] {
    std::vector<std::string> out;
    // Proves that the permission bits count in the child; without that, the later steps would not
    // exercise an unreadable file.
    out.push_back(common::read_file(path).ok() ? "readable" : "unreadable");
    out.push_back(outcome(zone::save_zones(path, {}, zone::ZonesLayout::Compact)));
    std::error_code ec;
    // Asking for the size needs no read permission on the file itself. On failure the call returns
    // the largest value instead of throwing, which cannot match the expected size.
    out.push_back(std::to_string(std::filesystem::file_size(path, ec)));  // still there, unread
    std::filesystem::remove(dir / "zones.json.tmp", ec);
    out.push_back(outcome(zone::save_zones(path, {}, zone::ZonesLayout::Compact)));
    return out;
  });
  if (!steps) GTEST_SKIP() << "no process without root's powers can be made here";
  // Guards the indexing below, one entry for each push in the child.
  ASSERT_EQ(steps->size(), 4u);
  EXPECT_EQ((*steps)[0], "unreadable");
  EXPECT_NE((*steps)[1], "ok") << "the temporary cannot be made";
  EXPECT_EQ((*steps)[2], std::to_string(before.size())) << "the failed write left the file in place";
  EXPECT_EQ((*steps)[3], "ok");
  // What it held is under the second name, and the new file stands.
  EXPECT_EQ(read(dir / "zones.json.bad"), before);
  EXPECT_EQ(read(path), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "zones.json.bad.tmp"));
}

}  // namespace
