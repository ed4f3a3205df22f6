// What the entry of every test program sets up before its tests run (test_main.h): no proxy
// from the environment (every server of the tests is local; no_proxy_env.h), and a state
// folder of the run's own, so that what the program keeps there (its activity log) never lands
// in the user's own ~/.local/state.  The folder goes with the object.
#pragma once

#include "support/temp_dir.h"

namespace mvtest {

class TestEnvironment {
 public:
  TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

 private:
  TempDir state_;
};

}  // namespace mvtest
