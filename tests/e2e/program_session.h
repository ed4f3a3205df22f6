// The fixture of the whole-program tests: the rehearsal room as its own process and marlinview
// started from a folder of its own, both logging into the build folder's e2e-artifacts/ under
// the test's name.  For the test programs that get the program's and the room's paths
// (MV_MARLINVIEW_PATH, MV_REHEARSAL_ROOM_PATH, MV_RUNTIME_DIR, MV_E2E_ARTIFACTS).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/assistant_posts.h"
#include "e2e/session.h"

namespace e2e {

inline std::string Artifacts() { return std::string(MV_E2E_ARTIFACTS); }

class ProgramSessionTest : public ::testing::Test {
 protected:
  // Starts the room (with --rate 0 and `roomOptions`) and the program (with its pauses
  // shortened and `programEnv`), and waits until the room page is open and running its script.
  // Call it through ASSERT_NO_FATAL_FAILURE.
  // `files` (name, contents) are written into the program's folder before it starts.
  void StartSession(const std::vector<std::string>& roomOptions,
                    const std::vector<std::string>& programEnv = {},
                    const std::vector<std::pair<std::string, std::string>>& files = {}) {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) {
      if (c == '/') c = '_';
    }
    ::mkdir(Artifacts().c_str(), 0755);
    std::vector<std::string> options = {"--rate", "0"};
    options.insert(options.end(), roomOptions.begin(), roomOptions.end());
    ASSERT_TRUE(
        room_.Start(MV_REHEARSAL_ROOM_PATH, options, Artifacts() + "/" + name_ + ".room.log"));
    // MARLINVIEW_PAUSE_SCALE shortens the assistant's pauses so the runs stay short.
    std::vector<std::string> env = {"MARLINVIEW_PAUSE_SCALE=0.05"};
    env.insert(env.end(), programEnv.begin(), programEnv.end());
    ASSERT_TRUE(program_.Start(MV_MARLINVIEW_PATH, MV_RUNTIME_DIR, Artifacts() + "/" + name_, room_,
                               env, files));
    ASSERT_NE(program_.FindWindow(), 0u) << "no window of marlinview";
    ASSERT_TRUE(WaitUntil([&] { return room_.Status().value("polls", 0) > 2; }, 60000))
        << "the room page did not load";
  }

  bool Posted(const std::string& text) { return e2e::Posted(room_, text); }

  // The service requests of one kind the room has seen.
  std::vector<Json> Requests(const std::string& service) {
    std::vector<Json> out;
    for (const Json& r : room_.Requests()) {
      if (r.value("service", "") == service) out.push_back(r);
    }
    return out;
  }

  // The activity log's texts of `event` ("note", "engine", "page"), those starting with
  // `prefix`.
  std::vector<std::string> ActivityTexts(const std::string& event, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const Activity& a : program_.ReadActivity()) {
      if (a.event == event && a.text.rfind(prefix, 0) == 0) out.push_back(a.text);
    }
    return out;
  }

  std::string name_;
  RoomProcess room_;
  ProgramProcess program_;
};

}  // namespace e2e
