// The base of the settings panel's pages, and what a page asks of its
// panel (SetupView, setup_view.h, is the one panel): a page lives in the
// panel's content area, hidden until the panel shows it, and tells the
// panel when its values changed (the panel's Apply button).
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

class SetupPageHost {
 public:
  // The panel's content area: the pages' parent.
  virtual QWidget* content() const = 0;
  // A page's values changed: the panel's Apply button is enabled.
  virtual void EnableApply() = 0;
  // The panel's window: the parent of the dialogs a page opens.
  virtual QWidget* PageDialogParent() const = 0;

 protected:
  ~SetupPageHost() = default;
};

class SetupPageView : public QWidget {
 public:
  static constexpr QRgb kBackground = 0xFFFAFAFA;

  explicit SetupPageView(SetupPageHost* panel);

  // Re-reads what may have changed elsewhere (the general page's import
  // folder).
  virtual void Refresh() {}
  virtual void Apply() = 0;
  // True also enables the panel's Apply button.
  void SetChanged(bool changed);
  bool IsChanged() const { return changed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

  SetupPageHost* panel_;

 private:
  bool changed_ = false;
};
