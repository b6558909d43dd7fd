#pragma once
// Shared pieces of the page-command wrappers.
#include <exception>
#include <expected>
#include <string>

#include "framework/framework.hpp"

namespace velto::tarnel {

// Resolves with the value or rejects with the error text.
void answer(fw::Resolver& resolver, const std::expected<fw::Json, std::string>& result);

// Runs body; an exception (memory exhaustion, in practice) becomes a rejection
// instead of crossing into the framework.
template <class F>
void guarded(fw::Resolver& resolver, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    resolver.reject(std::string(e.what()));
  } catch (...) {
    resolver.reject("internal error");
  }
}

}  // namespace velto::tarnel
