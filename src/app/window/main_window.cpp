#include "app/window/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/shell/announcement.h"
#include "app/shell/assistant_settings.h"
#include "app/shell/shell_paths.h"
#include "app/shell/startup.h"
#include "app/window/browser_chat_page.h"
#include "app/window/controls.h"
#include "app/window/picture.h"
#include "app/window/rules_dialog.h"
#include "app/window/ui_thread.h"
#include "app/window/window_images.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/view_protocol.h"
#include "browser/browser_view.h"
#include "chat/activity_log.h"
#include "chat/chat_assistant.h"
#include "chat/clock.h"
#include "net/fetch.h"
#include "net/service_hosts.h"

namespace mv {

QString FromText(const Text& text) { return QString::fromStdU16String(GbkToUtf16(text)); }

Text ToText(const QString& text) { return Utf16ToGbk(text.toStdU16String()); }

namespace {

constexpr char kSettingsNotSavedUtf8[] = "设置未能保存";
constexpr char kRulesNotSavedUtf8[] = "规则未能保存";
constexpr char kRulesNotOverwrittenUtf8[] =
    "规则已生效但未保存：rules.json 读不了又无法移开，不覆盖它";
// Followed by the captions of the ticked options that post.
constexpr char kPostingOptionsOnUtf8[] = "已恢复设置，开启的选项：";

void LogPhase(const char* phase) {
  MV_LOG_DEBUG(log::kApp) << "start-up: " << phase << " at " << MsSinceProcessStart() << " ms";
}

// A file-system path (UTF-8) as program text.
Text PathText(const std::string& path) { return Utf8ToGbk(path); }

QFont YaHei(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixelSize);
  return font;
}

// How many controls the tab chain holds.
constexpr size_t kTabChainLength =
    std::count_if(std::begin(kMainWindowControls), std::end(kMainWindowControls),
                  [](const ControlRow& row) { return row.tab > 0; });

bool HasSizeRules(const ControlRow& row) {
  return std::any_of(std::begin(row.rules), std::end(row.rules),
                     [](const SizeRule& r) { return r.sets != RuleSets::kNothing; });
}

// Name, place and state at start, as the row gives them.
void SetUpControl(QWidget* control, const ControlRow& row) {
  control->setObjectName(QString::fromUtf8(row.name));
  control->setGeometry(row.rect.left, row.rect.top, row.rect.width, row.rect.height);
  if (row.hidden) control->setVisible(false);
  if (row.disabled) control->setEnabled(false);
  if (row.face == FontFace::kYaHei) {
    control->setFont(YaHei(row.fontPixels));
  } else if (row.fontPixels > 0) {
    QFont font = control->font();
    font.setPixelSize(row.fontPixels);
    control->setFont(font);
  }
  if (row.textRgb >= 0) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(QRgb(row.textRgb)));
    control->setPalette(palette);
  }
}

