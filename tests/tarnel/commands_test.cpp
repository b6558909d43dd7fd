// The page commands on an application without a display: arguments, slots
// from the typed state, answers and the update progress event.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "answer.hpp"
#include "detail.hpp"
#include "recorder.hpp"
#include "velto/tarnel.hpp"

namespace {

using namespace velto::tarnel;
using namespace command_test;
using namespace tarnel_test;
using fw::Json;

class Commands : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv home{"HOME", (tmp / "home").string()};
  std::shared_ptr<fw::detail::AppState> state = std::make_shared<fw::detail::AppState>();
  fw::App app{state};
  std::vector<Json> events;

  void SetUp() override {
    register_slots(app);
    app.listen("velto://update-progress",
               [this](const Json& payload) { events.push_back(payload); });
  }

  Answer call(const std::string& command, Json args, void (*body)(fw::Invoke)) {
    return invoke(command, std::move(args), body, state);
  }
  // Events travel through the main loop.
  std::vector<Json> take_events() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return std::exchange(events, {});
  }
};

Answer ok(const std::string& json) { return {200, json}; }
Answer refused(const std::string& text) { return {400, Json(text).dump()}; }

TEST_F(Commands, RegisteringTwiceKeepsTheSlots) {
  auto update = app.state<UpdateSlot>();
  auto tarnel = app.state<TarnelSlot>();
  ASSERT_TRUE(update && tarnel);
  EXPECT_NE(static_cast<DownloadSlot*>(update.get()), static_cast<DownloadSlot*>(tarnel.get()));
  register_slots(app);
  EXPECT_EQ(app.state<UpdateSlot>(), update);
  EXPECT_EQ(app.state<TarnelSlot>(), tarnel);
}

TEST_F(Commands, UpdateChunksSendOneProgressEventEach) {
  const std::string staged = (tmp / "velto-update" / "Setup.exe").string();
  EXPECT_EQ(
      call("velto_update_begin", {{"filename", "Setup.exe"}, {"total", 8}}, velto_update_begin),
      ok(Json(staged).dump()));
  EXPECT_EQ(call("velto_update_chunk", {{"data", "aGVsbG8="}}, velto_update_chunk), ok("5"));
  EXPECT_EQ(call("velto_update_chunk", {{"data", "#"}}, velto_update_chunk), refused("bad base64"));
  EXPECT_EQ(call("velto_update_chunk", {{"data", ""}}, velto_update_chunk), ok("5"));
  EXPECT_EQ(call("velto_update_chunk", {{"data", "YWJj"}}, velto_update_chunk), ok("8"));
  EXPECT_EQ(take_events(),
            (std::vector<Json>{Json::parse(R"({"received":5,"total":8,"percent":63})"),
                               Json::parse(R"({"received":5,"total":8,"percent":63})"),
                               Json::parse(R"({"received":8,"total":8,"percent":100})")}));
  // Without a total the percentage is unknown.
  EXPECT_EQ(call("velto_update_begin", {{"filename", "Setup.exe"}, {"total", nullptr}},
                 velto_update_begin)
                .status,
            200);
  EXPECT_EQ(call("velto_update_chunk", {{"data", "aGVsbG8="}}, velto_update_chunk), ok("5"));
  EXPECT_EQ(take_events(),
            std::vector<Json>{Json::parse(R"({"received":5,"total":0,"percent":-1})")});
}

