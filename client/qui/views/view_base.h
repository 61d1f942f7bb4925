// The base of every panel and pop-up of the client, and the panels' window.
//
// A panel controller creates a panel, sets its observer, binds it to a page
// and shows it; it closes it only through ClosePanel and learns of a closed
// window through PanelObserver:
//
//   auto* panel = new LoginPanel();            // owned by its PanelWidget
//   panel->set_observer(this);
//   panel->Bind(page);
//   panel->ShowAt(0, 0, /*centred=*/true);
//   ...
//   void OnPanelClosed(ViewBase* panel) override { panel->GetPosition(&x, &y);
//   }
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QWidget>

#include <string>

#include "client/qui/views/widget.h"

namespace qui {

class PanelCloseDelegate {
 public:
  // False keeps the window open (the panel shuts itself down later).
  virtual bool CloseDelegateOnClose() = 0;

 protected:
  virtual ~PanelCloseDelegate() = default;
};

class ViewBase;
class PanelObserver {
 public:
  virtual void OnPanelClosed(ViewBase* panel) = 0;

 protected:
  virtual ~PanelObserver() = default;
};

// The window of a panel: asks its close delegate before it closes.
class PanelWidget : public Widget {
 public:
  PanelWidget(WidgetDelegate* delegate, const Params& params);
  void set_close_delegate(PanelCloseDelegate* d) { close_delegate_ = d; }
  PanelCloseDelegate* close_delegate() const { return close_delegate_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  PanelCloseDelegate* close_delegate_ = nullptr;
};

class ViewBase : public QWidget,
                 public WidgetDelegate,
                 public PanelCloseDelegate {
 public:
  ViewBase();
  ~ViewBase() override;

  virtual void ShowAt(int x, int y, bool centred);
  virtual void GetPosition(int* x, int* y);
  virtual void Activate();
  virtual void ClosePanel();
  virtual void Bind(int page) = 0;
  virtual void Refresh(int flags) = 0;
  virtual void GetAccountAndPassword(std::u16string* account,
                                     std::u16string* password);

  void SetPanelSize(int width, int height, int extra_height);
  void set_observer(PanelObserver* observer) { observer_ = observer; }
  PanelWidget* widget() const { return widget_; }
  PanelWidget* GetWidget() const { return widget_; }

  bool CloseDelegateOnClose() override { return true; }
  void WindowClosing() override;

 protected:
  PanelObserver* observer_ = nullptr;
  PanelWidget* widget_ = nullptr;
  int panel_width_ = 0;
  int panel_height_ = 0;
  int extra_height_ = 0;
};

// The frame styles of the panels.
enum class PanelStyle { kLogin, kRegistration, kSetupPath };

class PanelViewBase : public ViewBase {
 public:
  PanelViewBase(PanelStyle style, int width, int height, bool transparent);

  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  QWidget* GetContentsView() override { return this; }
  NonClientFrameView* CreateNonClientFrameView(Widget* widget) override;

  PanelStyle style() const { return style_; }
  // The frame the frame factory made for this panel's window (null when
  // none is installed).
  NonClientFrameView* frame_view() const { return frame_view_; }
  const QFont& base_font() const { return base_font_; }
  const QFont& bold_font() const { return bold_font_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PanelStyle style_;
  QFont base_font_;
  QFont bold_font_;
  int preferred_width_;
  int preferred_height_;
  NonClientFrameView* frame_view_ = nullptr;
};

// Creates the frame view of a panel style. The wizard panels' frames are
// drawn by the wizard area; until it exists a panel has no painted frame.
using PanelFrameFactory = NonClientFrameView* (*)(PanelStyle, Widget*);
void SetPanelFrameFactory(PanelFrameFactory factory);

}  // namespace qui