// A label of class L showing `caption` as plain text.
template <class L>
L* PlainTextLabel(const QString& caption, QWidget* parent) {
  auto* label = new L(caption, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One control of the window's layout other than the browser view.
QWidget* MakeControl(const ControlRow& row, QWidget* parent) {
  const QString caption = QString::fromUtf8(row.caption);
  QWidget* control = nullptr;
  switch (row.kind) {
    case ControlKind::kButton:
      control = new QPushButton(caption, parent);
      break;
    case ControlKind::kEditBox: {
      auto* edit = new QLineEdit(caption, parent);
      if (row.centred) edit->setAlignment(Qt::AlignCenter);
      control = edit;
      break;
    }
    case ControlKind::kMultiLineEditBox: {
      auto* edit =
          caption.isEmpty() ? new QPlainTextEdit(parent) : new QPlainTextEdit(caption, parent);
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      control = edit;
      break;
    }
    case ControlKind::kLabel:
      control = PlainTextLabel<QLabel>(caption, parent);
      break;
    case ControlKind::kPressableLabel:
      control = PlainTextLabel<PressableLabel>(caption, parent);
      break;
    case ControlKind::kColumnLabel:
      control = new ColumnLabel(caption, parent);
      break;
    case ControlKind::kTransLabel:
      control = PlainTextLabel<TransLabel>(caption, parent);
      break;
    case ControlKind::kCheckBox:
      control = new QCheckBox(caption, parent);
      break;
    case ControlKind::kShapeBox:
      control = new ShapeBox(parent);
      break;
    case ControlKind::kPictureBox: {
      auto* box = new PictureBox(parent);
      if (row.image) box->SetPictureBytes(WindowImageBytes(row.image));
      control = box;
      break;
    }
    case ControlKind::kGraphicButton: {
      const std::string image(row.image);
      control = new GraphicButton(WindowImage((image + "_0.png").c_str()),
                                  WindowImage((image + "_1.png").c_str()), parent);
      break;
    }
    case ControlKind::kStatusBar:
      control = new StatusBar(parent);
      break;
    case ControlKind::kBrowserView:
      return nullptr;  // made from its stored property block by the window
  }
  SetUpControl(control, row);
  return control;
}

// The pause between filling the chat box and pressing send, on the UI thread: window events
// keep being handled meanwhile.
class UiClock : public Clock {
 public:
  bool Sleep(int ms) override {
    if (stopped_) return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !stopped_;
  }
  void Stop() override { stopped_ = true; }
  bool Stopped() const override { return stopped_; }

 private:
  bool stopped_ = false;
};

}  // namespace

// ---- The shell's changes to the controls, applied on the UI thread in call order ----

class MainWindow::WindowUi : public ShellUi {
 public:
  WindowUi(MainWindow* window, std::shared_ptr<UiQueue> queue)
      : window_(window), queue_(std::move(queue)) {}

  void SetAddressText(const Text& text) override {
    Post([w = window_, s = FromText(text)] { w->addressBar_->setText(s); });
  }
  void SetFreeWatchVisible(bool visible) override {
    Post([w = window_, visible] { w->freeWatchLabel_->setVisible(visible); });
  }
  void SetSiteIcon(const Bytes& bytes, std::function<bool()> stillCurrent) override {
    Post([w = window_, bytes, stillCurrent = std::move(stillCurrent)] {
      if (!stillCurrent()) return;
      // A site without an icon of its own shows the program's default icon.
      const QImage icon = DecodePicture(bytes);
      w->siteIcon_->SetPicture(icon.isNull() ? WindowImage("favicon.ico") : icon);
    });
  }
  void ClearSiteIcon() override {
    Post([w = window_] { w->siteIcon_->ClearPicture(); });
  }
  void SetNavButtonEnabled(NavButton button, bool enabled) override {
    Post([w = window_, button, enabled] { w->NavButtonWidget(button)->setEnabled(enabled); });
  }
  void SetWindowTitle(const Text& title) override {
    Post([w = window_, s = FromText(title)] { w->setWindowTitle(s); });
  }
  void SetStatusText(const Text& text) override {
    Post([w = window_, s = FromText(text)] { w->statusBar_->SetPartText(0, s); });
  }

  void Post(std::function<void()> fn) { queue_->Post(std::move(fn)); }

 private:
  MainWindow* const window_;  // valid while the queue is open: Shutdown closes it first
  const std::shared_ptr<UiQueue> queue_;
};

// ---- The browser view's commands ----

class MainWindow::BrowserCommands : public ViewCommands {
 public:
  BrowserCommands(BrowserView* view, std::shared_ptr<WindowUi> ui) : view_(view), ui_(ui) {}

  void LoadUrl(int32_t view, const Text& url) override { view_->LoadUrl(view, url); }
  int32_t CanGoBack(int32_t view) override { return view_->CanGoBack(view); }
  int32_t CanGoForward(int32_t view) override { return view_->CanGoForward(view); }
  void GoBack(int32_t view) override { view_->GoBack(view); }
  void GoForward(int32_t view) override { view_->GoForward(view); }
  void Reload(int32_t view) override { view_->Reload(view); }
  void FitViewToControl() override {
    // The control's size belongs to the UI thread.
    ui_->Post([v = view_] { v->FitViewToControl(); });
  }

 private:
  BrowserView* const view_;
  const std::shared_ptr<WindowUi> ui_;
};

// ---- Construction ----

MainWindow::MainWindow(MainWindowOptions options) : options_(std::move(options)) {
  MV_ASSERT_UI_THREAD();
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QString::fromUtf8(kInitialWindowTitleUtf8));
  move(50, 50);
  resize(1600, 900);
  setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);

  uiQueue_ = UiQueue::Create();
  ui_ = std::make_shared<WindowUi>(this, uiQueue_);
  BuildControls();
  if (!browser_) throw WindowCreationError("the browser view could not be created");

  browserCommands_ = std::make_unique<BrowserCommands>(browser_, ui_);
  view_ = options_.viewCommands ? options_.viewCommands : browserCommands_.get();
  NavigationHooks hooks;
  hooks.resetChatAnchor = [this] {
    if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
  };
  navigation_ = std::make_unique<Navigation>(state_, *view_, ui_, hooks);
  events_ = std::make_unique<BrowserEventHandlers>(state_, *view_, ui_, *navigation_);
  chatPage_ = std::make_unique<BrowserChatPage>(
      *browser_, state_, [ui = ui_](const Text& text) { ui->SetStatusText(text); });

  EngineRecoveryHooks recoveryHooks;
  recoveryHooks.nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  recoveryHooks.startEngine = [this] {
    if (!browser_ || shutDown_) return false;
    BusyScope busy(uiBusy_);
    browser_->StartEngine(engineFolder_, Text());
    browser_->SendEngineRequest();
    return browser_->lastStart() == EngineStart::kReady;
  };
  recoveryHooks.createView = [this](const Text& address) {
    if (!browser_ || shutDown_) return;
    state_.SetCurrentViewId(0);
    browser_->CreateView(address.empty() ? Utf8ToGbk(StartUrl()) : address);
  };
  recoveryHooks.resetMonitor = [this] {
    if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
  };
  recoveryHooks.report = [this](const std::string& what) { ReportRecovery("engine", what); };
  recoveryHooks.showKeepsEnding = [this] {
    if (!keepsEndingBox_) {
      keepsEndingBox_ =
          new QMessageBox(QMessageBox::Warning, windowTitle(),
                          QString::fromUtf8(kEngineKeepsEndingUtf8), QMessageBox::Ok, this);
      keepsEndingBox_->setObjectName(QStringLiteral("engineKeepsEnding"));
      keepsEndingBox_->setWindowModality(Qt::NonModal);
    }
    keepsEndingBox_->show();  // does not block: the window stays usable behind it
    keepsEndingBox_->raise();
  };
  recovery_ = std::make_unique<EngineRecovery>(std::move(recoveryHooks));

  WireControls();
  InstallBrowserHandlers();
  UpdateChatOptions();
  ApplyLayout();
}

