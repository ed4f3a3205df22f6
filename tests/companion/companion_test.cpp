// The browser control driving the real companion under a private X server, with pages from a
// local server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "app/shell/favorites.h"
#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "support/case_name.h"
#include "support/companion_harness.h"
#include "support/html_escape.h"
#include "support/page_environment.h"
#include "support/wait_until.h"

namespace {

namespace vp = mv::viewproto;
using cvtest::Event;
using E = mv::BrowserEvent;

// ---- Pages ----------------------------------------------------------------------------------

constexpr char kTitle[] = "中文标题 页面";
constexpr char kAgent[] = "MarlinviewTest/7.1 (X11; 测试)";

// The element of 400 KB of markup with Chinese text, serialised exactly as the engine
// serialises innerHTML.
const std::string& BigMarkup() {
  static const std::string markup = [] {
    std::string s = "<p>中文内容：欢迎，礼物，弹幕</p>";
    for (int i = 0; s.size() < 400 * 1024; ++i) {
      s += "<span class=\"x\">item " + std::to_string(i) + " 弹幕</span>";
    }
    return s;
  }();
  return markup;
}

std::string MainPage() {
  return std::string(R"(<!doctype html><html><head><meta charset="utf-8"><title>)") + kTitle +
         R"HTML(</title></head><body style="margin:0;background:#fff">
<a id="link" href="/target" style="position:absolute;left:10px;top:10px;width:120px;height:30px;display:block;background:#eee">link</a>
<textarea id="ta" style="position:absolute;left:10px;top:60px;width:200px;height:40px" oninput="document.getElementById('mirror').textContent=this.value"></textarea>
<button id="send" style="position:absolute;left:300px;top:10px" onclick="document.getElementById('out').textContent=document.getElementById('ta').value;console.log('sent:'+document.getElementById('ta').value)">send</button>
<button id="pop" style="position:absolute;left:300px;top:40px" onclick="window.open('/popup','_blank')">pop</button>
<div id="out" style="position:absolute;left:300px;top:80px"></div>
<div id="mirror" style="position:absolute;left:300px;top:100px"></div>
<iframe name="f1" src="/frame" style="position:absolute;left:10px;top:120px;width:200px;height:60px"></iframe>
<div id="big" style="position:absolute;top:200px;height:10px;overflow:hidden">)HTML" +
         BigMarkup() + R"HTML(</div>
<script>console.log('页面 ready')</script></body></html>)HTML";
}

std::string SimplePage(const std::string& title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><div id=\"name\">" + title + "</div></body></html>";
}

void AddPages(httplib::Server& s) {
  auto html = [](httplib::Response& res, const std::string& body) {
    res.set_content(body, "text/html; charset=utf-8");
  };
  s.Get("/page", [=](const httplib::Request&, httplib::Response& res) { html(res, MainPage()); });
  s.Get("/frame", [=](const httplib::Request&, httplib::Response& res) {
    html(res, "<!doctype html><meta charset=\"utf-8\"><body><b id=\"fb\">框架内容</b></body>");
  });
  for (const char* name : {"/a", "/b", "/target", "/popup"}) {
    s.Get(name, [=](const httplib::Request&, httplib::Response& res) {
      html(res, SimplePage(std::string(name + 1)));
    });
  }
  s.Get("/ua", [=](const httplib::Request& req, httplib::Response& res) {
    html(res, "<!doctype html><meta charset=\"utf-8\"><title>ua</title><div id=\"ua\">" +
                  mvtest::HtmlText(req.get_header_value("User-Agent")) +
                  "</div><div id=\"nav\"></div><script>document.getElementById('nav')"
                  ".textContent=navigator.userAgent</script>");
  });
  s.Get("/login", [=](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=logged-in; Path=/");  // a session cookie
    html(res, SimplePage("login"));
  });
  s.Get("/whoami", [=](const httplib::Request& req, httplib::Response& res) {
    html(res, SimplePage("who:" + req.get_header_value("Cookie")));
  });
  s.Get("/color", [=](const httplib::Request&, httplib::Response& res) {
    html(res,
         "<!doctype html><html style=\"height:100%\"><title>color</title>"
         "<body style=\"margin:0;height:100%;background:#1e90ff\"></body></html>");
  });
  // The favorites page as the program writes it, with a title and a link outside GBK; no
  // charset in the header, so the page's own declaration decides.
  s.Get("/favorites", [](const httplib::Request&, httplib::Response& res) {
    const mv::FavoriteEntry entry{mv::Utf8ToGbk("Emoji 😀 한국어"),
                                  mv::Utf8ToGbk("http://x.example/emoji😀.html"), "/p/favicon.ico",
                                  ""};
    res.set_content(mv::FavoritesPage({entry}, "/p"), "text/html");
  });
  s.Get("/size", [=](const httplib::Request&, httplib::Response& res) {
    html(res,
         "<!doctype html><title>size</title><body style=\"margin:0\"><div id=\"size\"></div>"
         "<div id=\"sizes\"></div><script>function s(){var t=innerWidth+'x'+innerHeight;"
         "document.getElementById('size').textContent=t;"
         "var h=document.getElementById('sizes');if(h.dataset.last!==t){h.dataset.last=t;"
         "h.textContent+=(h.textContent?',':'')+t}}"
         "onresize=s;s()</script></body>");
  });
}

