#include "app/window/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <cstdlib>

#include "base/log.h"

namespace mv {
namespace {

const QEvent::Type kRunEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class RunEvent : public QEvent {
 public:
  explicit RunEvent(std::function<void()> fn) : QEvent(kRunEvent), fn_(std::move(fn)) {}
  void Run() { fn_(); }

 private:
  std::function<void()> fn_;
};

// Lives on the UI thread; posted events to one receiver are delivered in posting order.
class Receiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kRunEvent) return QObject::event(e);
    if (open) static_cast<RunEvent*>(e)->Run();
    return true;
  }
  std::atomic<bool> open{true};
};

}  // namespace

std::shared_ptr<UiQueue> UiQueue::Create() {
  MV_ASSERT_UI_THREAD();
  std::shared_ptr<UiQueue> queue(new UiQueue());
  queue->receiver_ = new Receiver();
  return queue;
}

UiQueue::~UiQueue() {
  // The last owner may be a worker thread: what is still queued is skipped, and the receiver
  // is released by the UI thread.
  if (!receiver_) return;
  static_cast<Receiver*>(receiver_)->open = false;
  receiver_->deleteLater();
}

void UiQueue::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!receiver_) return;
  QCoreApplication::postEvent(receiver_, new RunEvent(std::move(fn)));
}

void UiQueue::Close() {
  MV_ASSERT_UI_THREAD();
  std::lock_guard<std::mutex> lock(mu_);
  if (!receiver_) return;
  // Work already posted is skipped; the receiver goes once the loop next runs (Close may be
  // called from inside one of its own functions).
  static_cast<Receiver*>(receiver_)->open = false;
  receiver_->deleteLater();
  receiver_ = nullptr;
}

bool UiQueue::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return receiver_ == nullptr;
}

}  // namespace mv
