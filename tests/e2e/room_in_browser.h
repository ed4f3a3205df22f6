// The rehearsal room served in-process and opened in the real browser engine (the companion)
// inside a window of the test's own: the fixture of the room tests, in either markup.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_server.h"
#include "base/codepage.h"
#include "browser/browser_view.h"
#include "chat/chat_page.h"
#include "support/companion_harness.h"
#include "support/view_page.h"
#include "support/wait_until.h"

namespace roomtest {

using E = mv::BrowserEvent;

inline std::string G(const std::string& utf8) { return mv::Utf8ToGbk(utf8); }

using cvtest::ViewPage;

class RoomInBrowser : public ::testing::Test {
 protected:
  // Serves a room with `options` and starts the engine in a window on the screen.
  void StartRoom(const mv::rehearsal::Room::Options& options) {
    room_ = std::make_unique<mv::rehearsal::Room>(options);
    server_ = std::make_unique<mv::rehearsal::RoomServer>(*room_, mv::rehearsal::ServerOptions{});
    ASSERT_TRUE(server_->Start());
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(0, 0, 1100, 800);
    control_ = new mv::BrowserView(window_.get());
    control_->setGeometry(0, 0, 1100, 800);
    ASSERT_TRUE(cvtest::ShowOnScreen(*window_));
    log_.Attach(*control_);
    ASSERT_TRUE(control_->StartEngine(MV_RUNTIME_DIR, ""));
  }

  void TearDown() override {
    const pid_t pid = control_ ? pid_t(control_->companionProcess()) : 0;
    window_.reset();
    control_ = nullptr;
    if (pid > 0) {
      mvtest::PumpUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 10000);
    }
    if (server_) server_->Stop();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  // Opens the room's page at `path` in a new view and waits until it is ready.
  int32_t Open(const std::string& path) {
    control_->CreateView(G(Url(path)));
    int32_t view = 0;
    EXPECT_TRUE(mvtest::PumpUntil([&] {
      auto created = log_.Find(E::kViewCreated);
      if (!created) return false;
      view = created->view;
      return log_.Find([&](const cvtest::Event& e) { return e.type == E::kPageReady; }).has_value();
    }));
    return view;
  }

  mv::Text Html(int32_t view, const char* selector) {
    return control_->GetElementInnerHtml(view, "", true, selector);
  }

  // An error the page's scripts raised, if any.
  std::optional<cvtest::Event> ScriptError() {
    return log_.Find([](const cvtest::Event& e) {
      return e.type == E::kConsoleMessage && e.text.find("Uncaught") != std::string::npos;
    });
  }

  std::unique_ptr<mv::rehearsal::Room> room_;
  std::unique_ptr<mv::rehearsal::RoomServer> server_;
  std::unique_ptr<QWidget> window_;
  mv::BrowserView* control_ = nullptr;
  cvtest::EventLog log_;
};

}  // namespace roomtest