MainWindow::~MainWindow() { Shutdown(); }

void MainWindow::BuildControls() {
  // The browser view, between the navigation row and the status bar, from its stored block
  // (no cache folder, no user agent in the layout).
  const Bytes block = options_.browserViewBlock.empty() ? WriteBrowserViewProperties({})
                                                        : options_.browserViewBlock;
  std::map<std::string_view, QWidget*> made;
  auto parentOf = [&](const ControlRow& row) -> QWidget* {
    if (!row.parent) return this;
    // A shape box is made with the first of its controls.
    QWidget*& box = made[row.parent];
    if (!box) box = MakeControl(*FindControlRow(row.parent), this);
    return box;
  };
  // The tab chain is set as soon as its last control is made, before the later controls
  // exist: the send button then stays first in the window's focus chain, so Tab from it comes
  // back to 选择框斗鱼.
  std::vector<std::pair<int, QWidget*>> tabChain;
  for (const ControlRow& row : kMainWindowControls) {
    QWidget* parent = parentOf(row);
    QWidget*& control = made[row.name];
    if (control) continue;  // a shape box made before its row
    control = row.kind == ControlKind::kBrowserView
                  ? BrowserView::FromStoredProperties(block, parent)
                  : MakeControl(row, parent);
    if (!control) return;  // the browser view refused its block
    if (row.kind == ControlKind::kBrowserView) SetUpControl(control, row);
    if (row.tab == 0) continue;
    tabChain.emplace_back(row.tab, control);
    if (tabChain.size() == kTabChainLength) {
      std::sort(tabChain.begin(), tabChain.end());
      for (size_t i = 1; i < tabChain.size(); ++i)
        QWidget::setTabOrder(tabChain[i - 1].second, tabChain[i].second);
    }
  }
  for (const ControlRow& row : kMainWindowControls) {
    QWidget* control = made.at(row.name);
    if (row.stacking == Stacking::kRaised) control->raise();
    if (row.stacking == Stacking::kLowered) control->lower();
    if (HasSizeRules(row)) sizeRuled_.emplace_back(&row, control);
  }

  auto take = [&made](auto*& member, const char* name) {
    member = qobject_cast<std::remove_reference_t<decltype(member)>>(made.at(name));
    if (!member)
      throw WindowCreationError(std::string("the layout's control ") + name +
                                " is not of the kind the window uses");
  };
  take(sendButton_, "按钮1");
  take(rulesButton_, "按钮规则");
  take(messageBox_, "编辑框2");
  take(announcementLabel_, "标签5");
  take(englishTailCheck_, "选择框1");
  take(robotLevel_, "编辑框机器人");
  take(robotCheck_, "选择框机器人");
  take(giftCheck_, "选择框斗鱼礼物感谢");
  take(welcomeLevel_, "编辑框等级");
  take(welcomeCheck_, "选择框斗鱼");
  take(settingsPanel_, kSettingsPanelName);
  take(closeLabel_, "透明标签1");
  take(statusBar_, "状态条1");
  take(favoritedNotice_, kFavoritesNoticeName);
  take(settingsLabel_, "透明标签免费看1");
  take(freeWatchLabel_, "透明标签免费看");
  take(siteIcon_, "图片框1");
  take(favoriteButton_, "图形按钮收藏");
  take(goButton_, "图形按钮转到");
  take(refreshButton_, "图形按钮刷新");
  take(forwardButton_, "图形按钮前进");
  take(backButton_, "图形按钮后退");
  take(homeButton_, "图形按钮主页");
  take(addressBar_, "编辑框地址");
  take(browser_, kBrowserViewName);

  noticeTimer_ = new QTimer(this);
  noticeTimer_->setSingleShot(true);
}

