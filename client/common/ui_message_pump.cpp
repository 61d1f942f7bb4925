#include "client/common/ui_message_pump.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>

#include "platform/sync/tsan.h"

struct UiMessagePump::Impl {
  platform::message_loop* loop = nullptr;
  QObject receiver;  // queued calls land here, on the UI thread
  QTimer timer;      // the next delayed task
  QEventLoop* running = nullptr;
  std::atomic<bool> work_scheduled{false};
  bool quit_pending = false;  // a quit arrived: the run ends

  void DoWork();
};

namespace {

// A quit that comes while a menu or a modal dialog runs its own loop above
// the pump's (QMenu::exec, QDialog::exec) would wait for the user to answer:
// the pump's loop returns only once the loops above it have. The menus
// close and the modal dialogs are rejected, so that every loop returns.
void EndNestedLoops() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return;
  // A closed menu may leave its parent menu open: a few rounds at most.
  for (int i = 0; i < 8; ++i) {
    QPointer<QWidget> popup = QApplication::activePopupWidget();
    if (!popup)
      break;
    popup->close();
    if (popup && popup == QApplication::activePopupWidget())
      break;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog && dialog->isVisible() && dialog->isModal())
      dialog->reject();
  }
}

}  // namespace

void UiMessagePump::Impl::DoWork() {
  work_scheduled.store(false);
  const platform::message_loop::pump_result r = loop->do_pump_work();
  if (r.quit) {
    timer.stop();
    quit_pending = true;
    if (running) {
      running->exit(0);
      EndNestedLoops();
    }
    return;
  }
  if (r.more_due) {
    if (!work_scheduled.exchange(true)) {
      QMetaObject::invokeMethod(
          &receiver, [this] { DoWork(); }, Qt::QueuedConnection);
    }
    return;
  }
  if (!r.has_delayed) {
    timer.stop();
    return;
  }
  // Capped, so that a far-off due time re-reads the clock now and then.
  constexpr uint64_t kMaxWaitMs = 60 * 60 * 1000;
  const uint64_t now = loop->loop_clock().now_ms();
  const uint64_t wait =
      r.next_due_ms > now ? std::min(r.next_due_ms - now, kMaxWaitMs) : 0;
  timer.start(static_cast<int>(wait));
}

UiMessagePump::UiMessagePump(platform::message_loop* loop)
    : impl_(std::make_unique<Impl>()) {
  impl_->loop = loop;
  impl_->timer.setSingleShot(true);
  impl_->timer.setTimerType(Qt::PreciseTimer);
  Impl* impl = impl_.get();
  QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->receiver,
                   [impl] { impl->DoWork(); });
  loop->set_pump(this);
}

UiMessagePump::~UiMessagePump() {
  // After this no thread wakes the pump; calls already queued for the
  // receiver go with it.
  impl_->loop->set_pump(nullptr);
}

void UiMessagePump::schedule_work() {
  // Called with the loop's queue lock held: only queue a call.
  if (!impl_->work_scheduled.exchange(true)) {
    Impl* impl = impl_.get();
    // Qt's queue orders this post before its delivery on the UI thread.
    platform::tsan_unseen_handover handover;
    QMetaObject::invokeMethod(
        &impl_->receiver, [impl] { impl->DoWork(); }, Qt::QueuedConnection);
  }
}

void UiMessagePump::Run() {
  if (impl_->quit_pending) {
    impl_->quit_pending = false;
    return;
  }
  QEventLoop event_loop;
  impl_->running = &event_loop;
  // Whatever was posted before the run started.
  impl_->work_scheduled.store(true);
  impl_->DoWork();
  if (!impl_->quit_pending)
    event_loop.exec();
  impl_->quit_pending = false;
  impl_->running = nullptr;
  impl_->timer.stop();
}
