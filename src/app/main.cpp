// The program's entry: the window system, the skin library, the main window and its start-up
// sequence, the message loop.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "app/shell/startup.h"
#include "app/skin_library.h"
#include "app/window/main_window.h"
#include "app/window/picture.h"
#include "app/window/window_images.h"
#include "base/executor.h"
#include "base/log.h"
#include "base/log_qt.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The browser view embeds another process's X11 window, so the program needs X11: on a
// Wayland session it runs through XWayland unless the user chose a platform of their own.
void PreferX11OnWayland() {
  if (!Set("WAYLAND_DISPLAY") || !Set("DISPLAY")) return;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string_view(platform).rfind("wayland", 0) != 0) return;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string_view(platform) != "xcb") return true;
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

int FatalReport(const char* detail) {
  MV_LOG_CRITICAL(mv::log::kApp) << mv::kMainWindowLoadErrorUtf8 << ": " << detail;
  QMessageBox::critical(nullptr, QString::fromUtf8(mv::kInitialWindowTitleUtf8),
                        QString::fromUtf8(mv::FatalReportText(mv::kMainWindowLoadErrorUtf8)));
  return mv::kFatalExitCode;
}

}  // namespace

int main(int argc, char** argv) {
  PreferX11OnWayland();
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "marlinview: no display available (DISPLAY is not set); start it from a desktop "
                 "session or under Xvfb (scripts/run --headless-check)\n");
    return 1;
  }
  mv::log::InstallQtBridge();
  MV_LOG_DEBUG(mv::log::kApp) << "start-up: main at " << mv::MsSinceProcessStart() << " ms";
  QApplication app(argc, argv);
  // The menu entry's name and icon (marlinview.desktop); the window class stays "marlinview".
  QGuiApplication::setDesktopFileName(QStringLiteral("marlinview"));
  QApplication::setWindowIcon(mv::ProgramIcon());
  MV_LOG_DEBUG(mv::log::kApp) << "start-up: application at " << mv::MsSinceProcessStart() << " ms";
  mv::InstallPictureLimits();
  mv::LoadSkinLibrary();  // optional; the window works the same without it

  std::unique_ptr<mv::MainWindow> window;
  try {
    window = std::make_unique<mv::MainWindow>();
  } catch (const std::exception& e) {
    return FatalReport(e.what());
  }
  MV_LOG_DEBUG(mv::log::kApp) << "start-up: window built at " << mv::MsSinceProcessStart() << " ms";
  window->show();
  window->RunStartup();
  const int rc = app.exec();
  window.reset();  // stops the chat threads before the browser view goes
  // Background jobs still running (a site icon's fetch) are cancelled and waited for.
  mv::Executor::Shared().Shutdown();
  return rc;
}
