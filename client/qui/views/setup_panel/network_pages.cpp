/*
 * Builds the settings pages for speed limits, proxy, HTTPS and selective sync, and passes what
 * they hold to UserMgr::ApplySetting. Constructors create the widgets and fill them from the
 * local-state prefs; widget events mark the page changed and grey or ungrey dependent fields;
 * Apply reads the widgets back. The proxy section lives in a base class and the HTTPS section in a
 * small struct, so that several pages can use them. Statistics about the proxy scheme compare the
 * radios with the stored scheme, so they have to be sent before the new proxy is applied.
 */
#include "client/qui/views/setup_panel/network_pages.h"

#include <QLabel>

#include <algorithm>

#include "client/common/zembra_process.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/setup_panel/setup_pieces.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

using setup_pieces::AddLabel;
using setup_pieces::AddLink;
using setup_pieces::AddCheck;
using setup_pieces::AddSection;
using setup_pieces::Report;
using setup_pieces::S;

namespace {

// Null while there is no process object; callers test the result before they read a pref.
PrefService* LocalState() {
  return g_process ? g_process->local_state() : nullptr;
}

std::string ToU8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

std::u16string U16(const std::string& text) {
  return platform::utf8_to_utf16(text);
}

// ReportSchemeEvents sends the same event, E1060, in each of its cases; the view stored under P103
// is what tells the choices apart.
void ReportWithPair(const char* view, const char* event) {
  zembra_task_statistic::GetInstance()->SetUserFields("P103", view);
  Report(event);
}

// The page becomes the Qt parent and so deletes the box; the listener is a plain pointer and must
// live as long as the box does.
qui::EditSingleLine* AddEdit(QWidget* page,
                             qui::EditSingleLineListener* listener,
                             int max_length,
                             bool digits) {
  auto* edit = new qui::EditSingleLine();
  edit->setParent(page);
  edit->SetMaxLength(max_length);
  edit->SetDigitsOnly(digits);
  edit->SetTextFont(qui::BaseFont());
  edit->SetListener(listener);
  return edit;
}

// Radios with the same `group` exclude one another. The scheme and type radios need different
// numbers, or choosing HTTP would clear the chosen scheme.
qui::CustomRadioButton* AddRadio(QWidget* page,
                                 qui::ButtonListener* listener,
                                 const std::u16string& text,
                                 int group) {
  auto* radio = new qui::CustomRadioButton(text, group, true);
  radio->setParent(page);
  radio->SetListener(listener);
  radio->setFont(qui::BaseFont());
  return radio;
}

void Place(QWidget* w, int x, int y, int width, int height = 22) {
  w->setGeometry(x, y, width, height);
}

}  // namespace

void OpenHttpsHelp() {
  Report("E1063");
  WebHelper::OpenPage(
      WebPageRequest(WebSites::Get().help + u"/ihelp/comm-pc/35.html"), false);
}

// ---- ProxyPageBase ----

ProxyPageBase::ProxyPageBase(SetupPageHost* panel,
                             int scheme_group,
                             int type_group,
                             bool follow_in_use)
    : SetupPageView(panel),
      scheme_group_(scheme_group),
      type_group_(type_group),
      follow_in_use_(follow_in_use) {}

// The box accepts five digits, so 70000 can be typed; it gives 0, as 65535 does, while 8080 stays
// 8080. ApplyProxy passes that 0 on as the port.
int ProxyPageBase::PortOf(const std::u16string& text) {
  const int port = setup_pieces::DigitsValue(text);
  return port >= 1 && port <= 65534 ? port : 0;
}

