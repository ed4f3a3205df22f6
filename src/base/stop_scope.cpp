/*
 * Keeps a per-thread stack of StopScopes as a linked list through outer_, headed by gInnermost.
 * The constructor pushes a scope and the destructor restores the previous head. Both queries walk
 * the whole chain, so a stop of any enclosing token counts. WatchCurrent registers one
 * stop_callback per stoppable token, and destroying the returned Watch unregisters them all.
 */
#include "base/stop_scope.h"

#include <utility>

namespace mv {
namespace {

thread_local StopScope* gInnermost = nullptr;

class Watches : public StopScope::Watch {
 public:
  using Callback = std::stop_callback<std::function<void()>>;
  std::vector<std::unique_ptr<Callback>> callbacks;
};

}  // namespace

StopScope::StopScope(std::stop_token token) : token_(std::move(token)), outer_(gInnermost) {
  gInnermost = this;
}

StopScope::~StopScope() { gInnermost = outer_; }

bool StopScope::StopRequested() {
  for (const StopScope* s = gInnermost; s; s = s->outer_)
    if (s->token_.stop_requested()) return true;
  return false;
}

std::unique_ptr<StopScope::Watch> StopScope::WatchCurrent(std::function<void()> onStop) {
  std::unique_ptr<Watches> watches;
  for (const StopScope* s = gInnermost; s; s = s->outer_) {
    // Tokens that can never stop are skipped, so an empty chain, or one with no stoppable token,
    // returns null.
    if (!s->token_.stop_possible()) continue;
    if (!watches) watches = std::make_unique<Watches>();
    watches->callbacks.push_back(std::make_unique<Watches::Callback>(s->token_, onStop));
  }
  return watches;
}

}  // namespace mv
