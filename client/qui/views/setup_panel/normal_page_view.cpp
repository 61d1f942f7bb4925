/*
 * Runs the general settings page: account, sync folder, cache, photo import and start-up options.
 * Build fills the widgets from the account record and the prefs, and Apply writes the options and
 * the chosen import folder; signing out, clearing the cache and moving the folder act without
 * waiting for Apply. A move is a chain of callbacks: folder chooser, checks, background size
 * count, confirmation box, then the move tool and the command that follows it. new_sync_folder_
 * carries the choice along that chain, box_, chooser_ and wait_ point to the open windows, and
 * closing_ makes late answers end quietly.
 */
#include "client/qui/views/setup_panel/normal_page_view.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>

#include <chrono>
#include <map>
#include <thread>

#include "client/common/zembra_paths.h"
#include "client/common/zembra_process.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/computer_folder.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/setup_panel/devices_mgr_view.h"
#include "client/qui/views/setup_panel/move_checks.h"
#include "client/qui/views/setup_panel/setup_pieces.h"
#include "client/qui/views/wizard_bubble/tip_label.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

using setup_pieces::AddLabel;
using setup_pieces::AddLink;
using setup_pieces::AddCheck;
using setup_pieces::AddSection;
using setup_pieces::Report;
using setup_pieces::S;

