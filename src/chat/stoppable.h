// Runs a blocking web request so that a stop ends it: the request runs on the calling thread
// inside a StopScope (base/stop_scope.h) with the stop clock's token, so stopping the clock
// ends its transfer at once (through the HTTP routines' progress callback) and the caller
// gets the empty result.  Nothing is left running behind the caller.
#pragma once

#include <functional>

#include "base/text.h"

namespace mv {

class Clock;

// With a null `stop`, `work` simply runs.  A `stop` that is already stopped gives the empty
// result without running `work`; one stopped while `work` runs gives the empty result too,
// whatever `work` answered.
Bytes RunStoppable(const std::function<Bytes()>& work, const Clock* stop);

}  // namespace mv
