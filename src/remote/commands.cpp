// The four page commands. Each reads its argument in its worker task, then
// moves to the blocking pool: a child may take any time (a pkexec prompt waits
// for the user), and the worker pool must stay free for other commands. The
// build check comes first (after the one argument read).
#include <cerrno>
#include <exception>
#include <functional>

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

Result<Json> set_password(const std::string& password) {
  if (auto ok = build_check(); !ok) return std::unexpected(ok.error());
  if (!password_ok(password)) return std::unexpected(std::string(kBadPassword));
  const auto engine = find_remote_engine();
  if (!engine) return std::unexpected(engine_not_installed());
  // A program argument ends at a NUL byte: the engine would get a shorter
  // password than the page chose.
  if (password.find('\0') != std::string::npos) return std::unexpected(sys::os_error_text(EINVAL));
  // Refused authorisation or a failing engine still counts as done.
  auto status = sys::run(set_password_command(*engine, password));
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

void settle(fw::Resolver& resolver, Result<Json> result) {
  if (result)
    resolver.resolve(std::move(*result));
  else
    resolver.reject(result.error());
}

// Runs body on the blocking pool and answers the page with its outcome; an
// exception there becomes a rejection through the run time.
void answer_from_blocking_pool(fw::Resolver resolver,
                               std::move_only_function<Result<Json>()> body) {
  try {
    fw::Runtime::shared().spawn_blocking<Result<Json>>(
        std::move(body),
        [resolver = std::move(resolver)](fw::Result<Result<Json>> outcome) mutable {
          if (!outcome) return resolver.reject(outcome.error());
          settle(resolver, std::move(*outcome));
        });
  } catch (const std::exception& e) {
    resolver.reject(std::string(e.what()));
  }
}

}  // namespace

void velto_rd_info(fw::Resolver resolver) { answer_from_blocking_pool(std::move(resolver), info); }
void velto_rd_start(fw::Resolver resolver) {
  answer_from_blocking_pool(std::move(resolver), start_service);
}
void velto_rd_new_password(fw::Resolver resolver) {
  answer_from_blocking_pool(std::move(resolver), new_password);
}
void velto_rd_set_password(fw::Invoke call) {
  auto password = fw::args::string(call, "password");
  if (!password) return call.resolver.reject(password.error());
  answer_from_blocking_pool(std::move(call.resolver),
                            [password = std::move(*password)] { return set_password(password); });
}

}  // namespace velto::remote