namespace {

// The box for this pref is inverted: a stored false shows as ticked, and Apply sends 0 for a
// ticked box.
constexpr char kExplorerShow[] = "finder.show_system_explorer.show";

// Shared by all pages of the process; while it is empty, StartMove asks the path provider instead.
std::string g_program_folder_for_testing;  // NOLINT

void ReportValue(const char* key, int value) {
  zembra_task_statistic::GetInstance()->ReportEventValue(key, value);
}

qui::CustomTextButton* AddButton(QWidget* page,
                                 qui::ButtonListener* listener,
                                 const std::u16string& text) {
  return MakeSkinTextButton(listener, text, {37300, 37301, 37302, 37303},
                            0xFF000000, page);
}

qui::EditSingleLine* AddGreyBox(QWidget* page) {
  auto* box = new qui::EditSingleLine();
  box->setParent(page);
  box->SetMaxLength(260);
  box->SetTextFont(qui::BaseFont());
  box->SetEnabled(false);
  return box;
}

// The partner pages of the binding link.
std::u16string PartnerPage(const char16_t* path) {
  // Appended as it stands, so `path` has to bring its leading slash and its query.
  return WebSites::Get().passport + path;
}

// Whether any component of a relative folder ("a\b") begins with ".".
bool HasDotComponent(const std::u16string& folder) {
  // Only the first character of a component counts: in "photos\.raw" the second one starts at
  // index 7 with a dot, so the answer is true, while "a.b" gives false. Empty components, as in
  // "a\\b", are skipped by the end > start test.
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of(u"\\/", start);
    if (end == std::u16string::npos)
      end = folder.size();
    if (end > start && folder[start] == u'.')
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void NormalPageView::SetProgramFolderForTesting(const std::string& folder) {
  g_program_folder_for_testing = folder;
}

NormalPageView::NormalPageView(SetupPageHost* panel)
    : SetupPageView(panel) {
  Build();
}

// The size answer posted by CheckMove holds only a weak pointer to alive_, so after the page is
// gone it returns without touching it.
NormalPageView::~NormalPageView() {
  *alive_ = false;
  // Set before the windows are closed, because closing them can call back into this page; the
  // callbacks return early once it is true.
  closing_ = true;
  if (box_)
    box_->Close();
  if (chooser_)
    delete chooser_.data();
  if (wait_)
    wait_->ClosePanel();
}

// Lays the sections out from top to bottom with a running y. Order matters in two places: Refresh
// needs import_box_, and RefreshCacheSize needs the cache label, the throbber and the clear link.
void NormalPageView::Build() {
  UserInfo info;
  const bool have_account = UserMgr::GetUserInfo(&info);
  // Empty unless an account is signed in; an empty login also disables the sign-out and move
  // buttons below.
  const std::u16string login =
      have_account && info.signed_in ? info.GetLoginName() : u"";
  has_phone_ = !info.phone.empty();
  has_email_ = !info.email.empty();
  email_activated_ = info.email_activated;

  // Account.
  int y = AddSection(this, S(10248, u"账号"), 8);
  account_label_ = AddLabel(this, S(10249, u"当前账号：") + login);
  account_label_->setToolTip(qui::PlainToolTip(login));
  account_label_->setGeometry(30, y + 3, 250, 22);
  // The link offers what the account lacks. An e-mail address alone gives 10250 (bind a phone)
  // when activated and 10297 (activate it) when not; a phone alone gives 10291 (add an address).
  // With both or neither, no number is set here.
  if (has_email_ && !has_phone_)
    binding_text_ = email_activated_ ? 10250 : 10297;
  else if (has_phone_ && !has_email_)
    binding_text_ = 10291;
  binding_link_ = AddLink(
      this,
      binding_text_ == 10250   ? S(10250, u"绑定手机")
      : binding_text_ == 10297 ? S(10297, u"激活您的邮箱")
                               : S(10291, u"添加邮箱地址"),
      [this] { OnBindingLink(); });
  binding_link_->setGeometry(285, y + 3, 110, 22);
  // The link is created in every case, with the last text as fallback, and shown only when a
  // number was chosen.
  binding_link_->setVisible(binding_text_ != 0);
  sign_out_ = AddButton(this, this, S(10251, u"退出登录"));
  sign_out_->setGeometry(setup_pieces::kPageWidth - 20 - 90, y, 90, 27);
  sign_out_->SetEnabled(!login.empty());
  y += 32;

  // Sync folder and cache.
  y = AddSection(this, S(10252, u"同步文件夹"), y);
  // More than a display: CheckMove, OnSizeKnown and StartMove read the current sync folder back
  // from this box, so it must hold the bare path and nothing else.
  folder_box_ = AddGreyBox(this);
  if (has_email_ || has_phone_ || !info.account.empty())
    folder_box_->SetText(info.sync_dir);
  folder_box_->setGeometry(30, y, setup_pieces::kPageWidth - 30 - 130, 26);
  move_ = AddButton(this, this, S(13417, u"移动..."));
  move_->setGeometry(setup_pieces::kPageWidth - 20 - 90, y, 90, 27);
  move_->SetEnabled(!login.empty());
  y += 30;
  cache_label_ = AddLabel(this, u"");
  cache_label_->setGeometry(30, y + 3, 180, 22);
  TipLabelInfo tip;
  tip.text = S(13433, u"您从云端打开过的文件会在这里保存副本，以便更快地打开。");
  tip.background_color = 0xFFFEFFE9;
  tip.arrow_location = 0;
  tip.flag1 = true;
  tip.flag2 = false;
  tip.max_text_width = 220;
  tip.width = 250;
  tip.height = 52;
  cache_tip_ = new TipLabel(S(13432, u"什么是缓存？"), tip);
  cache_tip_->setParent(this);
  QPalette palette = cache_tip_->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 112, 175));
  cache_tip_->setPalette(palette);
  cache_tip_->setGeometry(215, y + 3, 170, 22);
  throbber_ = new qui::CustomThrobber(33, false);
  throbber_->setParent(this);
  if (qui::HasThemeImage(36830)) {
    // The throbber is given a pointer to the image, so the image has to outlive it; being static,
    // it is also loaded once for all pages.
    static const QImage frames = qui::ThemeImage(36830);
    throbber_->SetFrames(&frames);
  }
  throbber_->setGeometry(380, y + 6, 16, 16);
  clear_cache_ =
      AddLink(this, S(13434, u"清除缓存"), [this] { OnClearCacheLink(); });
  clear_cache_->setGeometry(setup_pieces::kPageWidth - 20 - 90, y + 3, 90, 22);
  y += 28;

