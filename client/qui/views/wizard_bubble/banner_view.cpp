/*
 * Shows the first banner from a shared store as a clickable picture. Construction only requests
 * banners from the engine and builds the child widgets, hidden; a later Refresh takes what
 * BannerStore holds, decodes the first record and shows the view. A click reaches LinkClicked,
 * which opens the stored address only if IsOpenableLink accepts it.
 */
#include "client/qui/views/wizard_bubble/banner_view.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QUrl>

#include "client/common/check.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/com/com.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

BannerView::BannerView(QWidget* parent) : QWidget(parent) {
  DownloadService* service = DownloadService::GetInstance();
  platform::com_ptr<IPlexa2> engine(service ? service->plexa2() : nullptr);
  // The list arrives later, through the engine sink, in BannerStore.
  if (engine)
    engine->GetBannerInfo();
  picture_ = new QLabel(this);
  picture_->setGeometry(0, 0, kWidth, kHeight);
  // The link has no text and covers the whole picture. Created after the label, it is stacked
  // above it and so receives the clicks.
  link_ = new qui::CustomLink(std::u16string(), [this] { LinkClicked(); });
  link_->setParent(this);
  link_->setGeometry(0, 0, kWidth, kHeight);
  link_->setFocusPolicy(Qt::NoFocus);
  close_button_ = new qui::ImageButton(this);
  close_button_->setParent(this);
  close_button_->SetImage(qui::kNormal, qui::ThemeImage(39504));
  close_button_->SetImage(qui::kHot, qui::ThemeImage(39505));
  close_button_->SetImage(qui::kPushed, qui::ThemeImage(39506));
  close_button_->setGeometry(295, 5, 10, 10);
  // Has to lie above the link, which would otherwise take the clicks meant for the button.
  close_button_->raise();
  hide();
}

QImage BannerView::DecodePicture(const std::string& bytes,
                                 const std::string& type) {
  const char* format = nullptr;
  if (type == "jpg")
    format = "JPEG";
  else if (type == "png")
    format = "PNG";
  if (!format || bytes.empty() || bytes.size() > kMaxPictureBytes)
    return QImage();
  // Wraps the caller's bytes without copying; they outlive the buffer and reader, which are both
  // local to this call.
  QByteArray data = QByteArray::fromRawData(
      bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  // Asked before the pixels are decoded, so a small file that declares a huge picture is refused
  // before memory is spent on it: 5000 by 60 fails because 5000 is over 4096. A picture whose size
  // cannot be read is refused too.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxPictureSide ||
      size.height() > kMaxPictureSide) {
    return QImage();
  }
  QImage image;
  if (!reader.read(&image))
    return QImage();
  return image;
}

bool BannerView::IsOpenableLink(const std::u16string& url) {
  // Strict mode rejects malformed addresses instead of repairing them. A mailto address then fails
  // on its scheme, and "http:" followed only by a path fails on the empty host.
  const QUrl parsed(qui::ToQString(url), QUrl::StrictMode);
  if (!parsed.isValid())
    return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == QLatin1String("http") ||
          scheme == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

void BannerView::Refresh() {
  resize(kWidth, kHeight);
  std::vector<BannerRecord> taken;
  BannerStore::GetInstance()->TakeBanners(&taken);
  if (taken.empty())
    return;
  banners_ = std::move(taken);
  const BannerRecord& current = banners_.front();
  link_url_ = platform::utf8_to_utf16(current.h5_url);
  if (current.image_type != "jpg" && current.image_type != "png") {
    // The old picture is dropped too, so it cannot reappear under a banner of an unsupported type.
    picture_->clear();
    hide();
    return;
  }
  const QImage image = DecodePicture(current.image_data, current.image_type);
  // Bytes that do not decode leave the view as it was.
  if (image.isNull())
    return;
  picture_->setPixmap(QPixmap::fromImage(image));
  show();
  // Brings the banner above sibling widgets that might cover it.
  raise();
}

void BannerView::ButtonPressed(QWidget* sender) {
  if (sender == close_button_)
    hide();
}

void BannerView::LinkClicked() {
  if (!IsOpenableLink(link_url_)) {
    ZLOG_WARNING("banner: not an http or https address; not opened");
    return;
  }
  WebHelper::OpenPage(WebPageRequest(link_url_), false);
  // Reached only after the page was requested, so refused addresses are not counted.
  zembra_task_statistic::GetInstance()->ReportEvent("E1131", "");
}
