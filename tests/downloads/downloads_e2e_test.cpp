// Downloads through the real program in the test sandbox. The catalogue page talks to the
// install bridge with window messages, the fake platform serves the program files, and the
// shell stages, installs, lists and launches them; the platform's own page streams an update
// of the shell and starts it. Pages post what they saw to /__observe; the test checks that
// against what happened on disk and in the stand-ins.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"
#include "test_support/shell_page.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

constexpr const char* kApp = "app.velto.ir";
constexpr const char* kCatalogueUrl = "https://app.velto.ir/app/tarnel-desktop";
constexpr const char* kCataloguePath = "/app/tarnel-desktop";
constexpr const char* kUpdateUrl = "https://app.velto.ir/app/carepane";
constexpr const char* kUpdatePath = "/app/carepane";

// What every test page starts with: a way to report, to wait, and to call the shell.
const std::string kPageHelpers = page_helpers(20ms);

// The catalogue page's side of the install bridge: requests out, replies collected.
const std::string kCatalogueHelpers = R"JS(
const replies = [];
addEventListener('message', e => {
  if (e.source === window && e.data && e.data.veltoTarnelReply === 1) replies.push(e.data);
});
function ask(fields) { postMessage(Object.assign({ veltoTarnel: 1 }, fields), location.origin); }
const FINAL = ['installed', 'failed', 'cancelled'];
function finalOf(key) {
  return replies.find(r => r.op === 'state' && r.key === key && FINAL.includes(r.state));
}
// Runs one install to its end; states, final reply (with its field order) and progress.
async function install(request) {
  ask(Object.assign({ op: 'install' }, request));
  const final = await until(() => finalOf(request.key));
  const mine = replies.filter(r => r.key === request.key);
  return { states: mine.filter(r => r.op === 'state').map(r => r.state), final: final || null,
           fields: final ? Object.keys(final) : [], progress: mine.filter(r => r.op === 'progress') };
}
// Stands in for a network that hands a body over in small pieces, slowly if asked, and with or
// without its length: the fake platform sends each file at once, always with Content-Length.
function shapeDownloads({ piece = 65000, delay = 0, keepLength = true }) {
  const networkFetch = window.fetch.bind(window);
  window.fetch = async (url, options) => {
    const response = await networkFetch(url, options);
    const bytes = new Uint8Array(await response.arrayBuffer());
    let at = 0;
    const body = new ReadableStream({ async pull(c) {
      if (at >= bytes.length) { c.close(); return; }
      if (delay) await sleep(delay);
      c.enqueue(bytes.slice(at, at + piece));
      at += piece;
    } }, { highWaterMark: 0 });
    const length = response.headers.get('Content-Length');
    return new Response(body, { status: response.status,
                                headers: keepLength && length ? { 'Content-Length': length } : {} });
  };
}
// Sends a request carrying `id` and waits for the reply `op` with that id.
async function answer(request, op) {
  ask(request);
  return (await until(() => replies.find(r => r.op === op && r.id === request.id))) || null;
}
)JS";

std::string page(const std::string& helpers, const std::string& scenario) {
  return scenario_page(kPageHelpers + helpers, scenario);
}

std::string catalogue_page(const std::string& scenario) {
  return page(kCatalogueHelpers, scenario);
}

// A catalogue page that runs the install requests one after another and posts
// each one's replies under its key.
std::string installs_page(const json& requests) {
  return catalogue_page("const requests = " + requests.dump() + R"JS(;
    const runs = {};
    for (const r of requests) runs[r.key] = await install(r);
    await post(runs);
  )JS");
}

