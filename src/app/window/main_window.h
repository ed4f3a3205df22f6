// MainWindow: the program's one top-level window, built in code.  Every control carries its
// name as object name (编辑框地址, 外形框1, CEF视图1, ...), so the other parts of the program
// and the tests find them by name.
//
// Threads: the window lives on the UI thread.  The browser view's events arrive on its event
// thread; their changes to the controls reach the UI thread through one UiQueue, in the order
// the events were delivered.  The chat assistant's threads run from the end of start-up until
// Shutdown.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/browser_event_handlers.h"
#include "app/shell/engine_recovery.h"
#include "app/shell/favorites.h"
#include "app/shell/navigation.h"
#include "app/shell/shell_state.h"
#include "app/shell/window_layout.h"
#include "chat/chat_options.h"

class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QPushButton;
class QTimer;
class QMessageBox;

namespace mv {

class BrowserChatPage;
class BrowserView;
class ActivityLog;
class ChatAssistant;
class Clock;
class GraphicButton;
class PictureBox;
class PressableLabel;
class RulesDialog;
class ShapeBox;
class StatusBar;
class TransLabel;
class UiQueue;

// Raised when the window cannot be built; the program then shows its fatal report.
class WindowCreationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MainWindowOptions {
  // The program's folder; empty: the folder of the executable.  Its files go to DataDir of it.
  std::string programDir;
  // Replaces the browser view's commands (tests); null: the window's BrowserView.
  ViewCommands* viewCommands = nullptr;
  // Replaces the announcement fetch (tests); empty: FetchAnnouncement(AnnounceHost()).
  std::function<Announcement()> fetchAnnouncement;
  // The browser view's stored property block from the window's layout; empty: the layout's
  // own (no cache folder, no user agent).  A block the view refuses fails the window.
  Bytes browserViewBlock;
};

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNoticeMs = 1500;    // how long 外形框2 ("已收藏") stays
  static constexpr int kCloseRetryMs = 50;  // a close asked for while busy, tried again

  // Builds the window and its controls; throws WindowCreationError when it cannot.
  explicit MainWindow(MainWindowOptions options = {});
  ~MainWindow() override;

  // The start-up sequence: announcement, engine, first view, files beside the program,
  // favorites, tooltips, button places, chat threads.  UI thread; once.
  void RunStartup();
  // Stops the chat threads, then the browser view's events, then destroys the browser view.
  // UI thread; idempotent (also run by closing and destroying the window).
  void Shutdown();

  ShellState& state() { return state_; }
  BrowserView* browserView() const { return browser_; }
  ChatAssistant* chatAssistant() const { return chat_.get(); }
  EngineRecovery* engineRecovery() const { return recovery_.get(); }
  // The message box that says the browser engine keeps ending (null until shown).
  QMessageBox* keepsEndingBox() const { return keepsEndingBox_; }
  const ChatOptionsSnapshot& chatOptions() const { return chatOptions_; }
  // The rules dialog ("规则…" on the settings panel); null until first opened.
  RulesDialog* rulesDialog() const { return rulesDialog_; }
  // The outer and client sizes the layout rules use.
  WindowSize CurrentSize() const;

  // Runs on the UI thread after every UI change posted before it (tests wait on it).
  void AfterPendingUiChanges(std::function<void()> fn);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class WindowUi;
  class BrowserCommands;
  // Marks a UI-thread call that may keep serving events while it runs (the engine's start,
  // a new-window request, a send's pause): a close meanwhile waits until it has returned.
  struct BusyScope {
    explicit BusyScope(int& depth) : depth_(depth) { ++depth_; }
    ~BusyScope() { --depth_; }
    int& depth_;
  };

  void BuildControls();
  void WireControls();
  void InstallBrowserHandlers();
  void ApplyLayout();
  void ShowSettingsPanel();
  void AddCurrentPageToFavorites();
  void SendTypedMessage();
  void UpdateChatOptions();
  // Start-up: the options and rules kept in the program's data folder, applied to the controls and
  // the options snapshot; what was set aside and which posting options are on are told in the
  // status bar and the activity log.
  void RestoreAssistantSettings(const std::string& dataDir);
  // "规则…": the dialog, showing the rules in effect.
  void OpenRulesDialog();
  // A change the rules dialog accepted: into the options snapshot at once, then saved (unless
  // the rules file is a bad one that could not be set aside); a failed save is told once.
  void ApplyRules(const Rules& rules);
  void StopChatWhileServingEvents();
  // The browser engine's and the page's recoveries: the status bar and the activity log
  // (any thread).
  void ReportRecovery(const char* event, const std::string& whatUtf8);
  void OnPageTrouble(int32_t view, int32_t trouble);
  void RefreshClicked();
  void HomeClicked();
  void CloseHandlerGate();
  GraphicButton* NavButtonWidget(NavButton button) const;