  // Photo import: shown with the stored values, not changeable here.
  PrefService* profile = GetDefaultProfilePrefs();
  y = AddSection(this, S(13411, u"照片导入"), y);
  auto_import_ = AddCheck(this, this, S(13415, u"自动导入照片"));
  auto_import_->setGeometry(30, y, setup_pieces::kPageWidth - 60, 22);
  auto_import_->SetChecked(profile &&
                           profile->GetBoolean(prefs::kImportPhotosAutoImport));
  auto_import_->SetEnabled(false);
  QLabel* import_text =
      AddLabel(this, S(13412, u"连接手机和相机时导入其中的照片。"));
  y += 22;
  import_text->setGeometry(48, y, setup_pieces::kPageWidth - 68, 20);
  import_text->setEnabled(false);
  y += 22;
  import_box_ = AddGreyBox(this);
  import_box_->setGeometry(30, y, setup_pieces::kPageWidth - 30 - 230, 26);
  import_to_apply_ =
      profile ? platform::utf8_to_utf16(
                    profile->GetString(prefs::kImportPhotosImportPath))
              : u"";
  import_button_ = AddButton(this, this, S(13416, u"更改..."));
  import_button_->setGeometry(setup_pieces::kPageWidth - 20 - 190, y, 90, 27);
  import_button_->SetEnabled(false);
  devices_ = AddButton(this, this, S(13437, u"设备..."));
  devices_->setGeometry(setup_pieces::kPageWidth - 20 - 90, y, 90, 27);
  devices_->SetEnabled(false);
  y += 32;
  // Shows the stored import folder and must come after import_box_ was created.
  Refresh();

  // Options.
  PrefService* local = g_process ? g_process->local_state() : nullptr;
  y = AddSection(this, S(10292, u"选项"), y);
  auto_start_ = AddCheck(this, this, S(10254, u"登录电脑时启动 Zembra"));
  sync_tips_ = AddCheck(this, this, S(10253, u"显示同步提示"));
  my_disk_ = AddCheck(this, this, S(10255, u"在文件管理器中显示我的网盘"));
  lan_sync_ = AddCheck(this, this, S(10256, u"与局域网内的其他电脑同步"));
  file_manager_ = AddCheck(this, this, S(10504, u"使用系统文件管理器"));
  const int wide = setup_pieces::kPageWidth - 60;
  auto_start_->setGeometry(30, y, wide, 22);
  sync_tips_->setGeometry(30, y + 23, wide, 22);
  my_disk_->setGeometry(30, y + 46, wide, 22);
  lan_sync_->setGeometry(30, y + 69, wide, 22);
  file_manager_->setGeometry(30, y + 92, 300, 22);
  if (local) {
    auto_start_->SetChecked(local->GetBoolean(prefs::kAutoStartEnabled));
    sync_tips_->SetChecked(local->GetBoolean(prefs::kSyncTipsEnabled));
    lan_sync_->SetChecked(local->GetBoolean(prefs::kLanSyncEnabled));
  }
  // Read from the registration itself and not from a pref, so the box shows what is really set up.
  // Apply makes the same query before it reports.
  my_disk_->SetChecked(IsMyComputerEntryRegistered());
  file_manager_->SetChecked(profile && !profile->GetBoolean(kExplorerShow));
  file_manager_->SetEnabled(false);
  help_ = AddLink(this, S(10257, u"帮助"), [] {
    WebHelper::OpenPage(
        WebPageRequest(WebSites::Get().help + u"/ihelp/comm-pc/33.html"),
        false);
  });
  help_->setGeometry(340, y + 92, 120, 22);

  RefreshCacheSize(true);
}

// ---- Account ----

void NormalPageView::OnBindingLink() {
  // Acts on the number chosen in Build, so link text and page opened always belong together; 0
  // matches no case and opens nothing.
  switch (binding_text_) {
    case 10250:
      Report("E1065");
      WebHelper::OpenPage(
          WebPageRequest(PartnerPage(u"/ac/mobile_bind.htm?fromSite=11")),
          false);
      break;
    case 10297:
      zembra_task_statistic::GetInstance()->SetUserFields("P102", "V1009");
      Report("E1042");
      WebHelper::OpenPage(
          WebPageRequest(PartnerPage(u"/ac/email_active.htm?fromSite=11")),
          false);
      break;
    case 10291:
      Report("E1064");
      WebHelper::OpenPage(
          WebPageRequest(PartnerPage(u"/ac/email_add.htm?fromSite=11")),
          false);
      break;
  }
}

void NormalPageView::ButtonPressed(QWidget* sender) {
  // Comes first for every sender, so even the move or sign-out button marks the page changed. The
  // option boxes have no branch of their own and need only this.
  SetChanged(true);
  if (sender == auto_import_) {
    UpdateImportButton();
  } else if (sender == sign_out_) {
    Report("E1044");
    PostPanelCommand(27, "NormalPageView::ButtonPressed");
  } else if (sender == move_) {
    StartMoveSyncFolder(u"");
  } else if (sender == import_button_) {
    ChangeImportFolder(u"");
  } else if (sender == devices_) {
    Report("E1048");
    devices_mgr_ = DevicesMgrView::Open(window());
  }
}