void MainWindow::WireControls() {
  connect(sendButton_, &QPushButton::clicked, this, &MainWindow::SendTypedMessage);
  connect(rulesButton_, &QPushButton::clicked, this, &MainWindow::OpenRulesDialog);
  connect(announcementLabel_, &PressableLabel::leftPressed, this,
          [this] { OpenAnnouncementLink(state_.GetAnnouncement().link); });
  connect(closeLabel_, &TransLabel::leftPressed, this, [this] { settingsPanel_->hide(); });
  connect(settingsLabel_, &TransLabel::leftPressed, this, &MainWindow::ShowSettingsPanel);
  connect(freeWatchLabel_, &TransLabel::leftPressed, this,
          [this] { navigation_->WatchThroughParsingService(ToText(addressBar_->text())); });
  connect(homeButton_, &QAbstractButton::clicked, this, &MainWindow::HomeClicked);
  connect(backButton_, &QAbstractButton::clicked, this, [this] { navigation_->Back(); });
  connect(forwardButton_, &QAbstractButton::clicked, this, [this] { navigation_->Forward(); });
  connect(refreshButton_, &QAbstractButton::clicked, this, &MainWindow::RefreshClicked);
  connect(goButton_, &QAbstractButton::clicked, this,
          [this] { navigation_->Go(ToText(addressBar_->text())); });
  connect(favoriteButton_, &QAbstractButton::clicked, this, &MainWindow::AddCurrentPageToFavorites);
  // Enter in the address bar does what the go button does.
  connect(addressBar_, &QLineEdit::returnPressed, this,
          [this] { navigation_->Go(ToText(addressBar_->text())); });
  connect(noticeTimer_, &QTimer::timeout, this, [this] { favoritedNotice_->hide(); });

  for (QCheckBox* box : {welcomeCheck_, giftCheck_, robotCheck_, englishTailCheck_})
    connect(box, &QCheckBox::toggled, this, &MainWindow::UpdateChatOptions);
  for (QLineEdit* edit : {welcomeLevel_, robotLevel_})
    connect(edit, &QLineEdit::textChanged, this, &MainWindow::UpdateChatOptions);
}

