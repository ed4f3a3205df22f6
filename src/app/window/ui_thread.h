// The UI thread: the thread that runs the widgets.  Work from other threads reaches it
// through a UiQueue, which runs the posted functions there in the order they were posted.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "base/ui_thread_qt.h"

namespace mv {

// The window's entry points that touch widgets call this first (see base/ui_thread_qt.h): off
// the UI thread it logs where in mv.app and aborts.
inline void AssertUiThread(const char* where) { AssertUiThread(log::kApp, where); }
#define MV_ASSERT_UI_THREAD() ::mv::AssertUiThread(__func__)

class UiQueue {
 public:
  // Made on the UI thread, after the application object exists.
  static std::shared_ptr<UiQueue> Create();
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Any thread: `fn` runs on the UI thread after every function posted before it.  Dropped
  // once the queue is closed.
  void Post(std::function<void()> fn);

  // UI thread: functions not yet run are dropped, later posts too.  Idempotent.
  void Close();
  bool Closed() const;

 private:
  UiQueue() = default;

  mutable std::mutex mu_;  // guards receiver_ against Close while a post is handed over
  QObject* receiver_ = nullptr;
};

}  // namespace mv