cvtest::PageServer* g_server = nullptr;

std::string Url(const std::string& path) { return g_server->Url(path); }
mv::Text Gbk(const std::string& utf8) { return mv::Utf8ToGbk(utf8); }

// How the first companion ends before a second one reads the profile.
enum class CompanionEnd { kControlDestroyed, kControlWindowGone, kTerminated, kKilled };

// ---- Fixture --------------------------------------------------------------------------------

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(0, 0, 900, 700);
    window_->setStyleSheet("background:#00ff00");
    control_ = new mv::BrowserView(window_.get());
    control_->setGeometry(50, 60, 640, 480);
    ASSERT_TRUE(cvtest::ShowOnScreen(*window_));
    log_.Attach(*control_);
  }

  void TearDown() override {
    const pid_t pid = control_ ? pid_t(control_->companionProcess()) : 0;
    window_.reset();
    control_ = nullptr;
    if (pid > 0) WaitForExit(pid, 10000);
  }

  // Waits for a child process to end; kills it when it does not.
  static bool WaitForExit(pid_t pid, int ms) {
    const bool ended = mvtest::PumpUntil(
        [pid] {
          int status;
          const pid_t r = ::waitpid(pid, &status, WNOHANG);
          return r == pid || (r < 0 && errno == ECHILD);
        },
        ms);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return ended;
  }

  void StartEngine() {
    ASSERT_TRUE(control_->StartEngine(MV_RUNTIME_DIR, ""));
    ASSERT_NE(control_->companionWindow(), 0u) << "the companion did not announce itself";
  }

  // Creates a view on `path` and waits until its page is ready; answers the view id.
  int32_t CreateView(const std::string& path) {
    log_.Clear();
    control_->CreateView(Gbk(Url(path)));
    int32_t view = 0;
    EXPECT_TRUE(mvtest::PumpUntil([&] {
      auto created = log_.Find(E::kViewCreated);
      if (!created) return false;
      view = created->view;
      return log_.Find([&](const Event& e) { return e.type == E::kPageReady && e.view == view; })
          .has_value();
    })) << "no ViewCreated/PageReady for "
        << path;
    return view;
  }

  // Waits for the page at `path` to be loaded into `view` (address and load end).
  bool WaitLoaded(int32_t view, const std::string& path) {
    return mvtest::PumpUntil([&] {
      return log_.Find([&](const Event& e) {
        return e.type == E::kAddressChanged && e.view == view && e.text == Url(path);
      }) && log_.Find([&](const Event& e) {
        return e.type == E::kLoadFinished && e.view == view && e.text.empty();
      });
    });
  }

  std::string Html(int32_t view, const std::string& selector, const std::string& frame = "") {
    return mv::GbkToUtf8(control_->GetElementInnerHtml(view, Gbk(frame), true, Gbk(selector)));
  }

  int64_t AskCompanion(uint32_t what) {
    return mv::winmsg::Send(control_->companionWindow(), vp::kEngineRequest, what, 0);
  }

  // Logs in with a profile in `cache` (session cookie), ends the companion as `how` says,
  // then asks a new companion on the same profile who is logged in.
  std::string LoginEndAndAskAgain(const std::string& cache, CompanionEnd how) {
    control_->setCache(Gbk(cache));
    control_->setUserAgent(Gbk(kAgent));
    StartEngine();
    int32_t view = CreateView("/ua");
    EXPECT_NE(view, 0);
    EXPECT_EQ(Html(view, "#ua"), kAgent);
    EXPECT_EQ(Html(view, "#nav"), kAgent);

    log_.Clear();
    control_->LoadUrl(view, Gbk(Url("/login")));
    EXPECT_TRUE(WaitLoaded(view, "/login"));

    const pid_t first = pid_t(control_->companionProcess());
    switch (how) {
      case CompanionEnd::kControlDestroyed:
        break;
      case CompanionEnd::kControlWindowGone:
        // As when the program dies: the window disappears without the control's clean-up.
        EXPECT_TRUE(mv::winmsg::UnregisterWindow(control_->windowHandle()));
        break;
      case CompanionEnd::kTerminated:
        ::kill(first, SIGTERM);
        break;
      case CompanionEnd::kKilled: {
        // Nothing runs at its end: the login must be on disk while it still runs.
        const QString file = QString::fromStdString(cache) + "/cefview-cookies";
        EXPECT_TRUE(mvtest::PumpUntil([&] {
          QFile f(file);
          return f.open(QIODevice::ReadOnly) && f.readAll().contains("session=logged-in");
        })) << "the login did not reach the disk";
        ::kill(first, SIGKILL);
        break;
      }
    }
    if (how == CompanionEnd::kControlDestroyed) {
      delete control_;
      control_ = nullptr;
    }
    // A companion still busy ending is killed: what it had to keep is on disk by then.
    WaitForExit(first, 8000);
    delete control_;

    control_ = new mv::BrowserView(window_.get());
    control_->setGeometry(50, 60, 640, 480);
    control_->show();
    log_.Attach(*control_);
    control_->setCache(Gbk(cache));
    StartEngine();
    view = CreateView("/whoami");
    EXPECT_NE(view, 0);
    return Html(view, "#name");
  }

  // Moves the X pointer to a point of the control (pixels from its top-left corner).
  void PointerTo(int x, int y) {
    const QPoint p = control_->mapToGlobal(QPoint(x, y));
    cvtest::Run("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
  }

  std::unique_ptr<QWidget> window_;
  mv::BrowserView* control_ = nullptr;
  cvtest::EventLog log_;
};