TEST_F(Commands, CatalogueChunksSendNoEvent) {
  EXPECT_EQ(call("velto_tarnel_begin", {{"filename", "a.deb"}}, velto_tarnel_begin).status, 200);
  EXPECT_EQ(call("velto_tarnel_chunk", {{"data", "aGVsbG8="}}, velto_tarnel_chunk), ok("5"));
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Commands, ArgumentErrorsComeFirst) {
  struct Case {
    const char* command;
    Json args;
    void (*body)(fw::Invoke);
    const char* key;
  };
  const Case cases[] = {
      {"velto_update_begin", Json::object(), velto_update_begin, "`filename`"},
      {"velto_update_begin", {{"filename", "a.exe"}, {"total", -1}}, velto_update_begin, "`total`"},
      {"velto_tarnel_begin",
       {{"filename", "a.deb"}, {"total", 1.5}},
       velto_tarnel_begin,
       "`total`"},
      {"velto_update_chunk", {{"data", 5}}, velto_update_chunk, "`data`"},
      {"velto_tarnel_chunk", Json::object(), velto_tarnel_chunk, "`data`"},
      {"velto_tarnel_install", {{"kind", 1}}, velto_tarnel_install, "`kind`"},
      {"velto_tarnel_launch", Json::object(), velto_tarnel_launch, "`path`"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args, c.body);
    EXPECT_EQ(a.status, 400) << c.command << " " << c.args;
    EXPECT_NE(a.json.find(c.key), std::string::npos) << a.json;
    EXPECT_NE(a.json.find(c.command), std::string::npos) << a.json;
  }
  EXPECT_FALSE(fs::exists(tmp / "velto-update")) << "no body ran";
  EXPECT_FALSE(fs::exists(tmp / "velto-tarnel"));
}

TEST_F(Commands, CancelEmptiesTheCatalogueSlotOnly) {
  EXPECT_EQ(call("velto_update_begin", {{"filename", "Setup.exe"}}, velto_update_begin).status,
            200);
  EXPECT_EQ(call("velto_tarnel_begin", {{"filename", "a.deb"}}, velto_tarnel_begin).status, 200);
  EXPECT_EQ(call("velto_tarnel_cancel", Json::object(), velto_tarnel_cancel), ok("null"));
  EXPECT_EQ(call("velto_tarnel_cancel", Json::object(), velto_tarnel_cancel), ok("null"));
  EXPECT_EQ(call("velto_tarnel_chunk", {{"data", "aGVsbG8="}}, velto_tarnel_chunk),
            refused("no download in progress"));
  EXPECT_FALSE(fs::exists(tmp / "velto-tarnel" / "a.deb"));
  EXPECT_EQ(call("velto_update_chunk", {{"data", "aGVsbG8="}}, velto_update_chunk), ok("5"));
}

TEST_F(Commands, PoisonedSlotAnswersStatePoisoned) {
  app.state<TarnelSlot>()->poisoned = true;
  EXPECT_EQ(call("velto_tarnel_begin", {{"filename", "a.deb"}}, velto_tarnel_begin),
            refused("state poisoned"));
  EXPECT_EQ(call("velto_tarnel_install", Json::object(), velto_tarnel_install),
            refused("state poisoned"));
  EXPECT_EQ(call("velto_update_begin", {{"filename", "a.exe"}}, velto_update_begin).status, 200);
}

TEST_F(Commands, InstallListAndLaunchAnAppImage) {
  const std::string program = recording_script(tmp / "ran.log");
  const std::string name = "velto-Chat-1.2.AppImage";
  EXPECT_EQ(call("velto_tarnel_begin", {{"filename", name}, {"total", program.size()}},
                 velto_tarnel_begin)
                .status,
            200);
  const std::string base64 = encode_base64(program);
  EXPECT_EQ(call("velto_tarnel_chunk", {{"data", base64}}, velto_tarnel_chunk),
            ok(std::to_string(program.size())));
  const std::string dest = (tmp / "home" / "Applications" / name).string();
  EXPECT_EQ(call("velto_tarnel_install", {{"kind", nullptr}}, velto_tarnel_install),
            ok(Json{{"exit", 0}, {"path", dest}}.dump()));
  EXPECT_EQ(call("velto_tarnel_install", Json::object(), velto_tarnel_install),
            refused("no download in progress"));

  const Answer list = answer_of("velto_tarnel_installed", velto_tarnel_installed);
  EXPECT_EQ(
      list,
      ok(Json::array(
             {{{"key", name}, {"location", dest}, {"name", "velto-Chat-1.2"}, {"version", "1.2"}}})
             .dump()));

  EXPECT_EQ(call("velto_tarnel_launch", {{"path", "\"" + dest + "\""}}, velto_tarnel_launch),
            ok("null"));
  EXPECT_EQ(wait_for_log(tmp / "ran.log"), std::vector<std::string>{""});
  EXPECT_EQ(call("velto_tarnel_launch", {{"path", "/bin/sh"}}, velto_tarnel_launch),
            refused("not a Velto program"));
}

