#pragma once
// Calls a command body directly and keeps the answer it gives the page.
#include <memory>
#include <string>

#include "framework/framework.hpp"
#include "resolver.hpp"

namespace remote_test {

struct Answer {
  int status = 0;  // 200 resolved, 400 rejected, 0 not answered
  std::string json;
};

struct Capture {
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  fw::Resolver resolver(const std::string& command) const {
    return fw::Resolver(std::make_shared<fw::Resolver::Impl>(command, [a = answer](int status, std::string json) {
      a->status = status;
      a->json = std::move(json);
    }));
  }
};

template <class Body>
Answer answer_of(const std::string& command, Body body) {
  Capture capture;
  body(capture.resolver(command));
  return *capture.answer;
}

inline Answer invoke(const std::string& command, fw::Json args, void (*body)(fw::Invoke)) {
  Capture capture;
  body(fw::Invoke{command, std::move(args), std::nullopt, {}, capture.resolver(command), nullptr, nullptr});
  return *capture.answer;
}

}  // namespace remote_test