// Creates the widgets from top to bottom and only then loads the stored values, because
// EnableCustomFields touches nearly all of them. The rows add 76 + 28 + 32 + 28 and the last one
// 34, so the returned y lies 198 below the one AddSection gave.
int ProxyPageBase::BuildProxySection(int top) {
  int y = AddSection(this, S(10235, u"代理"), top);
  no_proxy_ = AddRadio(this, this, S(10236, u"不使用代理"), scheme_group_);
  Place(no_proxy_, 30, y, 300);
  system_proxy_ =
      AddRadio(this, this, S(10237, u"使用系统代理设置"), scheme_group_);
  Place(system_proxy_, 30, y + 24, 300);
  custom_proxy_ =
      AddRadio(this, this, S(10238, u"使用以下代理"), scheme_group_);
  Place(custom_proxy_, 30, y + 48, 300);
  y += 76;
  type_label_ = AddLabel(this, S(10239, u"类型："));
  Place(type_label_, 50, y, 70);
  http_ = AddRadio(this, this, S(10240, u"HTTP"), type_group_);
  Place(http_, 125, y, 90);
  socks5_ = AddRadio(this, this, S(10241, u"SOCKS5"), type_group_);
  Place(socks5_, 220, y, 100);
  y += 28;
  host_label_ = AddLabel(this, S(10242, u"服务器："));
  Place(host_label_, 50, y + 3, 70);
  host_ = AddEdit(this, this, 1024, false);
  Place(host_, 125, y, 190, 26);
  port_label_ = AddLabel(this, S(10243, u"端口："));
  Place(port_label_, 330, y + 3, 50);
  port_ = AddEdit(this, this, 5, true);
  Place(port_, 385, y, 70, 26);
  y += 32;
  auth_ = AddCheck(this, this, S(10244, u"代理服务器需要用户名和密码"));
  Place(auth_, 50, y, 400);
  y += 28;
  user_label_ = AddLabel(this, S(10245, u"用户名："));
  Place(user_label_, 50, y + 3, 70);
  user_ = AddEdit(this, this, 255, false);
  Place(user_, 125, y, 120, 26);
  password_label_ = AddLabel(this, S(10246, u"密码："));
  Place(password_label_, 258, y + 3, 72);
  password_ = AddEdit(this, this, 255, false);
  password_->SetPassword(true);
  Place(password_, 335, y, 120, 26);

  // What the fields show: the stored scheme; the shadow copy of the last
  // custom proxy (the proxy page's type radios: the proxy in use's type).
  PrefService* l = LocalState();
  // Without prefs the values stay unset, but the height is still returned so that the caller can
  // place the next section.
  if (!l)
    return y + 34;
  // Scheme 2 needs no enabling call, as new widgets start enabled. The other two grey the custom
  // fields, whose values are still loaded below.
  switch (l->GetInteger(prefs::kProxySchemes)) {
    case 0:
      no_proxy_->SetChecked(true);
      EnableCustomFields(false);
      break;
    case 1:
      system_proxy_->SetChecked(true);
      EnableCustomFields(false);
      break;
    case 2:
      custom_proxy_->SetChecked(true);
      break;
  }
  // Stored types are 0 for HTTP and 1 for SOCKS5, unlike the modes 2 and 3 that ApplyProxy builds.
  // Only the type depends on follow_in_use_; host, port and login come from the shadow copy on
  // both pages.
  const int type = l->GetInteger(follow_in_use_ ? prefs::kProxyType
                                                : prefs::kProxyTypeShadow);
  if (type == 0)
    http_->SetChecked(true);
  else if (type == 1)
    socks5_->SetChecked(true);
  host_->SetText(U16(l->GetString(prefs::kProxyServerHostShadow)));
  const int port = l->GetInteger(prefs::kProxyServerPortShadow);
  // A stored port of 0 means none and shows as an empty box rather than as "0".
  port_->SetText(port ? U16(std::to_string(port)) : u"");
  auth_->SetChecked(l->GetBoolean(prefs::kProxyAuthEnabledShadow));
  user_->SetText(U16(l->GetString(prefs::kProxyAuthUsernameShadow)));
  password_->SetText(
      U16(GetProxyPassword(l, prefs::kProxyAuthPasswordShadow)));
  // Has to follow the loading of the auth box. The login fields need both switches on: a ticked
  // auth box under "no proxy" leaves them grey.
  const bool auth_on = auth_->checked() && custom_proxy_->checked();
  user_label_->setEnabled(auth_on);
  password_label_->setEnabled(auth_on);
  user_->SetEnabled(auth_on);
  password_->SetEnabled(auth_on);
  return y + 34;
}

// The type label's own state tells whether the section is on, so a second call with the same value
// does nothing, as when the user goes from no proxy to the system proxy.
void ProxyPageBase::EnableCustomFields(bool on) {
  if (type_label_->isEnabled() == on)
    return;
  type_label_->setEnabled(on);
  http_->SetEnabled(on);
  socks5_->SetEnabled(on);
  host_label_->setEnabled(on);
  port_label_->setEnabled(on);
  auth_->SetEnabled(on);
  host_->SetEnabled(on);
  port_->SetEnabled(on);
  if (on) {
    // The login fields do not simply follow `on`: they stay grey when the auth box is not ticked.
    EnableAuthFields(auth_->checked());
    return;
  }
  user_label_->setEnabled(false);
  password_label_->setEnabled(false);
  user_->SetEnabled(false);
  password_->SetEnabled(false);
}

void ProxyPageBase::EnableAuthFields(bool on) {
  user_label_->setEnabled(on);
  password_label_->setEnabled(on);
  user_->SetEnabled(on);
  password_->SetEnabled(on);
}

