// Remote-desktop engine control through the real programs. The fake platform serves the
// remote-desktop page in the main window; the page runs a list of commands and posts every
// outcome back. The engine, systemctl and pkexec are recording stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"
#include "test_support/shell_page.hpp"

namespace {

using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* kApp = "app.velto.ir";
constexpr const char* kPagePath = "/app/remote-desktop";
constexpr const char* kSecondCandidate = "/opt/velto-remote-desktop/veltoremotedesktop";
constexpr const char* kThirdCandidate = "/usr/bin/veltoremotedesktop";
constexpr const char* kNotRd = "not the remote-desktop app";

// `calls` is a JSON array of [command, arguments]; the page posts {results: [...]}, each
// {ok: value} or {err: text}, in the order of the calls. One after another, or all at once
// (`together`), when each result also says when it settled (0 first).
std::string page(const json& calls, bool together) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><script>
const calls = )" +
         calls.dump() + ", together = " + (together ? "true" : "false") +
         R"(;
function post(v) { return fetch('/__observe', { method: 'POST', body: JSON.stringify(v) }); }
let settled = 0;
async function one([cmd, args]) {
  let r;
  try { r = { ok: await window.__FW__.core.invoke(cmd, args) }; }
  catch (e) { r = { err: typeof e === 'string' ? e : String(e && e.message || e) }; }
  if (together) r.settled = settled++;
  return r;
}
(async () => {
  const results = [];
  if (together) results.push(...await Promise.all(calls.map(one)));
  else for (const c of calls) results.push(await one(c));
  await post({ results });
})().catch(e => post({ error: String(e && e.message || e) }));
</script></head><body></body></html>)";
}

json call(const char* command, json args = json::object()) { return json::array({command, args}); }
json ok(json value) { return {{"ok", std::move(value)}}; }
json err(const char* text) { return {{"err", text}}; }

std::vector<std::string> args_of(const StandInCall& c) {
  return {c.argv.begin() + 1, c.argv.end()};
}

class RdE2E : public ::testing::Test {
 protected:
  FakePlatform platform;
  std::unique_ptr<StandIns> stand_ins;

  void SetUp() override { fresh_stand_ins(); }

  // Drops the stand-ins and the fixed places they held.
  void fresh_stand_ins() {
    stand_ins.reset();
    stand_ins = std::make_unique<StandIns>(std::vector<std::string>{"APPDIR"});
    stand_ins->add("systemctl");
    stand_ins->add("pkexec");
  }

  void engine_at(const std::string& name, const char* path, const StandInBehaviour& behaviour) {
    stand_ins->add(name, behaviour);
    ASSERT_EQ(stand_ins->place_at(name, path), "") << path;
  }

  // Starts `binary` (extra arguments after it), lets the page run `calls` and answers their
  // outcomes; every child the commands started has ended by then.
  json run(const char* binary, const json& calls, std::vector<std::string> args = {},
           bool together = false) {
    platform.page(kApp, kPagePath, page(calls, together));
    ProcessOptions options = shell_options(binary, *stand_ins, std::move(args));
    options.unset_env = {"APPDIR"};
    ShellProcess shell(std::move(options));
    const auto seen = platform.wait_observation(60s);
    shell.terminate();
    if (!seen) {
      ADD_FAILURE() << "no observation; shell said " << testing::PrintToString(shell.lines());
      return json::array();
    }
    if (seen->contains("error")) ADD_FAILURE() << "page error: " << (*seen)["error"];
    return seen->value("results", json::array());
  }
};

TEST_F(RdE2E, CarepaneBuildRefusesEveryCommandEvenWithAnEngine) {
  ASSERT_NO_FATAL_FAILURE(engine_at("engine", kSecondCandidate,
                                    {.stdout_text = "{\"service\":true,\"id\":\"abc\"}\n"}));
  const json calls = json::array(
      {call("velto_rd_info"), call("velto_rd_start"), call("velto_rd_new_password"),
       call("velto_rd_set_password", {{"password", "goodpass"}}), call("velto_rd_set_password")});
  // The page opens on the remote-desktop address: the check must go by the built-in start page.
  const json results = run(CAREPANE_BIN, calls, {"https://app.velto.ir/app/remote-desktop"});
  ASSERT_EQ(results.size(), calls.size()) << results;
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(results[i], err(kNotRd)) << calls[i];
  EXPECT_THAT(results.back().value("err", ""), HasSubstr("invalid args `password`"))
      << "the missing argument is refused before the build check";
  for (const char* program : {"engine", "systemctl", "pkexec"})
    EXPECT_TRUE(stand_ins->calls(program).empty()) << program;
}

TEST_F(RdE2E, WithoutAnEngineInfoSaysNotInstalled) {
  const json calls = json::array({call("velto_rd_info"), call("velto_rd_new_password"),
                                  call("velto_rd_set_password", {{"password", "goodpass"}})});
  const json expected = json::array(
      {ok({{"installed", false}}), err("engine not installed"), err("engine not installed")});
  EXPECT_EQ(run(RD_BIN, calls), expected);
  EXPECT_TRUE(stand_ins->calls("pkexec").empty());
}

