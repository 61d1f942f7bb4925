// The painted frames of the product-style pop-ups and the pop-up base.
//
// ZembraStyleNonClientFrameView draws the standard frame (image 38707, top
// corners cut in steps); ZembraStyleMessageBoxNonClient, the tips' frame and
// ZembraStyleImageFrameView (a picture over a solid background, the frame
// of a ZembraStyleView given a picture id) are its variants. The owning view adds the title-bar children in the order
// icon, title, then the right-hand buttons (the first of those rightmost).
//
// ZembraStyleView is the base of the pop-ups with icon, title, minimise,
// maximise/restore and close buttons; SyncCompleteTipView is the tip shown
// when the sync has completed before a shutdown:
//
//   auto* tip = new SyncCompleteTipView(observer);   // owned by its window
//   tip->SetTitle(qui::LocalizedString(14903));
//   tip->SetText(text);
//   tip->ShowAtCorner();
//
// Thread-safety: the UI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPolygon>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/widget.h"

class QClipboard;
class QLabel;

namespace qui {

class ButtonListener;
class ImageButton;
class CustomTextButton;
class LocalTextButton;

class NonClientFrameView : public QWidget {
 public:
  explicit NonClientFrameView(Widget* frame);

  virtual QRect GetBoundsForClientView() const;
  virtual QRect GetWindowBoundsForClientBounds(const QRect& client) const;
  virtual HitArea NonClientHitTest(QPoint point) const;
  virtual std::optional<QPolygon> GetWindowMask(QSize size) const = 0;
  virtual void Layout() = 0;

  Widget* frame() const { return frame_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

  Widget* frame_;
};

class ZembraStyleNonClientFrameView : public NonClientFrameView {
 public:
  explicit ZembraStyleNonClientFrameView(Widget* frame);

  void SetMinimumSize(int width, int height);
  QSize GetMinimumSize() const { return minimum_size_; }

  // Title-bar children in order (icon, title, right-hand buttons).
  void AddTitleBarChild(QWidget* child);

  virtual void PaintFrameBackground(QPainter* canvas);
  virtual int GetRightMargin() const { return 5; }

  QRect GetBoundsForClientView() const override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  void Layout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize minimum_size_{0, 0};
  QRect client_view_bounds_;
  std::vector<QWidget*> title_children_;
};

// The title bar the product-style windows share, in the kit's caption style
// (kit_style.h): the product mark, the title label (the UI font in the
// caption's text colour) and the close button, added to `frame` in that
// order. The second form takes the close button's images (normal, hot,
// pushed[, disabled]); its label colour is not used any more: every caption
// has the one title colour.
struct TitleBar {
  QLabel* icon = nullptr;
  QLabel* label = nullptr;
  ImageButton* close = nullptr;
};
TitleBar AddTitleBar(ZembraStyleNonClientFrameView* frame,
                     ButtonListener* listener);
TitleBar AddTitleBar(ZembraStyleNonClientFrameView* frame,
                     ButtonListener* listener,
                     const char* label_color,
                     std::initializer_list<int> close_images);

class ZembraStyleMessageBoxNonClient : public ZembraStyleNonClientFrameView {
 public:
  using ZembraStyleNonClientFrameView::ZembraStyleNonClientFrameView;
  void PaintFrameBackground(QPainter* canvas) override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
};

class ZembraStyleTipsNonClientFrameView : public ZembraStyleNonClientFrameView {
 public:
  using ZembraStyleNonClientFrameView::ZembraStyleNonClientFrameView;
  void PaintFrameBackground(QPainter* canvas) override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  int GetRightMargin() const override { return 10; }
};

// Fills the whole frame with opaque ARGB FF88949F, then draws the picture
// at (0, 0); the kit's caption band and border go over it, as on every
// frame of the kit.
class ZembraStyleImageFrameView : public ZembraStyleNonClientFrameView {
 public:
  static constexpr QRgb kBackground = 0xFF88949F;

  ZembraStyleImageFrameView(Widget* frame, int frame_image);
  int frame_image() const { return frame_image_; }
  void PaintFrameBackground(QPainter* canvas) override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;

