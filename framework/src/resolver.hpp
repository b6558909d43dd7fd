#pragma once
// The shared answer slot behind Resolver. The bridge keeps one reference while
// it hands the call to the handler, so that a handler which answers "not
// mine" can still be rejected as not found; when the last reference goes
// without an answer, the call is rejected as dropped.
#include <functional>
#include <mutex>
#include <string>

#include "framework/framework.hpp"
#include "json_bound/json_bound.hpp"

namespace fw {

struct Resolver::Impl {
  // Sends the one answer: HTTP status and JSON text. Called at most once, on
  // any thread; it is the sender's job to reach the main thread.
  using Deliver = std::function<void(int status, std::string json)>;

  Impl(std::string command_name, Deliver deliver_answer)
      : command(std::move(command_name)), deliver(std::move(deliver_answer)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { answer(400, Json("command " + command + " dropped its answer")); }

  // Answers unless already answered; reports whether this call answered.
  bool answer(int status, const Json& value) {
    Deliver once;
    {
      std::lock_guard lock(mutex);
      if (answered) return false;
      answered = true;
      once = std::move(deliver);
    }
    if (!once) return true;
    // Writing out recurses once per level: a value built from outside input
    // that escaped the parse limit must not take the stack with it.
    if (json_bound::within_depth(value))
      once(status, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    else
      once(400, Json("command " + command + " answered a value nested too deeply")
                    .dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
  }
  bool is_answered() const {
    std::lock_guard lock(mutex);
    return answered;
  }

  const std::string command;

 private:
  mutable std::mutex mutex;
  bool answered = false;
  Deliver deliver;
};

}  // namespace fw
