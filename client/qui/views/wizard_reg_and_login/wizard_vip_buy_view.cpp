/*
 * Offers up to three purchase options and reports the chosen one to UserMgr as command 37 when the
 * window closes. The constructor settles offer_ and height_ before Init, because Init builds the
 * controls from the first and its closing call to Layout uses the second. If the account record
 * carries a VIP status text, Init may also start a timer that closes the window by itself, and
 * ShowAt then keeps the panel off screen. OK, Enter, the frame's button and the timer all close
 * the window, and WindowClosing sends the report.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_view.h"

#include <QKeyEvent>
#include <QLabel>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

namespace vip_m = qui::metrics::WizardVipBuyView;

// Automatic retries made since the last success or the user's choice.
int g_auto_retries = 0;

class VipSeparatorLine : public QWidget {
 public:
  explicit VipSeparatorLine(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(153, 153, 153));
    setPalette(p);
  }
};

const PlainLabelStyle kVipText{.wrap = true,
                            .alignment = Qt::AlignLeft | Qt::AlignTop,
                            .color = QColor(Qt::black),
                            .font_growth = 0};

}  // namespace

WizardVipBuyView::WizardVipBuyView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  // The result is not checked: if the read fails, info keeps its defaults and they decide whether
  // the offer is shown.
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  offer_ = info.login_extra;
  height_ = offer_ ? kHeight : kHeightWithoutOffer;
  SetPanelSize(kWidth, height_, kTitleHeight);
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  Init();
}

WizardVipBuyView::~WizardVipBuyView() = default;

// The count lives outside the view because each retry closes its view, and the next view must know
// how many went before.
void WizardVipBuyView::ResetAutoRetries() {
  g_auto_retries = 0;
}

void WizardVipBuyView::Init() {
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedString(WizardVipBuyFrameView::kTitleText)));
  separator_ = new VipSeparatorLine(this);
  ok_button_ = MakeSkinTextButton(this, qui::LocalizedString(10265),
                                  {37300, 37301, 37302, 37303}, 0xFF000000,
                                  this);
  title_ = MakePlainLabel(qui::LocalizedString(10322), this,
                          PlainLabelStyle{.wrap = false,
                                          .alignment = Qt::AlignLeft,
                                          .color = QColor(Qt::black),
                                          .font_growth = 8});
  for (int i = 0; i < 3; ++i)
    texts_[i] = MakePlainLabel(qui::LocalizedString(10323 + i), this, kVipText);
  // Without an offer the second text and option are hidden, not left out, so the indexes and
  // option codes stay the same and Layout can place all three.
  texts_[1]->setVisible(offer_);
  note_ = MakePlainLabel(qui::LocalizedString(10326), this,
                         PlainLabelStyle{.wrap = false,
                                         .alignment = Qt::AlignCenter,
                                         .color = QColor(Qt::red),
                                         .font_growth = 0});
  note_->hide();
  QFont option_font = qui::BaseFont();
  // QFont gives a pixel size of -1 when the font was set in points, so the enlargement has to use
  // whichever unit the font has.
  if (option_font.pixelSize() > 0)
    option_font.setPixelSize(option_font.pixelSize() + 5);
  else
    option_font.setPointSizeF(option_font.pointSizeF() + 5);
  for (int i = 0; i < 3; ++i) {
    options_[i] =
        new qui::CustomRadioButton(qui::LocalizedString(10327 + i), 1, true);
    options_[i]->setParent(this);
    options_[i]->SetListener(this);
    options_[i]->SetEnabledColor(0xFF0099CC);
    options_[i]->setFont(option_font);
    // Clicking an option does not take the focus from the panel, so Enter still arrives at
    // keyPressEvent.
    options_[i]->setFocusPolicy(Qt::NoFocus);
  }
  options_[1]->setVisible(offer_);
  options_[0]->SetChecked(true);
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  if (!info.vip_status_text.empty()) {
    message_label_ = MakePlainLabel(
        info.vip_status_text, this,
        PlainLabelStyle{.wrap = false,
                        .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                        .color = QColor(Qt::red),
                        .font_growth = 0});
    options_[1]->SetChecked(true);
    // A failed request: tried again on its own a few times first.
    if (g_auto_retries < kAutoRetries) {
      // The shift doubles the pause with each retry: kFirstRetryPauseMs at count 0, twice that at
      // 1, four times at 2. It must be worked out before the count goes up. Once the count reaches
      // kAutoRetries no timer starts, and the panel appears with the message.
      auto_retry_pause_ms_ = kFirstRetryPauseMs << g_auto_retries;
      ++g_auto_retries;
      retry_timer_.start(FROM_HERE_NAMED("WizardVipBuyView::Retry"),
                         auto_retry_pause_ms_, [this] {
                           // Must be set before Close(), since WindowClosing reads it to tell a
                           // retry from the user's own choice and would otherwise reset the count.
                           auto_closing_ = true;
                           if (message_label_)
                             message_label_->hide();
                           widget_->Close();
                         });
    }
  }
  Layout();
}

// The title and the first two options are placed from the top. The third option, note, separator,
// button and message are placed from the bottom as h minus a distance, so they follow the shorter
// panel used without an offer.
void WizardVipBuyView::Layout() {
  const int h = height_;
  const QSize t = title_->sizeHint();
  title_->setGeometry(vip_m::kTitle.x(), vip_m::kTitle.y(), t.width(), t.height());
  auto place_option = [](qui::CustomRadioButton* b, QPoint at) {
    const QSize s = b->GetPreferredSize();
    b->setGeometry(at.x(), at.y(), s.width(), s.height());
  };
  // The rectangle's height is ignored; the wrapped text's own height at that width is used. That
  // is why the third text can pass 0.
  auto place_text = [](QLabel* l, const QRect& r) {
    l->setGeometry(r.x(), r.y(), r.width(), l->heightForWidth(r.width()));
  };
  place_option(options_[0], vip_m::kFirstOption);
  place_text(texts_[0], vip_m::kFirstOptionText);
  place_option(options_[1], vip_m::kSecondOption);
  place_text(texts_[1], vip_m::kSecondOptionText);
  place_option(options_[2], QPoint(vip_m::kThirdOption.x(), h - vip_m::kThirdOption.y()));
  place_text(texts_[2], QRect(vip_m::kThirdOptionText.x(),
                              h - vip_m::kThirdOptionText.y(),
                              vip_m::kThirdOptionText.width(), 0));
  const QSize n = note_->sizeHint();
  // The metric's x is the note's centre: a note 100 pixels wide starts 50 to its left.
  note_->setGeometry(vip_m::kFootLabel.x() - n.width() / 2, h - vip_m::kFootLabel.y(),
                     n.width(), n.height());
  separator_->setGeometry(0, h - vip_m::kSeparator.y(), kWidth, 1);
  ok_button_->setGeometry(vip_m::kPurchaseButton.x(),
                          h - vip_m::kPurchaseButton.y(),
                          vip_m::kPurchaseButton.width(),
                          vip_m::kPurchaseButton.height());
  if (message_label_) {
    const QSize s = message_label_->sizeHint();
    // Starting at 20 with the button's x less 30 as width, the label ends 10 pixels before the
    // button. It is at least as tall as the button, which keeps its vertically centred text level
    // with it.
    message_label_->setGeometry(20, h - vip_m::kPurchaseButton.y(),
                                vip_m::kPurchaseButton.x() - 30,
                                std::max(s.height(), vip_m::kPurchaseButton.height()));
  }
}

void WizardVipBuyView::Bind(int) {
  UserInfo info;
  // With no account record the close delegate is not attached.
  if (!UserMgr::GetUserInfo(&info))
    return;
  AttachCloseDelegate(this);
}

void WizardVipBuyView::ShowAt(int x, int y, bool centred) {
  if (auto_retry_pause_ms_ > 0)
    return;  // retrying on its own: never shown
  ViewBase::ShowAt(x, y, centred);
}

// Any press first hides the status message. The red note goes with the third option only, so
// choosing one of the others hides it again.
void WizardVipBuyView::ButtonPressed(QWidget* sender) {
  if (message_label_ && !message_label_->isHidden())
    message_label_->hide();
  if (sender == options_[0] || sender == options_[1])
    note_->hide();
  else if (sender == options_[2])
    note_->show();
  else if (sender == ok_button_)
    CloseWithChoice();
}

// Enter works like the OK button; other keys go to the base class.
void WizardVipBuyView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  CloseWithChoice();
}

void WizardVipBuyView::CloseWithChoice() {
  if (message_label_)
    message_label_->hide();
  widget_->Close();
}

// The frame's close button gives 0 whatever is selected. Otherwise the first option gives 0, the
// second 1 and the third 2, with 1 also used when none is checked.
int WizardVipBuyView::OptionCode() const {
  if (frame_view() && frame_view()->closed_by_frame())
    return 0;
  if (options_[0]->checked())
    return 0;
  if (options_[1]->checked() || !options_[2]->checked())
    return 1;
  return 2;
}

void WizardVipBuyView::WindowClosing() {
  // The flag keeps command 37 to one per view even if this runs again, while the base class is
  // called each time. Stopping the timer keeps a pending retry from closing a window the user has
  // already closed.
  if (!closing_reported_) {
    closing_reported_ = true;
    // The user's choice (not a retry on its own) starts the count again.
    if (!auto_closing_)
      ResetAutoRetries();
    retry_timer_.stop();
    UserMgr::CommandAsync(37, OptionCode(), 0);
  }
  FramedPanelView::WindowClosing();
}
