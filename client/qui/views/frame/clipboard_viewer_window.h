// Tells the file browser's views when the system clipboard changes (the
// dimmed look of cut items, the paste command).
//
//   ClipboardViewerWindow watcher;      // on the UI thread
//   watcher.AddObserver(view);          // every change: view->OnClipboardChanged()
//
// The desktop's clipboard reports every change to every program (Qt's
// QClipboard::dataChanged), so no chain of viewers is kept: each change
// reaches each observer once, in the order they were added. A watcher made
// on another thread than the UI thread stays inert: it never notifies.
//
// Thread-safety: the UI thread.
#pragma once

#include <QMetaObject>

#include <vector>

class ClipboardObserver {
 public:
  virtual void OnClipboardChanged() = 0;

 protected:
  virtual ~ClipboardObserver() = default;
};

class ClipboardViewerWindow {
 public:
  ClipboardViewerWindow();
  ~ClipboardViewerWindow();
  ClipboardViewerWindow(const ClipboardViewerWindow&) = delete;
  ClipboardViewerWindow& operator=(const ClipboardViewerWindow&) = delete;

  // Joins the clipboard's notices once; true when watching.
  bool CreateViewerWindow();
  // The process's watcher (made on first use, on the UI thread).
  static ClipboardViewerWindow* GetInstance();
  // Appends `observer` (borrowed: remove it before it goes).
  void AddObserver(ClipboardObserver* observer);
  void RemoveObserver(ClipboardObserver* observer);
  bool watching() const { return static_cast<bool>(connection_); }

 private:
  void OnChanged();

  bool on_ui_thread_ = false;
  QMetaObject::Connection connection_;
  std::vector<ClipboardObserver*> observers_;
};