// Limits the enabling work to the scheme radios and the auth box; a press on a type radio or the
// HTTPS box only marks the page changed.
void ProxyPageBase::ButtonPressed(QWidget* sender) {
  SetChanged(true);
  if (sender == custom_proxy_)
    EnableCustomFields(true);
  else if (sender == no_proxy_ || sender == system_proxy_)
    EnableCustomFields(false);
  else if (sender == auth_)
    EnableAuthFields(auth_->checked());
}

// Call it before ApplyProxy, which replaces the stored scheme it compares with. Going from custom
// (2) to no proxy sends V1011; staying on the system proxy sends nothing. A chosen custom proxy is
// reported at each Apply, by its type, even when nothing changed.
void ProxyPageBase::ReportSchemeEvents() {
  PrefService* l = LocalState();
  // -1 matches none of the cases, so without prefs only the custom proxy can be reported.
  const int stored = l ? l->GetInteger(prefs::kProxySchemes) : -1;
  const bool none = no_proxy_->checked();
  const bool system = system_proxy_->checked();
  if (stored == 0 && system)
    ReportWithPair("V1012", "E1060");
  else if (stored == 1 && none)
    ReportWithPair("V1011", "E1060");
  else if (stored == 2 && none)
    ReportWithPair("V1011", "E1060");
  else if (stored == 2 && system)
    ReportWithPair("V1012", "E1060");
  if (custom_proxy_->checked()) {
    if (socks5_->checked())
      ReportWithPair("V1014", "E1060");
    else if (http_->checked())
      ReportWithPair("V1013", "E1060");
  }
}

// Sends the fields twice: once with the mode now chosen, once as the remembered custom proxy. With
// "no proxy" chosen and SOCKS5 selected, code 10 gets mode 0 and code 11 gets mode 3, so the typed
// host comes back later. An unticked auth box empties user and password in both.
void ProxyPageBase::ApplyProxy() {
  const int port = PortOf(port_->GetText());
  const bool auth = auth_->checked();
  const std::string user = auth ? ToU8(user_->GetText()) : std::string();
  std::string password = auth ? ToU8(password_->GetText()) : std::string();
  const std::string host = ToU8(host_->GetText());
  // The type radios count even while greyed, since the shadow copy needs a custom mode in every
  // case.
  const int custom_mode = http_->checked() ? 2 : 3;
  const int mode = no_proxy_->checked()       ? 0
                   : system_proxy_->checked() ? 1
                                              : custom_mode;
  {
    // ApplySetting receives a pointer to a local that is gone at the end of this block, so the
    // pointer is good only during the call.
    const ProxyConfig in_use(mode, host, port, user, password, auth);
    UserMgr::ApplySetting(10, &in_use, false);
  }
  {
    const ProxyConfig shadow(custom_mode, host, port, user, password, auth);
    UserMgr::ApplySetting(11, &shadow, false);
  }
  // Overwrites the local password in place, at its full length; it has to come after both
  // configurations have been built from it.
  password.assign(password.size(), '\0');
}

// ---- NetworkPageView ----

std::u16string NetworkPageView::LimitText(int stored) {
  // The limit boxes hold six digits, hence the upper bound: 2000000 is shown as "999999" and -5 as
  // "0".
  return U16(std::to_string(std::clamp(stored, 0, 999999)));
}

NetworkPageView::NetworkPageView(SetupPageHost* panel)
    : ProxyPageBase(panel, 2, 3, /*follow_in_use=*/false) {
  int y = AddSection(this, S(10229, u"传输速度"), 10);
  QLabel* upload_label = AddLabel(this, S(10230, u"上传限速"));
  Place(upload_label, 30, y + 3, 90);
  upload_ = AddEdit(this, this, 6, true);
  Place(upload_, 125, y, 80, 26);
  QLabel* upload_unit = AddLabel(
      this, S(10231, u"KB/s") + u"  " + S(10232, u"（0 表示不限速）"));
  Place(upload_unit, 212, y + 3, 280);
  y += 32;
  QLabel* download_label = AddLabel(this, S(10233, u"下载限速"));
  Place(download_label, 30, y + 3, 90);
  download_ = AddEdit(this, this, 6, true);
  Place(download_, 125, y, 80, 26);
  QLabel* download_unit = AddLabel(this, S(10231, u"KB/s"));
  Place(download_unit, 212, y + 3, 100);
  y += 38;
  if (PrefService* l = LocalState()) {
    upload_->SetText(LimitText(l->GetInteger(prefs::kUploadSpeedLimit)));
    download_->SetText(LimitText(l->GetInteger(prefs::kDownloadSpeedLimit)));
  }
  // Taken from the boxes and not from the prefs, so a stored value that LimitText clamped does not
  // look like an edit in Apply.
  upload_at_start_ = upload_->GetText();
  download_at_start_ = download_->GetText();
  BuildProxySection(y);
}