// ---- Tests ----------------------------------------------------------------------------------

// The X11 windows directly inside `window`.
std::vector<uint32_t> ChildWindows(WId window) {
  std::vector<uint32_t> ids;
  const std::string command = "xwininfo -children -id " + std::to_string(window);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return ids;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    unsigned id = 0;
    if (std::sscanf(line, " 0x%x", &id) == 1) ids.push_back(id);
  }
  ::pclose(out);
  return ids;
}

TEST_F(CompanionTest, CreateViewReportsTheWholeLoad) {
  StartEngine();
  EXPECT_EQ(control_->SendEngineRequest(), control_->companionProcess());
  const int32_t view = CreateView("/page");
  ASSERT_NE(view, 0);
  EXPECT_TRUE(mv::winmsg::IsWindow(uint32_t(view)));
  // The reported id is the view's own window, placed inside the control's window.
  const auto children = ChildWindows(control_->winId());
  EXPECT_NE(std::find(children.begin(), children.end(), uint32_t(view)), children.end());

  const auto events = log_.Snapshot();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().type, E::kViewCreated);
  auto has = [&](E type, const std::string& text) {
    return log_
        .Find([&](const Event& e) { return e.type == type && e.view == view && e.text == text; })
        .has_value();
  };
  EXPECT_TRUE(has(E::kLoadStarted, ""));
  EXPECT_TRUE(has(E::kAddressChanged, Url("/page")));
  EXPECT_TRUE(has(E::kTitleChanged, kTitle));
  auto finished = log_.Find([&](const Event& e) {
    return e.type == E::kLoadFinished && e.view == view && e.text.empty();
  });
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->a, 200);
  // The title reaches the program as GBK, Chinese intact.
  mvtest::PumpUntil([&] { return !log_.lastTitleGbk().empty(); }, 2000);
  EXPECT_EQ(log_.lastTitleGbk(), Gbk(kTitle));

  // The sub-frame reports its own load under its name, and scripts can run in it.
  EXPECT_TRUE(mvtest::PumpUntil([&] { return has(E::kLoadFinished, "f1"); }, 5000));
  EXPECT_TRUE(has(E::kLoadStarted, "f1"));
  EXPECT_EQ(Html(view, "#fb", "f1"), "框架内容");
  EXPECT_EQ(Html(view, "#fb", "no-such-frame"), "");

  // Console message of the page.
  EXPECT_TRUE(mvtest::PumpUntil([&] { return has(E::kConsoleMessage, "页面 ready"); }, 3000));
}

