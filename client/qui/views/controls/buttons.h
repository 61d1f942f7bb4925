// The client's button family, drawn from skin images:
//
//   auto* ok = new qui::CustomTextButton(listener, u"OK");
//   ok->SetBorder(qui::SkinImageBorder::CreateDefault());
//   auto* page = new qui::CustomTextButton(listener, u"Page 1");
//   page->SetRadioGroup(7);          // one checked member per group
//
// Buttons report clicks to their owner's ButtonListener (ButtonPressed with
// the sender); the listener is not owned. Button states: 0 normal, 1 hot,
// 2 pushed, 3 disabled.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QMargins>
#include <QPainterPath>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qui {

class Button;

class ButtonListener {
 public:
  virtual void ButtonPressed(QWidget* sender) = 0;

 protected:
  virtual ~ButtonListener() = default;
};

enum ButtonState { kNormal = 0, kHot = 1, kPushed = 2, kDisabled = 3 };

// The toolkit's group id of a view (-1: none), kept as a property so that
// any widget may join a group.
void SetGroup(QWidget* view, int group);
int GetGroup(const QWidget* view);
// The top-most ancestor of `view`, and the views of `group` under `root`
// (root included).
QWidget* TopAncestor(QWidget* view);
std::vector<QWidget*> ViewsInGroup(QWidget* root, int group);
// The class name the group logic compares ("CustomTextButton", ...).
const char* ViewClassName(const QWidget* view);

class Border {
 public:
  virtual ~Border() = default;
  virtual void Paint(const Button& button, QPainter* canvas) const = 0;
  virtual QMargins GetInsets() const = 0;
};

class SkinImageBorder : public Border {
 public:
  SkinImageBorder() = default;

  void Paint(const Button& button, QPainter* canvas) const override;
  // (top, left, bottom, right) as QMargins(left, top, right, bottom).
  QMargins GetInsets() const override;
  virtual void SetImage(int state, const QImage& image);
  void SetCustomInsets(int vertical, int horizontal);

  static std::unique_ptr<SkinImageBorder> Create(const QImage* normal,
                                                 const QImage* hot,
                                                 const QImage* pushed,
                                                 const QImage* disabled);
  static std::unique_ptr<SkinImageBorder> CreateDefault();
  static std::unique_ptr<SkinImageBorder> CreateHotPushed();
  static std::unique_ptr<SkinImageBorder> CreateSmallHotPushed(int vertical,
                                                               int horizontal);

  const QImage& image(int state) const { return images_[state]; }

 private:
  std::array<QImage, 4> images_;
  bool custom_insets_ = false;
  int vertical_ = 0;
  int horizontal_ = 0;
};

// The toolkit's button: tracks its state from the mouse, reports clicks.
class Button : public QWidget {
 public:
  explicit Button(ButtonListener* listener);

  int state() const { return state_; }
  void SetState(int state);
  void SetBorder(std::unique_ptr<Border> border);
  Border* border() const { return border_.get(); }
  void SetListener(ButtonListener* listener) { listener_ = listener; }
  void SetEnabled(bool enabled);
  // How often the button asked to be repainted (tests and diagnostics).
  int paint_requests() const { return paint_requests_; }
  void SchedulePaint();

  virtual const char* GetClassName() const { return "Button"; }
  virtual QSize GetPreferredSize() const { return QSize(); }
  QSize sizeHint() const override { return GetPreferredSize(); }
  // Runs the click: the listener hears ButtonPressed.
  virtual void NotifyClick();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  ButtonListener* listener_;

 private:
  int state_ = kNormal;
  std::unique_ptr<Border> border_;
  int paint_requests_ = 0;
};

class ImageButton : public Button {
 public:
  explicit ImageButton(ButtonListener* listener);
  void SetImage(int state, const QImage& image);
  QSize GetPreferredSize() const override;
  const char* GetClassName() const override { return "ImageButton"; }

 protected:
  virtual QImage GetImageToPaint();
  void paintEvent(QPaintEvent* event) override;

  std::array<QImage, 4> images_;
};

class TextButton : public Button {
 public:
  TextButton(ButtonListener* listener, const std::u16string& text);

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  void SetIcon(const QImage& icon) { icon_ = icon; }
  void SetHoverIcon(const QImage& icon) { hover_icon_ = icon; }
  void SetPushedIcon(const QImage& icon) { pushed_icon_ = icon; }
  void SetShowPerStateIcons(bool show) { per_state_icons_ = show; }
  void SetEnabledColor(QRgb color) { enabled_color_ = color; }
  void SetHoverColor(QRgb color) { hover_color_ = color; }
  void SetCentred(bool centred) { centred_ = centred; }
  // A text longer than the room inside the insets ends in "…" (else it is
  // drawn whole and may run into them).
  void SetElided(bool elided) { elided_ = elided; }

