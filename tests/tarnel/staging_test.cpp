#include "detail/staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "temp_dir.hpp"

namespace {

using namespace velto::tarnel;
using tarnel_test::read_file;
using tarnel_test::TempDir;
using tarnel_test::write_file;

class Staging : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "velto-tarnel";
  TarnelSlot slot;

  std::string begin_ok(std::string_view name, uint64_t total = 0) {
    auto path = begin(slot, dir, name, total);
    EXPECT_TRUE(path.has_value()) << (path ? "" : path.error());
    return path.value_or("");
  }
};

TEST_F(Staging, BeginCreatesAnEmptyPrivateStagingFile) {
  write_file(tmp / "unrelated", "x");
  const std::string path = begin_ok("C:\\dl\\My Tool.AppImage", 42);
  EXPECT_EQ(path, (dir / "MyTool.AppImage").string());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(slot.record.path, path);
  EXPECT_EQ(slot.record.total, 42u);
  EXPECT_EQ(slot.record.received, 0u);
}

TEST_F(Staging, ChunksAppendAndCount) {
  const std::string path = begin_ok("a.deb", 11);
  auto first = chunk(slot, "aGVs\nbG8=");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->received, 5u);
  EXPECT_EQ(first->total, 11u);
  auto empty = chunk(slot, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->received, 5u);
  auto second = chunk(slot, "IHdvcmxk");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->received, 11u);
  EXPECT_EQ(read_file(path), "hello world");
}

TEST_F(Staging, RefusedNamesLeaveTheSlotAlone) {
  const std::string path = begin_ok("a.deb", 3);
  for (const char* name : {"", "notes.txt"}) {
    auto got = begin(slot, dir, name, 1);
    EXPECT_FALSE(got.has_value()) << name;
  }
  EXPECT_EQ(begin(slot, dir, "x.zip", 1).error(), "unsupported installer kind");
  EXPECT_EQ(begin(slot, dir, "///", 1).error(), "bad installer name");
  EXPECT_EQ(slot.record.path, path);
  EXPECT_EQ(slot.record.total, 3u);
}

TEST_F(Staging, ChunkWithoutPendingDownload) {
  EXPECT_EQ(chunk(slot, "aGVsbG8=").error(), "no download in progress");
  const std::string path = begin_ok("a.deb");
  ASSERT_TRUE(cancel(slot).has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(chunk(slot, "aGVsbG8=").error(), "no download in progress");
  EXPECT_EQ(slot.record.total, 0u);
  EXPECT_EQ(slot.record.received, 0u);
  EXPECT_TRUE(cancel(slot).has_value()) << "cancel with nothing pending still succeeds";
}

TEST_F(Staging, BadBase64LeavesTheCount) {
  begin_ok("a.deb");
  ASSERT_TRUE(chunk(slot, "aGVsbG8=").has_value());
  EXPECT_EQ(chunk(slot, "aGV-bG8=").error(), "bad base64");
  EXPECT_EQ(slot.record.received, 5u);
}

TEST_F(Staging, StagingFileDeletedBehindOurBack) {
  const std::string path = begin_ok("a.deb");
  ASSERT_TRUE(chunk(slot, "aGVsbG8=").has_value());
  fs::remove(path);
  EXPECT_EQ(chunk(slot, "aGVsbG8=").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path)) << "a chunk never creates the staging file";
  EXPECT_EQ(slot.record.received, 5u);
}

TEST_F(Staging, SecondBeginReplacesTheFirst) {
  const std::string first = begin_ok("first.deb");
  ASSERT_TRUE(chunk(slot, "aGVsbG8=").has_value());
  const std::string second = begin_ok("second.deb", 7);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(read_file(first), "hello");
  EXPECT_EQ(slot.record.path, second);
  EXPECT_EQ(slot.record.received, 0u);
  // The same name again starts an empty file; a started installer that still
  // reads the old one keeps every byte of it.
  ASSERT_TRUE(chunk(slot, "aGVsbG8=").has_value());
  const int held = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  begin_ok("second.deb");
  EXPECT_EQ(fs::file_size(second), 0u);
  char old_bytes[16] = {};
  EXPECT_EQ(::pread(held, old_bytes, sizeof old_bytes, 0), 5);
  EXPECT_EQ(std::string(old_bytes), "hello");
  ::close(held);
}

TEST_F(Staging, SlotsAreIndependent) {
  UpdateSlot update;
  auto update_path = begin(update, tmp / "velto-update", "setup.exe", 5);
  ASSERT_TRUE(update_path.has_value());
  ASSERT_TRUE(chunk(update, "aGVsbG8=").has_value());
  begin_ok("a.deb");
  ASSERT_TRUE(cancel(slot).has_value());
  EXPECT_EQ(update.record.path, *update_path);
  EXPECT_EQ(update.record.received, 5u);
  EXPECT_TRUE(fs::exists(*update_path));
}

