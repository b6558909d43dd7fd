// Start-up and memory of the real shell against a bare GTK 3 + WebKitGTK 4.1
// window (bare_window) that loads the same page from the same fake platform.
// Runs inside the test sandbox, which gives the platform's https origin on
// loopback. Prints medians and ratios; asserts nothing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "median.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::median;

constexpr const char* kPageAddress = "https://app.velto.ir/app/carepane?standalone=1&sv=1.0.0.10";

// The page's first script tells the platform at once that it runs.
constexpr const char* kPage =
    "<!doctype html><html><head><script>fetch('/__first_script', {method: 'POST'});</script></head>"
    "<body><h1>carepane</h1><p>A page of the platform.</p></body></html>";

struct Arrivals {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  Clock::time_point last;
};

// Peak resident memory of the process, in KiB, from /proc.
long vm_hwm_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

struct Sample {
  double start_ms = 0;
  long hwm_kib = 0;
};

// One start of argv: time to the page's first script, and the main process's
// peak memory once the page has settled.
std::optional<Sample> run_once(const std::vector<std::string>& argv, Arrivals& arrivals) {
  int before;
  {
    std::lock_guard l(arrivals.lock);
    before = arrivals.count;
  }
  const Clock::time_point start = Clock::now();
  test_support::ChildProcess child({.argv = argv,
                                    .env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                                    .echo = false});
  Clock::time_point arrived;
  {
    std::unique_lock l(arrivals.lock);
    if (!arrivals.changed.wait_for(l, 30s, [&] { return arrivals.count > before; })) return std::nullopt;
    arrived = arrivals.last;
  }
  std::this_thread::sleep_for(1s);  // the page finishes loading and painting
  Sample sample{std::chrono::duration<double, std::milli>(arrived - start).count(), vm_hwm_kib(child.pid())};
  child.terminate();
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: startup_bench SHELL BARE_WINDOW\n");
    return 2;
  }
  test_support::FakePlatform platform;
  platform.page("app.velto.ir", "/app/carepane", kPage);
  Arrivals arrivals;
  platform.route("POST", "/__first_script", [&](const test_support::Request&) {
    {
      std::lock_guard l(arrivals.lock);
      arrivals.last = Clock::now();
      ++arrivals.count;
    }
    arrivals.changed.notify_all();
    return test_support::Response{.status = 204, .content_type = "text/plain"};
  });

  const std::vector<std::string> shell = {argv[1]};
  const std::vector<std::string> bare = {argv[2], kPageAddress};
  std::vector<double> shell_ms, bare_ms, shell_kib, bare_kib;
  // Alternate, the side that goes first swapping each round; the first round warms caches.
  for (int round = 0; round < 16; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool is_shell = (side == 0) == (round % 2 == 0);
      auto sample = run_once(is_shell ? shell : bare, arrivals);
      if (!sample) {
        std::fprintf(stderr, "startup_bench: %s never ran the page's script\n", is_shell ? "the shell" : "the bare window");
        return 1;
      }
      if (round == 0) continue;
      (is_shell ? shell_ms : bare_ms).push_back(sample->start_ms);
      (is_shell ? shell_kib : bare_kib).push_back(double(sample->hwm_kib));
    }
  }
  const double sm = median(shell_ms), bm = median(bare_ms), sk = median(shell_kib), bk = median(bare_kib);
  std::printf("%-30s shell %9.1f ms   floor %9.1f ms   ratio %.2fx (target <= 1.05x)\n", "start to first page script", sm,
              bm, sm / bm);
  std::printf("%-30s shell %9.1f MiB  floor %9.1f MiB  ratio %.2fx (target <= 1.1x)\n", "peak memory (VmHWM)", sk / 1024,
              bk / 1024, sk / bk);
  return 0;
}
