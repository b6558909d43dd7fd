// Speech output through the desktop speech service's command-line client.
#include <chrono>
#include <mutex>

#include "detail/commands.hpp"
#include "detail/process.hpp"
#include "velto/shell_rules.hpp"

namespace velto::detail {
namespace {

constexpr std::string_view kBackend = "spd-say";
// These waits happen on the main thread: a hung speech service must not
// freeze the windows for longer than this.
constexpr std::chrono::milliseconds kShortWait{2000};

bool find_tts_backend() {
  sys::Command probe = command("which", {std::string(kBackend)});
  probe.out = sys::Stdio::Null;
  probe.err = sys::Stdio::Null;
  const auto status = sys::run(probe, kShortWait);
  return status && status->success();
}

// Cancels whatever the service is still speaking; the outcome does not matter.
void cancel_speech() {
  const sys::Command cancel = command(std::string(kBackend), {"-C"});
  (void)sys::run(cancel, kShortWait);
}

// Left out or null means the normal rate; any JSON number is taken.
fw::Result<float> read_rate(const fw::Invoke& call) {
  auto rate = fw::args::opt_number(call, "rate");
  if (!rate) return std::unexpected(rate.error());
  return rules::to_speech_rate(rate->value_or(1.0));
}

}  // namespace

void tts_available(fw::Invoke call) {
  // Probed once per process; installing the client later does not change it.
  static std::once_flag probed;
  static bool available = false;
  std::call_once(probed, [] { available = find_tts_backend(); });
  call.resolver.resolve(available);
}

void tts_stop(fw::Invoke call) {
  if (find_tts_backend()) cancel_speech();
  call.resolver.resolve(nullptr);
}

void tts_speak(fw::Invoke call) {
  auto text = fw::args::c_string(call, "text");
  if (!text) return call.resolver.reject(text.error());
  auto lang = fw::args::opt_c_string(call, "lang");
  if (!lang) return call.resolver.reject(lang.error());
  auto rate = read_rate(call);
  if (!rate) return call.resolver.reject(rate.error());

  if (!find_tts_backend()) return call.resolver.reject("no tts backend");
  const std::string kept = rules::cut_speech_text(*text);
  if (rules::is_blank(kept)) return call.resolver.resolve(nullptr);

  cancel_speech();
  sys::Command speak = command(std::string(kBackend), rules::speak_args(kept, *lang, *rate));
  speak.out = sys::Stdio::Null;
  speak.err = sys::Stdio::Null;
  if (auto started = sys::spawn_detached(speak); !started)
    return call.resolver.reject(started.error());
  call.resolver.resolve(nullptr);
}

}  // namespace velto::detail