TEST_F(CompanionTest, FavoritesPageKeepsCharactersOutsideGbk) {
  StartEngine();
  const int32_t view = CreateView("/favorites");
  ASSERT_NE(view, 0);
  EXPECT_EQ(Html(view, "ul.mainmenu li a span"), "Emoji 😀 한국어");
  const std::string list = Html(view, "ul.mainmenu");
  EXPECT_NE(list.find("href=\"http://x.example/emoji😀.html\""), std::string::npos) << list;
}

TEST_F(CompanionTest, ScriptsReadAndChangeThePage) {
  StartEngine();
  const int32_t view = CreateView("/page");
  ASSERT_NE(view, 0);

  // 400 KB of markup with Chinese text comes back exactly, as GBK.
  const mv::Text gbk = control_->GetElementInnerHtml(view, "", true, "#big");
  EXPECT_GE(gbk.size(), 400u * 1024 * 9 / 10);
  EXPECT_TRUE(gbk == Gbk(BigMarkup())) << "got " << gbk.size() << " bytes";

  // The same request from another thread (as the chat monitor makes it).
  mv::Text fromThread;
  std::thread worker([&] { fromThread = control_->GetElementInnerHtml(view, "", true, "#big"); });
  mvtest::PumpUntil([&] { return !fromThread.empty(); }, 15000);
  worker.join();
  EXPECT_TRUE(fromThread == gbk);

  // Fill the text area, press the "button", read the result back.
  control_->SetElementValue(view, "", true, "#ta", Gbk("你好，主播"));
  control_->ClickElement(view, "", true, "#send");
  EXPECT_EQ(Html(view, "#out"), "你好，主播");
  EXPECT_TRUE(mvtest::PumpUntil(
      [&] {
        return log_
            .Find([&](const Event& e) {
              return e.type == E::kConsoleMessage && e.text == "sent:你好，主播";
            })
            .has_value();
      },
      3000));

  // Nothing matches: the script fails and the answer is empty.
  EXPECT_EQ(Html(view, "#nothing-here"), "");
  // A view id that is not a view: nothing is sent, the answer is empty.
  EXPECT_EQ(Html(view + 1, "#out"), "");
}

TEST_F(CompanionTest, NewWindowRequests) {
  struct Case {
    std::optional<bool> answer;
    int viewsAfter;
  } cases[] = {{true, 1}, {false, 2}, {std::nullopt, 2}};
  StartEngine();
  int views = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? (*c.answer ? "true" : "false") : "no answer");
    log_.newWindowAnswer = c.answer;
    log_.onNewWindow = nullptr;
    if (c.answer == true) {
      log_.onNewWindow = [this](int32_t v, const char16_t* url) {
        control_->LoadUrl(v, mv::BrowserView::WideTextToText(url));
      };
    }
    const int32_t view = CreateView("/page");
    ++views;
    ASSERT_NE(view, 0);
    log_.Clear();
    control_->ClickElement(view, "", true, "#pop");
    ASSERT_TRUE(mvtest::PumpUntil([&] { return log_.Find(E::kNewWindowRequested).has_value(); }));
    const Event request = *log_.Find(E::kNewWindowRequested);
    EXPECT_EQ(request.view, view);
    EXPECT_EQ(request.text, Url("/popup"));
    EXPECT_EQ(request.text2, "");
    if (c.viewsAfter == 1) {
      // As the program does: the target is loaded into the requesting view instead.
      EXPECT_TRUE(WaitLoaded(view, "/popup"));
      EXPECT_EQ(Html(view, "#name"), "popup");
      EXPECT_FALSE(log_.Find(E::kViewCreated).has_value());
    } else {
      ++views;
      ASSERT_TRUE(mvtest::PumpUntil([&] { return log_.Find(E::kViewCreated).has_value(); }));
      const int32_t popup = log_.Find(E::kViewCreated)->view;
      EXPECT_NE(popup, view);
      EXPECT_TRUE(WaitLoaded(popup, "/popup"));
      const auto children = ChildWindows(control_->winId());
      EXPECT_NE(std::find(children.begin(), children.end(), uint32_t(popup)), children.end());
      // The page closes its own window: the view goes, and with it its id.
      control_->ClickElement(popup, "", true,
                             "body\"), window.close(), document.querySelector(\"body");
      EXPECT_TRUE(mvtest::PumpUntil([&] {
        return log_
            .Find([&](const Event& e) { return e.type == E::kViewClosing && e.view == popup; })
            .has_value();
      }));
      // (the closing is told before the view's window is gone)
      EXPECT_TRUE(mvtest::PumpUntil([&] { return !mv::winmsg::IsWindow(uint32_t(popup)); }));
      --views;
    }
    EXPECT_EQ(AskCompanion(vp::kAskViewCount), views);
  }
}

