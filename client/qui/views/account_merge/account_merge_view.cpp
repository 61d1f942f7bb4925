/*
 * Shows the proposal to merge two accounts and then, in the same window, the result. Both sets of
 * widgets are made at the start and listed in proposal_ and result_, so the result page appears by
 * hiding one list and showing the other. Page 8 stores the two handles and the partner's texts;
 * page 9 shows those stored texts again, so it relies on page 8 having been bound before. One
 * button serves both pages, and Confirm tells them apart by its caption.
 */
#include "client/qui/views/account_merge/account_merge_view.h"

#include <QKeyEvent>
#include <QLabel>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "platform/text/utf.h"

namespace {

namespace merge_m = qui::metrics::AccountMergeView;

constexpr int kMergeButtonText = 18098;
constexpr int kMergeOkText = 10265;

const QColor kMergeGrey(76, 76, 76);

// Callers give the horizontal alignment; vertical centring is added here.
PlainLabelStyle MergeStyle(Qt::Alignment align, int growth, QColor color = kMergeGrey) {
  return PlainLabelStyle{.wrap = false,
                         .alignment = align | Qt::AlignVCenter,
                         .color = color,
                         .font_growth = growth};
}

// Serves both to set the caption and to recognise it in Confirm. It must differ from MergeOkText()
// in every language, or the OK button would send the merge command again.
std::u16string MergeButtonText() {
  return qui::LocalizedStringOr(kMergeButtonText, u"合并");
}
std::u16string MergeOkText() {
  return qui::LocalizedStringOr(kMergeOkText, u"确定");
}

void SetLabelText(QLabel* label, const std::u16string& text) {
  label->setText(qui::ToQString(text));
}

// A width of 0 means the natural width from the size hint; a positive one fixes the width and
// leaves the height natural.
void MergePlaceAt(QWidget* w, int x, int y, int width = 0) {
  const QSize s = w->sizeHint();
  w->setGeometry(x, y, width > 0 ? width : s.width(), s.height());
}

}  // namespace

AccountMergeView::AccountMergeView()
    : FramedPanelView(nullptr, kWidth, kHeight, true), busy_(this) {
  SetPanelSize(kWidth, kHeight, 30);
  widget_->setWindowTitle(qui::ToQString(SignInPanelTitle()));
  heading_ = MakePlainLabel(qui::LocalizedString(16004), this,
                            MergeStyle(Qt::AlignLeft, 1));
  proposal_.push_back(heading_);
  // Layout relies on this order: own card, own logo, arrow, partner card, partner logo. Each logo
  // is made after its card and so lies over it.
  const int images[5] = {40714, 40715, 40718, 40716, 40717};
  for (int i = 0; i < 5; ++i) {
    pictures_[i] = MakePictureView(images[i], this);
    proposal_.push_back(pictures_[i]);
  }
  for (QLabel*& l : own_labels_) {
    l = MakePlainLabel(u"", this, MergeStyle(Qt::AlignHCenter, 0));
    proposal_.push_back(l);
  }
  const std::u16string captions[3] = {
      qui::LocalizedStringOr(18099, u"Lumora会员名："),
      qui::LocalizedStringOr(18100, u"邮箱："),
      qui::LocalizedStringOr(18101, u"手机：")};
  for (int i = 0; i < 3; ++i) {
    partner_captions_[i] =
        MakePlainLabel(captions[i], this, MergeStyle(Qt::AlignLeft, 0));
    partner_values_[i] = MakePlainLabel(u"", this, MergeStyle(Qt::AlignLeft, 0));
    proposal_.push_back(partner_captions_[i]);
    proposal_.push_back(partner_values_[i]);
  }
  note_ = MakePlainLabel(qui::LocalizedString(16005), this,
                         PlainLabelStyle{.wrap = true,
                                         .alignment = Qt::AlignLeft | Qt::AlignTop,
                                         .color = kMergeGrey,
                                         .font_growth = 1});
  proposal_.push_back(note_);
  // The button is in neither list, so it stays visible when the pages change.
  button_ = MakeSkinTextButton(this, MergeButtonText(), {38781, 38782, 38783},
                               0xFFFFFFFF, this);
  result_heading_ = MakePlainLabel(
      qui::LocalizedStringOr(18102, u"账号合并成功！"), this,
      MergeStyle(Qt::AlignHCenter, 7));
  result_.push_back(result_heading_);
  result_sentence_[0] = MakePlainLabel(
      qui::LocalizedStringOr(18103, u"今后请使用以下"), this,
      MergeStyle(Qt::AlignLeft, 2));
  result_sentence_[1] = MakePlainLabel(
      qui::LocalizedStringOr(18104, u"Lumora的账号密码"), this,
      MergeStyle(Qt::AlignLeft, 2, QColor(255, 64, 0)));
  result_sentence_[2] = MakePlainLabel(
      qui::LocalizedStringOr(18105, u"登录Zembra。"), this,
      MergeStyle(Qt::AlignLeft, 2));
  for (QLabel* l : result_sentence_)
    result_.push_back(l);
  result_pictures_[0] = MakePictureView(40716, this);
  result_pictures_[1] = MakePictureView(40717, this);
  result_.push_back(result_pictures_[0]);
  result_.push_back(result_pictures_[1]);
  for (int i = 0; i < 3; ++i) {
    result_captions_[i] =
        MakePlainLabel(captions[i], this, MergeStyle(Qt::AlignLeft, 0));
    result_values_[i] = MakePlainLabel(u"", this, MergeStyle(Qt::AlignLeft, 0));
    result_.push_back(result_captions_[i]);
    result_.push_back(result_values_[i]);
  }
  // Children made before the window is shown would appear with it, and the result would lie over
  // the proposal.
  for (QWidget* w : result_)
    w->hide();
  // Covered until Bind gets a page other than 101.
  busy_.Set(true);
  Layout();
}

