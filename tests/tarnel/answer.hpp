#pragma once
// Calls a command body directly and keeps the answer it gives the page.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "framework/framework.hpp"
#include "resolver.hpp"

namespace command_test {

struct Answer {
  int status = 0;  // 200 resolved, 400 rejected, 0 not answered
  std::string json;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.status << " " << a.json;
}

// Answers may come from a worker thread; wait() blocks until one arrives.
class Capture {
 public:
  fw::Resolver resolver(const std::string& command) const {
    return fw::Resolver(
        std::make_shared<fw::Resolver::Impl>(command, [s = state_](int status, std::string json) {
          std::lock_guard lock(s->mutex);
          s->answer = {status, std::move(json)};
          s->arrived.notify_all();
        }));
  }
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, limit, [&] { return state_->answer.status != 0; });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    Answer answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class Body>
Answer answer_of(const std::string& command, Body body) {
  Capture capture;
  body(capture.resolver(command));
  return capture.wait();
}

inline fw::Invoke make_call(const std::string& command, fw::Json args, const Capture& capture,
                            std::shared_ptr<fw::detail::AppState> app = nullptr) {
  return fw::Invoke{command, std::move(args), std::nullopt, {}, capture.resolver(command),
                    nullptr, std::move(app)};
}

inline Answer invoke(const std::string& command, fw::Json args, void (*body)(fw::Invoke),
                     std::shared_ptr<fw::detail::AppState> app = nullptr) {
  Capture capture;
  body(make_call(command, std::move(args), capture, std::move(app)));
  return capture.wait();
}

}  // namespace command_test