// ---- Cache ----

void NormalPageView::RefreshCacheSize(bool query) {
  if (!cache_label_)
    return;
  if (!query) {
    cache_label_->setText(
        qui::ToQString(S(13435, u"缓存大小：正在计算...")));
    clear_cache_->setEnabled(false);
    throbber_->Start();
    return;
  }
  UserInfo info;
  bool busy = false;
  // Serves as text and as test: without an account the label shows "0B", and the link at the end
  // is enabled only for another value.
  std::u16string size = u"0B";
  if (UserMgr::GetUserInfo(&info)) {
    info.LoadCacheSize();
    busy = info.cache_busy;
    size = info.cache_size_text;
  }
  if (busy) {
    cache_label_->setText(
        qui::ToQString(S(13435, u"缓存大小：正在计算...")));
    throbber_->Start();
    clear_cache_->setEnabled(false);
    return;
  }
  QString text = qui::ToQString(S(13431, u"缓存大小：%s"));
  text.replace("%s", qui::ToQString(size));
  cache_label_->setText(text);
  throbber_->Stop();
  clear_cache_->setEnabled(size != u"0B");
}

// Only asks. The deletion starts in OnMessageBoxClosed, when the answer for kClearCache is 1.
void NormalPageView::OnClearCacheLink() {
  ShowBox(S(13445, u"要删除云端文件的缓存副本吗？"), 0x31, kClearCache);
  if (box_)
    box_->SetTitle(S(13444, u"清除缓存"));
}

// ---- Photo import ----

void NormalPageView::ShowImportFolder(const std::u16string& folder) {
  std::u16string shown = folder;
  if (!shown.empty() && shown[0] == u'/') {
    shown.erase(0, 1);
    for (char16_t& c : shown)
      if (c == u'/')
        c = u'\\';
  }
  import_box_->SetText(S(13413, u"导入到：") +
                       (shown.empty() ? S(13414, u"（未设置）") : shown));
  import_box_->update();
}

// A folder picked in the chooser but not yet applied is dropped by this call, since
// import_to_apply_ is reset to the stored one.
void NormalPageView::Refresh() {
  PrefService* profile = GetDefaultProfilePrefs();
  const std::u16string stored =
      profile ? platform::utf8_to_utf16(
                    profile->GetString(prefs::kImportPhotosImportPath))
              : u"";
  ShowImportFolder(stored);
  // The folder stored elsewhere is the one an Apply keeps: Apply never
  // writes an earlier folder back over it.
  import_to_apply_ = stored;
}

void NormalPageView::UpdateImportButton() {
  // Needs both the import service and the ticked box, so it has to be called again when either
  // changes.
  import_button_->SetEnabled(photo_import_ && auto_import_->checked());
  // The devices manager reviews the stored choices of the photo import:
  // open to the user whenever the import is there.
  devices_->SetEnabled(photo_import_);
}

void NormalPageView::ChangeImportFolder(const std::u16string& initial) {
  Report("E1053");
  ChooseFolder(initial, ChooserMode::kImport);
}

// ---- Apply ----

