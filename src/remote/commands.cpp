// The four page commands. Each runs in a worker task and waits there for its
// child process; the build check comes first (after the one argument read).
#include <cerrno>
#include <exception>

#include "detail/engine.hpp"
#include "velto/build_settings.hpp"
#include "velto/remote.hpp"

namespace velto::remote {
namespace {

using fw::Json;

Result<void> build_check() {
  if (!is_remote_desktop_build(START_URL)) return std::unexpected(std::string(kNotRemoteDesktop));
  return {};
}

Result<Json> info() {
  if (auto ok = build_check(); !ok) return std::unexpected(ok.error());
  const auto engine = find_remote_engine();
  if (!engine) return Json{{"installed", false}};
  auto output = run_remote_engine(*engine, "--velto-info");
  if (!output) return std::unexpected(output.error());
  return info_from_output(*output);
}

Result<Json> start_service() {
  if (auto ok = build_check(); !ok) return std::unexpected(ok.error());
  // The page learns nothing of how systemctl fared, only whether it ran.
  auto status = sys::run(start_service_command());
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

Result<Json> new_password() {
  if (auto ok = build_check(); !ok) return std::unexpected(ok.error());
  const auto engine = find_remote_engine();
  if (!engine) return std::unexpected(engine_not_installed());
  auto output = run_remote_engine(*engine, "--velto-new-password");
  if (!output) return std::unexpected(output.error());
  return nullptr;
}

Result<Json> set_password(const fw::Invoke& call) {
  auto password = fw::args::string(call, "password");
  if (!password) return std::unexpected(password.error());
  if (auto ok = build_check(); !ok) return std::unexpected(ok.error());
  if (!password_ok(*password)) return std::unexpected(std::string(kBadPassword));
  const auto engine = find_remote_engine();
  if (!engine) return std::unexpected(engine_not_installed());
  // A program argument ends at a NUL byte: the engine would get a shorter
  // password than the page chose.
  if (password->find('\0') != std::string::npos) return std::unexpected(sys::os_error_text(EINVAL));
  // Refused authorisation or a failing engine still counts as done.
  auto status = sys::run(set_password_command(*engine, *password));
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

// Answers the page with the body's outcome; an exception becomes a rejection
// instead of leaving the worker.
template <class F>
void answer(fw::Resolver& resolver, F&& body) {
  try {
    auto result = body();
    if (result)
      resolver.resolve(std::move(*result));
    else
      resolver.reject(result.error());
  } catch (const std::exception& e) {
    resolver.reject(std::string(e.what()));
  } catch (...) {
    resolver.reject("internal error");
  }
}

}  // namespace

void velto_rd_info(fw::Resolver resolver) { answer(resolver, info); }
void velto_rd_start(fw::Resolver resolver) { answer(resolver, start_service); }
void velto_rd_new_password(fw::Resolver resolver) { answer(resolver, new_password); }
void velto_rd_set_password(fw::Invoke call) {
  answer(call.resolver, [&] { return set_password(call); });
}

}  // namespace velto::remote
