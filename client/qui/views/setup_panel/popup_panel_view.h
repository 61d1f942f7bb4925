// The base of a pop-up window that belongs to another window of the
// client: it makes its own top-level window as it is constructed, owned by the
// owner's window (it stays above it and goes with it), of a fixed size,
// centred over the owner, filled white; when it closes the owner's window
// is activated again.
//
//   class DevicesMgrView : public PopupPanelView {
//     DevicesMgrView(QWidget* owner) : PopupPanelView(owner, 330, 329, false)
//   };
//   (new DevicesMgrView(settings_panel))->Show();
//
// The window owns the view and deletes both when it closes.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "client/qui/views/widget.h"

// Where a window of `size` stands centred over `owner` (halves truncated).
QPoint CentredOverOwner(const QRect& owner, QSize size);

class PopupPanelView : public QWidget, public qui::WidgetDelegate {
 public:
  PopupPanelView(QWidget* owner, int width, int height, bool transparent);
  ~PopupPanelView() override;

  // (width, height), or 450 x 300 when either is 0.
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  // Shows and activates the window.
  virtual void Show();

  qui::Widget* widget() const { return widget_; }
  QWidget* owner() const { return owner_; }
  const QFont& base_font() const { return base_font_; }
  const QFont& bold_font() const { return bold_font_; }

  // WidgetDelegate.
  QWidget* GetContentsView() override { return this; }
  void WindowClosing() override;

 protected:
  // Makes the window (owned by the owner's window, when there is one),
  // sizes it for the preferred client size and centres it over the owner's
  // window (a window without an owner stays where the toolkit put it). The
  // window asks the view for its frame, so a derived view calls this at
  // the end of its constructor.
  void PlaceWindow();
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> owner_;
  int width_;
  int height_;
  bool transparent_;
  QFont base_font_;
  QFont bold_font_;
  qui::Widget* widget_ = nullptr;
};
