#include "detail/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "recorder.hpp"

namespace {

using namespace velto::tarnel;
using namespace tarnel_test;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A temporary HOME and a staging folder; stand-ins first on PATH.
class Install : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  StandInDir bin{tmp / "bin"};
  fs::path staging = tmp / "staging";
  fs::path apps = tmp / "home" / "Applications";

  void SetUp() override { fs::create_directories(staging); }

  fs::path stage(const std::string& name, const std::string& content, mode_t mode = 0644) {
    write_script(staging / name, content, mode);
    return staging / name;
  }
};

TEST_F(Install, AppImageIsCopiedExecutableAndStagingRemoved) {
  const std::string content = recording_script(tmp / "ran.log");
  const auto file = stage("Chat-1.0.AppImage", content);
  fs::create_directories(apps);
  write_script(apps / "Chat-1.0.AppImage", "old", 0600);  // an earlier install is replaced
  auto result = run_install_job(file, "");
  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path dest = apps / "Chat-1.0.AppImage";
  EXPECT_EQ(result->dump(), fw::Json({{"exit", 0}, {"path", dest.string()}}).dump());
  EXPECT_EQ(result->dump().find("\"exit\""), 1u) << "members in name order";
  EXPECT_EQ(read_file(dest), content);
  EXPECT_EQ(mode_of(dest), 0755u);
  EXPECT_FALSE(fs::exists(file));
}

// Files may grow to `bytes` while it lives; a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_{};
};

TEST_F(Install, FailedCopyKeepsTheInstalledProgram) {
  fs::create_directories(apps);
  const std::string old_program = "#!/bin/sh\n# the working program\n" + std::string(300, 'o');
  write_script(apps / "Keep.AppImage", old_program, 0755);
  const auto file = stage("Keep.AppImage", std::string(4000, 'n'));
  std::optional<Result<fw::Json>> result;
  {
    FileSizeLimit limit(1000);
    result = run_install_job(file, "");
  }
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(apps / "Keep.AppImage"), old_program);
  EXPECT_EQ(mode_of(apps / "Keep.AppImage"), 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1)
      << "the half-made copy is removed";
  EXPECT_TRUE(fs::exists(file)) << "the download stays for another try";
}

TEST_F(Install, BeginAfterTheTakeMakesAFreshDownload) {
  TarnelSlot slot;
  const fs::path dir = tmp / "velto-tarnel";
  const std::string first(70000, 'a'), second = "second download";
  ASSERT_TRUE(begin(slot, dir, "Keep.AppImage", first.size()).has_value());
  ASSERT_TRUE(chunk(slot, encode_base64(first)).has_value());
  auto taken = take_pending(slot);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  ASSERT_TRUE(check_complete_for_install(*taken).has_value());

  // The page starts the same file again while the install runs.
  auto again = begin(slot, dir, "Keep.AppImage", second.size());
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_TRUE(chunk(slot, encode_base64(second.substr(0, 6))).has_value());
  auto installed = run_install_job(taken->path, "");
  release_taken(*taken);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ((*installed)["path"], (apps / "Keep.AppImage").string());
  EXPECT_EQ(read_file(apps / "Keep.AppImage"), first);

  auto rest = chunk(slot, encode_base64(second.substr(6)));
  ASSERT_TRUE(rest.has_value()) << rest.error();
  EXPECT_EQ(read_file(*again), second);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "the taken download's folder is gone with it";
}

TEST_F(Install, KindAppImageWinsOverTheDebEnding) {
  bin.add("pkexec");
  const auto file = stage("tool.deb", "payload");
  for (const char* kind : {"AppImage", "APPIMAGE"}) {
    write_file(file, "payload");
    auto result = run_install_job(file, kind);
    ASSERT_TRUE(result.has_value()) << kind;
    EXPECT_EQ((*result)["path"], (apps / "tool.deb").string());
    EXPECT_EQ(mode_of(apps / "tool.deb"), 0755u);
  }
  EXPECT_FALSE(fs::exists(bin.log("pkexec")));
}

