// The progress panel of a running photo import (client 308 x 154, window
// 308 x 184): a heading, the preview of the last picture imported (90 x 56,
// picture 38712 until one arrives), a progress bar, the import folder and
// the remaining time, and the buttons Hide and Stop. Made, filled and
// closed by ImportPhotosMgr.
//
//   title-bar close, Hide   hide the window (the import goes on), report
//                           "tavsync_usb_import_key" 4 / 5
//   Stop                    StopImport(db_index), report 6; the panel stays
//                           until the engine reports the end
//
// Closed by anything but the manager (the window system's close, the
// window destroyed), it tells the manager it is gone and stops the import.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

#include "client/coresync/import_photos_mgr.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_custom_view.h"

class QLabel;
namespace qui {
class CustomTextButton;
}  // namespace qui

// The panel's bar: a range of 64-bit values (the import's bytes), painted
// as a track with the part from the minimum to the value filled.
class ImportProgressBar : public QWidget {
 public:
  ImportProgressBar();
  void SetDisplayRange(double min, double max);
  void SetValue(double value);
  double min() const { return min_; }
  double max() const { return max_; }
  double value() const { return value_; }
  // The filled width in pixels (0 for an empty or reversed range).
  int FilledWidth() const;
  QSize sizeHint() const override { return QSize(164, 8); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double min_ = 0;
  double max_ = 100;
  double value_ = 30;
};

class ImportingPanelView : public ImportPhotosPanelCustomView,
                           public ImportingWindow {
 public:
  static constexpr int kWidth = 308;
  static constexpr int kHeight = 154;

  ImportingPanelView();
  ~ImportingPanelView() override;

  // The manager's panel as this class (null stays null).
  static ImportingPanelView* Of(ImportingWindow* window) {
    return static_cast<ImportingPanelView*>(window);
  }

  // ImportingWindow.
  void SetTitle(const std::u16string& title) override {
    ImportPhotosPanelCustomView::SetTitle(title);
  }
  void SetProgress(int64_t value, bool is_range) override;
  void SetFolderText(const std::u16string& folder) override;
  void SetTimeText(const std::u16string& time) override;
  void SetPreview(const QImage& image) override;
  void set_db_index(int index) override { db_index_ = index; }
  void HideWindow() override;
  int db_index() const { return db_index_; }

  // At the bottom-right corner of the primary work area, not activated.
  void ShowAtCorner() override;
  // The user's hide (title-bar close or Hide): `value` is reported.
  void HideByUser(int value);
  // The tray's request: shown again.
  void ShowAgain() override;
  // The manager's close: the engine's import is left alone.
  void CloseByManager() override;

  void ButtonPressed(QWidget* sender) override;
  void WindowClosing() override;

  // Tests and screenshots.
  qui::CustomTextButton* stop_button() const { return stop_; }
  qui::CustomTextButton* hide_button() const { return hide_; }
  ImportProgressBar* progress_bar() const { return progress_; }
  std::u16string folder_text() const;
  std::u16string time_text() const;
  const QImage& preview() const { return preview_image_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  // Once, whether by the window's close or by its destruction: a panel the
  // manager did not close stops the import.
  void Gone();

  QLabel* heading_ = nullptr;
  QLabel* preview_ = nullptr;
  QLabel* folder_ = nullptr;
  std::u16string folder_text_;  // whole; the label may show it shortened
  QLabel* time_ = nullptr;
  ImportProgressBar* progress_ = nullptr;
  qui::CustomTextButton* stop_ = nullptr;
  qui::CustomTextButton* hide_ = nullptr;
  int db_index_ = 0;
  QImage preview_image_;
  bool closed_by_manager_ = false;
  bool gone_ = false;
};