// Each handler runs under the gate's shared lock; once Shutdown has closed the gate, events
// still on their way are dropped.
void MainWindow::InstallBrowserHandlers() {
  struct Gate {
    explicit Gate(MainWindow* w) : lock(w->gateMu_), open(w->gateOpen_) {}
    std::shared_lock<std::shared_timed_mutex> lock;
    bool open;
  };
  auto text = [](const char16_t* t) { return BrowserView::WideTextToText(t); };
  BrowserViewHandlers h;
  h.viewCreated = [this](int32_t v) {
    MV_LOG_INFO(log::kApp) << "view " << v << " created " << MsSinceProcessStart()
                           << " ms after the process started";
    if (Gate g(this); g.open) events_->OnViewCreated(v);
  };
  h.viewClosing = [this](int32_t v) {
    if (Gate g(this); g.open) events_->OnViewClosing(v);
  };
  h.loadStarted = [this, text](int32_t v, const char16_t* frame) {
    if (Gate g(this); g.open) events_->OnLoadStarted(v, text(frame));
  };
  h.loadFinished = [this, text](int32_t v, const char16_t* frame, int32_t) {
    if (Gate g(this); g.open) {
      // The page that refresh asked for is there: the monitor starts on it afresh.
      if ((frame == nullptr || *frame == 0) && v == state_.CurrentViewId() &&
          freshMonitorOnLoad_.exchange(false)) {
        if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
      }
      events_->OnLoadFinished(v, text(frame));
    }
  };
  h.pageReady = [this](int32_t v) {
    if (Gate g(this); g.open) events_->OnPageReady(v);
  };
  h.loadStateChanged = [this](int32_t v, bool loading, bool back, bool forward) {
    if (Gate g(this); g.open) events_->OnLoadStateChanged(v, loading, back, forward);
  };
  h.newWindowRequested = [this, text](int32_t v, const char16_t* url, const char16_t*,
                                      int32_t) -> std::optional<bool> {
    BusyScope busy(uiBusy_);
    if (Gate g(this); g.open) return events_->OnNewWindowRequested(v, text(url));
    return std::nullopt;
  };
  h.addressChanged = [this, text](int32_t v, const char16_t* address) {
    if (Gate g(this); g.open) {
      const Text a = text(address);
      if (v == state_.CurrentViewId()) recovery_->RememberAddress(a);
      events_->OnAddressChanged(v, a);
    }
  };
  h.titleChanged = [this, text](int32_t v, const char16_t* title) {
    if (Gate g(this); g.open) events_->OnTitleChanged(v, text(title));
  };
  h.statusTextChanged = [this, text](int32_t v, const char16_t* status) {
    if (Gate g(this); g.open) events_->OnStatusTextChanged(v, text(status));
  };
  h.consoleMessage = [this, text](int32_t v, const char16_t* message) {
    if (Gate g(this); g.open) events_->OnConsoleMessage(v, text(message));
  };
  h.pageTrouble = [this](int32_t v, int32_t trouble) {
    if (Gate g(this); g.open) OnPageTrouble(v, trouble);
  };
  // On the UI thread from the control's watchdog; the restart runs from the event loop, not
  // inside the watchdog's tick.
  h.engineTerminated = [this] {
    QTimer::singleShot(0, this, [this] {
      if (shutDown_ || !startedUp_) return;
      BusyScope busy(uiBusy_);
      recovery_->OnEngineEnded();
    });
  };
  browser_->SetHandlers(std::move(h));
}

// ---- Start-up ----