void NormalPageView::Apply() {
  // Reports first, settings second: each report compares the stored value with its box, and the
  // ApplySetting calls below would make the two equal.
  PrefService* local = g_process ? g_process->local_state() : nullptr;
  PrefService* profile = GetDefaultProfilePrefs();
  // Reports only switches going from on to off; turning one on sends nothing.
  auto switched_off = [](bool stored, qui::CustomCheckbox* box,
                         const char* event) {
    if (stored && !box->checked()) {
      // Keeps successive reports at least 5 ms apart. It blocks the calling thread: six options
      // switched off together cost at least 30 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Report(event);
    }
  };
  switched_off(
      !profile || profile->GetBoolean(prefs::kImportPhotosAutoImport),
      auto_import_, "E1047");
  if (local) {
    switched_off(local->GetBoolean(prefs::kSyncTipsEnabled), sync_tips_,
                 "E1055");
    switched_off(local->GetBoolean(prefs::kAutoStartEnabled), auto_start_,
                 "E1054");
  }
  switched_off(IsMyComputerEntryRegistered(), my_disk_, "E1056");
  if (local)
    switched_off(local->GetBoolean(prefs::kLanSyncEnabled), lan_sync_,
                 "E1057");
  switched_off(profile && !profile->GetBoolean(kExplorerShow), file_manager_,
               "E1058");

  // Every option is sent, changed or not. The last argument of the folder's call is no copy but
  // the address of a local string, good only until Apply returns.
  UserMgr::ApplySetting(2, sync_tips_->checked() ? 1 : 0, false);
  UserMgr::ApplySetting(3, auto_start_->checked() ? 1 : 0, false);
  UserMgr::ApplySetting(4, my_disk_->checked() ? 1 : 0, false);
  UserMgr::ApplySetting(5, lan_sync_->checked() ? 1 : 0, false);
  UserMgr::ApplySetting(12, file_manager_->checked() ? 0 : 1, false);
  UserMgr::ApplySetting(15, auto_import_->checked() ? 1 : 0, false);
  const std::string folder = platform::utf16_to_utf8(import_to_apply_);
  UserMgr::ApplySetting(18, &folder, false);

  // With the photo import available, its service takes the switch and the
  // cloud folder ("/" + the folder with "/" separators, or string 13418).
  if (!photo_import_)
    return;
  IUsbImport* import = DownloadService::GetInstance()->usb_import();
  if (!import)
    return;
  import->SetImportFlag(auto_import_->checked() ? 1 : 0);
  // The service wants another form than the setting stored above: "photos\2020" is kept there with
  // its backslash but handed over here as "/photos/2020". A folder that already starts with a
  // slash gets no second one.
  std::u16string cloud = import_to_apply_;
  if (cloud.empty()) {
    cloud = S(13418, u"/照片");
  } else {
    for (char16_t& c : cloud)
      if (c == u'\\')
        c = u'/';
    if (cloud[0] != u'/')
      cloud.insert(cloud.begin(), u'/');
  }
  import->SetImportDirectory(cloud.c_str());
}

// ---- The folder chooser ----

void NormalPageView::ChooseFolder(const std::u16string& initial,
                                 ChooserMode mode) {
  UserInfo info;
  // Without an account or a sync folder it behaves as if the user had cancelled, so the chain ends
  // in the usual place.
  if (!UserMgr::GetUserInfo(&info) || info.sync_dir.empty()) {
    OnChooserFinished(mode, kCancelled);
    return;
  }
  auto* dialog = new QFileDialog(panel_->PageDialogParent());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(qui::ToQString(S(13419, u"选择文件夹")));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOptions(QFileDialog::ShowDirsOnly |
                     QFileDialog::DontUseNativeDialog);
  dialog->setLabelText(
      QFileDialog::FileName,
      qui::ToQString(initial.empty() ? S(13421, u"请选择文件夹：")
                                     : S(13420, u"请选择存放文件的位置：")));
  const std::u16string sync_dir = info.sync_dir;
  QString start = qui::ToQString(initial);
  if (mode == ChooserMode::kImport) {
    const QString root = qui::ToQString(sync_dir);
    // With the sync folder "/home/me/Zembra", the import folder "photos\2020" opens the chooser at
    // "/home/me/Zembra/photos/2020".
    start = initial.empty() ? root
                            : root + "/" +
                                  qui::ToQString(initial).replace('\\', '/');
  }
  dialog->setDirectory(start.isEmpty() ? QDir::homePath() : start);
  chooser_ = dialog;
  // `this` as the context object makes Qt drop the connection when the page is destroyed, so the
  // lambda cannot run on a dead page.
  QObject::connect(
      dialog, &QDialog::finished, this, [this, dialog, mode, sync_dir](int r) {
        // Clears the pointer only while it still names this dialog; CloseOwnedDialogs may have
        // emptied it already.
        if (chooser_ == dialog)
          chooser_ = nullptr;
        // Cancelling has its own value because an empty result has another meaning: the sync
        // folder itself was picked.
        std::u16string result = kCancelled;
        const QStringList files = dialog->selectedFiles();
        if (r == QDialog::Accepted && !files.isEmpty()) {
          result = qui::FromQString(QDir::cleanPath(files.first()));
          std::u16string root = sync_dir;
          while (root.size() > 1 && root.back() == u'/')
            root.pop_back();
          // In a move the empty result is refused by CheckMoveTarget as unusable; in an import
          // OnChooserFinished leaves the folder as it was.
          if (result == root) {
            result.clear();
          } else if (mode == ChooserMode::kImport) {
            // The added slash keeps "/home/me/Zembra2" from passing as part of "/home/me/Zembra".
            if (result.rfind(root + u"/", 0) != 0) {
              // Outside the sync folder: the chooser again.
              QMetaObject::invokeMethod(
                  this, [this] { ChooseFolder(u"", ChooserMode::kImport); },
                  Qt::QueuedConnection);
              return;
            }
            // "/home/me/Zembra" has 15 characters, so 16 are cut from "/home/me/Zembra/photos/a",
            // which leaves "photos/a" and then "photos\a".
            result.erase(0, root.size() + 1);
            for (char16_t& c : result)
              if (c == u'/')
                c = u'\\';
          }
        }
        OnChooserFinished(mode, result);
      });
  dialog->open();
}