AccountMergeView::~AccountMergeView() = default;

// Places the widgets of both pages, hidden ones included, so either set is in position when shown.
// Many sizes come from the current texts, which is why Bind runs this again after filling the
// labels.
void AccountMergeView::Layout() {
  MergePlaceAt(heading_, merge_m::kTitle.x(), merge_m::kTitle.y());
  // The own account's card and logo at the left, the partner's at the
  // right, the arrow between them.
  // The cards' size; without their pictures the place they would take.
  auto card_size = [](QLabel* card) {
    return card->pixmap().isNull() ? QSize(226, 160) : card->pixmap().size();
  };
  const QRect own_card(merge_m::kFirstPicture.topLeft(),
                       card_size(pictures_[0]));
  pictures_[0]->setGeometry(own_card);
  const QSize own_logo = pictures_[1]->sizeHint();
  pictures_[1]->setGeometry(own_card.x() + (own_card.width() - own_logo.width()) / 2,
                            own_card.y() + 20, own_logo.width(),
                            own_logo.height());
  // The own account's texts start 8 pixels under the logo, each as wide as the card, so their
  // centred text follows the card's middle.
  int y = own_card.y() + 20 + own_logo.height() + 8;
  for (QLabel* l : own_labels_) {
    l->setGeometry(own_card.x(), y, own_card.width(), l->sizeHint().height());
    y += l->sizeHint().height() + 4;
  }
  const QRect partner_card(merge_m::kSecondPicture.topLeft(),
                           card_size(pictures_[3]));
  const QSize arrow = pictures_[2]->sizeHint();
  // Centres the arrow in the gap between the cards. QRect::right() is x + width - 1: a card at 20,
  // 226 wide, ends at 245, so with the partner card at 272 and a 17-pixel arrow, x is (245 + 272 -
  // 17) / 2 = 250.
  pictures_[2]->setGeometry(
      (own_card.right() + partner_card.x() - arrow.width()) / 2,
      own_card.center().y() - arrow.height() / 2, arrow.width(),
      arrow.height());
  pictures_[3]->setGeometry(partner_card);
  const QSize partner_logo = pictures_[4]->sizeHint();
  pictures_[4]->setGeometry(
      partner_card.x() + (partner_card.width() - partner_logo.width()) / 2,
      partner_card.y() + 20, partner_logo.width(), partner_logo.height());
  const QRect captions[3] = {merge_m::kMemberCaption, merge_m::kEmailCaption,
                             merge_m::kPhoneCaption};
  const int value_widths[3] = {merge_m::kMemberValueWidth, merge_m::kEmailValueWidth, 0};
  // Each value starts where its caption ends, so a longer translation pushes it right. The phone
  // value has width 0 and takes its natural width.
  for (int i = 0; i < 3; ++i) {
    MergePlaceAt(partner_captions_[i], captions[i].x(), captions[i].y());
    MergePlaceAt(partner_values_[i],
            captions[i].x() + partner_captions_[i]->sizeHint().width(),
            captions[i].y(), value_widths[i]);
  }
  note_->setGeometry(merge_m::kNoteBox);
  button_->setGeometry(merge_m::kMergeButton);
  result_heading_->setGeometry(0, merge_m::kSuccessHeading.y(), kWidth,
                               result_heading_->sizeHint().height());
  // The sentence on one line, centred.
  int sentence_w = 0;
  for (QLabel* l : result_sentence_)
    sentence_w += l->sizeHint().width();
  // Three labels, because the middle part has its own colour. Widths of 90, 120 and 60 put them at
  // x, x + 90 and x + 210.
  int x = (kWidth - sentence_w) / 2;
  for (QLabel* l : result_sentence_) {
    MergePlaceAt(l, x, merge_m::kSuccessSentence[0].y());
    x += l->sizeHint().width();
  }
  for (int i = 0; i < 2; ++i)
    MergePlaceAt(result_pictures_[i], merge_m::kSuccessPictures[i].x(),
            merge_m::kSuccessPictures[i].y());
  for (int i = 0; i < 3; ++i) {
    MergePlaceAt(result_captions_[i], merge_m::kSuccessCaptions[i].x(),
            merge_m::kSuccessCaptions[i].y());
    MergePlaceAt(result_values_[i],
            merge_m::kSuccessCaptions[i].x() + result_captions_[i]->sizeHint().width(),
            merge_m::kSuccessValues[i].y(), 200);
  }
  PlaceSignInPanelCover(&busy_, QSize(kWidth, kHeight));
}

