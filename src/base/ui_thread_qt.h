// The UI thread: the thread of the Qt application object, where every widget lives.  One
// check for every library that has widgets (the window, the browser view).
//
// Header-only, so the core library itself never links Qt.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <cstdlib>

#include "base/log.h"

namespace mv {

// True on the thread of the application object (the UI thread).
inline bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Entry points that touch widgets call this first: off the UI thread it logs a critical line
// in `category` saying where, and aborts, because touching a widget from another thread
// corrupts it silently.
inline void AssertUiThread(const log::Category& category, const char* where) {
  if (OnUiThread()) return;
  MV_LOG_CRITICAL(category) << where << " called off the UI thread";
  std::abort();
}

}  // namespace mv
