#include "resolver.hpp"

namespace fw {

Resolver::Resolver(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
// Dropping the last reference of an unanswered slot rejects the call (~Impl).
Resolver::~Resolver() = default;

void Resolver::resolve(Json value) {
  if (impl_) impl_->answer(200, value);
}

void Resolver::reject(Json value) {
  if (impl_) impl_->answer(400, value);
}

bool Resolver::answered() const { return impl_ && impl_->is_answered(); }

}  // namespace fw