void NormalPageView::OnChooserFinished(ChooserMode mode,
                                       const std::u16string& result) {
  if (closing_ || result == kCancelled)
    return;
  if (mode == ChooserMode::kMove) {
    CheckMove(result);
    return;
  }
  // Kept even when the folder is refused below, so that the chooser can reopen there after the
  // message.
  chosen_import_ = result;
  if (result.empty())
    return;
  if (HasDotComponent(result)) {
    ShowBox(S(13422, u"不能使用名称以“.”开头的文件夹。"), 0, kImportRefusal);
    return;
  }
  // Only staged: the pref is written when the user applies the page.
  import_to_apply_ = result;
  ShowImportFolder(result);
  SetChanged(true);
}

// ---- The move ----

void NormalPageView::StartMoveSyncFolder(const std::u16string& initial) {
  // Sent each time the chooser is opened for a move, so also when a refusal or a declined
  // confirmation leads back to it.
  Report("E1045");
  ChooseFolder(initial, ChooserMode::kMove);
}

// Runs the checks in two passes. The first gives no size, which skips the space check and avoids
// summing a large folder for a target that is refused anyway; the second, in OnSizeKnown, has the
// size.
void NormalPageView::CheckMove(const std::u16string& new_folder) {
  error_text_.clear();
  new_sync_folder_ = new_folder;
  // The cheap checks first; the size of the current folder is summed on
  // FILE only when they pass.
  const int early = move_checks::CheckMoveTarget(
      new_folder, folder_box_->GetText(),
      [] { return std::optional<uint64_t>(); });
  UserInfo info;
  if (early != 0 || !UserMgr::GetUserInfo(&info)) {
    // OnSizeKnown repeats the checks and meets the same refusal, so the message is built in one
    // place.
    OnSizeKnown(new_folder, std::nullopt);
    return;
  }
  auto* wait = new InfoPanelWait(panel_->PageDialogParent());
  wait->ShowPanel();
  wait_ = wait;
  // Copied here on the UI thread, because the task on FILE must not read the box.
  const std::u16string current = folder_box_->GetText();
  std::weak_ptr<bool> alive = alive_;
  // Runs on the UI thread. The weak pointer is tested before any member is touched, since the page
  // may have been destroyed while the size was summed.
  auto answer = [this, alive, new_folder](uint64_t size) {
    if (alive.expired())
      return;
    if (wait_)
      wait_->ClosePanel();
    OnSizeKnown(new_folder, size);
  };
  // When the task cannot be posted, the size is summed right here, which blocks the UI but still
  // brings the user an answer.
  if (!ZembraThread::PostTask(
          ZembraThread::FILE, FROM_HERE_NAMED("NormalPageView::GetFolderSize"),
          [current, answer] {
            const uint64_t size = move_checks::FolderSize(current);
            ZembraThread::PostTask(
                ZembraThread::UI,
                FROM_HERE_NAMED("NormalPageView::OnFolderSize"),
                [answer, size] { answer(size); });
          }))
    answer(move_checks::FolderSize(current));
}

