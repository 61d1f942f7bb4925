// FullScreenPreview: the pictures of the browser's shown folder one at a
// time on a black full-screen window, with the name and position, previous
// and next buttons, a close button and a bottom toolbar (rotate, download,
// public link, delete).
//
//   auto* preview = new FullScreenPreview(view->GetWidget());  // owns itself
//   preview->SetPictures(view->GetPictureItems());
//   preview->ShowPicture(path);
//   preview->ShowPreview();
//   ...
//   preview->OnThumbnail(cloud_path, bytes);   // the engine's answers
//
// The bytes come from the engine's thumbnail service (IPlexa2::GetThumbnail
// with the local path and 1; the answer names the cloud path). The preview
// keeps the bytes of the current picture and its two neighbours, keyed by
// the cloud path, decodes only the current one (JPEG, then PNG, within
// Qt's allocation limit) and draws a scaled copy made once per view size
// and rotation. A picture without an answer is asked for again twice,
// 2000 ms apart (the throbber's period), then the error text shows.
//
// The controls slide out (500 ms) after 3000 ms without key or mouse input
// while the preview is the active window, and the cursor is blanked; a
// move or a key brings them back. Escape and Alt+F4 close; Left, Up,
// Page Up and the wheel up go back; Right, Down, Page Down and the wheel
// down go on (the wheel turned away from the user goes on, towards the
// user goes back).
//
// The window covers the owner's screen (QScreen::geometry) and belongs to
// the owner's window; closing it deletes the preview, which tells the open
// browser (Finder::OnPreviewClosed).
//
// Thread-safety: the UI thread; the timers run on its loop and clock.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/widget.h"
#include "platform/base/timer.h"

class FullScreenPreview;
class QLabel;

// The bottom toolbar: five image buttons on image 40804, 364 x 80.
class PreviewToolbar : public QWidget, public qui::ButtonListener {
 public:
  enum Button { kRotateLeft, kRotateRight, kDownload, kPublicLink, kDelete };
  static constexpr int kWidth = 364;
  static constexpr int kHeight = 80;

  explicit PreviewToolbar(FullScreenPreview* preview);

  void ButtonPressed(QWidget* sender) override;
  void SetButtonsEnabled(bool enabled);
  // `image` at about a third of its opacity.
  static QImage Faded(const QImage& image);
  qui::ImageButton* button(int which) const { return buttons_[which]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  FullScreenPreview* preview_;
  qui::ImageButton* buttons_[5] = {};
};

class FullScreenPreview : public QWidget,
                          public qui::WidgetDelegate,
                          public qui::ButtonListener,
                          public qui::CustomThrobberListener {
 public:
  static constexpr int kHideAfterMs = 3000;
  static constexpr int kHideCheckMs = 100;
  static constexpr int kSlideMs = 500;
  static constexpr int kRetryMs = 2000;

  // Makes the window over `owner`'s screen, the children and the layout.
  explicit FullScreenPreview(QWidget* owner);
  ~FullScreenPreview() override;

  void SetPictures(std::vector<std::u16string> pictures);
  void ShowPicture(const std::u16string& path);
  // Starts the hide check, shows the window and takes the keyboard focus.
  void ShowPreview();
  // An answer of the engine's thumbnail service: the cloud path and bytes.
  void OnThumbnail(const std::u16string& cloud_path,
                   const std::vector<uint8_t>& bytes);
  // The user confirmed deleting the picture shown.
  void RemoveCurrentPicture();
  // Turns the picture by `degrees` (multiples of 90) and repaints.
  void Rotate(int degrees);

  // The scale of a bitmap of `bitmap` size in a view of `view` size at
  // `rotation` degrees.
  static double ScaleFor(QSize view, QSize bitmap, int rotation);
  // Where the picture lands on the view: the drawn size (turned by
  // quarter turns) centred.
  static QRect DrawnRect(QSize view, QSize bitmap, int rotation);
  // The picture in `bytes`: JPEG, else PNG; null when neither decodes, the
  // size is empty or above Qt's allocation limit.
  static QImage DecodePicture(const std::vector<uint8_t>& bytes);

  // qui::WidgetDelegate.
  QWidget* GetContentsView() override { return this; }
  void WindowClosing() override;
  // qui::ButtonListener: close, previous, next.
  void ButtonPressed(QWidget* sender) override;
  // qui::CustomThrobberListener: no answer within the period.
  void OnThrobberTimeout(qui::CustomThrobber* throbber) override;

  // State, for the toolbar, the browser and tests.
  const std::u16string& current_path() const { return current_path_; }
  int current_index() const { return current_index_; }
  int rotation() const { return rotation_; }
  bool has_pictures() const { return has_pictures_; }
  int retry_count() const { return retry_count_; }
  const QImage& bitmap() const { return bitmap_; }
  const std::vector<std::u16string>& pictures() const { return pictures_; }
  // The cloud paths whose bytes are kept.
  std::vector<std::u16string> CachedPaths() const;
  // The local paths asked of the engine, in order, since the last clear.
  const std::vector<std::u16string>& requested() const { return requested_; }
  void ClearRequested() { requested_.clear(); }
  qui::Widget* widget() const { return widget_; }
  QLabel* name_label() const { return name_label_; }
  QLabel* error_label() const { return error_label_; }
  qui::ImageButton* close_button() const { return close_button_; }
  qui::ImageButton* previous_button() const { return previous_button_; }
  qui::ImageButton* next_button() const { return next_button_; }
  qui::CustomThrobber* throbber() const { return throbber_; }
  PreviewToolbar* toolbar() const { return toolbar_; }
  bool hide_check_running() const { return hide_check_.is_running(); }
  bool controls_hidden() const { return slide_value_ >= 1.0; }
  double slide_value() const { return slide_value_; }
  // How often the scaled copy was made (once per size and rotation).
  int scale_count() const { return scale_count_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The cloud form of a local picture path (the browser's conversion).
  static std::u16string CloudPath(const std::u16string& local);
  bool IsCached(int index) const;
  void Uncache(int index);
  void RequestIfNotCached(int index);
  // Navigation buttons and the cache window (clear the pending requests
  // first).
  void UpdateNavigation(bool touch_cache);
  void SendPendingRequests();
  void DecodeAndShow();
  void StartWaiting();
  void Step(int delta);
  void Layout();
  void ShowControls();
  void CheckIdle();
  void StartHideAnimation();
  void AnimationProgressed();

  QPointer<QWidget> owner_;
  qui::Widget* widget_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLabel* error_label_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
  qui::ImageButton* previous_button_ = nullptr;
  qui::ImageButton* next_button_ = nullptr;
  qui::CustomThrobber* throbber_ = nullptr;
  QImage throbber_frames_;
  PreviewToolbar* toolbar_ = nullptr;

  QImage bitmap_;
  QImage scaled_;
  QSize scaled_for_;
  int scaled_rotation_ = 0;
  int scale_count_ = 0;
  std::u16string current_path_;
  int rotation_ = 0;
  std::vector<std::u16string> pictures_;
  int current_index_ = 0;
  bool has_pictures_ = true;
  int retry_count_ = 0;
  std::map<std::u16string, std::vector<uint8_t>> cache_;
  std::vector<std::u16string> pending_;
  std::vector<std::u16string> requested_;

  platform::repeating_timer hide_check_;
  platform::repeating_timer slide_timer_;
  uint64_t slide_start_ms_ = 0;
  double slide_value_ = 0.0;
};