fs::path env_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path(fallback);
}
fs::path home() { return env_dir("HOME", "/nonexistent"); }
fs::path tarnel_staging() { return env_dir("TMPDIR", "/tmp") / "velto-tarnel"; }
fs::path update_staging() { return env_dir("TMPDIR", "/tmp") / "velto-update"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Bounded wait for a condition the test cannot be told about (a file a program writes).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  for (const auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
    if (pred()) return true;
  return pred();
}

// A script that runs as a program and records that it ran (its arguments, one line). What
// follows its exit is never read, so any amount of filler makes a file of the wanted size.
std::string recording_script(const fs::path& marker, std::size_t size = 0) {
  std::string script = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\nexit 0\n";
  for (std::size_t i = 0; script.size() < size; ++i)
    script.push_back(static_cast<char>((i * 7 + (i >> 11)) & 0xff));
  return script;
}

// Watches one folder: the shell opens and closes a staging file once for the begin and once
// per chunk, so the writes closed on it count the commands that reached the slot.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Made as the shell would make it: the shell stages only in a folder private to the user.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // The kernel merges an event into an identical one still unread; the opens between two
    // closes keep every close apart.
    constexpr uint32_t kMask = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), kMask) < 0)
      ADD_FAILURE() << "cannot watch " << folder;
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  struct Counts {
    int created = 0, writes_closed = 0, deleted = 0;
    bool operator==(const Counts&) const = default;
  };

  // Everything seen since the last call, by file name.
  std::map<std::string, Counts> take() {
    std::map<std::string, Counts> seen;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        Counts& c = seen[e->len ? std::string(e->name) : std::string()];
        if (e->mask & IN_CREATE) ++c.created;
        if (e->mask & IN_CLOSE_WRITE) ++c.writes_closed;
        // An install first moves its download into a folder of its own; from there it goes.
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) ++c.deleted;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

std::ostream& operator<<(std::ostream& out, const FolderWatch::Counts& c) {
  return out << "{created " << c.created << ", writes closed " << c.writes_closed << ", deleted "
             << c.deleted << "}";
}

class DownloadsE2E : public ::testing::Test {
 protected:
  FakePlatform platform;
  StandIns stand_ins;
  std::unique_ptr<ShellProcess> shell;
  // Program files by path, served on every host so that a request anywhere shows. Filled
  // before the shell starts; the server's threads only read it.
  std::shared_ptr<std::map<std::string, std::string>> files =
      std::make_shared<std::map<std::string, std::string>>();

  void SetUp() override {
    platform.route("GET", "/files/*", [files = files](const Request& r) {
      const auto it = files->find(r.path);
      if (it == files->end()) return Response{.status = 404, .body = "no such file"};
      return Response{
          .status = 200, .content_type = "application/octet-stream", .body = it->second};
    });
  }

  void serve(const std::string& path, std::string bytes) { (*files)[path] = std::move(bytes); }

  void start(const std::string& address) {
    shell = std::make_unique<ShellProcess>(shell_options(CAREPANE_BIN, stand_ins, {address}));
  }

  void stop() {
    if (shell) shell->terminate();
    shell.reset();
  }

  // The next observation; a missing one or a page error fails the test.
  json observe(std::chrono::milliseconds timeout = 60s) {
    auto seen = platform.wait_observation(timeout);
    EXPECT_TRUE(seen.has_value()) << "no observation in time";
    if (seen && seen->contains("error")) ADD_FAILURE() << "page error: " << (*seen)["error"];
    return seen.value_or(json::object());
  }

  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : platform.requests()) n += r.path.starts_with("/files/");
    return n;
  }
};

using States = std::vector<std::string>;
const States kInstalled = {"downloading", "verifying", "installing", "installed"};

// ------------------------------------------------------------ catalogue bridge