TEST_F(Commands, IncompleteCatalogueDownloadIsDeleted) {
  EXPECT_EQ(
      call("velto_tarnel_begin", {{"filename", "a.AppImage"}, {"total", 9}}, velto_tarnel_begin)
          .status,
      200);
  EXPECT_EQ(call("velto_tarnel_chunk", {{"data", "aGVsbG8="}}, velto_tarnel_chunk), ok("5"));
  EXPECT_EQ(call("velto_tarnel_install", Json::object(), velto_tarnel_install),
            refused("incomplete download"));
  EXPECT_FALSE(fs::exists(tmp / "velto-tarnel" / "a.AppImage"));
}

TEST_F(Commands, UpdateInstallRefusalsKeepTheShellRunning) {
  EXPECT_EQ(call("velto_update_install", Json::object(), velto_update_install),
            refused("no download in progress"));
  EXPECT_EQ(
      call("velto_update_begin", {{"filename", "a.exe"}, {"total", 9}}, velto_update_begin).status,
      200);
  EXPECT_EQ(call("velto_update_chunk", {{"data", "aGVsbG8="}}, velto_update_chunk).status, 200);
  EXPECT_EQ(call("velto_update_install", Json::object(), velto_update_install),
            refused("size mismatch"));
}

// Runs body in a child process that ends with 7 unless something ends it
// sooner; answers the exit code and the time it took.
std::pair<int, double> in_child(const std::function<void()>& body,
                                std::chrono::milliseconds linger) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::this_thread::sleep_for(linger);
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds};
}

TEST_F(Commands, StartedUpdateQuitsTheShellAfterTheDelay) {
  const std::string installer = recording_script(tmp / "installer.log");
  EXPECT_EQ(call("velto_update_begin", {{"filename", "setup.exe"}}, velto_update_begin).status,
            200);
  const fs::path staged = tmp / "velto-update" / "setup.exe";
  write_script(staged, installer);
  app.state<UpdateSlot>()->record.received = installer.size();

  auto [code, seconds] = in_child(
      [&] {
        for (int i = 0; i < 2; ++i)
          if (const Answer a = call("velto_update_install", Json::object(), velto_update_install);
              a != ok(Json(staged.string()).dump())) {
            std::fprintf(stderr, "unexpected answer %d %s\n", a.status, a.json.c_str());
            ::_exit(3);
          }
      },
      std::chrono::seconds(20));
  EXPECT_EQ(code, 0) << "the quitting thread ends the shell with 0";
  EXPECT_GE(seconds, 0.9) << "not before the delay";
  EXPECT_EQ(wait_for_log(tmp / "installer.log", 2).size(), 2u) << "two calls start two installers";

  ::chmod(staged.c_str(), 0644);
  auto [refused_code, _] = in_child(
      [&] {
        if (const Answer a = call("velto_update_install", Json::object(), velto_update_install);
            a != refused("Failed to start installer: Permission denied (os error 13)")) {
          std::fprintf(stderr, "unexpected answer %d %s\n", a.status, a.json.c_str());
          ::_exit(3);
        }
      },
      std::chrono::milliseconds(1500));
  EXPECT_EQ(refused_code, 7) << "no quitting thread after a failed start";
}

}  // namespace