TEST_F(CompanionTest, CreateViewNeedsAnExistingParentWindow) {
  StartEngine();
  const auto companion = control_->companionWindow();
  // A parent that is no X11 window: nothing is created, the answer is 0.
  mv::winmsg::SendCopyData(companion, vp::kCopyViewRect,
                           vp::EncodeViewRect({0, 0, 100, 100, 0x7FFFFFF0u}));
  mv::winmsg::SendCopyData(companion, vp::kCopyUrl, vp::EncodeUrlBlock(u"about:blank"));
  EXPECT_EQ(mv::winmsg::Send(companion, vp::kCreateView), 0);
  // The control's own request names its window: the view is created.
  EXPECT_EQ(control_->CreateView(Gbk(Url("/a"))), 1);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return log_.Find(E::kViewCreated).has_value(); }));
  EXPECT_EQ(AskCompanion(vp::kAskViewCount), 1);
}

// The companion started for a control window that is not there says so in its own logging
// category and ends.
TEST(CompanionProgram, MissingControlWindowIsLoggedAsTheCompanions) {
  const std::string command = std::string("'") + MV_RUNTIME_DIR + "/" + vp::kProgramName +
                              "' --Open-Ver=1.0 --Open-Handler=7 --Open-View=2147483000 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, out)) said.append(chunk, n);
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find("mv.companion: companion: the control's window 2147483000 is not there; "
                      "ending"),
            std::string::npos)
      << said;
}

TEST_F(CompanionTest, HistoryNavigation) {
  StartEngine();
  const int32_t view = CreateView("/a");
  ASSERT_NE(view, 0);
  EXPECT_EQ(control_->CanGoBack(view), 0);
  EXPECT_EQ(control_->CanGoForward(view), 0);

  log_.Clear();
  control_->LoadUrl(view, Gbk(Url("/b")));
  ASSERT_TRUE(WaitLoaded(view, "/b"));
  EXPECT_NE(control_->CanGoBack(view), 0);
  EXPECT_EQ(control_->CanGoForward(view), 0);
  EXPECT_TRUE(mvtest::PumpUntil(
      [&] {
        return log_
            .Find([](const Event& e) {
              return e.type == E::kLoadStateChanged && !e.a && e.b && !e.c;
            })
            .has_value();
      },
      3000));

  log_.Clear();
  control_->GoBack(view);
  ASSERT_TRUE(WaitLoaded(view, "/a"));
  EXPECT_EQ(control_->CanGoBack(view), 0);
  EXPECT_NE(control_->CanGoForward(view), 0);
  EXPECT_EQ(Html(view, "#name"), "a");

  log_.Clear();
  control_->GoForward(view);
  ASSERT_TRUE(WaitLoaded(view, "/b"));
  EXPECT_EQ(Html(view, "#name"), "b");

  log_.Clear();
  control_->Reload(view);
  EXPECT_TRUE(
      mvtest::PumpUntil([&] { return log_.Find(E::kLoadStarted) && log_.Find(E::kLoadFinished); }));
}

TEST_F(CompanionTest, MouseAndKeyboardReachThePage) {
  StartEngine();
  const int32_t view = CreateView("/page");
  ASSERT_NE(view, 0);

  // Hovering the link shows its address as status text.
  log_.Clear();
  PointerTo(60, 25);
  EXPECT_TRUE(mvtest::PumpUntil(
      [&] {
        return log_
            .Find([&](const Event& e) {
              return e.type == E::kStatusTextChanged && e.view == view && e.text == Url("/target");
            })
            .has_value();
      },
      5000));

  // Click into the text area and type.
  PointerTo(100, 80);
  cvtest::Run("xdotool click 1");
  // The click has given the text area the focus once the page's body holds the focus.
  ASSERT_TRUE(mvtest::PumpUntil([&] { return !Html(view, "body:focus-within").empty(); }));
  cvtest::Run("xdotool type --delay 20 abc");
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#mirror") == "abc"; }, 5000));
  // Key events: raw key down for 'A' (0x41) and the character 'a'.
  EXPECT_TRUE(log_.Find([&](const Event& e) {
    return e.type == E::kKeyTriggered && e.view == view && e.a == vp::kKeyRawDown && e.c == 0x41;
  }));
  EXPECT_TRUE(log_.Find([&](const Event& e) {
    return e.type == E::kKeyTriggered && e.a == vp::kKeyChar && e.c == 'a';
  }));
  EXPECT_TRUE(log_.Find([&](const Event& e) {
    return e.type == E::kKeyTriggered && e.a == vp::kKeyUp && e.c == 0x43;
  }));

  // Right click in the text area: context menu in an editable area.
  cvtest::Run("xdotool click 3");
  EXPECT_TRUE(
      mvtest::PumpUntil([&] { return log_.Find(E::kContextMenuTriggered).has_value(); }, 5000));
  const Event menu = *log_.Find(E::kContextMenuTriggered);
  EXPECT_TRUE(menu.a);
  EXPECT_EQ(menu.b & (vp::kMenuPage | vp::kMenuEditable), vp::kMenuPage | vp::kMenuEditable);
  cvtest::Run("xdotool key Escape");
}

