// The frame family of the client's panels and what every member shares.
//
// A panel window is the kit's PanelWidget (or Widget) holding two views: the
// panel view, which fills the client rectangle, and a frame view that
// draws the title area, the window buttons, the border and the window
// shape. Every frame of the family derives from PanelFrameView and keeps
// the client rectangle of its last layout:
//
//   frame                        title  client rectangle          mask
//   WizardLoginPanelFrameView    50     (b, 50+b, W-2b, H-2b-50)  2-px cut
//   WizardRegPanelFrameView      none   (1, 1, W-2, H-2)          3-px cut
//   WizardSetupPathFrameView     30     CalcPanelClientBounds     2-px cut
//   WizardChangePanelFrameView   30     CalcPanelClientBounds     2-px cut
//   WizardLoginCaptchaFrameView  30     CalcPanelClientBounds     2-px cut
//   ImportPhotosPanelFrameView   30     CalcPanelClientBounds     top 3-px
//   ForcedUpdatePanelsFrameView  30     CalcPanelClientBounds     2-px cut
//   InfoPanelFrameView           22/0   (3, T, W-6, H-T-3)        rectangle
//
// b is the border: 1 unless the window is maximised or full screen, then 0.
// Widths and heights never go below 0. No frame has a mask while its window
// is maximised or full screen.
//
// Presses: a press on the frame itself, or one that the panel's controls
// leave (labels, the panel's background: Qt hands it on to the window),
// is classified by the frame's NonClientHitTest: caption starts a window
// move, a border a resize, anything else is left alone.
//
// The numbered panels' life cycle (docs/panels.md) uses the helpers at the
// end: Bind attaches the panel as its window's close delegate (the kit's
// ViewBase::ClosePanel detaches it before it closes the window), and a
// close by the user posts the account manager's quit command:
//
//   void MyPanel::Bind(int page) { AttachCloseDelegate(this); ... }
//   bool MyPanel::CloseDelegateOnClose() {
//     PostPanelCommand(14, "MyPanel::CloseDelegateOnClose");
//     return false;
//   }
//
// Thread-safety: the UI thread.
#pragma once

#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/styled_frames.h"

namespace qui {
class ImageButton;
class ViewBase;
class Widget;
}  // namespace qui
class QLabel;

// ---- The family's geometry, as pure functions ----

// 1, or 0 while maximised (which stands for full screen too).
int PanelBorder(bool maximized);
// The client rectangle under a title area of `title` pixels, and its
// inverse (x and y clamped at 0).
QRect TitledClientBounds(QSize size, int title, bool maximized);
QRect TitledWindowBounds(const QRect& client, int title, bool maximized);
// The 30-pixel frames' client rectangle.
QRect CalcPanelClientBounds(QSize size, bool maximized);
// The registration frame: a 1-pixel inset, whatever the window's state.
QRect RegistrationClientBounds(QSize size);
QRect RegistrationWindowBounds(const QRect& client);
// The window masks of the family.
std::optional<QPolygon> TwoPixelCornerMask(QSize size, bool maximized);
std::optional<QPolygon> ThreePixelCornerMask(QSize size, bool maximized);
std::optional<QPolygon> TopCornersMask(QSize size, bool maximized);
// The frame-border test: a `border`-pixel resize border on the top and the
// sides and the bottom, corners of 16 x 16; none when not resizable.
std::optional<qui::HitArea> FrameBorderHit(QSize size,
                                           QPoint point,
                                           int border,
                                           bool resizable);

// ---- The frame base ----

class PanelFrameView : public qui::NonClientFrameView,
                       public qui::ButtonListener {
 public:
  // `frame` is the window; constructing without one is a programming error
  // ("Check failed: frame_. ") and leaves a frame that does nothing.
  explicit PanelFrameView(qui::Widget* frame);
  ~PanelFrameView() override;

  // The window's border width now.
  int BorderWidth() const;
  bool IsWindowMaximized() const;

  // The height of the frame's title area (30 unless the frame says).
  virtual int TitleHeight() const { return 30; }

  // The client rectangle the last layout stored.
  QRect GetBoundsForClientView() const override;
  QRect GetWindowBoundsForClientBounds(const QRect& client) const override;
  qui::HitArea NonClientHitTest(QPoint point) const override;
  void Layout() override;
  // Nothing to enable or reset in these frames.
  virtual void EnableClose(bool enable) { (void)enable; }
  virtual void ResetWindowControls() {}
  // The window's icon: the client's main icon.
  virtual void UpdateWindowIcon();

  // The frame's own window buttons; other senders are ignored.
  void ButtonPressed(QWidget* sender) override { (void)sender; }

  // Starts what a hit area means for the window: a move for the caption, a
  // resize for a border; false for anything else.
  bool StartWindowDrag(qui::HitArea area);

 protected:
  // This frame's client rectangle for a frame of `size` (by default the
  // rectangle under the title area, within the border).
  virtual QRect ComputeClientBounds(QSize size) const;
  // The frame's children after the client rectangle was stored.
  virtual void LayoutChildren() {}

  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  QRect client_bounds_;
};

