/*
 * Lets the user settle the sync folder and sends it to UserMgr as commands. Bind fills the box
 * from the account record and keeps that value in bound_folder_, against which later edits are
 * compared. SelectDownload and SetupEnterBtnPressed both call AnnounceFolder first, so text typed
 * by hand is announced before they act on it. The confirm button, the frame's close button and the
 * answer to its question all end in SetupEnterBtnPressed.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_view.h"

#include <QKeyEvent>
#include <QLabel>

#include <cstdint>
#include <memory>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/folder_picker.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.h"

namespace {

void ReportSetupPathEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

constexpr int kSelectDownloadTextId = 17736;
constexpr char16_t kSelectDownloadText[] =
    u"数据迁移时间段内可能造成网络拥堵，下载速度变慢。建议优先选择重要的文件"
    u"下载回本地。您还可以在“设置”-“高级”-“选择性下载”中再次选择需要下载的"
    u"目录。请选择需要下载的目录。";

// The panel's two texts: wrapped, grey, at the left, centred vertically.
const PlainLabelStyle kSetupPathText{
    .wrap = true,
    .alignment = Qt::AlignLeft | Qt::AlignVCenter,
    .color = QColor(77, 77, 77),
    .font_growth = 0};

QWidget* MakeSolidView(QRgb color, QWidget* parent) {
  auto* view = new QWidget(parent);
  // A plain QWidget paints its palette's window colour only with auto-fill on. fromRgba below
  // keeps the alpha byte, so 0xFFCCCCCC is an opaque grey.
  view->setAutoFillBackground(true);
  QPalette p = view->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(color));
  view->setPalette(p);
  return view;
}

}  // namespace

WizardSetupPathView::WizardSetupPathView()
    : PanelViewBase(qui::PanelStyle::kSetupPath, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 31);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(17700, u"登录")));
  // With a frame of another type, frame_close_ stays null and this view does not listen to the
  // close button.
  if (auto* frame = dynamic_cast<WizardSetupPathFrameView*>(frame_view())) {
    frame->SetCloseListener(this);
    frame_close_ = frame->close_button();
  }
  separator_ = MakeSolidView(0xFFCCCCCC, this);
  light_area_ = MakeSolidView(0xFFFAFAFA, this);
  first_text_ =
      MakePlainLabel(qui::LocalizedString(10197), this, kSetupPathText);
  second_text_ =
      MakePlainLabel(qui::LocalizedString(10198), this, kSetupPathText);
  browse_button_ =
      MakeSkinTextButton(this, qui::LocalizedString(10199),
                         {38770, 38771, 38772, 38770}, 0xFF4D4D4D, this);
  download_button_ =
      MakeSkinTextButton(this, qui::LocalizedString(10200),
                         {38770, 38771, 38772, 38770}, 0xFF4D4D4D, this);
  confirm_button_ = MakeSkinTextButton(this, qui::LocalizedString(10196),
                                       {38781, 38782, 38783}, 0xFFFFFFFF, this);
  folder_box_ = new qui::EditSingleLine();
  folder_box_->setParent(this);
  folder_box_->SetTextColor(0xFF4D4D4D);
  folder_box_->SetBackgroundColor(0xFFFFFFFF);
  Layout();
  confirm_button_->setFocus();
}

WizardSetupPathView::~WizardSetupPathView() = default;

// The order of the two steps matters, since the first leaves the slash that the second removes:
// "/home/u/sync/." becomes "/home/u/sync/", then "/home/u/sync". "/." ends as "/", and "/a//"
// loses one slash only. Empty text passes through, because the size is tested before the last
// characters are read.
std::u16string WizardSetupPathView::NormalizeFolder(
    const std::u16string& typed) {
  std::u16string text = typed;
  // "/home/u/sync/." names "/home/u/sync"; a dot ending a name is part of
  // the name here.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"/.") == 0)
    text.pop_back();
  if (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  return text;
}

// With the name "Zembra", "/home/u/" gives "/home/u/Zembra". The root "/" is first cut to empty
// text, so it gives "/Zembra" with a single slash. The name is looked for anywhere in the path and
// case counts: "/data/Zembra-old/x" is left as it is.
std::u16string WizardSetupPathView::PickedFolderText(
    const std::u16string& picked) {
  std::u16string text = picked;
  if (!text.empty() && text.back() == u'/')
    text.pop_back();
  const std::u16string name = qui::LocalizedStringOr(10069, u"Zembra");
  if (text.find(name) == std::u16string::npos)
    text += u"/" + name;
  return text;
}

// The browse and confirm buttons share a right edge at 348, 20 pixels inside the width of 368: 266
// + 82 and 248 + 100.
void WizardSetupPathView::Layout() {
  light_area_->setGeometry(0, 0, kWidth, 130);
  separator_->setGeometry(0, 130, kWidth, 1);
  first_text_->setGeometry(20, 6, kWidth - 40, 38);
  second_text_->setGeometry(20, 44, kWidth - 40, 24);
  folder_box_->setGeometry(20, 76, 238, 28);
  browse_button_->setGeometry(266, 76, 82, 28);
  download_button_->setGeometry(20, 150, 82, 30);
  confirm_button_->setGeometry(kWidth - 20 - 100, 150, 100, 30);
}

void WizardSetupPathView::resizeEvent(QResizeEvent* event) {
  PanelViewBase::resizeEvent(event);
  Layout();
}

std::u16string WizardSetupPathView::FolderText() const {
  return folder_box_->GetText();
}

void WizardSetupPathView::SetFolderText(const std::u16string& text) {
  // A live edit would put its own text back when it ends.
  if (folder_box_->editing())
    folder_box_->EndEdit();
  folder_box_->SetText(text);
  folder_box_->update();
}

void WizardSetupPathView::Bind(int) {
  // Attached before the record is read, so it is in place even when there is no record and Bind
  // returns early.
  AttachCloseDelegate(this);
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  bound_folder_ = info.sync_dir;
  SetFolderText(bound_folder_);
  AnnounceFolder();
  // This box gets a null delegate, so its answer does not come back through OnMessageBoxClosed and
  // confirms no folder.
  if (!info.status_text.empty()) {
    qui::ZembraStyleMessageBox::ShowMessageBox(
        widget_, info.status_text, qui::LocalizedString(10000), 0x30, nullptr,
        0);
    UserMgr::SetUserState(UserInfo(), 9);
  }
}

void WizardSetupPathView::ShowAt(int x, int y, bool centred) {
  PanelViewBase::ShowAt(x, y, centred);
  // The view is passed as the advice panel's SelectDownloadOwner, the interface through which
  // SelectDownload can be called from there.
  auto* advice = new InfoPanelSelectDownload(widget_, this);
  advice->SetTitle(qui::LocalizedStringOr(12637, u"提示"));
  advice->SetIcon(qui::ThemeImage(38212));
  advice->SetText(
      qui::LocalizedStringOr(kSelectDownloadTextId, kSelectDownloadText));
  advice->ShowPanel();
}

bool WizardSetupPathView::CloseDelegateOnClose() {
  PostPanelCommand(14, "WizardSetupPathView::CloseDelegateOnClose");
  return false;
}

// Compares with the last text sent only, so going from A to B and back to A sends three commands.
// announced_folder_ starts empty, so an empty box sends nothing at first. The text goes out as it
// stands in the box, without NormalizeFolder.
void WizardSetupPathView::AnnounceFolder() {
  const std::u16string text = FolderText();
  if (text == announced_folder_)
    return;
  announced_folder_ = text;
  UserMgr::Command(40, 0, 0, CommandData::Path(text));
}

void WizardSetupPathView::SelectDownload() {
  AnnounceFolder();
  // The panel's window travels as an integer in the command's last argument.
  UserMgr::Command(25, 1,
                   static_cast<int64_t>(reinterpret_cast<intptr_t>(widget_)));
}

// Command 13 is posted rather than called, so the button or message box handler can return first.
// The closure holds the record but no pointer to this view, so it does not depend on the panel
// still existing. A unique_ptr cannot be copied; wrapping it in a shared_ptr keeps the closure
// copyable, and running it moves the record out.
void WizardSetupPathView::SetupEnterBtnPressed() {
  AnnounceFolder();
  auto record = std::make_unique<UserInfo>();
  record->sync_dir = NormalizeFolder(FolderText());
  auto shared = std::make_shared<std::unique_ptr<UserInfo>>(std::move(record));
  ZembraThread::PostTask(
      ZembraThread::UI,
      platform::location("WizardSetupPathView::SetupEnterBtnPressed", __FILE__,
                         __LINE__),
      [shared] {
        UserMgr::Command(13, 0, 0, CommandData::Record(std::move(*shared)));
      });
}

void WizardSetupPathView::Browse() {
  std::u16string picked;
  // A picker that returns false leaves both the text and the focus alone.
  if (!PickFolder(widget_, qui::LocalizedString(10761), &picked))
    return;
  if (!picked.empty())
    SetFolderText(PickedFolderText(picked));
  confirm_button_->setFocus();
}

void WizardSetupPathView::ButtonPressed(QWidget* sender) {
  if (sender == browse_button_) {
    ReportSetupPathEvent("E1008");
    Browse();
  } else if (sender == download_button_) {
    ReportSetupPathEvent("E1010");
    SelectDownload();
  } else if (sender == confirm_button_) {
    // Compared as raw text, so even an added trailing slash counts as a change.
    if (FolderText() != bound_folder_)
      ReportSetupPathEvent("E1009");
    SetupEnterBtnPressed();
  } else if (sender == frame_close_ && frame_close_) {
    // The null test in the condition above keeps a null sender from matching when no frame button
    // was found.
    if (FolderText() != bound_folder_) {
      qui::ZembraStyleMessageBox::ShowMessageBox(
          widget_, qui::LocalizedString(10320), qui::LocalizedString(10000),
          0x31, this, 0);
    } else {
      SetupEnterBtnPressed();
    }
  }
}

// Either answer confirms; the result only decides which folder. The bound folder must be restored
// before the confirm call, which reads the box again and announces the folder if a different one
// was announced last.
void WizardSetupPathView::OnMessageBoxClosed(int, int result) {
  if (result != 1)
    SetFolderText(bound_folder_);
  SetupEnterBtnPressed();
}

void WizardSetupPathView::keyPressEvent(QKeyEvent* event) {
  // Return and Enter are accepted here and go no further, so pressing them in this view does not
  // confirm the folder.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  PanelViewBase::keyPressEvent(event);
}
