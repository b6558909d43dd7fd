// Page commands that finish a download: catalogue install, list, launch and
// the self-update install.
#include <chrono>
#include <thread>

#include "detail/commands.hpp"
#include "detail/install.hpp"

namespace velto::tarnel {
namespace {

// Once an update's installer runs, the shell gets out of its way. The whole
// delay is slept even if a signal interrupts it.
void exit_after_delay(fw::App app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  app.exit(0);
}

}  // namespace

void velto_tarnel_install(fw::Invoke call) {
  guarded(call.resolver, [&] {
    auto slot = fw::args::state<TarnelSlot>(call);
    if (!slot) return call.resolver.reject(slot.error());
    auto kind = fw::args::opt_string(call, "kind");
    if (!kind) return call.resolver.reject(kind.error());
    auto pending = take_pending(**slot);
    if (!pending) return call.resolver.reject(pending.error());
    if (auto complete = check_complete_for_install(*pending); !complete) {
      release_taken(*pending);
      return call.resolver.reject(complete.error());
    }
    fw::Runtime::shared().spawn_blocking<Result<fw::Json>>(
        [taken = *pending, kind = kind->value_or("")] {
          auto installed = run_install_job(taken.path, kind);
          release_taken(taken);
          return installed;
        },
        [resolver = std::move(call.resolver)](fw::Result<Result<fw::Json>> outcome) mutable {
          if (!outcome) return resolver.reject(outcome.error());
          answer(resolver, *outcome);
        });
  });
}

void velto_tarnel_installed(fw::Resolver resolver) {
  // Listing never fails; a job that ended abnormally still gets an answer.
  fw::Runtime::shared().spawn_blocking<fw::Json>(
      scan_installed, [resolver = std::move(resolver)](fw::Result<fw::Json> list) mutable {
        if (!list) return resolver.reject(list.error());
        resolver.resolve(std::move(*list));
      });
}

void velto_tarnel_launch(fw::Invoke call) {
  guarded(call.resolver, [&] {
    auto path = fw::args::c_string(call, "path");
    if (!path) return call.resolver.reject(path.error());
    auto started = launch(*path);
    if (!started) return call.resolver.reject(started.error());
    call.resolver.resolve(nullptr);
  });
}

void velto_update_install(fw::Invoke call) {
  guarded(call.resolver, [&] {
    fw::App app(call);
    auto slot = fw::args::state<UpdateSlot>(call);
    if (!slot) return call.resolver.reject(slot.error());
    auto path = start_update_installer(**slot);
    if (!path) return call.resolver.reject(path.error());
    std::thread(exit_after_delay, app).detach();
    call.resolver.resolve(*path);
  });
}

}  // namespace velto::tarnel
