#pragma once
// Chunked downloads into the two staging slots, catalogue installs, listing and
// launching, and the self-update install.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/framework.hpp"

namespace velto::tarnel {

// The staging state of one chunked download behind a lock.
struct DownloadSlot {
  struct Record {
    std::optional<std::string> path;  // absent: nothing pending
    uint64_t total = 0;
    uint64_t received = 0;
  };
  std::mutex lock;
  bool poisoned = false;  // a holder failed half-way; every later use answers "state poisoned"
  Record record;
};

// Two distinct types, so that the typed application state finds each.
struct UpdateSlot : DownloadSlot {};
struct TarnelSlot : DownloadSlot {};

// Registers both slots (update first) unless present. Main thread, at setup.
void register_slots(fw::App& app);

// Page commands; synchronous ones run on the main thread, the others are
// bodies of detached worker tasks.
void velto_update_begin(fw::Invoke call);
void velto_update_chunk(fw::Invoke call);
void velto_update_install(fw::Invoke call);
void velto_tarnel_begin(fw::Invoke call);
void velto_tarnel_chunk(fw::Invoke call);
void velto_tarnel_cancel(fw::Invoke call);
void velto_tarnel_install(fw::Invoke call);       // async
void velto_tarnel_installed(fw::Resolver resolver);  // async
void velto_tarnel_launch(fw::Invoke call);

}  // namespace velto::tarnel
