/*
 * Hands work from other threads to the GLib main loop as one-shot sources. Two process-wide
 * atomics hold the owning thread's id and the loop phase. Until mark_main_thread has run,
 * on_main_thread is false on every thread, because a default thread id matches no running thread.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace fw::detail {
namespace {

std::atomic<std::thread::id> g_main_id{};
std::atomic<LoopPhase> g_phase{LoopPhase::NotStarted};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // An exception must not unwind through GLib's C frames, so it ends here.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void set_loop_phase(LoopPhase phase) { g_phase = phase; }

LoopPhase loop_phase() { return g_phase.load(); }

void assert_main_thread_impl(const char* where) {
  if (on_main_thread()) return;
  std::fprintf(stderr, "%s called off the GTK main thread\n", where);
  std::abort();
}

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this puts posted work level with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace fw::detail