// E1059 depends on a changed text, but both limits are applied each time, so a clamped value is
// also written back as shown.
void NetworkPageView::Apply() {
  if (upload_->GetText() != upload_at_start_ ||
      download_->GetText() != download_at_start_)
    Report("E1059");
  ReportSchemeEvents();
  UserMgr::ApplySetting(8, setup_pieces::DigitsValue(upload_->GetText()),
                        false);
  UserMgr::ApplySetting(9, setup_pieces::DigitsValue(download_->GetText()),
                        false);
  ApplyProxy();
}

// ---- HttpsSection ----

int HttpsSection::Build(QWidget* page, qui::ButtonListener* listener,
                        int top) {
  // The struct is no widget itself: `page` owns what is created here and the struct keeps
  // pointers. Build has to run before ReportChecked or ApplySwitch, because `box` is null until
  // then.
  int y = AddSection(page, S(10261, u"安全连接"), top);
  box = AddCheck(page, listener, S(10262, u"所有传输都使用 HTTPS"));
  Place(box, 30, y, 260);
  help = AddLink(page, S(10263, u"这是什么？"), &OpenHttpsHelp);
  Place(help, 300, y, 150);
  y += 26;
  QLabel* note = AddLabel(
      page, S(10264, u"安全连接会在传输途中保护您的文件，但传输速度可能会变慢。"));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Place(note, 30, y, setup_pieces::kPageWidth - 60, 40);
  if (g_process)
    box->SetChecked(g_process->local_state()->GetBoolean(prefs::kHttpsEnabled));
  return y + 44;
}

void HttpsSection::ReportChecked() {
  if (box->checked())
    Report("E1062");
}

void HttpsSection::ApplySwitch() {
  UserMgr::ApplySetting(7, box->checked() ? 1 : 0, false);
}

// ---- ProxyPageView ----

ProxyPageView::ProxyPageView(SetupPageHost* panel)
    : ProxyPageBase(panel, 5, 4, /*follow_in_use=*/true) {
  // The HTTPS section starts 6 below the y the proxy section returned, so a taller proxy section
  // moves it down by itself.
  const int y = BuildProxySection(10);
  https_.Build(this, this, y + 6);
}

void ProxyPageView::ButtonPressed(QWidget* sender) {
  ProxyPageBase::ButtonPressed(sender);
}

void ProxyPageView::Apply() {
  https_.ReportChecked();
  // Comes before ApplyProxy, as the stored scheme must still be the old one here.
  ReportSchemeEvents();
  https_.ApplySwitch();
  ApplyProxy();
}

// ---- AdvancedPageView ----

AdvancedPageView::AdvancedPageView(SetupPageHost* panel)
    : SetupPageView(panel) {
  int y = AddSection(this, S(10258, u"选择性同步"), 10);
  QLabel* text = AddLabel(this, S(10259, u"选择哪些云端文件夹同步到这台电脑。"));
  Place(text, 30, y, setup_pieces::kPageWidth - 60);
  y += 28;
  sel_sync_ = MakeSkinTextButton(this, S(10260, u"选择文件夹..."),
                                 {37300, 37301, 37302, 37303}, 0xFF000000,
                                 this);
  Place(sel_sync_, 30, y, 110, 27);
  y += 44;
  https_.Build(this, this, y);
  // The selective-sync window opens once the engine answered the question
  // and sent its notice, and never while an upload waits.
  UserInfo info;
  // All three facts must hold: a readable account, the flag and a notice. They are read once,
  // while the page is built, so a later change does not alter the button here.
  bool enabled = UserMgr::GetUserInfo(&info) && info.sel_sync_flag &&
                 info.sel_sync_notice != 0;
  if (enabled) {
    if (IPlexa2* engine = DownloadService::GetInstance()->plexa2())
      enabled = engine->HaveUploadTask() != S_OK;
  }
  sel_sync_->SetEnabled(enabled);
}

void AdvancedPageView::ButtonPressed(QWidget* sender) {
  SetChanged(true);
  // The button acts at once through a command and does not wait for Apply, which therefore has
  // only the HTTPS switch to store.
  if (sender == sel_sync_) {
    Report("E1061");
    UserMgr::Command(25, 2, 0);
  }
}

void AdvancedPageView::Apply() {
  https_.ReportChecked();
  https_.ApplySwitch();
}