TEST_F(CompanionTest, ViewFollowsTheControlSize) {
  StartEngine();
  const int32_t view = CreateView("/size");
  ASSERT_NE(view, 0);
  EXPECT_EQ(Html(view, "#size"), "640x480");
  control_->resize(500, 300);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#size") == "500x300"; }, 5000))
      << Html(view, "#size");
}

TEST_F(CompanionTest, ResizesBeyondTheScreenAreClampedAndNegativeOnesIgnored) {
  StartEngine();
  const int32_t view = CreateView("/size");
  ASSERT_NE(view, 0);
  const auto companion = control_->companionWindow();
  auto resize = [&](int32_t w, int32_t h) {
    mv::winmsg::Post(companion, vp::kResize, uint32_t(w), uint32_t(h));
  };
  // Messages to the companion are handled in order: a good size sent after the ones under test
  // shows they were handled, and the page's list of sizes shows none of them took effect.
  resize(500, 300);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#size") == "500x300"; }, 5000));
  resize(-5, 200);
  resize(600, -1);
  resize(int32_t(0x80000000u), int32_t(0x80000000u));
  resize(501, 300);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#size") == "501x300"; }, 5000))
      << Html(view, "#size");
  // The private display is 1280x1024: no view gets larger than that.
  resize(0x7fffffff, 0x7fffffff);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#size") == "1280x1024"; }, 5000))
      << Html(view, "#size");
  resize(20000, 20000);
  resize(1279, 1024);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "#size") == "1279x1024"; }, 5000))
      << Html(view, "#size");
  // Only the good sizes, in order (the page may have started at another size before 640x480).
  const std::string sizes = Html(view, "#sizes");
  const std::string tail = "640x480,500x300,501x300,1280x1024,1279x1024";
  EXPECT_TRUE(sizes.size() >= tail.size() &&
              sizes.compare(sizes.size() - tail.size(), tail.size(), tail) == 0)
      << sizes;
  EXPECT_EQ(AskCompanion(vp::kAskProcessId), control_->companionProcess());
}

TEST_F(CompanionTest, EmbeddedPageIsDrawnInsideTheControl) {
  StartEngine();
  const int32_t view = CreateView("/color");
  ASSERT_NE(view, 0);
  QTemporaryDir dir;
  const QString shot = dir.filePath("shot.png");
  QImage image;
  const QPoint origin = control_->mapToGlobal(QPoint(0, 0));
  auto colourAt = [&](int x, int y) { return image.pixelColor(origin.x() + x, origin.y() + y); };
  // Give the engine a moment to paint, then look.
  const bool painted = mvtest::PumpUntil(
      [&] {
        cvtest::Run("import -window root " + shot.toStdString());
        image.load(shot);
        return !image.isNull() && colourAt(320, 240) == QColor(0x1e, 0x90, 0xff);
      },
      8000);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(painted);
  for (QPoint p :
       {QPoint(1, 1), QPoint(638, 1), QPoint(1, 478), QPoint(638, 478), QPoint(320, 240)}) {
    EXPECT_EQ(colourAt(p.x(), p.y()), QColor(0x1e, 0x90, 0xff)) << p.x() << "," << p.y();
  }
  // Just outside the control: the window's own background.
  for (QPoint p : {QPoint(-5, 100), QPoint(645, 100), QPoint(100, 485), QPoint(100, -5)}) {
    EXPECT_EQ(colourAt(p.x(), p.y()), QColor(0, 0xff, 0)) << p.x() << "," << p.y();
  }
}

