/*
 * Shows the product version and follows the update service through one status row made of a
 * picture, a text and an optional link. The constructor builds the controls, then either offers an
 * already stored newer package or registers as observer and starts a check. Events from the
 * handler arrive in OnUpdateEvent, which rewrites the text and, at an end state, swaps the
 * throbber for an icon through ShowUpdateState. A finished download is saved with its digest, and
 * the link runs the installer only after comparing against that record. The handler is a shared
 * singleton, so its "panel open" flag and observer entry must be undone when the panel goes.
 */
#include "client/qui/views/about_panel/about_view.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

#include "client/common/install_info.h"
#include "client/coresync/system_utils.h"
#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "platform/text/utf.h"

namespace {

namespace about_m = qui::metrics::AboutView;

constexpr int kVersionText = 10096;
constexpr int kCopyrightText = 10098;
constexpr int kCheckingText = 13600;
constexpr int kAvailableText = 13601;
constexpr int kWaitingText = 13602;
constexpr int kDownloadingText = 13603;
constexpr int kWaitingInstallText = 13604;
constexpr int kInstallingText = 13605;
constexpr int kCheckFailedText = 13606;
constexpr int kUpToDateText = 13607;
constexpr int kFailedText = 13608;
constexpr int kReadyText = 13609;
// The stored package no longer is the one downloaded.
constexpr int kPackageGoneText = 18091;

const PlainLabelStyle kAboutLeft{.wrap = false,
                            .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                            .color = QColor(Qt::black),
                            .font_growth = 0};

std::u16string AboutText(int id, std::initializer_list<std::u16string> args = {}) {
  return FillPlaceholders(GetLocalizedString(id), args);
}

// The failure codes shown for the update service's failure kinds.
int AboutFailureCode(int kind) {
  // Kinds not listed give 0, which OnUpdateEvent takes as "no code to show".
  switch (kind) {
    case 4:
      return 30001;
    case 6:
      return 30002;
    case 9:
      return 30003;
    case 8:
      return 30004;
    default:
      return 0;
  }
}

}  // namespace

AboutView::AboutView() : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 30);
  // Must run before the update check, which writes to the labels, the link and the throbber. A
  // stored newer package skips the check, and then the view never registers as observer.
  Init();
  if (!CheckPendingUpdate())
    StartUpdateCheck();
}

AboutView::~AboutView() {
  // The handler may outlive this view and would otherwise keep calling it. This also runs when the
  // view was never added.
  ZembraUpdateHandler::GetInstance()->RemoveObserver(this);
}

void AboutView::Init() {
  widget_->setWindowTitle(qui::ToQString(
      qui::LocalizedStringOr(AboutFrameView::kTitleText, u"关于Zembra")));
  banner_ = MakePictureView(40810, this);
  version_label_ =
      MakePlainLabel(AboutText(kVersionText, {GetProductVersion()}), this, kAboutLeft);
  second_label_ = MakePlainLabel(AboutText(kCopyrightText), this, kAboutLeft);
  // The row starts in the checking state with the throbber running; a stored package replaces it
  // at once through ShowReady.
  status_label_ = MakePlainLabel(AboutText(kCheckingText), this, kAboutLeft);
  status_icon_ = new QLabel(this);
  status_icon_->hide();
  throbber_ = new qui::CustomThrobber(50, true);
  throbber_->setParent(this);
  // The frames are handed over by address, so the image lives in a member and not in a local.
  throbber_frames_ = qui::ThemeImage(40817);
  if (!throbber_frames_.isNull())
    throbber_->SetFrames(&throbber_frames_);
  throbber_->Start();
  update_link_ =
      new PanelLink(qui::LocalizedStringOr(18092, u"立即更新"), 0xFF0070AF,
                    0xFFFF0084, false, [this] { UpdateLinkClicked(); }, this);
  // Stays hidden until ShowReady; Layout uses this state to decide the text's width.
  update_link_->hide();
  ok_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(10265, u"确定"),
                         {40814, 40815, 40816}, 0xFF000000, this);
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  // Comes after all controls exist, since Layout dereferences each of them.
  Layout();
}