TEST_F(RdE2E, TheSecondCandidateRunsInItsFolderAndItsJsonLineIsRead) {
  ASSERT_NO_FATAL_FAILURE(
      engine_at("engine", kSecondCandidate,
                {.exit_code = 3,
                 .stdout_text = "engine 1.0 starting\n{\"service\":true,\"id\":\"abc\",\"x\":1}\n"
                                "{\"service\":false,\"id\":\"later\"}\nbye\n",
                 .stderr_text = "{\"installed\":false}\n"}));
  ASSERT_NO_FATAL_FAILURE(engine_at("third", kThirdCandidate,
                                    {.stdout_text = "{\"service\":true,\"id\":\"third\"}\n"}));

  const json expected = json::array(
      {ok({{"installed", true}, {"service", true}, {"id", "abc"}, {"x", 1}}), ok(nullptr)});
  EXPECT_EQ(run(RD_BIN, json::array({call("velto_rd_info"), call("velto_rd_new_password")})),
            expected);

  const auto runs = stand_ins->calls("engine");
  ASSERT_EQ(runs.size(), 2u);
  const std::vector<std::vector<std::string>> options = {{"--velto-info"},
                                                         {"--velto-new-password"}};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].argv[0], kSecondCandidate);
    EXPECT_EQ(args_of(runs[i]), options[i]);
    EXPECT_EQ(runs[i].env.count("APPDIR") ? runs[i].env.at("APPDIR") : "<unset>",
              "/opt/velto-remote-desktop");
  }
  EXPECT_TRUE(stand_ins->calls("third").empty());
}

// An info line nested far past the parse limit counts as a line that does not
// parse; written out as it came, it would take the shell's stack.
TEST_F(RdE2E, AnInfoLineNestedTooDeeplyIsNoInfoAndTheShellGoesOn) {
  const std::string deep = "{\"service\":true,\"id\":" + std::string(100000, '[') +
                           std::string(100000, ']') + "}\n";
  ASSERT_NO_FATAL_FAILURE(engine_at("engine", kSecondCandidate, {.stdout_text = deep}));
  const json unparsable = ok({{"installed", true}, {"id", nullptr}});
  EXPECT_EQ(run(RD_BIN, json::array({call("velto_rd_info"), call("velto_rd_info")})),
            json::array({unparsable, unparsable}));
}

TEST_F(RdE2E, TheFirstRegularFileAmongTheCandidatesIsTheEngine) {
  const std::string beside = (fs::path(RD_BIN).parent_path() / "engine").native();
  const std::string first = beside + "/veltoremotedesktop";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> placed;  // stand-in, path
    std::string engine;                                       // the stand-in that answers
    std::string appdir;
  };
  const Case cases[] = {
      {"beside the program first",
       {{"first", first}, {"second", kSecondCandidate}},
       "first",
       beside},
      {"a folder beside the program does not count",
       {{"marker", first + "/inside"}, {"second", kSecondCandidate}},
       "second",
       "/opt/velto-remote-desktop"},
      {"the third alone", {{"third", kThirdCandidate}}, "third", "/usr/bin"},
  };
  for (const auto& c : cases) {
    fresh_stand_ins();
    for (const auto& [name, path] : c.placed) {
      ASSERT_NO_FATAL_FAILURE(engine_at(
          name, path.c_str(), {.stdout_text = "{\"service\":true,\"id\":\"" + name + "\"}\n"}));
    }
    const json results = run(RD_BIN, json::array({call("velto_rd_info")}));
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0]["ok"]["id"], c.engine) << c.what;
    const auto runs = stand_ins->calls(c.engine);
    ASSERT_EQ(runs.size(), 1u) << c.what;
    EXPECT_EQ(runs[0].env.count("APPDIR") ? runs[0].env.at("APPDIR") : "<unset>", c.appdir)
        << c.what;
  }
}

TEST_F(RdE2E, StartRunsTheUserServiceWhateverItsExit) {
  stand_ins->add("systemctl", {.exit_code = 5});
  ASSERT_NO_FATAL_FAILURE(engine_at("engine", kSecondCandidate, {}));
  EXPECT_EQ(run(RD_BIN, json::array({call("velto_rd_start")})), json::array({ok(nullptr)}));
  const auto calls = stand_ins->calls("systemctl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(args_of(calls[0]),
            (std::vector<std::string>{"--user", "start", "velto-remote-desktop.service"}));
  EXPECT_TRUE(stand_ins->calls("engine").empty()) << "the engine is not looked up or run";
}

