// The browser's banner: a 310 x 60 picture of the first banner the service
// sent, which opens the banner's web page when clicked and can be closed
// with a small button at (295, 5, 10, 10) (images 39504-39506).
//
//   auto* banner = new BannerView(file_area);  // asks the engine for banners
//   ...                                        // Finder::ShowBanner:
//   banner->Refresh();                         // takes BannerStore's list
//   banner->move((file_area->width() - 310) / 2,
//                file_area->height() - 80 - 60);
//
// Refresh: the view becomes 310 x 60; with banners in the store it takes
// them, the first one is current, its address the link; a "jpg" or "png"
// picture that decodes is shown and the view is visible; another type
// hides the view; bytes that do not decode (or are larger than
// kMaxPictureBytes, or make a picture larger than kMaxPictureSide on a
// side) leave the view as it was. An empty store changes nothing.
//
// A click opens the link (statistics event "E1131") when it is an http or
// https address with a host; any other address opens nothing (logged). The
// close button hides the view until a later refresh finds banners again.
// The service's texts are never shown as markup: the view shows none.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

#include "client/coresync/finder_notices.h"
#include "client/qui/views/controls/buttons.h"

class QLabel;

namespace qui {
class CustomLink;
}

class BannerView : public QWidget, public qui::ButtonListener {
 public:
  static constexpr int kWidth = 310;
  static constexpr int kHeight = 60;
  // Banner pictures are 310 x 60: bytes or sides far beyond that are not
  // decoded.
  static constexpr size_t kMaxPictureBytes = 2 * 1024 * 1024;
  static constexpr int kMaxPictureSide = 4096;

  explicit BannerView(QWidget* parent = nullptr);

  void Refresh();

  // The picture of `bytes` of `type` ("jpg" or "png"); a null image when
  // the type is another, the bytes are over the bound or do not decode.
  static QImage DecodePicture(const std::string& bytes,
                              const std::string& type);
  // Whether `url` may be opened: http or https with a host.
  static bool IsOpenableLink(const std::u16string& url);

  const std::u16string& link_url() const { return link_url_; }
  const std::vector<BannerRecord>& banners() const { return banners_; }
  QLabel* picture() const { return picture_; }
  qui::CustomLink* link() const { return link_; }
  qui::ImageButton* close_button() const { return close_button_; }

  QSize sizeHint() const override { return QSize(kWidth, kHeight); }
  void ButtonPressed(QWidget* sender) override;

 private:
  void LinkClicked();

  QLabel* picture_ = nullptr;
  qui::CustomLink* link_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
  std::vector<BannerRecord> banners_;
  std::u16string link_url_;
};