void MainWindow::RunStartup() {
  MV_ASSERT_UI_THREAD();
  if (startedUp_ || shutDown_) return;
  startedUp_ = true;
  BusyScope busy(uiBusy_);
  const std::string programDir =
      options_.programDir.empty() ? ExecutableDir() : options_.programDir;
  // What the program writes stays beside it unless that folder is read-only (installed).
  const std::string dataDir = DataDir(programDir);

  // 1. The chat assistant with its lock and queues (its threads start last), and the
  // activity log it shares with the engine's recoveries.
  chat_ = std::make_unique<ChatAssistant>(*chatPage_, chatOptions_);
  activityLog_ = std::make_unique<ActivityLog>();
  chat_->SetActivitySink(activityLog_.get());

  LogPhase("window shown");
  // 2, 3. The announcement, its title on the settings panel.
  state_.SetAnnouncement(options_.fetchAnnouncement ? options_.fetchAnnouncement()
                                                    : FetchAnnouncement(AnnounceHost()));
  announcementLabel_->setText(FromText(state_.GetAnnouncement().title));

  LogPhase("announcement read");
  // 4. The browser engine: cache folder, companion, one engine request; no view yet.
  browser_->setCache(PathText(EngineCacheFolder(dataDir)));
  engineFolder_ = PathText(EngineFolder(programDir));
  browser_->StartEngine(engineFolder_, Text());
  browser_->SendEngineRequest();
  state_.SetCurrentViewId(0);
  // A companion that was started but ended (or never answered) before it was ready is
  // handled as an engine that ended, once start-up is through.
  const EngineStart firstStart = browser_->lastStart();
  const bool engineMissing =
      firstStart == EngineStart::kEndedEarly || firstStart == EngineStart::kNoAnswer;

  LogPhase("engine started");
  // 5. The first view; its id arrives with ViewCreated.
  recovery_->RememberAddress(Utf8ToGbk(StartUrl()));
  browser_->CreateView(Utf8ToGbk(StartUrl()));

  LogPhase("first view asked for");
  // 6. The program's data folder, and the favorites store that lives in it.
  state_.SetProgramDir(dataDir);
  auto favorites = std::make_shared<Favorites>(dataDir);
  state_.SetFavorites(favorites);

  // 7. The default icon and the delete image, when missing.
  WriteFileIfMissing(dataDir + kDefaultIconFile, WindowImageBytes("favicon.ico"));
  WriteFileIfMissing(dataDir + kDeleteImageFile, WindowImageBytes("gb.png"));

  // 8. The favorites.
  favorites->Load();

  // The assistant's options and rules, kept beside the favorites.
  RestoreAssistantSettings(dataDir);

  // 9. Tooltips of the graphic buttons.
  homeButton_->setToolTip(QStringLiteral("主页"));
  backButton_->setToolTip(QStringLiteral("后退"));
  forwardButton_->setToolTip(QStringLiteral("前进"));
  refreshButton_->setToolTip(QStringLiteral("刷新"));
  goButton_->setToolTip(QStringLiteral("转到"));
  favoriteButton_->setToolTip(QStringLiteral("收藏"));

  // 10. The first four buttons' places.
  homeButton_->move(8, 2);
  backButton_->move(36, 2);
  forwardButton_->move(64, 2);
  refreshButton_->move(92, 2);

  // 11. The chat list monitor, then the reply loop.
  chat_->Start();
  LogPhase("done");
  if (engineMissing) {
    QTimer::singleShot(0, this, [this] {
      if (shutDown_) return;
      BusyScope busy(uiBusy_);
      recovery_->OnEngineEnded();
    });
  }
}

// ---- The engine's and the page's recoveries ----

void MainWindow::ReportRecovery(const char* event, const std::string& whatUtf8) {
  const Text what = Utf8ToGbk(whatUtf8);
  ui_->SetStatusText(what);
  if (ActivityLog* log = activityLog_.get()) log->Note(event, what);
}

void MainWindow::OnPageTrouble(int32_t view, int32_t trouble) {
  const char* what = nullptr;
  switch (uint32_t(trouble)) {
    case viewproto::kTroubleRendererEnded:
      what = "页面进程意外结束，正在重新载入页面";
      break;
    case viewproto::kTroubleHung:
      what = "页面长时间无响应，已结束页面进程并重新载入";
      break;
    case viewproto::kTroubleGaveUp:
      what = "页面多次意外结束，已停止自动重新载入；点刷新按钮重新载入";
      break;
    default:
      return;
  }
  MV_LOG_WARNING(log::kApp) << "view " << view << ": " << what;
  // The page is loaded anew: the monitor reads it from the start, as after an address change.
  if (view == state_.CurrentViewId()) {
    if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
  }
  ReportRecovery("page", what);
}

void MainWindow::RefreshClicked() {
  MV_ASSERT_UI_THREAD();
  BusyScope busy(uiBusy_);
  if (recovery_->Retry()) return;  // the engine was away: it is back on the last address
  if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
  freshMonitorOnLoad_ = true;
  navigation_->Refresh();
}

void MainWindow::HomeClicked() {
  MV_ASSERT_UI_THREAD();
  BusyScope busy(uiBusy_);
  if (recovery_->EngineAway()) {
    const std::shared_ptr<Favorites> favorites = state_.GetFavorites();
    if (favorites && recovery_->Retry(Utf8ToGbk(favorites->WritePage()))) return;
  }
  if (ChatAssistant* chat = chat_.get()) chat->ResetAnchor();
  navigation_->ShowFavorites();
}

// ---- Layout ----

WindowSize MainWindow::CurrentSize() const {
  const QRect frame = frameGeometry();
  return {frame.width(), frame.height(), width(), height()};
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyLayout();
}

