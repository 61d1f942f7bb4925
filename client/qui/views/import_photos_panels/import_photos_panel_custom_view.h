// The base of the two photo-import windows (the device panel and the
// progress panel): a kit view that makes its own top-level window at
// construction, hidden, with no owner, translucent-capable, at full
// opacity, on the import panels' frame (ImportPhotosPanelFrameView). The
// title row holds the product icon (38699), the white title (its middle
// shortened with "…" when the row is narrower than it, the whole in its
// tip) and the close button (38700-38702); a derived panel adds its own
// buttons after it.
//
//   auto* panel = new ImportingPanelView();   // owned by its window
//   panel->SetTitle(u"Importing from Camera");
//
// The window owns the view; it deletes both when it closes.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QSize>

#include <string>

#include "client/coresync/import_photos_mgr.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/view_base.h"

class ImportPhotosPanelFrameView;
class QLabel;

// ImportText, the panels' texts, is the manager's
// (client/coresync/import_photos_mgr.h).

class ImportPhotosPanelCustomView : public qui::ViewBase,
                                    public qui::ButtonListener {
 public:
  static constexpr int kTitleHeight = 30;

  ImportPhotosPanelCustomView(int width, int height, bool transparent);
  ~ImportPhotosPanelCustomView() override;

  // (width, height), or 450 x 300 when either is 0.
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;
  void Bind(int) override {}
  void Refresh(int) override {}

  // The title label and the window title; the window gets the product
  // icon; the title row is laid out again.
  void SetTitle(const std::u16string& title);
  std::u16string title() const;

  ImportPhotosPanelFrameView* frame() const { return frame_; }
  qui::ImageButton* close_button() const { return close_button_; }
  const QFont& base_font() const { return base_font_; }
  const QFont& bold_font() const { return bold_font_; }

 protected:
  // Adds an image button of the images (normal, hot, pressed) to the
  // title row, left of those added before.
  qui::ImageButton* AddTitleButton(int normal, int hot, int pressed);
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize preferred_;
  QFont base_font_;
  QFont bold_font_;
  ImportPhotosPanelFrameView* frame_ = nullptr;
  QLabel* title_label_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
};
