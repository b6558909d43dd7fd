// The five sign-in page commands. Only the state query runs on the main
// thread; the others hand their slow work to a blocking job and answer from
// its continuation, so no worker waits on the lock or the network.
#include "shared_signin/shared_signin.hpp"
#include "signin_detail.hpp"
#include "url/url.hpp"
#include "velto/build_settings.hpp"
#include "velto/core.hpp"
#include "velto/signin.hpp"

namespace velto::signin {
namespace {

namespace ss = shared_signin;
using detail::JobResult;

void answer(fw::Resolver& resolver, const JobResult& result) {
  if (result)
    resolver.resolve(*result);
  else
    resolver.reject(result.error());
}

// The job's result, or "worker" when it ended without one.
JobResult job_outcome(fw::Result<JobResult>&& finished) {
  if (!finished) return std::unexpected(std::string("worker"));
  return std::move(*finished);
}

using JobBody = JobResult (*)(std::filesystem::path, std::string);

// Shared steps of the mint and share commands.
void run_record_job(fw::Invoke call, std::string_view key, JobBody job) {
  fw::Resolver resolver = std::move(call.resolver);
  const auto window = fw::args::window(call);
  if (!window) return resolver.reject(window.error());
  auto argument = fw::args::string(call, key);
  if (!argument) return resolver.reject(argument.error());
  if (!velto::is_own_app_page(*window)) return resolver.reject("no");
  if (!ss::shared_signin_enabled()) return resolver.resolve(false);
  fw::Runtime::shared().spawn_blocking<JobResult>(
      [dir = ss::signin_dir(), text = std::move(*argument), job]() mutable {
        return job(std::move(dir), std::move(text));
      },
      [resolver = std::move(resolver)](fw::Result<JobResult> finished) mutable {
        answer(resolver, job_outcome(std::move(finished)));
      });
}

// The sign-out shared by both forget commands; done gets the job's result.
void forget_shared_signin(std::move_only_function<void(JobResult)> done) {
  if (!ss::shared_signin_enabled()) return done(false);
  fw::Runtime::shared().spawn_blocking<JobResult>(
      [dir = ss::signin_dir()]() mutable { return detail::run_forget_job(std::move(dir)); },
      [done = std::move(done)](fw::Result<JobResult> finished) mutable { done(job_outcome(std::move(finished))); });
}

// After a sign-out made here: this process has seen the marker it just wrote,
// so its own watcher does not wipe a second time.
void forget_here_locally(fw::Window window) {
  detail::LAST_SIGNED_OUT_SEEN.exchange(ss::read_signed_out_at(ss::signin_dir()));
  detail::log_line("forget: this app clears its cookies now");
  (void)window.clear_website_data();
  if (const auto start = url::parse(velto::START_URL)) (void)window.navigate(start->href());
}

}  // namespace

void velto_signin_state(fw::Invoke call) {
  const auto window = fw::args::window(call);
  if (!window) return call.resolver.reject(window.error());
  if (!velto::is_own_app_page(*window)) return call.resolver.reject("no");
  bool signed_in = false;
  if (ss::shared_signin_enabled()) {
    const auto context = ss::make_signin_context(ss::signin_dir());
    const auto record = ss::read_shared_record(context.entry);
    signed_in = record && record->has_value();
  }
  call.resolver.resolve(fw::Json{{"signed_in", signed_in}});
}

void velto_signin_mint(fw::Invoke call) { run_record_job(std::move(call), "access", detail::run_mint_job); }

void velto_signin_share(fw::Invoke call) { run_record_job(std::move(call), "ticket", detail::run_adopt_job); }

void velto_signin_forget(fw::Resolver resolver) {
  forget_shared_signin([resolver = std::move(resolver)](JobResult result) mutable { answer(resolver, result); });
}

void velto_signin_forget_here(fw::Invoke call) {
  fw::Resolver resolver = std::move(call.resolver);
  const auto window = fw::args::window(call);
  if (!window) return resolver.reject(window.error());
  if (!velto::is_own_app_page(*window)) return resolver.reject("no");
  forget_shared_signin([resolver = std::move(resolver), window = *window](JobResult result) mutable {
    if (result) forget_here_locally(window);
    answer(resolver, result);
  });
}

}  // namespace velto::signin
