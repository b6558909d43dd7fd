// The remote-desktop build: engine lookup, runs, output reading, passwords.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "answer.hpp"
#include "detail/engine.hpp"
#include "recorder.hpp"
#include "velto/remote.hpp"

namespace {

using namespace velto::remote;
using namespace command_test;
using namespace tarnel_test;

TEST(Passwords, Rules) {
  struct Case {
    const char* what;
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"7 characters", "abcdefg", false},
      {"8 characters", "abcdefgh", true},
      {"128 bytes", std::string(128, 'x'), true},
      {"129 bytes", std::string(129, 'x'), false},
      {"8 with an apostrophe", "abcd'efg", false},
      {"8 with a double quote", "abcd\"efg", false},
      {"8 two-byte characters", "\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD\xD8\xAE\xD8\xAF",
       true},
      {"7 two-byte characters", "\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD\xD8\xAE", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(password_ok(c.password), c.ok) << c.what;
}

TEST(EngineLookup, CandidatesInOrder) {
  const std::vector<fs::path> fixed = {"/opt/velto-remote-desktop/veltoremotedesktop",
                                       "/usr/bin/veltoremotedesktop"};
  auto beside = fixed;
  beside.insert(beside.begin(), "/opt/shell/bin/engine/veltoremotedesktop");
  EXPECT_EQ(engine_candidates(fs::path("/opt/shell/bin/velto-carepane")), beside);
  EXPECT_EQ(engine_candidates(std::nullopt), fixed);
  EXPECT_EQ(engine_candidates(fs::path("velto-carepane")), fixed) << "no parent folder";
}

TEST(EngineLookup, FirstRegularFileWins) {
  TempDir tmp;
  const fs::path dir = tmp / "dir", second = tmp / "second", third = tmp / "third";
  fs::create_directory(dir);
  write_file(second, "");
  write_file(third, "");
  fs::create_symlink(second, tmp / "link");
  fs::create_symlink(tmp / "nowhere", tmp / "broken");
  EXPECT_EQ(first_regular_file({dir, second, third}), second) << "a directory does not count";
  EXPECT_EQ(first_regular_file({tmp / "broken", tmp / "link", third}), tmp / "link")
      << "links are followed";
  EXPECT_EQ(first_regular_file({dir, tmp / "broken"}), std::nullopt);
}

// Runs probe in a child with a private mount namespace where each of places
// is a fresh, empty tmpfs; answers what probe wrote, or nothing when the
// namespace cannot be had here.
std::optional<std::string> in_private_mounts(const std::vector<fs::path>& places,
                                             std::string (*probe)()) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    bool mounted = isolated;
    for (const auto& place : places)
      mounted = mounted && ::mount("tmpfs", place.c_str(), "tmpfs", 0, nullptr) == 0;
    const std::string out = mounted ? "=" + probe() : "!";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (got.empty() || got[0] != '=') return std::nullopt;
  return got.substr(1);
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_file(p, "");
}

// The test program's own folder is one of the places: the engine folder beside
// it is then made inside the private tmpfs, never in the real folder, which
// the end-to-end test below fills and removes while this one may run.
TEST(EngineLookup, FixedPlacesInOrder) {
  if (!fs::is_directory("/opt")) GTEST_SKIP() << "no /opt";
  const std::vector<fs::path> places = {"/opt", "/usr/bin", sys::current_exe()->parent_path()};
  const std::pair<std::string (*)(), const char*> cases[] = {
      {[] {
         touch("/opt/velto-remote-desktop/veltoremotedesktop");
         touch("/usr/bin/veltoremotedesktop");
         fs::create_directories(sys::current_exe()->parent_path() / "engine" /
                                "veltoremotedesktop");
         return find_remote_engine().value_or("none").string();
       },
       "/opt/velto-remote-desktop/veltoremotedesktop"},
      {[] {
         touch("/usr/bin/veltoremotedesktop");
         return find_remote_engine().value_or("none").string();
       },
       "/usr/bin/veltoremotedesktop"},
      {[] {
         touch(sys::current_exe()->parent_path() / "engine" / "veltoremotedesktop");
         return find_remote_engine().value_or("none").string();
       },
       "beside"},
      {[] { return find_remote_engine().value_or("none").string(); }, "none"},
  };
  const std::string beside =
      (sys::current_exe()->parent_path() / "engine" / "veltoremotedesktop").string();
  for (const auto& [probe, expected] : cases) {
    auto found = in_private_mounts(places, probe);
    if (!found) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*found, std::string_view(expected) == "beside" ? beside : expected);
  }
}

