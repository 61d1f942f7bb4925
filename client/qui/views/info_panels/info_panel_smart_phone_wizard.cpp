/*
 * Drives the guide that sends the mobile client's download link by SMS. The constructor builds the
 * field and both buttons; mode_ then selects the row of kPhoneVariants that the title, icon and
 * picture come from, and decides which controls and texts appear below the number field. Both
 * buttons report to ButtonPressed, which either opens the download page or runs Send. Send checks
 * the typed text and ends in one of two ways: a message panel with the guide left open, or a
 * request to the engine followed by ClosePanel. Fixed texts are painted, not held in labels, so a
 * change of mode needs a repaint as well as a new layout.
 */
#include "client/qui/views/info_panels/info_panel_smart_phone_wizard.h"

#include <QLineEdit>
#include <QPainter>

#include "client/common/check.h"
#include "client/coresync/download_service.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/com/com.h"

namespace {

// Vertical positions in Layout and most of those in paintEvent are offsets from the bottom of the
// title band, so controls and painted texts move together if the band's height changes.
constexpr int kPhoneBand = InfoPanelCustomView::kTitleBandHeight;

constexpr int kPhoneSendText = 12609;
constexpr int kPromptText = 12612;
constexpr int kPhoneText = 12613;
constexpr int kScanText = 12614;
constexpr int kDownloadHintText = 12616;
constexpr int kDownloadText = 12617;
constexpr int kPhoneMessageTitle = 12634;
constexpr int kEmptyNumberText = 12635;
constexpr int kWrongNumberText = 12636;
constexpr int kPhoneMessageIcon = 38212;
constexpr int kPhoneScanImage = 38205;

// The string id of the title and the image ids of the title icon and the large picture for one
// mode.
struct PhoneVariant {
  int title;
  int icon;
  int picture;
};
// Indexed directly by mode_, so a mode is valid only if it has a row here; SetMode refuses the
// others before they can reach the table.
constexpr PhoneVariant kPhoneVariants[2] = {{12611, 38201, 38206},
                                            {12610, 38202, 38207}};

}  // namespace

InfoPanelSmartPhoneWizard::InfoPanelSmartPhoneWizard(QWidget* owner)
    : InfoPanelCustomView(owner) {
  // The field first: the first in the focus chain; it takes the focus when
  // the window shows (InitialFocusWidget).
  phone_field_ = new QLineEdit(this);
  phone_field_->setFont(qui::BaseFont());
  // The constructor argument is the listener; the setParent call below is what puts the button
  // into this panel and gives Qt its ownership.
  send_button_ = new qui::LocalTextButton(this);
  send_button_->SetText(qui::LocalizedString(kPhoneSendText));
  send_button_->setParent(this);
  download_button_ = new qui::LocalTextButton(this);
  download_button_->SetText(qui::LocalizedString(kDownloadText));
  download_button_->setParent(this);
  // mode_ is still its initial 1 here, so the panel starts with the second row of the table.
  SetTitle(qui::LocalizedString(kPhoneVariants[mode_].title));
  SetIcon(qui::ThemeImage(kPhoneVariants[mode_].icon));
  Layout();
}

void InfoPanelSmartPhoneWizard::SetMode(int mode) {
  if (mode != 0 && mode != 1) {
    ZNOTREACHED("false");
    return;
  }
  mode_ = mode;
  SetTitle(qui::LocalizedString(kPhoneVariants[mode_].title));
  SetIcon(qui::ThemeImage(kPhoneVariants[mode_].icon));
  // Layout shows or hides the download button for the new mode; update is needed too, because
  // paintEvent reads mode_ for the picture and the lower texts.
  Layout();
  update();
}

QWidget* InfoPanelSmartPhoneWizard::InitialFocusWidget() const {
  return phone_field_;
}

// message_box_ is a QPointer, so this turns null by itself once the box has been deleted.
InfoPanelMessageBox* InfoPanelSmartPhoneWizard::message_box() const {
  return message_box_.data();
}

// Nothing is trimmed or converted: "12345678901" passes, while "1234567890 " has 11 characters too
// but fails on the blank. Full-width digits lie outside '0' to '9' and fail as well.
bool InfoPanelSmartPhoneWizard::IsSendableNumber(const std::u16string& text) {
  if (text.size() != 11)
    return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      return false;
  }
  return true;
}