TEST_F(Install, DebGoesThroughPkexecAndReportsTheExitCode) {
  bin.add("pkexec", 126);
  const auto file = stage("Tool_1.0.DEB", "payload");
  auto result = run_install_job(file, "");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"exit":126})");
  EXPECT_EQ(log_lines(bin.log("pkexec")),
            std::vector<std::string>{"apt-get install -y " + file.string()});
  EXPECT_FALSE(fs::exists(file));

  write_script(tmp / "bin" / "pkexec", "#!/bin/sh\nkill -9 $$\n");
  stage("Tool_1.0.DEB", "payload");
  EXPECT_EQ(run_install_job(file, "")->dump(), R"({"exit":-1})") << "ended by a signal";
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, FailuresThatKeepTheStagingFile) {
  const auto exe = stage("setup.exe", "payload");
  EXPECT_EQ(run_install_job(exe, "deb").error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(exe));

  const auto deb = stage("tool.deb", "payload");
  {
    ScopedEnv path("PATH", (tmp / "bin").string());  // no pkexec anywhere
    EXPECT_EQ(run_install_job(deb, "").error(), "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::exists(deb));

  const auto app = stage("a.AppImage", "payload");
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(run_install_job(app, "").error(), "no home");
  }
  {
    ScopedEnv bad_home("HOME", "/tmp/\xFF");
    EXPECT_EQ(run_install_job(app, "").error(), "no home");
  }
  write_file(tmp / "home", "");  // HOME is a file: the install folder cannot be made
  EXPECT_EQ(run_install_job(app, "").error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(app));
}

TEST_F(Install, CompletenessCheck) {
  struct Case {
    const char* what;
    std::string content;
    uint64_t total, received;
    bool complete;
  };
  const Case cases[] = {
      {"matching, with total", "12345", 5, 5, true},
      {"matching, no total", "12345", 0, 5, true},
      {"zero bytes", "", 0, 0, false},
      {"size differs from received", "1234", 5, 5, false},
      {"announced total differs", "12345", 6, 5, false},
  };
  for (const auto& c : cases) {
    const auto file = stage("a.deb", c.content);
    auto checked = check_complete_for_install({file, c.total, c.received, std::nullopt});
    EXPECT_EQ(checked.has_value(), c.complete) << c.what;
    if (!c.complete) {
      EXPECT_EQ(checked.error(), "incomplete download") << c.what;
    }
    EXPECT_EQ(fs::exists(file), c.complete) << c.what << ": an incomplete download is deleted";
  }
  EXPECT_EQ(check_complete_for_install({staging / "missing.deb", 0, 0, std::nullopt}).error(),
            "incomplete download");
}

TEST_F(Install, TakingThePendingDownloadEmptiesTheSlot) {
  TarnelSlot slot;
  EXPECT_EQ(take_pending(slot).error(), "no download in progress");
  stage("a.deb", "ab");
  slot.record = {.path = (staging / "a.deb").string(), .total = 3, .received = 2};
  auto taken = take_pending(slot);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->path.filename(), "a.deb") << "the name, and so the kind, is kept";
  EXPECT_EQ(taken->path.parent_path(), taken->own_folder);
  EXPECT_EQ(taken->own_folder->parent_path(), staging);
  EXPECT_EQ(read_file(taken->path), "ab");
  EXPECT_FALSE(fs::exists(staging / "a.deb"));
  EXPECT_EQ(taken->total, 3u);
  EXPECT_EQ(taken->received, 2u);
  EXPECT_EQ(take_pending(slot).error(), "no download in progress");
  fs::remove_all(*taken->own_folder);

  // A staging file deleted behind our back: nothing to take, nothing deleted later.
  slot.record = {.path = (staging / "gone.deb").string(), .total = 0, .received = 2};
  EXPECT_EQ(take_pending(slot).error(), "incomplete download");
  EXPECT_FALSE(slot.record.path.has_value());
  EXPECT_TRUE(fs::is_empty(staging)) << "no private folder is left behind";
  slot.poisoned = true;
  EXPECT_EQ(take_pending(slot).error(), "state poisoned");
}

TEST(InstalledNames, NameAndVersionRules) {
  struct Case {
    const char* key;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {"Foo-1.2.3.AppImage", "Foo-1.2.3", "1.2.3"},
      {"Foo_v2.AppImage", "Foo_v2", "2"},
      {"Foo.AppImage", "Foo", ""},
      {"app2-x86_64.AppImage", "app2-x86_64", "64"},
      {"Tool-.5-1.0.AppImage", "Tool-.5-1.0", "1.0"},
      {"Beta1..2.AppImage", "Beta1..2", "1..2"},
      {"Chat.AppImage.AppImage", "Chat", ""},
      {"Chat.appimage", "Chat.appimage", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.key), c.name) << c.key;
    EXPECT_EQ(version_of(c.key), c.version) << c.key;
  }
}