TEST_F(DownloadsE2E, CatalogueStreamsAnAppImageIntoApplicationsThenListsAndLaunchesIt) {
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  const std::string name = "VeltoNotes-1.2.3.AppImage";
  const fs::path marker = home() / "notes-ran";
  const std::string program = recording_script(marker, kSize);
  serve("/files/" + name, program);
  platform.page(kApp, kCataloguePath, catalogue_page(R"JS(
    shapeDownloads({});
    const run = await install({ key: 'notes', url: 'https://app.velto.ir/files/VeltoNotes-1.2.3.AppImage', size: 5242880, kind: 'appimage' });
    const list = await answer({ op: 'installed', id: 'list-1' }, 'installed');
    const location = list && list.apps.length ? list.apps[0].location : '';
    const launched = await answer({ op: 'launch', id: 'go', path: '"' + location + '"' }, 'launched');
    const refused = await answer({ op: 'launch', id: 'no', path: '/usr/bin/true' }, 'launched');
    await post({ run, last: run.progress.at(-1), list, launched, refused });
  )JS"));
  FolderWatch staging(tarnel_staging());
  start(kCatalogueUrl);
  const json seen = observe();

  EXPECT_EQ(seen["run"]["states"], json(kInstalled));
  const fs::path installed = home() / "Applications" / name;
  EXPECT_EQ(seen["run"]["final"]["path"], installed.string());
  EXPECT_EQ(seen["run"]["fields"], json({"veltoTarnelReply", "op", "key", "state", "path"}));
  EXPECT_EQ(seen["last"]["received"], kSize);
  EXPECT_EQ(seen["last"]["total"], kSize);

  EXPECT_TRUE(read_file(installed) == program) << "installed bytes differ from the served file";
  EXPECT_EQ(mode_of(installed), 0755u);
  EXPECT_FALSE(fs::exists(tarnel_staging() / name)) << "staging file left behind";
  // Begin, then one chunk for each of the two 2 MiB pieces and one for the rest.
  const auto writes = staging.take();
  ASSERT_TRUE(writes.contains(name));
  EXPECT_EQ(writes.at(name), (FolderWatch::Counts{.created = 1, .writes_closed = 4, .deleted = 1}));

  const json app = {{"key", name},
                    {"location", installed.string()},
                    {"name", "VeltoNotes-1.2.3"},
                    {"version", "1.2.3"}};
  EXPECT_EQ(seen["list"]["apps"], json::array({app}));
  EXPECT_FALSE(seen["launched"].contains("error")) << seen["launched"];
  EXPECT_TRUE(eventually([&] { return fs::exists(marker) && !read_file(marker).empty(); }))
      << "the launched program did not run";
  EXPECT_EQ(read_file(marker), "\n") << "started without arguments";
  EXPECT_EQ(seen["refused"]["error"], "not a Velto program");
}

TEST_F(DownloadsE2E, BodyWithoutLengthOrCatalogueSizeIsStagedWithoutTotal) {
  constexpr std::size_t kSize = 1024 * 1024;
  const std::string name = "VeltoPad.AppImage";
  const std::string program = recording_script(home() / "pad-ran", kSize);
  serve("/files/" + name, program);
  platform.page(kApp, kCataloguePath, catalogue_page(R"JS(
    // Over a second in all: progress reports come on the way.
    shapeDownloads({ piece: 65536, delay: 100, keepLength: false });
    const run = await install({ key: 'pad', url: 'https://app.velto.ir/files/VeltoPad.AppImage' });
    await post({ run });
  )JS"));
  start(kCatalogueUrl);
  const json seen = observe();

  EXPECT_EQ(seen["run"]["states"], json(kInstalled)) << seen["run"]["final"];
  const json& progress = seen["run"]["progress"];
  ASSERT_GE(progress.size(), 2u) << "a download of over a second reports on the way";
  for (std::size_t i = 0; i + 1 < progress.size(); ++i)
    EXPECT_EQ(progress[i]["total"], 0) << "report " << i << ": " << progress[i];
  EXPECT_EQ(progress.back()["received"], kSize);
  EXPECT_EQ(progress.back()["total"], kSize);
  EXPECT_EQ(progress.back()["rate"], 0);
  EXPECT_TRUE(read_file(home() / "Applications" / name) == program);
}

TEST_F(DownloadsE2E, CatalogueSizeAllowsAFewKilobytesOfDifference) {
  struct Case {
    const char* key;
    std::size_t served;
    States states;
    const char* reason;
  };
  const Case cases[] = {
      {"within", 1'004'096, kInstalled, ""},
      {"beyond",
       1'004'097,
       {"downloading", "verifying", "failed"},
       "size differs from the catalogue"},
  };
  json requests = json::array();
  for (const auto& c : cases) {
    const std::string path = std::string("/files/Velto-") + c.key + ".AppImage";
    serve(path, std::string(c.served, 'x'));
    requests.push_back({{"key", c.key}, {"url", path}, {"size", 1'000'000}});
  }
  platform.page(kApp, kCataloguePath, installs_page(requests));
  FolderWatch staging(tarnel_staging());
  start(kCatalogueUrl);
  const json seen = observe();
  const auto writes = staging.take();

  for (const auto& c : cases) {
    const std::string name = std::string("Velto-") + c.key + ".AppImage";
    EXPECT_EQ(seen[c.key]["states"], json(c.states)) << c.key;
    EXPECT_EQ(seen[c.key]["final"].value("reason", ""), c.reason) << c.key;
    EXPECT_EQ(fs::exists(home() / "Applications" / name), c.states == kInstalled) << c.key;
    // Installed or refused, the staging file does not stay.
    EXPECT_FALSE(fs::exists(tarnel_staging() / name)) << c.key;
    EXPECT_EQ(writes.contains(name) ? writes.at(name).deleted : 0, 1) << c.key;
  }
}

TEST_F(DownloadsE2E, CancelDuringTheDownloadEndsCancelledAndEmptiesTheSlot) {
  serve("/files/VeltoBig.AppImage", std::string(3 * 1024 * 1024, 'b'));
  // The first read of the body asks for the cancel, and the download goes on only once the
  // bridge has seen that request (its listener comes before the page's).
  platform.page(kApp, kCataloguePath, catalogue_page(R"JS(
    let cancelSeen = false;
    addEventListener('message', e => { if (e.data && e.data.veltoTarnel === 1 && e.data.op === 'cancel' && e.data.key === 'big') cancelSeen = true; });
    const networkFetch = window.fetch.bind(window);
    window.fetch = async (url, options) => {
      const reader = (await networkFetch(url, options)).body.getReader();
      const body = new ReadableStream({ async pull(c) {
        if (!cancelSeen) { ask({ op: 'cancel', key: 'big' }); await until(() => cancelSeen); }
        try { const n = await reader.read(); if (n.done) c.close(); else c.enqueue(n.value); }
        catch (e) { c.error(e); }
      } }, { highWaterMark: 0 });
      return new Response(body, { status: 200 });
    };
    ask({ op: 'cancel', key: 'nobody' });
    const run = await install({ key: 'big', url: '/files/VeltoBig.AppImage' });
    const chunkAfter = await call('velto_tarnel_chunk', { data: 'AAAA' });
    await post({ run, chunkAfter, unknownKey: replies.filter(r => r.key === 'nobody') });
  )JS"));
  FolderWatch staging(tarnel_staging());
  start(kCatalogueUrl);
  const json seen = observe();

  EXPECT_EQ(seen["run"]["states"], json({"downloading", "cancelled"}));
  EXPECT_FALSE(seen["run"]["final"].value("reason", "").empty()) << seen["run"]["final"];
  EXPECT_EQ(seen["chunkAfter"]["err"], "no download in progress") << "the slot was not emptied";
  EXPECT_EQ(seen["unknownKey"], json::array()) << "a cancel for no install is not answered";
  const auto writes = staging.take();
  ASSERT_TRUE(writes.contains("VeltoBig.AppImage"));
  EXPECT_EQ(writes.at("VeltoBig.AppImage"),
            (FolderWatch::Counts{.created = 1, .writes_closed = 1, .deleted = 1}))
      << "begun, then removed by the cancel";
  EXPECT_FALSE(fs::exists(home() / "Applications" / "VeltoBig.AppImage"));
}

TEST_F(DownloadsE2E, AddressesOffThePlatformFailBeforeAnyDownload) {
  serve("/files/Velto.AppImage", "never fetched");
  const json requests = {
      {{"key", "other-domain"}, {"url", "https://other.example/files/Velto.AppImage"}},
      {{"key", "look-alike"}, {"url", "https://evilvelto.ir/files/Velto.AppImage"}},
      {{"key", "port"}, {"url", "https://app.velto.ir:8443/files/Velto.AppImage"}},
      {{"key", "user-info"}, {"url", "https://me@app.velto.ir/files/Velto.AppImage"}},
      {{"key", "plain-http"}, {"url", "http://app.velto.ir/files/Velto.AppImage"}},
  };
  platform.page(kApp, kCataloguePath, installs_page(requests));
  FolderWatch staging(tarnel_staging());
  start(kCatalogueUrl);
  const json seen = observe();

  for (const auto& r : requests) {
    const std::string key = r["key"];
    EXPECT_EQ(seen[key]["states"], json({"failed"})) << key;
    EXPECT_EQ(seen[key]["final"]["reason"], "not a Velto address") << key;
  }
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_TRUE(staging.take().empty()) << "nothing was begun";
}

TEST_F(DownloadsE2E, OnlyTheCataloguePageItselfIsHeard) {
  serve("/files/Velto.AppImage", std::string(1000, 'v'));
  // A frame's requests and a text marker go unanswered; the page's own hello does not.
  platform.page(kApp, kCataloguePath, catalogue_page(R"JS(
    await new Promise(r => addEventListener('load', r));
    const frame = document.createElement('iframe');
    frame.srcdoc = "<script>for (const op of ['hello', 'install']) parent.postMessage(" +
        "{ veltoTarnel: 1, op, key: 'frame', url: '/files/Velto.AppImage' }, '*');<\/script>";
    const frameLoaded = new Promise(r => frame.addEventListener('load', r));
    document.body.appendChild(frame);
    await frameLoaded;
    for (const op of ['hello', 'install'])
      postMessage({ veltoTarnel: '1', op, key: 'text', url: '/files/Velto.AppImage' }, location.origin);
    // Messages are handled in order and a heard hello or install replies at once, so any
    // answer to the messages above comes before the answer to this one.
    ask({ op: 'hello' });
    await until(() => replies.length >= 2, 10000);
    await post({ replies });
  )JS"));
  start(kCatalogueUrl);
  const json seen = observe();

  const json hello = {{"ok", true}, {"op", "hello"}, {"veltoTarnelReply", 1}};
  EXPECT_EQ(seen["replies"], json::array({hello, hello}))
      << "the hello at load, then the one asked for";
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(DownloadsE2E, DebianPackageIsInstalledThroughPkexecAptGet) {
  struct Case {
    int exit_code;
    States states;
    const char* reason;
  };
  const Case cases[] = {
      {0, kInstalled, ""},
      {3, {"downloading", "verifying", "installing", "failed"}, "installer exit 3"},
  };
  const std::string name = "velto-tool_1.0_amd64.deb";
  serve("/files/" + name, std::string(4000, 'd'));
  platform.page(kApp, kCataloguePath, catalogue_page(R"JS(
    const run = await install({ key: 'tool', url: '/files/velto-tool_1.0_amd64.deb', size: 4000 });
    await post(run);
  )JS"));
  std::size_t calls = 0;
  for (const auto& c : cases) {
    stand_ins.add("pkexec", {.exit_code = c.exit_code});
    start(kCatalogueUrl);
    const json seen = observe();
    EXPECT_EQ(seen["states"], json(c.states)) << "exit " << c.exit_code;
    if (c.exit_code == 0)
      EXPECT_EQ(seen["final"]["path"], "") << "a package has no installed path";
    else
      EXPECT_EQ(seen["final"]["reason"], c.reason);
    const auto pkexec = stand_ins.wait_for_calls("pkexec", ++calls);
    ASSERT_EQ(pkexec.size(), calls);
    // The package is installed from the folder of its own that the install moved it to.
    const auto& argv = pkexec.back().argv;
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end() - 1),
              (std::vector<std::string>{"apt-get", "install", "-y"}));
    const fs::path package = argv.back();
    EXPECT_EQ(package.filename(), name);
    EXPECT_EQ(package.parent_path().parent_path(), tarnel_staging());
    EXPECT_TRUE(package.parent_path().filename().native().starts_with(".install-")) << package;
    EXPECT_FALSE(fs::exists(package.parent_path())) << "exit " << c.exit_code;
    EXPECT_FALSE(fs::exists(tarnel_staging() / name)) << "exit " << c.exit_code;
    stop();
  }
}

// ------------------------------------------------------------ self-update

TEST_F(DownloadsE2E, UpdateStreamsWithProgressEventsThenStartsItsInstaller) {
  enum class Start { kItself, kXdgOpen, kFails };
  struct Case {
    const char* filename;
    Start start;
  };
  const Case cases[] = {{"VeltoUpdate.AppImage", Start::kItself},
                        {"velto-update_2.0_amd64.deb", Start::kXdgOpen},
                        // Staged files are not made executable; only AppImages are.
                        {"VeltoSetup.exe", Start::kFails}};
  const fs::path marker = home() / "update-ran";
  stand_ins.add("xdg-open");
  // Two good chunks around a bad one: each good chunk is followed by one event.
  const std::string update = recording_script(marker);
  const std::string first = update.substr(0, 10), second = update.substr(10);
  const std::string scenario = "const parts = " + json({first, second}).dump() + R"JS(;
    const filename = new URLSearchParams(location.search).get('file');
    const events = [];
    await window.__FW__.event.listen('velto://update-progress', e => events.push(e.payload));
    const total = parts.reduce((n, p) => n + p.length, 0);
    const begun = await call('velto_update_begin', { filename, total });
    const answers = [await call('velto_update_chunk', { data: btoa(parts[0]) }),
                     await call('velto_update_chunk', { data: '@@@@' }),
                     await call('velto_update_chunk', { data: btoa(parts[1]) })];
    await until(() => events.some(e => e.received === total), 10000);
    await post({ begun, answers, events, total, members: events.map(e => Object.keys(e)) });
    const started = await call('velto_update_install', {});
    await post({ started });
    if (started.err) await post({ after: await call('velto_update_begin', { filename, total }) });
  )JS";
  platform.page(kApp, kUpdatePath, page("", scenario));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    fs::remove(marker);
    const std::string staged = (update_staging() / c.filename).string();
    start(std::string(kUpdateUrl) + "?file=" + c.filename);
    const json streamed = observe();
    const std::size_t total = streamed["total"];
    EXPECT_EQ(streamed["begun"]["ok"], staged);
    EXPECT_EQ(streamed["answers"][0]["ok"], first.size());
    EXPECT_EQ(streamed["answers"][1]["err"], "bad base64");
    EXPECT_EQ(streamed["answers"][2]["ok"], total);
    const auto percent = [&](std::size_t received) {
      return static_cast<int>(std::min<double>(100, std::round(100.0 * received / total)));
    };
    EXPECT_EQ(
        streamed["events"],
        json::array(
            {{{"percent", percent(first.size())}, {"received", first.size()}, {"total", total}},
             {{"percent", 100}, {"received", total}, {"total", total}}}));
    for (const auto& members : streamed["members"])
      EXPECT_EQ(members, json({"received", "total", "percent"}))
          << "members in their written order";

    const json started = observe();
    if (c.start == Start::kFails) {
      const std::string error = started["started"].value("err", "");
      EXPECT_TRUE(error.starts_with("Failed to start installer: ")) << started;
      EXPECT_GT(error.size(), std::string("Failed to start installer: ").size()) << "system text";
      EXPECT_EQ(observe()["after"]["ok"], staged) << "the shell goes on answering";
      EXPECT_FALSE(shell->wait_exit(2s).has_value()) << "a failed start must not quit the shell";
      EXPECT_FALSE(fs::exists(marker));
    } else {
      EXPECT_EQ(started["started"]["ok"], staged) << started;
      EXPECT_EQ(shell->wait_exit(20s), 0);
    }
    if (c.start == Start::kItself) {
      EXPECT_TRUE(eventually([&] { return fs::exists(marker) && !read_file(marker).empty(); }))
          << "the update did not run";
      EXPECT_EQ(read_file(marker), "\n") << "started without arguments";
      EXPECT_EQ(mode_of(staged), 0755u);
    }
    if (c.start == Start::kXdgOpen) {
      const auto opened = stand_ins.wait_for_calls("xdg-open", 1);
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].argv.at(1), staged);
      EXPECT_EQ(opened[0].argv.size(), 2u);
    }
    stop();
  }
}

}  // namespace