void NormalPageView::OnSizeKnown(const std::u16string& new_folder,
                                 std::optional<uint64_t> size) {
  if (closing_)
    return;
  // All checks run again, not just the one for space, because the chosen folder may have changed
  // while the size was being summed.
  const int refusal = move_checks::CheckMoveTarget(
      new_folder, folder_box_->GetText(), [size] { return size; });
  if (refusal != 0) {
    // Needs an entry for each code CheckMoveTarget can return: at() throws for one that is not
    // listed, so a new refusal has to be added here as well.
    static const std::map<int, std::u16string_view> kChinese = {
        {move_checks::kUnusable, u"不能使用此文件夹，请选择其他文件夹。"},
        {move_checks::kDriveRoot, u"不能使用磁盘根目录，请选择其他文件夹。"},
        {move_checks::kNotEmpty, u"所选文件夹不是空的，请选择一个空文件夹。"},
        {move_checks::kNoSpace, u"所选位置的磁盘空间不足，请选择其他位置。"},
        {move_checks::kInside, u"不能移动到当前同步文件夹之内。"}};
    error_text_ = S(refusal, kChinese.at(refusal));
    ReportValue("tavsync_move_directory_key", 2);
    ShowBox(error_text_, 0, kMoveRefusal);
    return;
  }
  ShowBox(S(13428, u"是否将同步文件夹移动到 ") + new_folder, 0x31,
          kMoveConfirm);
}

// `id` comes back as `context` in OnMessageBoxClosed and decides what the answer leads to. box_ is
// kept so that the page can close the message itself.
void NormalPageView::ShowBox(const std::u16string& text,
                             unsigned flags,
                             Dialog id) {
  qui::ZembraStyleMessageBox::ShowMessageBox(
      panel_->PageDialogParent(), text, S(13423, u"Zembra"), flags, this, id);
  box_ = qui::ZembraStyleMessageBox::last_shown();
}

void NormalPageView::OnMessageBoxClosed(int context, int result) {
  // Cleared at once, so that neither the destructor nor CloseOwnedDialogs closes a box that is
  // already done.
  box_ = nullptr;
  if (closing_)
    return;
  switch (context) {
    case kImportRefusal:
      // An import refusal reopens the chooser at the refused folder; a move refusal starts again
      // from the home folder.
      ChangeImportFolder(chosen_import_);
      break;
    case kMoveRefusal:
      StartMoveSyncFolder(u"");
      break;
    case kMoveConfirm:
      // Another answer than 1 leads back to the chooser and does not end the move; the user leaves
      // the loop by cancelling there.
      if (result == 1)
        StartMove();
      else
        StartMoveSyncFolder(u"");
      break;
    case kClearCache:
      if (result == 1) {
        Report("E1046");
        UserMgr::Command(34, 0, 0);
        // Shows "calculating" right after the command without a query, as the record may still
        // hold the old size.
        RefreshCacheSize(false);
      }
      break;
  }
}

// Hands the old folder, the confirmed new one and the user id to the tool. Without a readable
// account nothing is started and the client stays open.
void NormalPageView::StartMove() {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  std::string folder = g_program_folder_for_testing;
  if (folder.empty())
    ZembraPathProvider(zembra::APP_FOLDER, &folder);
  // A tool that does not start is not reported: the client quits all the
  // same, as the move would have it.
  move_checks::StartMoveTool(folder, folder_box_->GetText(), new_sync_folder_,
                             info.user_id);
  // The value 3 marks a confirmed move, 2 a refused one. It is sent before the command that ends
  // the client.
  ReportValue("tavsync_move_directory_key", 3);
  PostPanelCommand(14, "NormalPageView::OnEndDialog");
}

// closing_ stays true from here on, so the page ignores later answers from choosers, boxes and the
// size count.
void NormalPageView::CloseOwnedDialogs() {
  closing_ = true;
  if (chooser_) {
    QFileDialog* dialog = chooser_;
    // Emptied before reject(), which emits finished at once and runs the chooser's lambda;
    // OnChooserFinished then returns because closing_ is set.
    chooser_ = nullptr;
    dialog->reject();
    return;
  }
  if (box_) {
    qui::ZembraStyleMessageBox* box = box_;
    // Emptied before Close for the same reason: the box may report back to OnMessageBoxClosed
    // while it is closing.
    box_ = nullptr;
    box->Close();
  }
}