void AccountMergeView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void AccountMergeView::Bind(int page) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  // Stored before the early return for page 101, so ClosePanel sees the page bound last, even a
  // waiting one.
  page_ = page;
  AttachCloseDelegate(this);
  if (BindSignInPage(&busy_, page, info, [this] { Layout(); }))
    return;
  if (page == 8) {
    for (QWidget* w : result_)
      w->hide();
    for (const MergeAccount& entry : info.merge_accounts) {
      // Kind 2 is the own account; any other kind is taken as the partner. If several entries fall
      // on one side the last one wins, and an empty list leaves the handles and labels as they
      // were.
      if (MergeAccountKind(entry) == 2) {
        own_handle_ = MergeAccountHandle(entry);
        // The own account's texts arrive in the system's code page, which
        // is UTF-8 here.
        SetLabelText(own_labels_[0], platform::utf8_to_utf16(entry.texts[0]));
        SetLabelText(own_labels_[1], platform::utf8_to_utf16(entry.texts[1]));
      } else {
        partner_handle_ = MergeAccountHandle(entry);
        // The partner's texts are reordered to match the captions: entry text 2 is the member
        // name, 0 the email, 1 the phone. They are kept for the result page as well.
        partner_texts_[0] = platform::utf8_to_utf16(entry.texts[2]);
        partner_texts_[1] = platform::utf8_to_utf16(entry.texts[0]);
        partner_texts_[2] = platform::utf8_to_utf16(entry.texts[1]);
        for (int i = 0; i < 3; ++i)
          SetLabelText(partner_values_[i], partner_texts_[i]);
      }
    }
  } else if (page == 9) {
    // The account that command 48 will name when OK is pressed.
    result_handle_ = info.user_id;
    for (QWidget* w : proposal_)
      w->hide();
    for (QWidget* w : result_)
      w->show();
    // The new caption also switches Confirm from the merge command to the sign-in one.
    button_->SetText(MergeOkText());
    for (int i = 0; i < 3; ++i)
      SetLabelText(result_values_[i], partner_texts_[i]);
  } else {
    // Any other page needs no new texts; BindSignInPage has already lifted the cover.
    return;
  }
  Layout();
}

void AccountMergeView::ShowAt(int x, int y, bool centred) {
  ViewBase::ShowAt(x, y, centred);
  qui::ForceForegroundWindow(widget_);
}

void AccountMergeView::ClosePanel() {
  // Counts a close while the proposal is the page bound last. A close during the wait (page 101)
  // or on the result reports nothing.
  if (page_ == 8)
    zembra_task_statistic::GetInstance()->ReportEvent("E1016", "");
  ViewBase::ClosePanel();
}

bool AccountMergeView::CloseDelegateOnClose() {
  PostPanelCommand(14, "AccountMergeView::CloseDelegateOnClose");
  return false;
}

void AccountMergeView::ButtonPressed(QWidget* sender) {
  if (sender == button_)
    Confirm();
}

void AccountMergeView::keyPressEvent(QKeyEvent* event) {
  // Enter takes the same path as the button, so it merges on the proposal and confirms on the
  // result.
  RunActionOnEnter(event, busy_.busy(), [this] { Confirm(); });
}

// The caption decides which command goes out; a caption that matches neither text does nothing.
// The merge uses the handles stored by the last page 8, not a fresh read of the account.
void AccountMergeView::Confirm() {
  const std::u16string& text = button_->text();
  if (text == MergeButtonText()) {
    zembra_task_statistic::GetInstance()->ReportEvent("E1015", "");
    auto record = std::make_unique<UserInfo>();
    // The account manager hands the engine (first, second) = (partner, own).
    record->activation_hid = partner_handle_;
    record->merge_hid = own_handle_;
    UserMgr::Command(46, 0, 0, CommandData::Record(std::move(record)));
  } else if (text == MergeOkText()) {
    // A user id of 0 from page 9 names no account to go on with, so the press is ignored.
    if (result_handle_ == 0)
      return;
    auto record = std::make_unique<UserInfo>();
    record->user_id = result_handle_;
    UserMgr::Command(48, 0, 0, CommandData::Record(std::move(record)));
  }
}
