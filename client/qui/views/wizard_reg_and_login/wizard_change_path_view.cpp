/*
 * Builds the panel that reports a missing sync folder and turns the user's choice into a posted
 * command. The constructor makes the texts and buttons; Bind later puts in the account's folder
 * and lays the panel out again, because the folder label's width follows its text. Binding again,
 * by button or by Enter, posts command 27. The quit button and closing the window both post
 * command 14.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_change_path_view.h"

#include <QKeyEvent>
#include <QLabel>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

// The panel's texts: black, from the top left.
const PlainLabelStyle kPathLine{.wrap = false,
                                .alignment = Qt::AlignLeft | Qt::AlignTop,
                                .color = QColor(Qt::black),
                                .font_growth = 0};
const PlainLabelStyle kPathWrapped{.wrap = true,
                                   .alignment = Qt::AlignLeft | Qt::AlignTop,
                                   .color = QColor(Qt::black),
                                   .font_growth = 0};

// The two advices' string ids.
constexpr int kQuitAdviceText = 17719;
constexpr int kRebindAdviceText = 17720;

}  // namespace

WizardChangePathView::WizardChangePathView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 31);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(17716, u"路径不存在")));
  first_text_ = MakePlainLabel(
      qui::LocalizedStringOr(
          17717, u"您的Zembra目录已经被移动或删除，上次使用时的位置："),
      this, kPathWrapped);
  // This text shows only until Bind puts the account's folder here.
  folder_text_ = MakePlainLabel(qui::LocalizedStringOr(17718, u"*具体路径*"),
                                this, kPathLine);
  quit_advice_ = MakePlainLabel(
      qui::LocalizedStringOr(
          kQuitAdviceText,
          u"如果是您手动将文件夹移动或者改名，可以点击“退出”。然后自行将文件夹"
          u"还原后，重新开启Zembra。"),
      this, kPathWrapped);
  rebind_advice_ = MakePlainLabel(
      qui::LocalizedStringOr(
          kRebindAdviceText,
          u"如果您不清楚为什么出现此问题，请点击“重新绑定”。重新关联您的账号，"
          u"从Zembra中恢复您的文件。"),
      this, kPathWrapped);
  rebind_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(17721, u"重新绑定"),
                         {36810, 36811, 36812, 36813}, 0xFF000000, this);
  quit_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(17722, u"退出"),
                         {36810, 36811, 36812, 36813}, 0xFF000000, this);
  // The panel itself asks for the focus and keeps a policy that accepts it, so that Enter reaches
  // keyPressEvent; there is no edit box here to take the key.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  Layout();
}

WizardChangePathView::~WizardChangePathView() = default;

// Must run again after each change of the folder text, since that label's width depends on it. The
// minimum is 380 - 40 = 340: a text 200 wide gets 340, and one 500 wide gets 500 and runs past the
// right edge of the body.
void WizardChangePathView::Layout() {
  first_text_->setGeometry(20, 16, kWidth - 40, 20);
  // One line at its own width, however long: never wrapped.
  folder_text_->setGeometry(20, 40, std::max(kWidth - 40,
                                             folder_text_->sizeHint().width()),
                            20);
  quit_advice_->setGeometry(20, 72, kWidth - 40, 44);
  rebind_advice_->setGeometry(20, 122, kWidth - 40, 44);
  // Counted from the right edge: quit starts at 380 - 20 - 90 = 270 and this button at 270 - 10 -
  // 90 = 170.
  rebind_button_->setGeometry(kWidth - 20 - 90 - 10 - 90, 182, 90, 28);
  quit_button_->setGeometry(kWidth - 20 - 90, 182, 90, 28);
}

void WizardChangePathView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void WizardChangePathView::Bind(int) {
  // Attached before the account is read and whether or not there is one.
  AttachCloseDelegate(this);
  UserInfo info;
  UserMgr::GetUserInfo(&info);  // without an account: an empty folder
  folder_text_->setText(qui::ToQString(info.sync_dir));
  Layout();
}

// Closing the window has the same effect as the quit button; the method itself closes nothing.
bool WizardChangePathView::CloseDelegateOnClose() {
  PostPanelCommand(14, "WizardChangePathView::CloseDelegateOnClose");
  return false;
}

void WizardChangePathView::ButtonPressed(QWidget* sender) {
  // Posted: the account manager closes this panel as it quits.
  if (sender == rebind_button_)
    PostPanelCommand(27, "WizardChangePathView::ButtonPressed");
  else if (sender == quit_button_)
    PostPanelCommand(14, "WizardChangePathView::ButtonPressed");
}

void WizardChangePathView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  setFocus();
  // Posted like the button's command, not run at once, because the panel may be closed as a result
  // while this key handler is still running.
  PostPanelCommand(27, "WizardChangePathView::keyPressEvent");
}
