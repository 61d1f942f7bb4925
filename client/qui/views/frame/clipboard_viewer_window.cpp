/*
 * Passes each clipboard change reported by Qt on to a list of borrowed observers. The constructor
 * decides once whether it runs on the UI thread of a GUI application, and only then connects to
 * the clipboard. From there OnChanged walks the list.
 */
#include "client/qui/views/frame/clipboard_viewer_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>

ClipboardViewerWindow::ClipboardViewerWindow() {
  // Notices arrive on the UI thread only.
  on_ui_thread_ = QCoreApplication::instance() &&
                  QThread::currentThread() ==
                      QCoreApplication::instance()->thread() &&
                  qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (on_ui_thread_)
    CreateViewerWindow();
}

ClipboardViewerWindow::~ClipboardViewerWindow() {
  // The connection's lambda holds this and has no context object, so Qt would not drop it by
  // itself; left connected, it would call into a deleted watcher.
  if (connection_)
    QObject::disconnect(connection_);
  observers_.clear();
}

bool ClipboardViewerWindow::CreateViewerWindow() {
  // A second connection would tell every observer twice.
  if (connection_)
    return true;
  if (!on_ui_thread_)
    return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard)
    return false;
  connection_ = QObject::connect(clipboard, &QClipboard::dataChanged,
                                 [this] { OnChanged(); });
  return static_cast<bool>(connection_);
}

ClipboardViewerWindow* ClipboardViewerWindow::GetInstance() {
  // Never deleted. If the first call comes from another thread, the instance stays inert for good,
  // since on_ui_thread_ is not tested again.
  static ClipboardViewerWindow* instance = new ClipboardViewerWindow();
  return instance;
}

void ClipboardViewerWindow::AddObserver(ClipboardObserver* observer) {
  // Duplicates are kept; RemoveObserver drops all entries of an observer at once.
  observers_.push_back(observer);
}

void ClipboardViewerWindow::RemoveObserver(ClipboardObserver* observer) {
  observers_.erase(
      std::remove(observers_.begin(), observers_.end(), observer),
      observers_.end());
}

void ClipboardViewerWindow::OnChanged() {
  // A copy: an observer may add or remove one while being told; one
  // removed meanwhile is not told.
  const std::vector<ClipboardObserver*> observers = observers_;
  for (ClipboardObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end())
      observer->OnClipboardChanged();
  }
}