void MainWindow::ApplyLayout() {
  MV_ASSERT_UI_THREAD();
  const WindowSize size = CurrentSize();
  for (const auto& [row, control] : sizeRuled_) {
    const QRect g = control->geometry();
    const ControlRect r = ApplySizeRules(*row, {g.x(), g.y(), g.width(), g.height()}, size);
    control->setGeometry(r.left, r.top, std::max(0, r.width), std::max(0, r.height));
  }
}

void MainWindow::ShowSettingsPanel() {
  MV_ASSERT_UI_THREAD();
  const PanelPosition p = SettingsPanelPosition(CurrentSize());
  settingsPanel_->move(p.left, p.top);
  settingsPanel_->ShowOnTop();
}

// ---- Other controls ----

void MainWindow::AddCurrentPageToFavorites() {
  MV_ASSERT_UI_THREAD();
  const std::shared_ptr<Favorites> favorites = state_.GetFavorites();
  if (!favorites) return;
  const AddOutcome outcome =
      favorites->AddCurrentPage(ToText(windowTitle()), ToText(addressBar_->text()));
  if (AddFailed(outcome)) {
    // "已收藏" only for a stored page; a failure says so in the status bar.
    statusBar_->SetPartText(0, outcome == AddOutcome::kUnreadable
                                   ? QStringLiteral("收藏失败：无法读取 Collection.ini")
                                   : QStringLiteral("收藏失败：无法写入 Collection.ini"));
    return;
  }
  if (!ShowsAddedNotice(outcome)) return;
  const PanelPosition p = FavoritesNoticePosition(CurrentSize());
  favoritedNotice_->move(p.left, p.top);
  favoritedNotice_->ShowOnTop();
  noticeTimer_->start(kNoticeMs);
}

void MainWindow::SendTypedMessage() {
  MV_ASSERT_UI_THREAD();
  if (!chat_) return;
  BusyScope busy(uiBusy_);
  UiClock pause;
  // A close while the send waits on the page stops the send's pauses, so it ends soon.
  typedSendClock_ = &pause;
  // A message the page did not take stays in the box; the status bar says why.
  const bool sent = chat_->SendTypedMessage(ToText(messageBox_->toPlainText()), &pause).sent;
  typedSendClock_ = nullptr;
  if (sent) messageBox_->clear();
}

void MainWindow::UpdateChatOptions() {
  MV_ASSERT_UI_THREAD();
  ChatOptions o;
  o.welcome = welcomeCheck_->isChecked();
  o.welcomeLevel = ToText(welcomeLevel_->text());
  o.thankGifts = giftCheck_->isChecked();
  o.robot = robotCheck_->isChecked();
  o.robotLevel = ToText(robotLevel_->text());
  o.englishTail = englishTailCheck_->isChecked();
  if (applyingSettings_ || o == chatOptions_.Get()) return;
  chatOptions_.Set(o);
  if (settingsDir_.empty() || !optionsWritable_) return;
  if (SaveChatOptions(settingsDir_, o)) {
    saveFailureSaid_ = false;
  } else if (!saveFailureSaid_) {
    saveFailureSaid_ = true;
    const Text said = Utf8ToGbk(kSettingsNotSavedUtf8);
    MV_LOG_WARNING(log::kApp) << kSettingsNotSavedUtf8 << " (" << settingsDir_ << ")";
    ui_->SetStatusText(said);
    if (ActivityLog* log = activityLog_.get()) log->Note(said);
  }
}

void MainWindow::RestoreAssistantSettings(const std::string& dataDir) {
  const SettingsLoad load = LoadAssistantSettings(dataDir, std::time(nullptr));
  const ChatOptions& o = load.settings.options;
  applyingSettings_ = true;
  welcomeCheck_->setChecked(o.welcome);
  welcomeLevel_->setText(FromText(o.welcomeLevel));
  giftCheck_->setChecked(o.thankGifts);
  robotCheck_->setChecked(o.robot);
  robotLevel_->setText(FromText(o.robotLevel));
  englishTailCheck_->setChecked(o.englishTail);
  applyingSettings_ = false;
  chatOptions_.SetRules(load.settings.rules);
  if (rulesDialog_) rulesDialog_->ShowRules(load.settings.rules);
  UpdateChatOptions();
  settingsDir_ = dataDir;
  optionsWritable_ = load.optionsWritable;
  rulesWritable_ = load.rulesWritable;

  std::vector<Text> said;
  for (const std::string& notice : load.notices) said.push_back(Utf8ToGbk(notice));
  const std::vector<Text> on = PostingOptionsOn(o);
  if (!on.empty()) {
    Text list = Utf8ToGbk(kPostingOptionsOnUtf8);
    for (size_t i = 0; i < on.size(); ++i) list += (i ? Utf8ToGbk("、") : Text()) + on[i];
    MV_LOG_INFO(log::kApp) << GbkToUtf8(list);
    said.push_back(list);
  }
  if (said.empty()) return;
  Text status;
  for (size_t i = 0; i < said.size(); ++i) {
    status += (i ? Utf8ToGbk("；") : Text()) + said[i];
    if (ActivityLog* log = activityLog_.get()) log->Note(said[i]);
  }
  ui_->SetStatusText(status);
}