TEST_F(Staging, PoisonedSlotRefusesEverything) {
  begin_ok("a.deb");
  auto thrown = [&] {
    return with_slot(
        slot, [](DownloadSlot::Record&) -> Result<void> { throw std::runtime_error("half-way"); });
  };
  EXPECT_THROW(thrown(), std::runtime_error);
  EXPECT_TRUE(slot.poisoned);
  EXPECT_EQ(begin(slot, dir, "b.deb", 0).error(), "state poisoned");
  EXPECT_EQ(chunk(slot, "aGVsbG8=").error(), "state poisoned");
  EXPECT_EQ(cancel(slot).error(), "state poisoned");
}

TEST_F(Staging, RefusesStagingFoldersNotOurOwn) {
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", dir);
  auto linked = begin(slot, dir, "a.deb", 0);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "staging folder " + dir.string() + " is not a directory of this user");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "a.deb"));

  fs::remove(dir);
  write_file(dir, "");
  EXPECT_FALSE(begin(slot, dir, "a.deb", 0).has_value()) << "a plain file at the folder's name";

  // A folder of another user: as root one is made, otherwise "/" serves.
  fs::path foreign = "/";
  if (::geteuid() == 0) {
    fs::remove(dir);
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    foreign = dir;
  }
  EXPECT_FALSE(begin(slot, foreign, "a.deb", 0).has_value()) << "a folder of another user";
  EXPECT_FALSE(slot.record.path.has_value());
}

TEST_F(Staging, AnOpenOwnFolderIsMadePrivate) {
  for (const auto mode : {0777, 0755, 0707}) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode_t(mode)), 0);
    begin_ok("a.deb");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mode;
  }
}

TEST_F(Staging, NeverFollowsALinkAtTheStagingFile) {
  begin_ok("seed.deb");
  write_file(tmp / "victim", "precious");
  fs::create_symlink(tmp / "victim", dir / "a.deb");
  const std::string fresh = begin_ok("a.deb");
  EXPECT_FALSE(fs::is_symlink(fresh)) << "the link is replaced by a new staging file";
  EXPECT_EQ(fs::file_size(fresh), 0u);
  EXPECT_EQ(read_file(tmp / "victim"), "precious");
  // A pending staging file swapped for a link is not appended through.
  const std::string path = begin_ok("b.deb");
  fs::remove(path);
  fs::create_symlink(tmp / "victim", path);
  EXPECT_EQ(chunk(slot, "aGVsbG8=").error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(tmp / "victim"), "precious");
}

TEST_F(Staging, UncreatableFolderGivesTheSystemText) {
  write_file(tmp / "file", "");
  EXPECT_EQ(begin(slot, tmp / "file" / "velto-tarnel", "a.deb", 0).error(),
            "Not a directory (os error 20)");
}

TEST(StagingFolders, LiveInTheTemporaryDirectory) {
  {
    tarnel_test::ScopedEnv env("TMPDIR", "/some/where");
    EXPECT_EQ(update_staging_dir(), fs::path("/some/where/velto-update"));
    EXPECT_EQ(tarnel_staging_dir(), fs::path("/some/where/velto-tarnel"));
  }
  tarnel_test::ScopedEnv env("TMPDIR", std::nullopt);
  EXPECT_EQ(tarnel_staging_dir(), fs::path("/tmp/velto-tarnel"));
}

TEST(Percent, RoundsHalvesAwayAndCaps) {
  struct Case {
    uint64_t received, total;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 3, 33},      {2, 3, 67}, {1, 8, 13}, {199, 200, 100},
      {1, 400, 0},     {0, 10, 0}, {5, 8, 63}, {1, 200, 1},
      {300, 200, 100}, {5, 0, -1}, {0, 0, -1}, {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent(c.received, c.total), c.expected) << c.received << " of " << c.total;
}

TEST(ProgressText, IsCompactInFixedOrder) {
  EXPECT_EQ(progress_text({1, 8}), R"({"received":1,"total":8,"percent":13})");
  EXPECT_EQ(progress_text({5, 0}), R"({"received":5,"total":0,"percent":-1})");
  EXPECT_EQ(progress_text({UINT64_MAX, UINT64_MAX}),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      // Surrogates and overlong forms break at their second byte.
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      // A sequence cut short is one replacement, not one per byte.
      {"a\xE2\x82"
       "b",
       "a" + fffd + "b"},
      {"\xF0\x9F\x98", fffd},
      {"\xF0\x9F\x98\xC3\xA9", fffd + "\xC3\xA9"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text) << bytes;
}

}  // namespace
