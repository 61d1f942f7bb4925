/*
 * Shows one public link's progress and passes the user's wishes to the handler that drives it. The
 * handler pushes values in through SetFilePath, SetLink and SetState; SetState stores the state,
 * switches the controls to suit it and asks for a repaint, and paintEvent draws icon, text and
 * file name from the stored members. Input goes the other way: buttons arrive in ButtonPressed and
 * links in OnLink, which open pages, fill the clipboard or call the handler. SetLink has to come
 * before SetState(3), which derives the copy and open buttons from the stored link.
 */
#include "client/qui/views/outside_chain/outside_chain_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>

#include "client/common/check.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/wizard_bubble/tip_label.h"

namespace {

namespace m = qui::metrics::OutsideChainView;

void ChainReport(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

// The look of one state: an image id and the locale-pack id of its text. The table below is
// indexed by the state number itself, so its rows must stay in state order; state 5, for example,
// gives image 39900 and text 15409.
struct ChainStateRow {
  int icon;
  int text;
};

// Icon and text of states 0-6.
constexpr ChainStateRow kChainStates[7] = {{39215, 15400}, {39900, 15401},
                                 {39217, 15402}, {39217, 15403},
                                 {39217, 15411}, {39900, 15409},
                                 {39217, 15410}};

}  // namespace

OutsideChainView::OutsideChainView(QWidget* parent,
                                   OutsideChainHandler* handler)
    : ZembraStyleView(parent, this, false, true, false, 0),
      handler_(handler),
      has_parent_(parent != nullptr) {
  using qui::LocalizedString;
  SetTitle(LocalizedString(15415));
  minimize_button()->hide();
  maximize_button()->hide();
  // The property holds an untyped pointer, and a cast from void* adjusts nothing. It is right only
  // if exactly a ButtonListener* was stored, not a pointer to some other base of the same object.
  auto* relay = static_cast<qui::ButtonListener*>(
      static_cast<void*>(property("qui_relay").value<void*>()));
  // The relay is the base's listener; it hands presses to ButtonPressed.
  link_field_ = new QLineEdit(this);
  link_field_->setReadOnly(true);
  link_field_->setGeometry(m::kLinkBox);
  copy_button_ = new qui::CustomTextButton(relay, LocalizedString(15405));
  open_button_ = new qui::CustomTextButton(relay, LocalizedString(15406));
  body_close_ = new qui::CustomTextButton(relay, LocalizedString(15407));
  qui::CustomTextButton* buttons[3] = {copy_button_, open_button_,
                                       body_close_};
  // The array order must match m::kButtons: copy, open, close. The copy button, at index 0, is the
  // one styled with true.
  for (int i = 0; i < 3; ++i) {
    qui::style::StyleDialogButton(buttons[i], i == 0);
    buttons[i]->setParent(this);
    buttons[i]->setGeometry(m::kButtons[i]);
  }
  // The links bypass ButtonPressed. Each lambda reads its member when clicked, not now, so it sees
  // the pointer that this very statement assigns.
  manage_link_ = new qui::CustomLink(LocalizedString(15408),
                                     [this] { OnLink(manage_link_); });
  create_again_link_ = new qui::CustomLink(
      LocalizedString(15412), [this] { OnLink(create_again_link_); });
  cancel_link_ = new qui::CustomLink(LocalizedString(15413),
                                     [this] { OnLink(cancel_link_); });
  manage_link_->setParent(this);
  create_again_link_->setParent(this);
  cancel_link_->setParent(this);
  manage_link_->setGeometry(QRect(m::kLink, manage_link_->sizeHint()));
  // Create-again and cancel share one place in the window; for states 0-6 SetState shows at most
  // one of them.
  create_again_link_->setGeometry(
      QRect(m::kAlternateLinks, create_again_link_->sizeHint()));
  cancel_link_->setGeometry(
      QRect(m::kAlternateLinks, cancel_link_->sizeHint()));
  create_again_link_->hide();
  cancel_link_->hide();
  // Must come last, since SetState touches the buttons and links made above. The link is still
  // empty, so the window starts with copy and open off and create-again shown.
  SetState(3, std::u16string());
}

OutsideChainView::~OutsideChainView() = default;

QSize OutsideChainView::sizeHint() const {
  return m::kSize;
}

void OutsideChainView::Layout() {
  ZembraStyleView::Layout();
}

// Fills the member and the field but leaves the buttons alone; SetState is what recomputes them.
void OutsideChainView::SetLink(const std::u16string& link) {
  link_ = link;
  link_field_->setText(qui::ToQString(link));
}

// Starts from a common baseline (buttons on, both links shown, field off), and each case then
// changes what differs. That keeps leftovers of the previous state out: going from 1 to 0, the
// baseline is what turns the copy, open and close buttons on again.
void OutsideChainView::SetState(int state, const std::u16string& message) {
  state_ = state;
  message_ = message;
  copy_button_->SetEnabled(true);
  open_button_->SetEnabled(true);
  body_close_->SetEnabled(true);
  close_button()->SetEnabled(true);
  create_again_link_->show();
  cancel_link_->show();
  link_field_->setEnabled(false);
  // Clears the member too, because states 3 and 6 refill the field from it and would bring an old
  // link back.
  auto empty_link = [this] {
    link_.clear();
    link_field_->clear();
  };
  auto links = [this](bool again, bool cancel) {
    create_again_link_->setVisible(again);
    cancel_link_->setVisible(cancel);
  };
  auto copy_open = [this](bool on) {
    copy_button_->SetEnabled(on);
    open_button_->SetEnabled(on);
  };
  auto closers = [this](bool on) {
    body_close_->SetEnabled(on);
    close_button()->SetEnabled(on);
  };
  switch (state) {
    case 0:
      ChainReport("E1149");
      links(false, true);
      link_field_->setEnabled(true);
      break;
    // Here and in state 5 both close buttons go off, so the user cannot close the window with them
    // until the handler sets another state.
    case 1:
      empty_link();
      links(false, false);
      copy_open(false);
      closers(false);
      break;
    case 2:
      empty_link();
      links(false, false);
      copy_open(false);
      break;
    // Serves a failure and a plain message alike, so a stored link is kept: copy and open are on
    // with one and off without.
    case 3:
      ChainReport("E1150");
      link_field_->setText(qui::ToQString(link_));
      links(true, false);
      copy_open(!link_.empty());
      break;
    case 4:
      empty_link();
      links(true, false);
      copy_open(false);
      break;
    case 5:
      empty_link();
      links(false, false);
      copy_open(false);
      closers(false);
      break;
    case 6:
      link_field_->setText(qui::ToQString(link_));
      links(false, true);
      break;
    default:
      ZNOTREACHED("");
      break;
  }
  // Icon and text are painted, not held by child widgets, so without this the old ones would stay
  // on screen.
  update();
}

// A message replaces the pack's text in states 3 and 6 alone: SetState(3, u"") shows text 15403,
// and SetState(4, u"x") still shows 15411. An unknown state gives an empty text.
std::u16string OutsideChainView::GetStateText() const {
  if (state_ < 0 || state_ > 6)
    return std::u16string();
  if ((state_ == 3 || state_ == 6) && !message_.empty())
    return message_;
  return qui::LocalizedString(kChainStates[state_].text);
}

void OutsideChainView::Show() {
  ChainReport("E1148");
  ZembraStyleView::Show();
}

void OutsideChainView::ShowAt(const QRect& rect) {
  ChainReport("E1148");
  ZembraStyleView::ShowAt(rect);
}

void OutsideChainView::ButtonPressed(QWidget* sender) {
  if (sender == copy_button_) {
    ChainReport("E1153");
    // Copy and open read the field rather than link_, so they act on what the user sees.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
      clipboard->setText(link_field_->text());
    TipLabelInfo tip;
    tip.text = qui::LocalizedString(15414);
    tip.anchor = copy_button_;
    ShowTipBubble(tip, TipLabel::kArrowOffset);
  } else if (sender == open_button_) {
    ChainReport("E1152");
    const std::u16string link = qui::FromQString(link_field_->text());
    if (!link.empty())
      WebHelper::OpenPage(WebPageRequest(link), false);
  } else if (sender == body_close_ || sender == close_button()) {
    Close();
  } else if (sender == minimize_button() || sender == maximize_button()) {
    ZembraStyleView::ButtonPressed(sender);
  } else {
    ZNOTREACHED("");
  }
}

OutsideChainWindow* OutsideChainView::Make(QWidget* parent,
                                           OutsideChainHandler* handler) {
  return new OutsideChainView(parent, handler);
}

void OutsideChainView::Open(bool to_front) {
  ShowAt(QRect());
  if (to_front)
    qui::ForceForegroundWindow(widget());
}

void OutsideChainView::Raise() {
  Show();
  qui::ForceForegroundWindow(widget());
}

void OutsideChainView::OnViewDone(qui::ZembraStyleView*) {
  if (handler_)
    handler_->OnViewClosed(this);
}

void OutsideChainView::OnLink(qui::CustomLink* source) {
  if (source == manage_link_) {
    ChainReport("E1151");
    WebHelper::OpenPage(
        WebPageRequest(WebHelper::SignedInPage(u"publiclink")), true);
  } else if (source == create_again_link_) {
    // The field is emptied before the handler runs; link_ keeps its value until SetLink or a state
    // that empties it.
    link_field_->clear();
    handler_->CreateLink(this, file_name_, has_parent_);
  } else if (source == cancel_link_) {
    ChainReport("E1154");
    handler_->CloseLink(this);
  } else {
    ZNOTREACHED("");
  }
}

void OutsideChainView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  painter.fillRect(QRect(0, 0, w, 188), QColor::fromRgba(0xFFFAFAFA));
  painter.fillRect(QRect(0, 188, w, height() - 188),
                   QColor::fromRgba(0xFFF2F2F2));
  if (state_ >= 0 && state_ <= 6)
    painter.drawImage(m::kPicture, qui::ThemeImage(kChainStates[state_].icon));
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor::fromRgba(0xFF0A0A0A));
  const QString text = qui::ToQString(GetStateText());
  const int line = painter.fontMetrics().lineSpacing();
  const int height =
      qui::WrappedTextHeight(&painter, m::kMessage.width(), text);
  // Example with a line spacing of 16: a text 32 high fits the normal box, while one 48 high goes
  // to the tall box, where 60 - 48 = 12 is free and the text moves down by 6.
  if (height <= 2 * line) {
    qui::DrawWrappedText(&painter, m::kMessage, text,
                         Qt::AlignLeft | Qt::AlignTop);
  } else {
    // Three lines or more: centred in the taller box.
    const QRect tall(90, 17, 330, 60);
    // A text higher than 60 counts as no free space, so it starts at the box's top instead of
    // being shifted above it.
    const int free = tall.height() > height ? tall.height() - height : 0;
    qui::DrawWrappedText(&painter, tall.translated(0, free / 2), text,
                         Qt::AlignLeft | Qt::AlignTop);
  }
  // An empty path ends the painting here, so whatever must be drawn in each case belongs above.
  if (!ZDCHECK(!file_name_.empty()))
    return;
  // Shows the last path part: "/a/b.txt" gives "b.txt", and a path without a slash is shown whole.
  const size_t slash = file_name_.find_last_of(u'/');
  const std::u16string name = slash == std::u16string::npos
                                  ? file_name_
                                  : file_name_.substr(slash + 1);
  painter.drawText(m::kSecondLine, Qt::AlignLeft | Qt::AlignVCenter,
                   qui::ToQString(qui::LocalizedString(15404) + name));
}
