// The stop request that the work running on a thread answers to.  Long waits deep below the
// caller (an HTTP transfer above all) look at it, so that a caller can end them early without
// handing a stop flag through every routine in between: a transfer started inside a scope
// whose token is stopped ends at once, the routine answering as for a broken transfer.
//
// Scopes nest: work inside an inner scope stops when any of the enclosing tokens is stopped.
// Thread-local; a scope must end on the thread that began it, in reverse order.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace mv {

class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  // True when a token of one of this thread's scopes has been stopped.
  static bool StopRequested();

  // Calls `onStop` (on the thread that asks for the stop, or at once when a stop was already
  // asked for) when a token of one of this thread's scopes is stopped, for as long as the
  // answer lives.  Null when no scope with a token that can stop is open.
  class Watch {
   public:
    virtual ~Watch() = default;
  };
  static std::unique_ptr<Watch> WatchCurrent(std::function<void()> onStop);

 private:
  std::stop_token token_;
  StopScope* outer_;
};

}  // namespace mv