  QSize GetPreferredSize() const override;
  const char* GetClassName() const override { return "TextButton"; }
  // The icon drawn for the current state.
  virtual QImage GetImageToPaint() const;
  QRgb text_color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void OnPaintBorder(QPainter* canvas);
  virtual void OnPaintFocusBorder(QPainter* canvas);
  virtual QMargins GetInsets() const;

  bool per_state_icons_ = false;

 private:
  std::u16string text_;
  QImage icon_, hover_icon_, pushed_icon_;
  QRgb enabled_color_ = 0xFF000000;
  QRgb hover_color_ = 0xFF000000;
  bool centred_ = false;
  bool elided_ = false;
};

class CustomTextButton : public TextButton {
 public:
  CustomTextButton(ButtonListener* listener, const std::u16string& text);

  virtual void SetDisabledIcon(const QImage& icon);
  virtual void SetFocusImage(const QImage& image);
  virtual void SetCheckedBackground(const QImage& image);
  virtual void SetCheckedIcon(const QImage& icon);
  virtual void SetChecked(bool checked);
  virtual void SetRadioGroup(int group);
  void SetFixedSize(int width, int height);

  bool checked() const { return checked_; }
  bool grouped() const { return grouped_; }

  QSize GetPreferredSize() const override;
  const char* GetClassName() const override { return "CustomTextButton"; }
  QImage GetImageToPaint() const override;
  bool IsGroupFocusTraversable() const { return !grouped_; }
  // The checked member of `group` under the window's root; null when none.
  QWidget* GetSelectedViewForGroup(int group);
  void NotifyClick() override;

 protected:
  void OnPaintFocusBorder(QPainter* canvas) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QImage disabled_icon_, focus_image_, checked_background_, checked_icon_;
  bool has_disabled_icon_ = false, has_focus_image_ = false;
  bool has_checked_background_ = false, has_checked_icon_ = false;
  int fixed_width_ = 0, fixed_height_ = 0;
  bool grouped_ = false;
  bool checked_ = false;
};

class LocalTextButton : public ImageButton {
 public:
  explicit LocalTextButton(ButtonListener* listener);

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  QSize GetPreferredSize() const override;
  const char* GetClassName() const override { return "LocalTextButton"; }
  // The image of `state`, rendered on first use and cached.
  QImage ImageForState(int state);
  const QImage* cached_image(int state) const { return cached_[state].get(); }

 protected:
  QImage GetImageToPaint() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage Render(int state) const;
  void DiscardImages();

  std::u16string text_;
  std::array<std::unique_ptr<QImage>, 4> cached_;
};

class PathSegmentButton : public TextButton {
 public:
  PathSegmentButton(ButtonListener* listener, const std::u16string& text);

  virtual void SetHeight(int height);
  virtual void SetStateImage(int state, const QImage& image);
  virtual void GetImageForState(QImage* image) const;
  void SetImageInsets(int top, int left, int bottom, int right);
  // The hover animation's current value (0 to 1); the toolkit's animation
  // sets it while the mouse moves over the button.
  void SetHoverAnimationValue(double value) { hover_value_ = value; }

  QSize GetPreferredSize() const override;
  QMargins GetInsets() const override;
  const char* GetClassName() const override { return "PathSegmentButton"; }
  // The chevron through which the segment takes mouse events.
  bool HasHitTestMask() const { return true; }
  QPainterPath GetHitTestMask() const;

 protected:
  void OnPaintBorder(QPainter* canvas) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::array<QImage, 4> images_;
  int inset_top_ = 0, inset_left_ = 0, inset_bottom_ = 0, inset_right_ = 0;
  int fixed_height_ = 0;
  double hover_value_ = 0;
};

// A link underlined exactly while the mouse is over it (owners create it
// with the underline off).
class CustomLink : public QWidget {
 public:
  CustomLink(const std::u16string& text, std::function<void()> clicked = {});
  bool underline() const { return underline_; }
  void SetUnderline(bool underline);
  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::u16string text_;
  std::function<void()> clicked_;
  bool underline_ = false;
  bool pressed_ = false;
};

class ToolbarSpacer : public QWidget {
 public:
  ToolbarSpacer() = default;
  virtual void SetPreferredSize(int width, int height) {
    size_ = {width, height};
  }
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_{2, 30};
};

}  // namespace qui
