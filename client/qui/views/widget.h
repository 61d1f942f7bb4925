// The kit's top-level window: a frameless QWidget whose frame the kit paints.
//
// A window is made for a delegate, which answers what kind of window it is
// and supplies its contents view and, when it has one, its painted frame:
//
//   class MyView : public QWidget, public qui::WidgetDelegate { ... };
//   auto* widget = new qui::Widget(view, /*parent=*/nullptr, {});
//   widget->SetBounds(QRect(100, 100, 400, 300));
//   widget->Show();
//
// The widget owns its frame view and contents view; it deletes itself (and
// them) when it closes. A close is asked of the delegate's CanClose first
// (the client view's answer); then WindowClosing runs, once.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

namespace qui {

class NonClientFrameView;
class Widget;

class WidgetDelegate {
 public:
  virtual bool CanResize() const { return false; }
  virtual bool CanMaximize() const { return false; }
  virtual bool CanActivate() const { return true; }
  virtual bool IsModal() const { return false; }
  // The client view's answer to a close request.
  virtual bool CanClose() { return true; }
  virtual void WindowClosing() {}
  virtual QWidget* GetContentsView() = 0;
  // The painted frame; null for a window without one (the contents fill it).
  virtual NonClientFrameView* CreateNonClientFrameView(Widget* widget) {
    (void)widget;
    return nullptr;
  }

 protected:
  virtual ~WidgetDelegate() = default;
};

class Widget : public QWidget {
 public:
  struct Params {
    QWidget* parent = nullptr;
    bool transparent = false;
    bool popup = false;  // a tool window without a taskbar button
    bool topmost = false;
  };

  Widget(WidgetDelegate* delegate, const Params& params);
  ~Widget() override;

  void SetBounds(const QRect& bounds);
  void Show();
  void Activate();
  // Asks the window to close (the delegate may refuse).
  virtual void Close();
  void Minimize();
  void Maximize();
  void Restore();
  bool IsMaximized() const;
  bool IsMinimized() const;
  void SetAlwaysOnTop(bool on_top);

  WidgetDelegate* delegate() const { return delegate_; }
  NonClientFrameView* frame_view() const { return frame_view_; }
  QWidget* contents_view() const { return contents_; }
  // Whether WindowClosing has run.
  bool closed() const { return closed_; }

  // Lays the frame out and places the contents at the client bounds.
  void LayoutWindow();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  WidgetDelegate* delegate_;
  NonClientFrameView* frame_view_ = nullptr;
  QWidget* contents_ = nullptr;
  bool closed_ = false;
};

}  // namespace qui