void AboutView::Layout() {
  const QSize b = banner_->sizeHint();
  banner_->setGeometry(0, 0, b.width(), b.height());
  version_label_->setGeometry(about_m::kFirstLabel.x(), about_m::kFirstLabel.y(),
                              kWidth - 2 * about_m::kFirstLabel.x(),
                              about_m::kFirstLabel.height());
  second_label_->setGeometry(about_m::kSecondLabel);
  const QSize t = throbber_->GetPreferredSize();
  const int row_y = about_m::kUpdateText.y();
  const int row_h = about_m::kUpdateText.height();
  // Centres the picture vertically in the text's row: a 16-pixel picture in a 20-pixel row would
  // start 2 pixels below the row's top.
  throbber_->setGeometry(about_m::kUpdatePicture.x(),
                         row_y + (row_h - t.height()) / 2, t.width(),
                         t.height());
  const QSize i = status_icon_->sizeHint();
  status_icon_->setGeometry(about_m::kUpdatePicture.x(),
                            row_y + (row_h - i.height()) / 2, i.width(),
                            i.height());
  // isHidden() reports the explicit state, whereas isVisible() would be false for every control
  // until the window is shown, and the first layout happens before that. With the link shown the
  // text ends where the link begins, else 10 pixels before the panel's edge.
  const bool link = !update_link_->isHidden();
  const int text_w = (link ? about_m::kUpdateLink.x() : kWidth - 10) -
                     about_m::kUpdateText.x();
  status_label_->setGeometry(about_m::kUpdateText.x(), row_y, text_w, row_h);
  update_link_->setGeometry(about_m::kUpdateLink);
  ok_button_->setGeometry(about_m::kConfirmButton);
}

void AboutView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void AboutView::SetStatus(const std::u16string& text) {
  status_label_->setText(qui::ToQString(text));
}

std::u16string AboutView::UpToDateText() const {
  return AboutText(kUpToDateText,
              {GetLocalizedString(TitleRowFrameView::kProductNameText),
               GetProductVersion()});
}

bool AboutView::CheckPendingUpdate() {
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  StoredUpdate stored;
  handler->LoadUpdateInfo(&stored);
  // Any one of these being empty counts as no stored update; the record is left alone and the
  // constructor starts a check.
  if (stored.version.empty() || stored.url.empty() ||
      stored.install_path.empty())
    return false;
  // The comparison uses the low 16 bits of both build numbers: a stored 1205 against an own 1200
  // is offered, while an equal or lower one is cleared and answered with false, so a fresh check
  // follows.
  uint64_t stored_build = 0;
  uint64_t own_build = 0;
  // A version without a fourth number is never newer.
  if (UpdateBuildNumber(stored.version, &stored_build) &&
      UpdateBuildNumber(GetProductVersion(), &own_build) &&
      (stored_build & 0xFFFF) > (own_build & 0xFFFF)) {
    installer_path_ = stored.install_path;
    ShowReady(stored.version);
    return true;
  }
  handler->ClearUpdateInfo();
  SetStatus(UpToDateText());
  return false;
}

void AboutView::ShowReady(const std::u16string& version) {
  SetStatus(AboutText(kReadyText, {version}));
  // Shown before ShowUpdateState, whose Layout call then narrows the text to make room for the
  // link.
  update_link_->show();
  ShowUpdateState(2);
}

void AboutView::StartUpdateCheck() {
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  // Removing first keeps a single registration if this is called again. Adding comes before
  // StartCheck so that the check's first events are not missed.
  handler->RemoveObserver(this);
  handler->AddObserver(this);
  // A check already in progress is joined instead of started a second time.
  if (!handler->IsChecking())
    handler->StartCheck();
  handler->SetAboutPanelOpen(true);
}

// Ends the waiting animation and picks the icon: 0 up to date, 1 failed, 2 ready. Other values
// stop the throbber and leave the icon as it was.
void AboutView::ShowUpdateState(int state) {
  throbber_->Stop();
  throbber_->hide();
  int icon = 0;
  switch (state) {
    case 0:
      icon = kUpToDateIcon;
      break;
    case 1:
      icon = kFailedIcon;
      break;
    case 2:
      icon = kReadyIcon;
      break;
    default:
      break;
  }
  if (icon != 0) {
    status_icon_id_ = icon;
    status_icon_->setPixmap(QPixmap::fromImage(qui::ThemeImage(icon)));
    status_icon_->show();
  }
  // The new pixmap changes the icon's size hint, so the row must be laid out again.
  Layout();
}

