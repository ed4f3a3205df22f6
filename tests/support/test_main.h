// The entries of the test programs (mv_test()'s MAIN option picks one): each sets up the test
// environment (test_environment.h: off the system proxy, a state folder of its own) and runs
// every test.
//   mv_test_main          plain GoogleTest.
//   mv_test_qt_main       one QApplication for the run; offscreen without a display.
//   mv_test_xvfb_main     a private Xvfb for the run, 1920 by 1080 (room for the 1600 by 900
//                         main window at 50, 50), DISPLAY pointing at it; no Qt.
//   mv_test_xvfb_qt_main  the same at 1280 by 1024, then one QApplication on it.
// Listing the tests (--gtest_list_tests, as CTest's discovery does) needs no display.
#pragma once

#include <functional>

namespace mvtest {

// The body of a private-display main: GoogleTest's set-up, then (unless the tests are only
// listed) an Xvfb of `width` by `height` that DISPLAY points at, then `run` (which runs the
// tests).  Answers the program's exit status; 1 when Xvfb could not be started.
int RunOnPrivateDisplay(int& argc, char** argv, int width, int height,
                        const std::function<int()>& run);

}  // namespace mvtest