void MainWindow::OpenRulesDialog() {
  MV_ASSERT_UI_THREAD();
  if (!rulesDialog_) {
    rulesDialog_ = new RulesDialog(
        *chatOptions_.GetRules(), [this](const Rules& rules) { ApplyRules(rules); }, this);
  } else if (!rulesDialog_->isVisible()) {
    rulesDialog_->ShowRules(*chatOptions_.GetRules());
  }
  rulesDialog_->show();
  rulesDialog_->raise();
  rulesDialog_->activateWindow();
}

void MainWindow::ApplyRules(const Rules& rules) {
  MV_ASSERT_UI_THREAD();
  chatOptions_.SetRules(rules);
  if (settingsDir_.empty()) return;
  const char* trouble = nullptr;
  if (!rulesWritable_) {
    trouble = kRulesNotOverwrittenUtf8;
  } else if (SaveRulesFile(settingsDir_, rules)) {
    rulesSaveFailureSaid_ = false;
    return;
  } else {
    trouble = kRulesNotSavedUtf8;
  }
  if (rulesSaveFailureSaid_) return;
  rulesSaveFailureSaid_ = true;
  const Text said = Utf8ToGbk(trouble);
  MV_LOG_WARNING(log::kApp) << trouble << " (" << settingsDir_ << ")";
  ui_->SetStatusText(said);
  if (ActivityLog* log = activityLog_.get()) log->Note(said);
}

GraphicButton* MainWindow::NavButtonWidget(NavButton button) const {
  switch (button) {
    case NavButton::kBack:
      return backButton_;
    case NavButton::kForward:
      return forwardButton_;
    case NavButton::kRefresh:
      return refreshButton_;
  }
  return refreshButton_;
}

void MainWindow::AfterPendingUiChanges(std::function<void()> fn) { ui_->Post(std::move(fn)); }

// ---- Shutdown ----

void MainWindow::closeEvent(QCloseEvent* event) {
  if (uiBusy_ > 0) {
    // Closed from inside a call that is still running further up this thread's stack: the
    // window goes once that call has returned.
    // A typed message's send still waiting on the page ends now: its pauses stop and its
    // script requests are given up (the window is going, later ones are refused too).
    if (typedSendClock_) {
      typedSendClock_->Stop();
      if (chatPage_) chatPage_->CancelPending();
    }
    event->ignore();
    QTimer::singleShot(kCloseRetryMs, this, [this] { close(); });
    return;
  }
  Shutdown();
  QWidget::closeEvent(event);
}

// A worker waiting for a script reply needs the UI thread, which receives that reply (and
// runs what the worker posted to the UI queue): this thread keeps handling its events while
// the assistant stops.
void MainWindow::StopChatWhileServingEvents() {
  if (!chat_) return;
  chat_->Stop([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5); });
}

// Waits until no browser-view handler runs and keeps later ones out.  A running handler may
// be waiting for the companion, which may be waiting for this thread: keep serving events.
void MainWindow::CloseHandlerGate() {
  while (!gateMu_.try_lock_for(std::chrono::milliseconds(kStopWaitStepMs)))
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
  gateOpen_ = false;
  gateMu_.unlock();
}

void MainWindow::Shutdown() {
  MV_ASSERT_UI_THREAD();
  if (shutDown_) return;
  shutDown_ = true;
  // 1. Both chat threads end before the browser view goes.
  StopChatWhileServingEvents();
  // 2. No more browser events, and no more changes from them.
  if (browser_) browser_->SetHandlers({});
  CloseHandlerGate();
  uiQueue_->Close();
  noticeTimer_->stop();
  // 3. The browser view.
  delete browser_;
  browser_ = nullptr;
}

}  // namespace mv
