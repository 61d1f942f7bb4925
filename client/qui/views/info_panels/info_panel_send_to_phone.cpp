/*
 * Collects a phone number, checks it and passes it to the engine. Controls sit at fixed positions
 * over a background picture. A press on the send button runs CheckNumber: a nonzero result is a
 * text id, which ShowMessage displays in a second panel owned by this one, while 0 leads to the
 * engine call and then to closing. The home page link works independently and leaves the panel
 * open.
 */
#include "client/qui/views/info_panels/info_panel_send_to_phone.h"

#include <QLabel>
#include <QPainter>
#include <QUrl>

#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/frame/browser_link.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "interfaces/plexa.h"
#include "platform/com/com.h"

namespace m = qui::metrics::FullScreenPreviewUnit;

InfoPanelSendToPhone::InfoPanelSendToPhone(QWidget* owner)
    : InfoPanelCustomView(owner) {
  number_field_ = new qui::EditText(0, nullptr, true);
  number_field_->setParent(this);
  number_field_->SetPlaceholder(
      qui::LocalizedStringOr(16090, u"手机号码"));
  number_field_->setGeometry(m::kEditBox);

  send_button_ = new qui::LocalTextButton(this);
  send_button_->SetText(qui::LocalizedStringOr(16094, u"发送"));
  send_button_->setParent(this);
  send_button_->setGeometry(m::kTextButton);

  const int label_ids[3] = {16091, 16092, 16093};
  const char16_t* fallbacks[3] = {u"我们会将下载链接发送到您的手机。",
                                  u"扫码下载", u"免费"};
  for (int i = 0; i < 3; ++i) {
    labels_[i] = new QLabel(
        QString::fromStdU16String(
            qui::LocalizedStringOr(label_ids[i], fallbacks[i])),
        this);
    labels_[i]->setFont(qui::ApplyDefaultUIFont());
    labels_[i]->setGeometry(m::kLabels[i]);
  }

  home_link_ = new BrowserLink(HomePageHost(), [this] { LinkClicked(); });
  home_link_->setParent(this);
  home_link_->SetColors(0xff0070af, 0xffff0084, 0xff0070af);
  home_link_->setGeometry(QRect(m::kWebLink, home_link_->GetPreferredSize()));
}

InfoPanelSendToPhone::~InfoPanelSendToPhone() = default;

std::u16string InfoPanelSendToPhone::HomePageHost() {
  const QUrl url(QString::fromStdU16String(WebSites::Get().www));
  const QString host = url.host();
  // An address without a scheme is parsed as a path and has no host, so the setting is then shown
  // unchanged.
  return host.isEmpty() ? WebSites::Get().www : host.toStdU16String();
}

void InfoPanelSendToPhone::ShowSendToPhonePanel() {
  ShowPanel();
  // Without an owner the window stays where ShowPanel centred it, on the work area.
  if (!widget_ || !parent_)
    return;
  const QRect owner = parent_->window()->frameGeometry();
  QRect bounds = widget_->geometry();
  // Adding 50 before halving gives the 25-pixel shift. With an owner at top 0 and 800 high, and a
  // 455-high window, y is 197 instead of 172.
  bounds.moveTo(owner.left() + (owner.width() - bounds.width()) / 2,
                owner.top() + (owner.height() - bounds.height() + 50) / 2);
  widget_->SetBounds(bounds);
}

int InfoPanelSendToPhone::CheckNumber(const std::u16string& number) {
  if (number.empty())
    return 12635;
  // The length is counted in UTF-16 units before the digits are looked at, so eleven digits with
  // one space between them are twelve units and give 12636.
  if (number.size() != 11)
    return 12636;
  for (char16_t c : number) {
    // Only ASCII digits pass; full-width digits are refused as well.
    if (c < u'0' || c > u'9')
      return 12636;
  }
  return 0;
}

void InfoPanelSendToPhone::ShowMessage(int text_id) {
  // Owned by this panel, the box is modal over it and the typed number stays in the field.
  auto* box = new InfoPanelMessageBox(this);
  box->SetTitle(qui::LocalizedStringOr(12634, u"发送到手机"));
  box->SetIcon(qui::ThemeImage(38212));
  box->SetText(text_id == 12635
                   ? qui::LocalizedStringOr(12635, u"请输入手机号码。")
                   : qui::LocalizedStringOr(text_id, u"请输入 11 位手机号码。"));
  box->ShowPanel();
  // A QPointer, so it turns null by itself when the box is deleted with its window.
  message_box_ = box;
}

void InfoPanelSendToPhone::ButtonPressed(QWidget* sender) {
  if (sender != send_button_)
    return;
  // Reported before the check, so refused numbers count too.
  zembra_task_statistic::GetInstance()->ReportEvent("E1161", "");
  const std::u16string number = number_field_->GetTextWithoutBreaks();
  if (const int refused = CheckNumber(number)) {
    ShowMessage(refused);
    return;
  }
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  if (engine)
    engine->SendPhoneSMS(number.c_str(), 1, extra_text_.c_str());
  // Closing comes last because the window deletes this panel, and the number and extra text are
  // needed until the engine call returns.
  if (widget_)
    widget_->Close();
}

void InfoPanelSendToPhone::LinkClicked() {
  // Opens the full setting, not the shortened host that the link displays.
  WebHelper::OpenPage(WebPageRequest(WebSites::Get().www), false);
}

void InfoPanelSendToPhone::showEvent(QShowEvent*) {
  // Shown, the fonts are final: the link at its preferred size.
  home_link_->setGeometry(QRect(m::kWebLink, home_link_->GetPreferredSize()));
}

void InfoPanelSendToPhone::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before the base class opens its own on the same widget,
    // since Qt allows one active painter per widget. Drawing the picture first keeps it beneath
    // the icon and title.
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), qui::ThemeImage(40820));
  }
  InfoPanelCustomView::paintEvent(event);
}