// Codes 1 to 6 report progress and change the text, except that an available update of type 1
// closes the panel. Codes 8, 10 and 11 are end states, which also clear the handler's checking
// state.
void AboutView::OnUpdateEvent(int code, int value, const UpdateRecord& record) {
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  switch (code) {
    case 1:
      SetStatus(AboutText(kCheckingText));
      return;
    case 2:
      if (record.available && record.available->type == 1) {
        handler->SetAboutPanelOpen(false);
        ClosePanel();
        return;
      }
      SetStatus(AboutText(kAvailableText, {record.available
                                          ? record.available->description
                                          : std::u16string()}));
      return;
    case 3:
      SetStatus(AboutText(kWaitingText));
      return;
    case 4:
      // A progress event without a text still updates the row, with an empty string in the
      // placeholder.
      SetStatus(
          AboutText(kDownloadingText, {record.text ? *record.text : u""}));
      return;
    case 5:
      SetStatus(AboutText(kWaitingInstallText));
      return;
    case 6:
      SetStatus(AboutText(kInstallingText));
      return;
    case 8:
      // Value 5 is the one that means no newer version; any other value shows the check-failed
      // text.
      SetStatus(value == 5 ? UpToDateText() : AboutText(kCheckFailedText));
      ShowUpdateState(0);
      handler->ClearChecking();
      return;
    case 10: {
      // Without a package the event only clears the checking state; text, link and throbber stay
      // as they are.
      if (record.package) {
        const UpdatePackageInfo& p = *record.package;
        StoredUpdate info;
        info.version = platform::utf8_to_utf16(p.version);
        info.url = platform::utf8_to_utf16(p.url);
        info.install_path = p.installer_path;
        info.type = p.type;
        info.newversion = true;
        // A failed digest does not stop the save. The fields are reset to an empty digest and size
        // -1 so that no partial result is stored.
        if (!DigestOwnFile(platform::utf16_to_utf8(p.installer_path),
                           &info.sha256, &info.size)) {
          info.sha256.clear();
          info.size = -1;
        }
        // Saved before the link appears, because UpdateLinkClicked reloads this record and
        // compares its path with installer_path_.
        handler->SaveUpdateInfo(info);
        installer_path_ = p.installer_path;
        ShowReady(info.version);
      }
      handler->ClearChecking();
      return;
    }
    case 11: {
      // For example kind 6 shows 30002. An unlisted kind keeps the previous text, and only the
      // icon reports the failure.
      const int failure = AboutFailureCode(value);
      if (failure != 0)
        SetStatus(AboutText(kFailedText, {platform::utf8_to_utf16(
                                        std::to_string(failure))}));
      ShowUpdateState(1);
      handler->ClearChecking();
      return;
    }
    default:
      return;  // 0, 7, 9
  }
}

void AboutView::UpdateLinkClicked() {
  if (installer_path_.empty())
    return;
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  StoredUpdate stored;
  // Run only the package that was downloaded: the stored one, still the
  // file whose digest and size were kept when it arrived.
  if (!handler->LoadUpdateInfo(&stored) ||
      stored.install_path != installer_path_ ||
      !StoredInstallerIsGenuine(stored)) {
    handler->ClearUpdateInfo();
    // With the path emptied, a further call returns at the top of this method. The link is hidden
    // before ShowUpdateState so that its layout gives the text the full width again.
    installer_path_.clear();
    update_link_->hide();
    SetStatus(qui::LocalizedStringOr(
        kPackageGoneText, u"升级包已失效，请稍后重新检查更新。"));
    ShowUpdateState(1);
    return;
  }
  handler->ClearChecking();
  handler->RunInstaller(installer_path_);
}

void AboutView::Bind(int) {
  // Registers this view as the close delegate, which is what brings CloseDelegateOnClose into
  // play; the argument is not used.
  AttachCloseDelegate(this);
}

bool AboutView::CloseDelegateOnClose() {
  // Closing through the title row or the OK button does not reset the flag itself, so it is done
  // here; returning true lets the window close.
  ZembraUpdateHandler::GetInstance()->SetAboutPanelOpen(false);
  return true;
}

void AboutView::ButtonPressed(QWidget* sender) {
  if (sender == ok_button_)
    widget_->Close();
}

void AboutView::keyPressEvent(QKeyEvent* event) {
  // Return and the keypad's Enter act like the OK button; every other key, Esc included, goes to
  // the base class.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  ZembraUpdateHandler::GetInstance()->SetAboutPanelOpen(false);
  widget_->Close();
}
