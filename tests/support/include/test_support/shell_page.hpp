// What end-to-end tests of the shell share: the page-side helpers their test pages start
// with, the page around a scenario, and the options that start the shell with the
// recording stand-ins.
#pragma once
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"

namespace test_support {

// call(cmd, args) invokes a shell command and answers {ok: value} or {err: text}; post(v)
// sends v to /__observe; sleep(ms); until(pred, ms = 60000) checks pred every `poll` for up
// to ms and answers its first truthy value, else its last one.
inline std::string page_helpers(std::chrono::milliseconds poll) {
  return R"JS(
async function call(cmd, args) {
  try { return { ok: await window.__FW__.core.invoke(cmd, args === undefined ? {} : args) }; }
  catch (e) { return { err: typeof e === 'string' ? e : String(e && e.message || e) }; }
}
function post(v) { return fetch('/__observe', { method: 'POST', body: JSON.stringify(v) }); }
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function until(pred, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep()JS" +
         std::to_string(poll.count()) + R"JS()) { const v = pred(); if (v) return v; }
  return pred();
}
)JS";
}

// A page with one script: `helpers`, then `scenario` in an async function; whatever the
// scenario throws is posted as {error: message}.
inline std::string scenario_page(const std::string& helpers, const std::string& scenario) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + helpers +
         "\n(async () => {\n" + scenario +
         "\n})().catch(e => post({ error: String(e && e.message || e) }));\n"
         "</script></head><body></body></html>";
}

// `body` served as an HTML page.
inline Response html(std::string body) {
  return Response{
      .status = 200, .content_type = "text/html; charset=utf-8", .body = std::move(body)};
}

// Runs `binary` with `args` on its own sign-in (the shared one off) and with the stand-ins
// first on its PATH.
inline ProcessOptions shell_options(const std::string& binary, const StandIns& stand_ins,
                                    std::vector<std::string> args = {}) {
  ProcessOptions options;
  options.argv = {binary};
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  options.env = {{"VELTO_SHARED_SIGNIN", "0"}, {"PATH", stand_ins.path_with_first()}};
  return options;
}

}  // namespace test_support
