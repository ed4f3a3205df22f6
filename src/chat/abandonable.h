// Runs a blocking request so that the caller can walk away from it: the request runs on a
// thread of its own, and once `stop` is stopped the caller gets the empty result at once while
// the request finishes unseen (the HTTP routines bound it by their time-outs).
#pragma once

#include <functional>

#include "base/text.h"

namespace mv {

class Clock;

// `work` must own everything it uses.  With a null `stop`, `work` runs on the calling thread.
// A `stop` that is already stopped gives the empty result without running `work`.
Bytes RunAbandonable(std::function<Bytes()> work, const Clock* stop);

}  // namespace mv
