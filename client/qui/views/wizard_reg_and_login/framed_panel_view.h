// The base of the panels that make their own window, over the type of
// their frame: the window exists (hidden) from construction on, so a
// derived panel can reach it (its close delegate, its frame) before
// ViewBase::ShowAt sizes, places and shows it.
//
//   class WizardChangePasswordView
//       : public FramedPanelView<WizardChangePanelFrameView> {
//    public:
//     WizardChangePasswordView()
//         : FramedPanelView(nullptr, 380, 230, /*transparent=*/true) {
//       SetPanelSize(380, 230, 30);
//     }
//   };
//
//   frame                       panels                      size     colour
//   WizardChangePanelFrameView  missing folder, password    380x230  F1F1F1
//   SetupPanelFrameView         settings                    632x455  F5F5F5
//   SpaceWarningPanelFrameView  space warning               416x151  F1F1F1
//
// The frame type names its panels' background as `kPanelBackground`; the
// whole panel is filled with it (a derived panel that paints calls
// FramedPanelView::paintEvent first). The
// window has no owner (the owner argument is not used); it is a plain
// top-level window, translucent-capable when asked, at full opacity.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QSize>

#include "client/qui/views/kit.h"
#include "client/qui/views/view_base.h"

template <typename Frame>
class FramedPanelView : public qui::ViewBase {
 public:
  FramedPanelView(QWidget* owner, int width, int height, bool transparent)
      : panel_width_hint_(width),
        panel_height_hint_(height),
        base_font_(qui::BaseFont()),
        bold_font_(qui::BoldFont()) {
    (void)owner;
    qui::Widget::Params params;
    params.transparent = transparent;
    widget_ = new qui::PanelWidget(this, params);
    widget_->setWindowOpacity(1.0);
  }

  QSize GetPreferredSize() const {
    if (panel_width_hint_ != 0 && panel_height_hint_ != 0)
      return QSize(panel_width_hint_, panel_height_hint_);
    return QSize(450, 300);
  }
  QSize sizeHint() const override { return GetPreferredSize(); }

  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override {
    frame_view_ = new Frame(widget);
    return frame_view_;
  }

  Frame* frame_view() const { return frame_view_; }
  const QFont& base_font() const { return base_font_; }
  const QFont& bold_font() const { return bold_font_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(Frame::kPanelBackground));
  }

  // Enter (either key) while not `busy` runs the panel's action with the
  // panel holding the focus, so that an edit box's pending text is taken
  // first; any other key goes to the base. For the panels' keyPressEvent.
  template <typename Action>
  void RunActionOnEnter(QKeyEvent* event, bool busy, Action action) {
    const bool enter =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || busy) {
      qui::ViewBase::keyPressEvent(event);
      return;
    }
    event->accept();
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    action();
    setFocusPolicy(Qt::NoFocus);
  }

 private:
  int panel_width_hint_;
  int panel_height_hint_;
  QFont base_font_;
  QFont bold_font_;
  Frame* frame_view_ = nullptr;
};