// Processes that keep every core busy for as long as the object lives, so that the test
// around it meets a loaded machine (as in a full parallel test run).
class BusySiblings {
 public:
  BusySiblings() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() + 1);
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Without the test's descriptors: its windows' sockets must close with the test.
        ::close_range(3, ~0U, 0);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusySiblings() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusySiblings(const BusySiblings&) = delete;
  BusySiblings& operator=(const BusySiblings&) = delete;

 private:
  std::vector<pid_t> pids_;
};

TEST_F(CompanionTest, UserAgentCacheAndCookiesFromTheCommandLine) {
  BusySiblings load;
  QTemporaryDir dir;
  const std::string cache = (QDir(dir.path()).filePath("User Data")).toStdString();
  EXPECT_EQ(LoginEndAndAskAgain(cache, CompanionEnd::kControlDestroyed), "who:session=logged-in");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(cache) + "/Cookies"));
}

struct EndCase {
  const char* name;
  CompanionEnd how;
};
MV_PRINT_CASE(EndCase)

class CompanionEndKeepsTheSession : public CompanionTest,
                                    public ::testing::WithParamInterface<EndCase> {};

TEST_P(CompanionEndKeepsTheSession, UnderLoad) {
  BusySiblings load;
  QTemporaryDir dir;
  const std::string cache = (QDir(dir.path()).filePath("User Data")).toStdString();
  EXPECT_EQ(LoginEndAndAskAgain(cache, GetParam().how), "who:session=logged-in");
}

// The control destroyed: UserAgentCacheAndCookiesFromTheCommandLine.
const EndCase kEndCases[] = {
    {"control_window_gone", CompanionEnd::kControlWindowGone},
    {"terminated", CompanionEnd::kTerminated},
    {"killed", CompanionEnd::kKilled},
};
INSTANTIATE_TEST_SUITE_P(Ends, CompanionEndKeepsTheSession, ::testing::ValuesIn(kEndCases),
                         mvtest::CaseName());

// A selector whose script keeps the page busy for 6 s before it names `selector`.
std::string BusySelector(const std::string& selector) {
  return selector +
         "\") && (function(){var t=Date.now();while(Date.now()-t<6000){}})() || "
         "document.querySelector(\"" +
         selector;
}

// Kills `pids`, on a thread of its own, once this (the UI) thread has set `calling` and sleeps:
// the call made right after setting it has sent its request and waits for the answer.
std::thread KillWhenWaiting(std::vector<pid_t> pids, const std::atomic<bool>& calling) {
  const int ui = ::gettid();
  return std::thread([pids = std::move(pids), ui, &calling] {
    mvtest::WaitUntil([&] { return calling.load() && mvtest::ThreadSleeps(ui); });
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  });
}

TEST_F(CompanionTest, KilledCompanionEndsWaitsAndCanBeStartedAgain) {
  StartEngine();
  const int32_t view = CreateView("/page");
  ASSERT_NE(view, 0);
  const pid_t pid = pid_t(control_->companionProcess());
  ASSERT_GT(pid, 0);

  // A request whose script keeps the page busy, then the companion dies.
  std::atomic<bool> calling{false};
  std::thread killer = KillWhenWaiting({pid}, calling);
  QElapsedTimer clock;
  clock.start();
  calling = true;
  EXPECT_EQ(Html(view, BusySelector("#out")), "");
  killer.join();
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return log_.Find(E::kEngineTerminated).has_value(); }, 8000));
  EXPECT_EQ(control_->companionWindow(), 0u);
  WaitForExit(pid, 2000);

  StartEngine();
  const int32_t again = CreateView("/a");
  EXPECT_NE(again, 0);
  EXPECT_EQ(Html(again, "#name"), "a");
}

// Processes below the children of `root` whose command line holds `marker` (renderers are
// forked from the engine's zygote and keep its command line).
std::vector<pid_t> GrandchildrenWith(pid_t root, const std::string& marker) {
  std::map<pid_t, pid_t> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const pid_t pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() > 1) parent[pid] = fields[1].toInt();
  }
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    bool below = false;
    if (ppid == root) continue;
    for (pid_t p = ppid; p > 1 && !below; p = parent.count(p) ? parent[p] : 0) below = p == root;
    if (!below) continue;
    QFile cmdline("/proc/" + QString::number(pid) + "/cmdline");
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker.c_str())) {
      found.push_back(pid);
    }
  }
  return found;
}

