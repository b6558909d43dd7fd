// Page commands of the two download slots: read the arguments, run the
// staging step, answer the page.
#include "detail/commands.hpp"
#include "detail/staging.hpp"

namespace velto::tarnel {
namespace {

template <class Slot>
void begin_command(fw::Invoke& call, const fs::path& staging_dir) {
  auto slot = fw::args::state<Slot>(call);
  if (!slot) return call.resolver.reject(slot.error());
  auto filename = fw::args::c_string(call, "filename");
  if (!filename) return call.resolver.reject(filename.error());
  auto total = fw::args::opt_u64(call, "total");
  if (!total) return call.resolver.reject(total.error());
  answer(call.resolver, begin(**slot, staging_dir, *filename, total->value_or(0)));
}

template <class Slot>
Result<Progress> chunk_command(fw::Invoke& call) {
  auto slot = fw::args::state<Slot>(call);
  if (!slot) return std::unexpected(slot.error());
  auto data = fw::args::string_ref(call, "data");  // megabytes: read in place
  if (!data) return std::unexpected(data.error());
  return chunk(**slot, *data);
}

}  // namespace

void answer(fw::Resolver& resolver, const Result<fw::Json>& result) {
  if (result)
    resolver.resolve(*result);
  else
    resolver.reject(result.error());
}

void register_slots(fw::App& app) {
  app.manage<UpdateSlot>(std::make_shared<UpdateSlot>());
  app.manage<TarnelSlot>(std::make_shared<TarnelSlot>());
}

void velto_update_begin(fw::Invoke call) {
  guarded(call.resolver, [&] { begin_command<UpdateSlot>(call, update_staging_dir()); });
}

void velto_tarnel_begin(fw::Invoke call) {
  guarded(call.resolver, [&] { begin_command<TarnelSlot>(call, tarnel_staging_dir()); });
}

void velto_update_chunk(fw::Invoke call) {
  guarded(call.resolver, [&] {
    fw::App app(call);
    auto progress = chunk_command<UpdateSlot>(call);
    if (!progress) return call.resolver.reject(progress.error());
    // A lost progress event must not fail the chunk that was written.
    (void)app.emit_text("velto://update-progress", progress_text(*progress));
    call.resolver.resolve(progress->received);
  });
}

void velto_tarnel_chunk(fw::Invoke call) {
  guarded(call.resolver, [&] {
    auto progress = chunk_command<TarnelSlot>(call);
    if (!progress) return call.resolver.reject(progress.error());
    call.resolver.resolve(progress->received);
  });
}

void velto_tarnel_cancel(fw::Invoke call) {
  guarded(call.resolver, [&] {
    auto slot = fw::args::state<TarnelSlot>(call);
    if (!slot) return call.resolver.reject(slot.error());
    auto done = cancel(**slot);
    if (!done) return call.resolver.reject(done.error());
    call.resolver.resolve(nullptr);
  });
}

}  // namespace velto::tarnel