void InfoPanelSmartPhoneWizard::ButtonPressed(QWidget* sender) {
  if (sender == send_button_) {
    Send();
  } else if (sender == download_button_) {
    WebHelper::OpenPage(
        WebPageRequest(WebSites::Get().www + u"/related/download#android"),
        false);
  }
}

void InfoPanelSmartPhoneWizard::Send() {
  const std::u16string phone = phone_field_->text().toStdU16String();
  // Tested before IsSendableNumber, which would also refuse an empty text but lead to the
  // wrong-number message.
  if (phone.empty()) {
    ShowMessage(kEmptyNumberText);
    return;
  }
  if (!IsSendableNumber(phone)) {
    ShowMessage(kWrongNumberText);
    return;
  }
  // Either the service or its engine may be null; the request is then skipped and the guide still
  // closes.
  DownloadService* service = DownloadService::GetInstance();
  platform::com_ptr<IPlexa2> engine(service ? service->plexa2() : nullptr);
  // The engine answers with its SMS result event later; the guide does not
  // wait for it.
  if (engine)
    engine->SendPhoneSMS(phone.c_str(), SmsKind(), u"");
  ClosePanel();
}

void InfoPanelSmartPhoneWizard::ShowMessage(int text_id) {
  auto* box = new InfoPanelMessageBox(this);
  box->SetTitle(qui::LocalizedString(kPhoneMessageTitle));
  box->SetIcon(qui::ThemeImage(kPhoneMessageIcon));
  box->SetText(qui::LocalizedString(text_id));
  // Stored before the box is shown, so message_box() already returns it while the panel opens. A
  // later refusal replaces the pointer.
  message_box_ = box;
  box->ShowPanel();
}

void InfoPanelSmartPhoneWizard::Layout() {
  phone_field_->setGeometry(20, kPhoneBand + 65, 260, 28);
  send_button_->setGeometry(20, kPhoneBand + 113, 133, 28);
  download_button_->setGeometry(20, kPhoneBand + 206, 133, 28);
  // In mode 1 the button is hidden, and paintEvent draws the scan row instead of the download
  // hint.
  download_button_->setVisible(mode_ == 0);
}

void InfoPanelSmartPhoneWizard::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  Layout();
}

void InfoPanelSmartPhoneWizard::paintEvent(QPaintEvent* event) {
  InfoPanelCustomView::paintEvent(event);
  QPainter painter(this);
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor(0, 0, 0));
  qui::DrawWrappedText(&painter, QRect(20, kPhoneBand + 20, 260, 35),
                       qui::ToQString(qui::LocalizedString(kPromptText)),
                       Qt::AlignLeft | Qt::AlignTop);
  painter.drawImage(QPoint(303, 28),
                    qui::ThemeImage(kPhoneVariants[mode_].picture));
  const int y = kPhoneBand + 161;
  if (mode_ == 0) {
    qui::DrawWrappedText(
        &painter, QRect(20, y, 260, 35),
        qui::ToQString(qui::LocalizedString(kDownloadHintText)),
        Qt::AlignLeft | Qt::AlignTop);
    return;
  }
  // "Use the phone [picture] to scan the code" in one row, each part
  // vertically centred on the picture.
  const QImage phone = qui::ThemeImage(kPhoneScanImage);
  // The logical size, not the pixel size: a double-resolution bitmap would otherwise take twice
  // the room in the row.
  const QSize image = qui::LogicalSize(phone);
  // Taken from the painter's font, so the measured widths match the text drawn below.
  const QFontMetrics metrics(painter.font());
  const QString first = qui::ToQString(qui::LocalizedString(kPhoneText));
  const QString second = qui::ToQString(qui::LocalizedString(kScanText));
  const int first_width = metrics.horizontalAdvance(first);
  painter.drawText(QRect(20, y, first_width, image.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   first);
  // Each part starts where the previous one ends plus a gap. With a first text 60 wide and an
  // image 20 wide, the image starts at 20 + 60 + 25 = 105 and the second text at 105 + 20 + 5 =
  // 130.
  const int image_x = 20 + first_width + 25;
  painter.drawImage(QRect(QPoint(image_x, y), image), phone);
  const int second_x = image_x + image.width() + 5;
  painter.drawText(
      QRect(second_x, y, metrics.horizontalAdvance(second), image.height()),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, second);
}
