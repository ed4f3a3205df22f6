// Hooks the window-message layer (base/winmsg.h) into a Qt event loop: messages for windows
// registered by a thread that runs a Qt event loop are handled by that loop.  Header-only, so
// that any Qt program (the main program, the companion) can use it.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "base/winmsg.h"

namespace mv {

// Makes the calling thread's Qt event loop dispatch its window messages.  Call on a thread
// with a Qt event loop, after the application object exists.  Idempotent per thread; the
// hook lives as long as the thread.
inline void InstallWinMsgPump() {
  thread_local QSocketNotifier* notifier = nullptr;
  if (notifier) return;
  notifier = new QSocketNotifier(winmsg::DispatchDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [] { winmsg::DispatchPending(); });
  notifier->setEnabled(true);
}

}  // namespace mv