 private:
  int frame_image_;
};

// A view's answer to close requests other than its own Close: refused while
// `can_close` is false.
class StyleClientView {
 public:
  explicit StyleClientView(bool can_close) : can_close_(can_close) {}
  bool CanClose() const { return can_close_; }
  void set_can_close(bool value) { can_close_ = value; }

 private:
  bool can_close_;
};

class ZembraStyleView;
class ZembraStyleViewObserver {
 public:
  virtual void OnViewDone(ZembraStyleView* view) = 0;

 protected:
  virtual ~ZembraStyleViewObserver() = default;
};

class ZembraStyleView : public QWidget, public WidgetDelegate {
 public:
  ZembraStyleView(QWidget* parent,
                  ZembraStyleViewObserver* observer,
                  bool modal,
                  bool initially_closable,
                  bool can_maximize,
                  int frame_image);
  ~ZembraStyleView() override;

  virtual void Show();
  virtual void ShowAt(const QRect& rect);
  virtual void Close();
  bool SetTitle(const std::u16string& text);

  Widget* widget() const { return widget_; }
  ImageButton* close_button() const { return close_button_; }
  ImageButton* maximize_button() const { return maximize_button_; }
  ImageButton* minimize_button() const { return minimize_button_; }
  bool can_close() const { return client_view_.CanClose(); }

  // WidgetDelegate.
  bool CanResize() const override { return true; }
  bool CanMaximize() const override { return can_maximize_; }
  bool IsModal() const override { return modal_; }
  bool CanClose() override { return client_view_.CanClose(); }
  void WindowClosing() override;
  QWidget* GetContentsView() override { return this; }
  NonClientFrameView* CreateNonClientFrameView(Widget* widget) override;

  virtual void ButtonPressed(QWidget* sender);
  // Refreshes the maximise/restore images.
  virtual void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

  ZembraStyleViewObserver* observer_;
  Widget* widget_ = nullptr;
  StyleClientView client_view_;

 private:
  bool modal_;
  bool can_maximize_;
  int frame_image_;
  QLabel* title_icon_ = nullptr;
  QLabel* title_label_ = nullptr;
  ImageButton* close_button_ = nullptr;
  ImageButton* maximize_button_ = nullptr;
  ImageButton* minimize_button_ = nullptr;
  bool showing_restore_ = false;
};

// Turns the sync-complete tip off for good (the shutdown-after-sync
// handler's preference); installed by the client.
void SetSyncCompleteTipDisabler(std::function<void()> disable);

class SyncCompleteTipView : public ZembraStyleView {
 public:
  explicit SyncCompleteTipView(ZembraStyleViewObserver* observer);

  void SetText(const std::u16string& text);
  void ShowAtCorner();

  bool confirmed() const { return confirmed_; }
  CustomTextButton* confirm_button() const { return confirm_button_; }
  LocalTextButton* second_button() const { return second_button_; }

  QSize sizeHint() const override;
  bool CanResize() const override { return false; }
  bool CanMaximize() const override { return false; }
  void WindowClosing() override;
  void ButtonPressed(QWidget* sender) override;
  void Layout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::u16string text_;
  CustomTextButton* confirm_button_ = nullptr;
  LocalTextButton* second_button_ = nullptr;
  bool confirmed_ = false;
  ZembraStyleViewObserver* tip_observer_;
};

// The client's views delegate: the process-wide hook for the clipboard,
// window placement and the default icon. Installed once at start-up.
class ViewsDelegate {
 public:
  ViewsDelegate();
  QClipboard* GetClipboard() const;
  // Window placement is not saved: the proposed bounds stay.
  void SaveWindowPlacement(const QWidget*, const QRect&) {}
  bool GetSavedWindowPlacement(QRect*) const { return true; }
  QIcon GetDefaultWindowIcon() const { return QIcon(); }
  int GetDispositionForEvent(int) const { return 0; }

  // The installed delegate; null before InstallViewsDelegate.
  static ViewsDelegate* views_delegate;
};
void InstallViewsDelegate();

}  // namespace qui