  MainWindowOptions options_;
  ShellState state_;
  std::shared_ptr<UiQueue> uiQueue_;
  std::shared_ptr<WindowUi> ui_;
  std::unique_ptr<BrowserCommands> browserCommands_;
  ViewCommands* view_ = nullptr;
  std::unique_ptr<Navigation> navigation_;
  std::unique_ptr<BrowserEventHandlers> events_;
  ChatOptionsSnapshot chatOptions_;
  std::unique_ptr<BrowserChatPage> chatPage_;
  std::unique_ptr<ActivityLog> activityLog_;  // outlives the chat threads that write to it
  std::unique_ptr<ChatAssistant> chat_;
  std::unique_ptr<EngineRecovery> recovery_;
  Text engineFolder_;
  // Set by refresh: the view's next finished load starts the chat monitor afresh once more
  // (the page it reads may still have been the old one when the button was pressed).
  std::atomic<bool> freshMonitorOnLoad_{false};
  QMessageBox* keepsEndingBox_ = nullptr;

  // Browser-view handlers run under a shared lock of the gate; Shutdown closes it.
  std::shared_timed_mutex gateMu_;
  bool gateOpen_ = true;
  int uiBusy_ = 0;
  // The pauses of the typed message's send while it runs (UI thread only), else null.
  Clock* typedSendClock_ = nullptr;
  bool startedUp_ = false;
  // The settings folder once the settings were restored (empty before: nothing is saved), and
  // whether the options may be saved there (false while a bad file could not be set aside).
  std::string settingsDir_;
  bool optionsWritable_ = false;
  bool applyingSettings_ = false;
  bool saveFailureSaid_ = false;
  bool rulesWritable_ = false;
  bool rulesSaveFailureSaid_ = false;
  RulesDialog* rulesDialog_ = nullptr;
  bool shutDown_ = false;

  // The controls the window acts on or reads, by what they are for (their names are in
  // the layout's table).
  QPushButton* sendButton_ = nullptr;            // 按钮1 "发送"
  QPushButton* rulesButton_ = nullptr;           // 按钮规则 "规则…"
  QPlainTextEdit* messageBox_ = nullptr;         // 编辑框2
  PressableLabel* announcementLabel_ = nullptr;  // 标签5
  QCheckBox* englishTailCheck_ = nullptr;        // 选择框1 "英文尾巴"
  QLineEdit* robotLevel_ = nullptr;              // 编辑框机器人
  QCheckBox* robotCheck_ = nullptr;              // 选择框机器人
  QCheckBox* giftCheck_ = nullptr;               // 选择框斗鱼礼物感谢
  QLineEdit* welcomeLevel_ = nullptr;            // 编辑框等级
  QCheckBox* welcomeCheck_ = nullptr;            // 选择框斗鱼
  ShapeBox* settingsPanel_ = nullptr;            // 外形框1
  TransLabel* closeLabel_ = nullptr;             // 透明标签1 "关闭"
  StatusBar* statusBar_ = nullptr;               // 状态条1
  ShapeBox* favoritedNotice_ = nullptr;          // 外形框2 "已收藏"
  TransLabel* settingsLabel_ = nullptr;          // 透明标签免费看1 "设置"
  TransLabel* freeWatchLabel_ = nullptr;         // 透明标签免费看 "免费看"
  PictureBox* siteIcon_ = nullptr;               // 图片框1
  GraphicButton* favoriteButton_ = nullptr;      // 图形按钮收藏
  GraphicButton* goButton_ = nullptr;            // 图形按钮转到
  GraphicButton* refreshButton_ = nullptr;       // 图形按钮刷新
  GraphicButton* forwardButton_ = nullptr;       // 图形按钮前进
  GraphicButton* backButton_ = nullptr;          // 图形按钮后退
  GraphicButton* homeButton_ = nullptr;          // 图形按钮主页
  QLineEdit* addressBar_ = nullptr;              // 编辑框地址
  BrowserView* browser_ = nullptr;               // CEF视图1
  // The controls that size changes move, with their rows.
  std::vector<std::pair<const ControlRow*, QWidget*>> sizeRuled_;
  QTimer* noticeTimer_ = nullptr;
};

// Program text (GBK) to and from Qt strings.
QString FromText(const Text& text);
Text ToText(const QString& text);

}  // namespace mv