TEST(EngineOutput, InfoObjectFromOutput) {
  struct Case {
    const char* what;
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"banner, JSON line, more text",
       "engine 2.1 starting\n{\"service\":true,\"id\":\"123 456\",\"v\":2}\nbye",
       R"({"id":"123 456","installed":true,"service":true,"v":2})"},
      {"CRLF lines", "hello\r\n{\"service\":true,\"id\":7}\r\nend",
       R"({"id":7,"installed":true,"service":true})"},
      {"indented JSON line", "x\n   {\"service\":true,\"id\":1}",
       R"({"id":1,"installed":true,"service":true})"},
      {"only line invalid", "{", R"({"id":null,"installed":true})"},
      {"service string", R"({"service":"true","id":"abc"})",
       R"({"id":null,"installed":true,"service":"true"})"},
      {"service false", R"({"service":false,"id":"abc","installed":false})",
       R"({"id":null,"installed":true,"service":false})"},
      {"no id, service off", R"({"service":false})",
       R"({"id":null,"installed":true,"service":false})"},
      {"service true without id", R"({"service":true})", R"({"installed":true,"service":true})"},
      {"empty output", "", R"({"id":null,"installed":true})"},
      {"no JSON line", "nothing here\nat all", R"({"id":null,"installed":true})"},
      {"first brace line wins", "{bad\n{\"service\":true,\"id\":1}",
       R"({"id":null,"installed":true})"},
      // The line is parsed as it was picked, wherever it stands.
      {"after a banner, behind a no-break space", "banner\n\xC2\xA0{\"service\":true,\"id\":\"x\"}",
       R"({"id":"x","installed":true,"service":true})"},
      {"after a banner, behind a form feed", "banner\n\f{\"service\":true,\"id\":\"x\"}\nmore",
       R"({"id":"x","installed":true,"service":true})"},
      {"after a banner, behind a vertical tab", "banner\n\v{\"service\":true,\"id\":\"x\"}\nmore",
       R"({"id":"x","installed":true,"service":true})"},
      {"ideographic space on both sides",
       "banner\n\xE3\x80\x80{\"service\":true,\"id\":\"x\"}\xE3\x80\x80\nmore",
       R"({"id":"x","installed":true,"service":true})"},
      {"nested 100,000 deep",
       "{\"service\":true,\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       R"({"id":null,"installed":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(info_from_output(c.output).dump(), c.expected) << c.what;
}

TEST(EngineOutput, TrimmedText) {
  EXPECT_EQ(trimmed_text("\xC2\xA0 \t{x}\n\xE3\x80\x80"), "{x}") << "Unicode white space";
  EXPECT_EQ(trimmed_text(" a\xFF"
                         "b "),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(trimmed_text(" \n "), "");
  EXPECT_EQ(trimmed_text("a\xE2\x82 b\xF0\x9F\x98"), "a\xEF\xBF\xBD b\xEF\xBF\xBD")
      << "a sequence cut short is one replacement";
}

TEST(EngineRuns, CommandsOfTheThreeRuns) {
  const auto info = engine_command("/opt/e/veltoremotedesktop", "--velto-info");
  EXPECT_EQ(info.program, "/opt/e/veltoremotedesktop");
  EXPECT_EQ(info.args, std::vector<std::string>{"--velto-info"});
  EXPECT_EQ(info.env, (std::vector<std::pair<std::string, std::string>>{{"APPDIR", "/opt/e"}}));
  EXPECT_EQ(info.in, sys::Stdio::Null);
  const auto pkexec = set_password_command("/opt/e/veltoremotedesktop", "secret99");
  EXPECT_EQ(pkexec.program, "pkexec");
  EXPECT_EQ(pkexec.args,
            (std::vector<std::string>{"/opt/e/veltoremotedesktop", "--password", "secret99"}));
  EXPECT_TRUE(pkexec.env.empty());
  const auto service = start_service_command();
  EXPECT_EQ(service.program, "systemctl");
  EXPECT_EQ(service.args,
            (std::vector<std::string>{"--user", "start", "velto-remote-desktop.service"}));
}

TEST(EngineRuns, ReadsBothStreamsAndIgnoresTheExit) {
  TempDir tmp;
  const fs::path engine = tmp / "eng" / "veltoremotedesktop";
  fs::create_directories(engine.parent_path());
  // A megabyte on standard error first: a reader of standard output alone would hang.
  write_script(engine,
               "#!/bin/sh\nhead -c 1048576 /dev/zero >&2\nprintf '  APPDIR=%s args=%s \\n\\n' "
               "\"$APPDIR\" \"$*\"\nexit 3\n");
  auto out = run_remote_engine(engine, "--velto-info");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "APPDIR=" + engine.parent_path().string() + " args=--velto-info");
  ::chmod(engine.c_str(), 0644);
  EXPECT_EQ(run_remote_engine(engine, "--velto-info").error(), "Permission denied (os error 13)");
}

// Peak resident memory of this process (VmHWM), in bytes.
size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST(EngineRuns, HugeOutputIsReadToItsEndInBoundedMemory) {
  TempDir tmp;
  const fs::path engine = tmp / "eng" / "veltoremotedesktop";
  fs::create_directories(engine.parent_path());
  write_script(engine,
               "#!/bin/sh\necho 'engine 3'\necho '{\"service\":true,\"id\":\"big\"}'\n"
               "head -c 314572800 /dev/zero | tr '\\0' ' '\nhead -c 314572800 /dev/zero >&2\n");
  const size_t before = peak_memory();
  auto out = run_remote_engine(engine, "--velto-info");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_LE(out->size(), kKeptOutput);
  EXPECT_EQ(info_from_output(*out).dump(), R"({"id":"big","installed":true,"service":true})");
  EXPECT_LT(peak_memory() - before, size_t(32) << 20) << "peak memory grew with the output";
}

TEST(RdCommands, HangingChildrenLeaveTheWorkerPoolFree) {
  TempDir tmp;
  StandInDir bin(tmp / "bin");
  const fs::path pids = tmp / "pids";
  write_script(tmp / "bin" / "systemctl",
               "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 600\n");
  // More hanging calls than the worker pool has threads, started as the router starts them.
  const size_t hanging = std::max<size_t>(2, std::thread::hardware_concurrency()) + 2;
  std::vector<Capture> answers(hanging);
  for (const auto& answer : answers)
    fw::Runtime::shared().spawn([resolver = answer.resolver("velto_rd_start")]() mutable {
      velto_rd_start(std::move(resolver));
    });
  auto probe = std::make_shared<std::promise<void>>();
  auto ran = probe->get_future();
  fw::Runtime::shared().spawn([probe] { probe->set_value(); });
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a worker task waited behind the children";

  // Each call settles once its child ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t killed = 0;
  while (killed < hanging && std::chrono::steady_clock::now() < until) {
    const auto started = log_lines(pids);
    for (; killed < started.size(); ++killed) ::kill(std::stoi(started[killed]), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& answer : answers) EXPECT_EQ(answer.wait(), (Answer{200, "null"}));
}

TEST(RdCommands, StartRunsTheUserServiceWhateverItsExit) {
  TempDir tmp;
  StandInDir bin(tmp / "bin");
  bin.add("systemctl", 5);
  const Answer a = answer_of("velto_rd_start", velto_rd_start);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(log_lines(bin.log("systemctl")),
            std::vector<std::string>{"--user start velto-remote-desktop.service"});
  ScopedEnv path("PATH", (tmp / "bin" / "empty").string());
  const Answer missing = answer_of("velto_rd_start", velto_rd_start);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json, R"x("No such file or directory (os error 2)")x");
}

// The engine beside the test program is candidate 1; the fixed places must
// be empty on the test machine.
// The engine folder beside the test program, where the shell looks first;
// gone before and after, whatever the test went through.
class EngineFolder {
 public:
  EngineFolder() { fs::remove_all(dir_); }
  ~EngineFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path engine() const { return dir_ / "veltoremotedesktop"; }

 private:
  fs::path dir_ = sys::current_exe()->parent_path() / "engine";
};

TEST(RdCommands, EngineCommandsEndToEnd) {
  for (const char* fixed :
       {"/opt/velto-remote-desktop/veltoremotedesktop", "/usr/bin/veltoremotedesktop"})
    if (fs::exists(fixed)) GTEST_SKIP() << fixed << " is installed on this machine";
  const EngineFolder folder;
  TempDir tmp;
  StandInDir bin(tmp / "bin");
  // pkexec records whether APPDIR reached it, then its arguments.
  write_script(tmp / "bin" / "pkexec",
               "#!/bin/sh\nprintf '%s|%s\\n' \"${APPDIR-unset}\" \"$*\" >> '" +
                   bin.log("pkexec").string() + "'\nexit 126\n");
  const auto set_password = [](const std::string& pw) {
    return invoke("velto_rd_set_password", {{"password", pw}}, velto_rd_set_password);
  };
  ScopedEnv no_appdir("APPDIR", std::nullopt);

  EXPECT_EQ(answer_of("velto_rd_info", velto_rd_info).json, R"({"installed":false})");
  EXPECT_EQ(answer_of("velto_rd_new_password", velto_rd_new_password).json,
            R"("engine not installed")");
  EXPECT_EQ(set_password("goodpassword").json, R"("engine not installed")");
  EXPECT_EQ(set_password("short").json, R"("bad password")");

  const fs::path engine = folder.engine();
  fs::create_directories(engine.parent_path());
  write_script(engine,
               "#!/bin/sh\nprintf '%s|%s\\n' \"$APPDIR\" \"$*\" >> '" +
                   (tmp / "engine.log").string() +
                   "'\necho 'Engine v1'\necho '{\"service\":true,\"id\":\"42\"}'\necho done\n");
  const Answer info = answer_of("velto_rd_info", velto_rd_info);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.json, R"({"id":"42","installed":true,"service":true})");
  const Answer fresh = answer_of("velto_rd_new_password", velto_rd_new_password);
  EXPECT_EQ(fresh.json, "null");
  const std::string dir = engine.parent_path().string();
  EXPECT_EQ(log_lines(tmp / "engine.log"),
            (std::vector<std::string>{dir + "|--velto-info", dir + "|--velto-new-password"}));

  EXPECT_EQ(set_password("it's long enough").json, R"("bad password")");
  EXPECT_EQ(set_password(std::string("long\0enough", 11)).json,
            R"x("Invalid argument (os error 22)")x");
  EXPECT_FALSE(fs::exists(bin.log("pkexec"))) << "a refused password starts nothing";
  const Answer set = set_password("long enough");
  EXPECT_EQ(set.status, 200) << "a refused authorisation still resolves";
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(log_lines(bin.log("pkexec")),
            std::vector<std::string>{"unset|" + engine.string() + " --password long enough"});
}

}  // namespace
