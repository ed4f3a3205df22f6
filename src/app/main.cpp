#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

#include "app/skin_library.h"

namespace {

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::string_view(platform) != "xcb") return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "marlinview: no display available (DISPLAY is not set); start it from a desktop "
                 "session or under Xvfb (scripts/run --headless-check)\n");
    return 1;
  }
  QApplication app(argc, argv);
  mv::LoadSkinLibrary();  // optional; the window works the same without it
  QMainWindow window;
  window.setObjectName("MainWindow");
  window.setWindowTitle(QString::fromUtf8("Marlinview1.0（内部版）"));
  window.resize(1024, 700);
  window.show();
  return app.exec();
}