TEST_F(CompanionTest, RendererCrashEndsTheWaitingRequest) {
  StartEngine();
  const int32_t view = CreateView("/page");
  ASSERT_NE(view, 0);
  const pid_t companion = pid_t(control_->companionProcess());
  const auto renderers = GrandchildrenWith(companion, "QtWebEngineProcess");
  ASSERT_FALSE(renderers.empty());

  std::atomic<bool> calling{false};
  std::thread killer = KillWhenWaiting(renderers, calling);
  // Busy for 6 s, then "link": the renderer dies first, so the answer is empty and quick.
  QElapsedTimer clock;
  clock.start();
  calling = true;
  EXPECT_EQ(Html(view, BusySelector("#link")), "");
  killer.join();
  EXPECT_LT(clock.elapsed(), 5000);
  // The companion itself carries on.
  EXPECT_NE(control_->companionWindow(), 0u);
  EXPECT_EQ(AskCompanion(vp::kAskViewCount), 1);
}

// ---- Pages that end or hang ---------------------------------------------------------------

class PageRecoveryTest : public CompanionTest {
 protected:
  pid_t RendererOf(int32_t view) {
    return pid_t(mv::winmsg::Send(control_->companionWindow(), vp::kEngineRequest,
                                  vp::kAskRendererProcess, uint32_t(view)));
  }
  bool Reported(int32_t view, uint32_t what) {
    return log_
        .Find([&](const Event& e) {
          return e.type == E::kPageTrouble && e.view == view && e.a == int32_t(what);
        })
        .has_value();
  }
  // Kills the view's renderer and waits for the report; false when none came.
  bool KillRendererOf(int32_t view, uint32_t expected) {
    const pid_t renderer = RendererOf(view);
    EXPECT_GT(renderer, 0);
    if (renderer <= 0) return false;
    log_.Clear();
    ::kill(renderer, SIGKILL);
    return mvtest::PumpUntil([&] { return Reported(view, expected); });
  }
  bool PageBack(int32_t view) {
    return mvtest::PumpUntil([&] { return Html(view, "#name") == "a"; });
  }
};

TEST_F(PageRecoveryTest, EndedRendererIsReportedAndThePageLoadedAgain) {
  StartEngine();
  const int32_t view = CreateView("/a");
  ASSERT_NE(view, 0);
  ASSERT_EQ(Html(view, "#name"), "a");
  const pid_t first = RendererOf(view);
  ASSERT_TRUE(KillRendererOf(view, vp::kTroubleRendererEnded));
  EXPECT_TRUE(PageBack(view));
  EXPECT_NE(RendererOf(view), first);
}

TEST_F(PageRecoveryTest, FourthEndWithinTheWindowShowsTheStoppedPageUntilReload) {
  StartEngine();
  const int32_t view = CreateView("/a");
  ASSERT_NE(view, 0);
  for (int i = 0; i < vp::kPageReloadsAllowed; ++i) {
    ASSERT_TRUE(KillRendererOf(view, vp::kTroubleRendererEnded)) << "end " << i + 1;
    ASSERT_TRUE(PageBack(view)) << "end " << i + 1;
  }
  ASSERT_TRUE(KillRendererOf(view, vp::kTroubleGaveUp));
  // The companion's report that it gave up is its decision: no reload comes by itself.
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Html(view, "h2") == "页面已停止运行"; }));
  // The refresh button's reload brings the page back, with a fresh allowance.
  control_->Reload(view);
  EXPECT_TRUE(PageBack(view));
  ASSERT_TRUE(KillRendererOf(view, vp::kTroubleRendererEnded));
  EXPECT_TRUE(PageBack(view));
}

TEST_F(PageRecoveryTest, HungPageIsEndedAndLoadedAgainItsReadAnsweringEmpty) {
  ::setenv("CEFVIEW_HUNG_SCRIPT_MS", "2000", 1);  // instead of 15 s (tests only)
  StartEngine();
  ::unsetenv("CEFVIEW_HUNG_SCRIPT_MS");
  const int32_t view = CreateView("/a");
  ASSERT_NE(view, 0);
  log_.Clear();
  // Busy for 6 s: taken for hung after 2 s; the read answers empty before the 6 s are up.
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(Html(view, BusySelector("#name")), "");
  EXPECT_LT(clock.elapsed(), 5500);
  EXPECT_TRUE(mvtest::PumpUntil([&] { return Reported(view, vp::kTroubleHung); }));
  EXPECT_TRUE(PageBack(view));
}

// The pages for the whole run (the entry starts the private X server and the application).
const auto* const kPages =
    ::testing::AddGlobalTestEnvironment(new cvtest::PageEnvironment(AddPages, &g_server));

}  // namespace