// ---- The 30-pixel frames with a title row ----

// A title band (a gradient, or a picture at its own size), an icon, a white
// single-line title, an optional minimise button (images 36700-36703) and a
// close button (36712-36715), laid out by LayoutTitleRow; the family's grey
// behind the client view and corners cut by 2 pixels. The subclasses say
// what the buttons do.
class TitleRowFrameView : public PanelFrameView {
 public:
  struct Row {
    int band_image = 0;  // 0: the gradient band over the whole width
    int icon_image = 38699;
    std::u16string title;
    int title_gap = 12;  // pixels between the icon and the title
    bool minimize = false;
  };
  // The product name, the title of the wizard's frames.
  static constexpr int kProductNameText = 10000;

  TitleRowFrameView(qui::Widget* frame, const Row& row);

  std::optional<QPolygon> GetWindowMask(QSize size) const override;

  QWidget* title_band() const { return band_; }
  QLabel* icon_view() const { return icon_; }
  QLabel* title_label() const { return title_; }
  qui::ImageButton* minimize_button() const { return minimize_button_; }
  qui::ImageButton* close_button() const { return close_button_; }

 protected:
  void LayoutChildren() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool band_is_picture_;
  int title_gap_;
  QWidget* band_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  qui::ImageButton* minimize_button_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
};

// ---- Pieces of the frames' title rows ----

// A band with a vertical gradient (opaque RGB 45, 45, 45 at the top to
// 91, 90, 90 at the bottom).
class TitleBandView : public QWidget {
 public:
  explicit TitleBandView(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An image button of the frame with four state images (normal, hot,
// pressed, disabled), not focusable.
qui::ImageButton* MakeFrameButton(qui::ButtonListener* listener,
                                  std::initializer_list<int> images,
                                  QWidget* parent);
// A picture at its own size.
QLabel* MakePictureView(int image_id, QWidget* parent);
// A single-line white title label in the base font (plain text).
QLabel* MakeTitleLabel(const std::u16string& text, QWidget* parent);
// The 30-pixel title row: the band (or picture, stretched over a wider
// window) over the whole width, the
// icon at x 12 and the title `title_gap` pixels right of it, both centred
// in the 30 pixels, the close button at (W - its width - 4, 4) and the
// minimise button, when there is one, 4 pixels left of it. Null members
// are skipped.
void LayoutTitleRow(int width,
                    QWidget* band,
                    bool band_at_own_size,
                    QWidget* icon,
                    QWidget* title,
                    int title_gap,
                    QWidget* minimize,
                    QWidget* close);
// Fills the frame with the family's opaque grey (RGB 124, 124, 124).
void PaintFrameGrey(QWidget* frame);

// The close-only button handler (captcha frame, settings and devices
// manager frames): the close button closes the window, the minimise button
// minimises it.
void HandleCloseOnlyButtons(qui::Widget* window,
                            QWidget* sender,
                            QWidget* close_button,
                            QWidget* minimize_button);

// ---- The numbered panels' life cycle ----

// Posts UserMgr::Command (command, 0, 0) to the UI loop as a task named
// `location`; it runs after the current event, never inside it.
void PostPanelCommand(unsigned command, const char* location);
// Bind's first step: the panel becomes its window's close delegate
// (replacing any other). A panel without a window is a failed check.
void AttachCloseDelegate(qui::ViewBase* panel);

// Tests: told instead of the window system when a press starts a window
// move or resize (null: the window system again).
using FrameDragHook =
    std::function<void(qui::Widget* window, qui::HitArea area)>;
void SetFrameDragHookForTesting(FrameDragHook hook);
