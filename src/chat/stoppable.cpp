/*
 * Runs work under the stop clock's token, and discards its result when the clock was stopped
 * before or during the run.
 */
#include "chat/stoppable.h"

#include "base/stop_scope.h"
#include "chat/clock.h"

namespace mv {

Bytes RunStoppable(const std::function<Bytes()>& work, const Clock* stop) {
  if (!stop) return work();
  if (stop->Stopped()) return Bytes();
  Bytes result;
  {
    StopScope scope(stop->StopToken());
    result = work();
  }
  if (stop->Stopped()) return Bytes();
  return result;
}

}  // namespace mv