TEST_F(Install, ListsAppImagesOfTheInstallFolder) {
  EXPECT_EQ(scan_installed(), fw::Json::array()) << "no install folder";
  fs::create_directories(apps / "Folder-2.0.AppImage");
  write_file(apps / "a.AppImage.AppImage", "");
  write_file(apps / "b-1.5.appimage", "");
  write_file(apps / "notes.txt", "");
  auto list = scan_installed();
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> rows;
  for (const auto& item : list) rows.push_back(item.dump());
  std::ranges::sort(rows);
  const auto row = [&](const std::string& key, const std::string& name,
                       const std::string& version) {
    return fw::Json{
        {"key", key}, {"name", name}, {"version", version}, {"location", (apps / key).string()}}
        .dump();
  };
  EXPECT_EQ(rows, (std::vector<std::string>{row("Folder-2.0.AppImage", "Folder-2.0", "2.0"),
                                            row("a.AppImage.AppImage", "a", ""),
                                            row("b-1.5.appimage", "b-1.5.appimage", "1.5")}));
  EXPECT_TRUE(rows[0].starts_with(R"({"key":)")) << "members in name order";
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(scan_installed(), fw::Json::array());
}

class Launch : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(Launch, StartsProgramsThatNameThePlatform) {
  for (const char* folder : {"velto-apps", "My VELTO Apps", "\xD9\x88\xD9\x84\xD8\xAA\xD9\x88"}) {
    const fs::path program = tmp / folder / "Tool.AppImage";
    fs::create_directories(program.parent_path());
    write_script(program, recording_script(tmp / folder / "ran.log"));
    ASSERT_TRUE(launch("\"\"" + program.string() + "\"").has_value()) << folder;
    EXPECT_EQ(wait_for_log(tmp / folder / "ran.log"), std::vector<std::string>{""})
        << folder << ": run without arguments";
  }
}

TEST_F(Launch, Refusals) {
  fs::create_directories(tmp / "velto");
  write_script(tmp / "velto" / "plain.AppImage", "#!/bin/sh\n", 0644);
  EXPECT_EQ(launch("/bin/sh").error(), "not a Velto program");
  EXPECT_EQ(launch((tmp / "velto" / "gone.AppImage").string()).error(), "not installed");
  // A NUL byte would cut the path short of its checked name: no such file exists.
  const auto cut = launch(std::string("/bin/true\0velto", 15));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), "not installed");
  EXPECT_EQ(launch((tmp / "velto" / "plain.AppImage").string()).error(),
            "Permission denied (os error 13)");
  EXPECT_EQ(launch((tmp / "velto").string()).error(), "Permission denied (os error 13)")
      << "a folder is not a program";
}

TEST_F(Launch, TheNameMustHoldForTheResolvedPath) {
  const fs::path outside = tmp / "outside" / "prog";
  fs::create_directories(outside.parent_path());
  write_script(outside, recording_script(tmp / "ran.log"));
  fs::create_directories(tmp / "velto-tarnel");
  fs::create_symlink(outside, tmp / "velto-link");
  fs::create_directories(tmp / "velto-apps");
  fs::create_symlink(outside, tmp / "velto-apps" / "Tool.AppImage");
  const std::string cases[] = {
      (tmp / "velto-tarnel" / ".." / "outside" / "prog").string(),
      (tmp / "velto-tarnel" / "." / ".." / "outside" / "." / "prog").string(),
      (tmp / "velto-link").string(),
      (tmp / "velto-apps" / "Tool.AppImage").string(),
  };
  for (const auto& path : cases) {
    auto started = launch(path);
    ASSERT_FALSE(started.has_value()) << path;
    EXPECT_EQ(started.error(), "not a Velto program") << path;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(tmp / "ran.log")) << "nothing ran";

  // A link inside the platform's folders to a program there still launches.
  fs::create_symlink(tmp / "velto-apps" / "Real.AppImage", tmp / "velto-apps" / "Alias.AppImage");
  write_script(tmp / "velto-apps" / "Real.AppImage", recording_script(tmp / "real.log"));
  ASSERT_TRUE(launch((tmp / "velto-tarnel" / ".." / "velto-apps" / "Alias.AppImage").string()));
  EXPECT_EQ(wait_for_log(tmp / "real.log"), std::vector<std::string>{""});
}