TEST_F(RdE2E, SetPasswordGoesThroughPkexecOnlyForAGoodPassword) {
  // pkexec's own status when the user refuses; the page still learns nothing of it.
  stand_ins->add("pkexec", {.exit_code = 126});
  ASSERT_NO_FATAL_FAILURE(engine_at("engine", kThirdCandidate, {}));
  const std::string two_byte_eight =
      "\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD\xD8\xAE\xD8\xAF";
  struct Case {
    std::string password;
    bool good;
  };
  const Case cases[] = {
      {"abcdefg", false},  {"abcdefgh", true},     {std::string(129, 'x'), false},
      {"abcd'efg", false}, {two_byte_eight, true}, {"abc\"defgh", false},
  };
  json calls = json::array(), expected = json::array();
  std::vector<std::vector<std::string>> pkexec_runs;
  for (const auto& c : cases) {
    calls.push_back(call("velto_rd_set_password", {{"password", c.password}}));
    expected.push_back(c.good ? ok(nullptr) : err("bad password"));
    if (c.good) pkexec_runs.push_back({kThirdCandidate, "--password", c.password});
  }
  EXPECT_EQ(run(RD_BIN, calls), expected);

  const auto runs = stand_ins->calls("pkexec");
  std::vector<std::vector<std::string>> seen;
  for (const auto& r : runs) {
    seen.push_back(args_of(r));
    EXPECT_FALSE(r.env.count("APPDIR")) << "APPDIR is only for the engine's own runs";
  }
  EXPECT_EQ(seen, pkexec_runs) << "a refused password starts nothing";
  EXPECT_TRUE(stand_ins->calls("engine").empty()) << "pkexec starts the engine, not the shell";
}

TEST_F(RdE2E, AChildThatTakesItsTimeHoldsUpOnlyItsOwnCall) {
  // As while the user answers pkexec's authorisation request.
  stand_ins->add("pkexec", {.sleep_seconds = 4});
  ASSERT_NO_FATAL_FAILURE(
      engine_at("engine", kSecondCandidate, {.stdout_text = "{\"service\":false}\n"}));
  const json calls = json::array(
      {call("velto_rd_set_password", {{"password", "goodpass"}}), call("velto_rd_info")});
  const json expected = json::array(
      {{{"ok", nullptr}, {"settled", 1}},
       {{"ok", {{"installed", true}, {"service", false}, {"id", nullptr}}}, {"settled", 0}}});
  EXPECT_EQ(run(RD_BIN, calls, {}, true), expected);
}

// Live processes (zombies left out) whose command line holds `text`.
std::size_t live_processes_with(const std::string& text) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline"), stat(entry.path() / "stat");
    std::string args(std::istreambuf_iterator<char>(cmdline), {}), state;
    std::getline(stat, state);
    std::replace(args.begin(), args.end(), '\0', ' ');
    const auto paren = state.rfind(')');
    if (args.find(text) != std::string::npos && paren != std::string::npos &&
        state.substr(paren + 2, 1) != "Z")
      ++count;
  }
  return count;
}

TEST_F(RdE2E, HangingEngineCallsLeaveWindowControlAnsweringAndEndWithTheShell) {
  // More hanging calls than the shell has worker threads.
  const std::size_t hanging = std::max(2u, std::thread::hardware_concurrency()) + 2;
  ASSERT_NO_FATAL_FAILURE(engine_at("engine", kSecondCandidate, {.sleep_seconds = 611}));
  auto go = std::make_shared<std::atomic<bool>>(false);
  platform.route("GET", "/go", [go](const Request&) {
    return Response{
        .status = 200, .content_type = "application/json", .body = go->load() ? "true" : "false"};
  });
  platform.page(kApp, kPagePath, scenario_page(page_helpers(100ms), R"JS(
    for (let i = 0; i < )JS" + std::to_string(hanging) + R"JS(; ++i) call('velto_rd_info');
    const front = await Promise.race([call('velto_window_ctl', { op: 'front' }),
                                      sleep(10000).then(() => ({ err: 'no answer' }))]);
    await post({ front });
    while (!(await (await fetch('/go')).json())) await sleep(100);
    await call('velto_window_ctl', { op: 'close' });
  )JS"));
  ProcessOptions options = shell_options(RD_BIN, *stand_ins);
  options.unset_env = {"APPDIR"};
  ShellProcess shell(std::move(options));
  const auto seen = platform.wait_observation(60s);
  ASSERT_TRUE(seen) << testing::PrintToString(shell.lines());
  EXPECT_EQ((*seen)["front"], ok(nullptr)) << "window control waited behind the engine calls";

  EXPECT_EQ(stand_ins->wait_for_calls("engine", hanging, 20s).size(), hanging);
  ASSERT_EQ(live_processes_with("sleep 611"), hanging);
  go->store(true);
  EXPECT_EQ(shell.wait_exit(20s), 0) << "the shell closes with its window";
  EXPECT_EQ(live_processes_with("sleep 611"), 0u) << "engine runs outlived the shell";
  EXPECT_EQ(live_processes_with("--velto-info"), 0u) << "engine runs outlived the shell";
}

}  // namespace