// The update slot with one complete staged file.
class UpdateInstall : public ::testing::Test {
 protected:
  TempDir tmp;
  StandInDir bin{tmp / "bin"};
  UpdateSlot slot;

  fs::path stage(const std::string& name, const std::string& content, mode_t mode,
                 uint64_t total = 0) {
    const fs::path file = tmp / name;
    write_script(file, content, mode);
    slot.record = {.path = file.string(), .total = total, .received = content.size()};
    return file;
  }
};

TEST_F(UpdateInstall, StartsTheInstallerOfTheFilesKind) {
  const auto exe = stage("SETUP.EXE", recording_script(tmp / "exe.log"), 0755, 0);
  EXPECT_EQ(start_update_installer(slot), exe.string());
  EXPECT_EQ(wait_for_log(tmp / "exe.log"), std::vector<std::string>{"/S /UPDATE /R"});

  const auto app = stage("Shell.AppImage", recording_script(tmp / "app.log"), 0644);
  EXPECT_EQ(start_update_installer(slot), app.string());
  EXPECT_EQ(mode_of(app), 0755u);
  EXPECT_EQ(wait_for_log(tmp / "app.log"), std::vector<std::string>{""});

  bin.add("xdg-open");
  const auto deb = stage("shell.deb", "payload", 0644);
  EXPECT_EQ(start_update_installer(slot), deb.string());
  EXPECT_EQ(wait_for_log(bin.log("xdg-open")), std::vector<std::string>{deb.string()});
  EXPECT_EQ(slot.record.path, deb.string()) << "the slot stays pending";
}

TEST_F(UpdateInstall, Refusals) {
  EXPECT_EQ(start_update_installer(slot).error(), "no download in progress");

  const auto exe = stage("setup.exe", recording_script(tmp / "exe.log"), 0755, 99);
  EXPECT_EQ(start_update_installer(slot).error(), "size mismatch");
  slot.record.received += 1;
  EXPECT_EQ(start_update_installer(slot).error(), "incomplete download")
      << "size differs from received";
  stage("empty.exe", "", 0755);
  EXPECT_EQ(start_update_installer(slot).error(), "incomplete download");
  slot.record.path = (tmp / "missing.exe").string();
  EXPECT_EQ(start_update_installer(slot).error(), "incomplete download");
  EXPECT_TRUE(fs::exists(exe)) << "no check deletes the staging file";

  stage("locked.msi", recording_script(tmp / "msi.log"), 0644);
  EXPECT_EQ(start_update_installer(slot).error(),
            "Failed to start installer: Permission denied (os error 13)");
  EXPECT_TRUE(slot.record.path.has_value());

  slot.poisoned = true;
  EXPECT_EQ(start_update_installer(slot).error(), "state poisoned");
}

TEST(UpdateKinds, ChosenByEnding) {
  struct Case {
    const char* path;
    UpdateKind kind;
  };
  const Case cases[] = {
      {"/t/SETUP.EXE", UpdateKind::Windows},
      {"/t/a.Msi", UpdateKind::Windows},
      {"/t/a.AppImage", UpdateKind::AppImage},
      {"/t/a.deb", UpdateKind::Other},
      {"/t/", UpdateKind::Other},
      {"/t.exe/a.deb", UpdateKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(update_kind(c.path), c.kind) << c.path;
  const auto windows = update_installer_command("/t/SETUP.EXE", UpdateKind::Windows);
  EXPECT_EQ(windows.program, "/t/SETUP.EXE");
  EXPECT_EQ(windows.args, (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
  EXPECT_EQ(windows.in, sys::Stdio::Null);
  EXPECT_EQ(windows.out, sys::Stdio::Null);
  EXPECT_EQ(windows.err, sys::Stdio::Inherit);
  const auto other = update_installer_command("/t/a.deb", UpdateKind::Other);
  EXPECT_EQ(other.program, "xdg-open");
  EXPECT_EQ(other.args, std::vector<std::string>{"/t/a.deb"});
}

}  // namespace
