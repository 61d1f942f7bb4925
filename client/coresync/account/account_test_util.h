// Test ground of the account model: panels that record what the panel
// switcher asks of them (in place of the account panels and the
// selective-sync window), and the switcher's factories pointed at them.
//
//   client_test::PanelRecorder panels;          // installed while it lives
//   UserMgr::Command(22, 0, 2);
//   EXPECT_EQ(panels.Page(0), 1);               // login panel, page 1
#pragma once

#include <QApplication>

#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user_mgr.h"

namespace client_test {

class PanelRecorder;

// A panel: records Bind, ShowAt, ClosePanel; its close is reported at once
// (as a window whose destruction follows the close request).
class RecordingPanel : public SwitcherPanel {
 public:
  RecordingPanel(PanelRecorder* recorder, int id);
  ~RecordingPanel() override;
  void SetObserver(Observer* observer) override { observer_ = observer; }
  void Bind(int page) override;
  void Refresh(int flags) override;
  void ShowAt(int x, int y, bool centred) override;
  void GetPosition(int* x, int* y) override {
    *x = x_;
    *y = y_;
  }
  void ClosePanel() override;
  void Activate() override;
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  void MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
  }
  int id() const { return id_; }

 private:
  PanelRecorder* recorder_;
  Observer* observer_ = nullptr;
  int id_;
  int x_ = 0;
  int y_ = 0;
  bool enabled_ = true;
};

class RecordingSelSyncWindow : public SelSyncWindow {
 public:
  explicit RecordingSelSyncWindow(PanelRecorder* r) : recorder_(r) {}
  void Create(ClosedListener* listener,
              SwitcherPanel* owner,
              const std::string& icon) override;
  void Close(int result) override;
  void ShowForeground() override;
  void Bind(const std::u16string& notice,
            std::shared_ptr<SelSyncFolderList> folders) override;

  ClosedListener* listener = nullptr;
  std::shared_ptr<SelSyncFolderList> folders;

 private:
  PanelRecorder* recorder_;
};

class PanelRecorder {
 public:
  PanelRecorder();
  ~PanelRecorder();

  // The open panel of an id, or null.
  RecordingPanel* Open(int id) const;
  // The page the open panel was last bound to; 0 when it is not open.
  int Page(int id) const;
  // Every call, one line each ("0 bind 101", "2 show 100,200,0", ...).
  std::vector<std::string> log;
  // The pages each panel was bound to, in order.
  std::map<int, std::vector<int>> pages;
  std::map<int, RecordingPanel*> open;
  // Every panel made and not yet closed (the recorder deletes them).
  std::set<RecordingPanel*> made;
  std::map<int, int> page;
  RecordingSelSyncWindow* window = nullptr;
  bool close_reports_at_once = true;

  static PanelRecorder* current;
};

// A QApplication on the offscreen platform for the panels' widgets.
inline void EnsureApplication() {
  if (QApplication::instance())
    return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "account_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace client_test

#include "client/app/client_shell_test_util.h"
#include "interfaces/framework.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace client_test {

// The engine as the account model calls it: every call one line in
// `calls`, answers set by the test.
class RecordingEngine : public FakeEngine {
 public:
  std::vector<std::string> calls;
  HRESULT session_result = S_OK;
  std::string session_name;
  std::string session_token;
  HRESULT config_result = S_OK;
  HRESULT link_result = S_OK;
  HRESULT db_result = S_OK;
  std::u16string sync_root;

  static std::string U8(const char16_t* t) {
    return t ? platform::utf16_to_utf8(t) : "";
  }
  void Note(std::string line) { calls.push_back(std::move(line)); }
  // How many calls begin with `prefix`.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls)
      n += c.rfind(prefix, 0) == 0;
    return n;
  }

  HRESULT GetWebSessionInfo(IStringSetter* name,
                            IStringSetter* token) override {
    Note("GetWebSessionInfo");
    name->Set(static_cast<uint32_t>(session_name.size()), session_name.data());
    token->Set(static_cast<uint32_t>(session_token.size()),
               session_token.data());
    return session_result;
  }
  HRESULT AutoLogin(uint32_t n,
                    const char* a,
                    uint32_t tn,
                    const char* t,
                    const Msg_System_Base_Info*) override {
    Note("AutoLogin(" + std::string(a, n) + ", " + std::string(t, tn) + ")");
    return S_OK;
  }
  HRESULT Login(const char16_t* user,
                const char16_t*,
                const char16_t*,
                const Msg_System_Base_Info* device) override {
    // The password is never recorded.
    Note("Login(" + U8(user) + ")");
    EXPECT_NE(device, nullptr);
    return S_OK;
  }
  HRESULT SetConfigPath(const char16_t* f) override {
    Note("SetConfigPath(" + U8(f) + ")");
    return config_result;
  }
  HRESULT SetSyncDBPath(const char16_t* f) override {
    Note("SetSyncDBPath(" + U8(f) + ")");
    return db_result;
  }
  HRESULT SetLinkPath(const char16_t* f) override {
    Note("SetLinkPath(" + U8(f) + ")");
    return link_result;
  }
  HRESULT GetSyncRootPath(BSTR* out) override {
    Note("GetSyncRootPath");
    *out = SysAllocStringLen(sync_root.data(),
                             static_cast<uint32_t>(sync_root.size()));
    return sync_root.empty() ? S_FALSE : S_OK;
  }
  HRESULT WakeLogin(int32_t f) override {
    Note("WakeLogin(" + std::to_string(f) + ")");
    return S_OK;
  }
  HRESULT GetAccountDetails(uint64_t id) override {
    Note("GetAccountDetails(" + std::to_string(id) + ")");
    return S_OK;
  }
  HRESULT SendAccountActiveHID(uint64_t value) override {
    Note("SendAccountActiveHID(" + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT SendMergeHID(uint64_t first, uint64_t second) override {
    Note("SendMergeHID(" + std::to_string(first) + ", " +
         std::to_string(second) + ")");
    return S_OK;
  }
  HRESULT SetDeRuv() override {
    Note("SetDeRuv");
    return S_OK;
  }
  HRESULT AdjustMergeAccount(const char16_t* user_name,
                             const char16_t* password,
                             const char16_t* captcha,
                             const Msg_System_Base_Info*,
                             uint64_t value,
                             uint32_t flag) override {
    Note("AdjustMergeAccount(" + U8(user_name) + ", " +
         std::to_string(U8(password).size()) + " chars, " + U8(captcha) +
         ", " + std::to_string(value) + ", " + std::to_string(flag) + ")");
    return S_OK;
  }
  HRESULT StartSync() override {
    Note("StartSync");
    return S_OK;
  }
  HRESULT ResetFileInfo() override {
    Note("ResetFileInfo");
    return S_OK;
  }
  HRESULT CloseDB(int32_t k) override {
    Note("CloseDB(" + std::to_string(k) + ")");
    return S_OK;
  }
  HRESULT UnlinkEx() override {
    Note("UnlinkEx");
    return S_OK;
  }
  HRESULT SetSelSync(const plexa_text_list* l, int32_t kind) override {
    std::string line = "SetSelSync(" + std::to_string(kind);
    for (uint32_t i = 0; l && i < l->count; ++i)
      line += ", " + U8(l->texts[i]);
    Note(line + ")");
    return S_OK;
  }
  HRESULT GetSelSyncPathList(const char16_t* f, uint32_t mode) override {
    Note("GetSelSyncPathList(" + U8(f) + ", " + std::to_string(mode) + ")");
    return S_OK;
  }
  HRESULT ReloadSelSyncConfig(const char16_t* f) override {
    Note("ReloadSelSyncConfig(" + U8(f) + ")");
    return S_OK;
  }
  HRESULT SetUploadSpeedLimit(int32_t v) override {
    Note("SetUploadSpeedLimit(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT SetDownloadSpeedLimit(int32_t v) override {
    Note("SetDownloadSpeedLimit(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT SetProxyInfo(const proxy_record* r, int32_t use_system) override {
    Note("SetProxyInfo(" + std::to_string(r->type) + ", " +
         std::string(r->host, r->host_length) + ", " + std::to_string(r->port) +
         ", " + std::to_string(use_system) + ")");
    return S_OK;
  }
  HRESULT SetHttpsEnabled(int32_t v) override {
    Note("SetHttpsEnabled(" + std::to_string(v) + ")");
    return S_OK;
  }
  // What HaveUploadTask answers (S_OK: an upload waits) and what the cache
  // query (CacheFileOpt 1) answers: the busy flag and the size.
  HRESULT upload_task = E_FAIL;
  int64_t cache_busy = 0;
  int64_t cache_size = 0;
  HRESULT HaveUploadTask() override {
    Note("HaveUploadTask");
    return upload_task;
  }
  HRESULT CacheFileOpt(int32_t op, int64_t* first, int64_t* second) override {
    Note("CacheFileOpt(" + std::to_string(op) + ")");
    if (op == 1 && first && second) {
      *first = cache_busy;
      *second = cache_size;
    }
    return S_OK;
  }
  HRESULT StartDevUzid(int32_t v) override {
    Note("StartDevUzid(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT StopDevUzid() override {
    Note("StopDevUzid");
    return S_OK;
  }
  HRESULT SendPhoneCode(const char16_t* p) override {
    Note("SendPhoneCode(" + U8(p) + ")");
    return S_OK;
  }
  HRESULT PauseSync() override {
    Note("PauseSync");
    return S_OK;
  }
  HRESULT ResumeSync() override {
    Note("ResumeSync");
    return S_OK;
  }
  // Hands out `recent` (at most the caller's capacity).
  std::vector<recent_sync_file> recent;
  HRESULT GetRecentSyncFiles(recent_sync_files* r) override {
    Note("GetRecentSyncFiles(" + std::to_string(r ? r->capacity : 0) + ")");
    if (!r)
      return E_INVALIDARG;
    r->count = 0;
    for (const auto& entry : recent) {
      if (r->count == r->capacity)
        break;
      r->entries[r->count++] = entry;
    }
    return S_OK;
  }
  HRESULT RegisterPhone(const char16_t* phone,
                        const char16_t*,
                        const char16_t* code) override {
    // The password is never recorded.
    Note("RegisterPhone(" + U8(phone) + ", " + U8(code) + ")");
    return S_OK;
  }
  // Shares, public links and the journal's kind of a path.
  // -1: not answered (the base's E_NOTIMPL, nothing recorded).
  int32_t path_sync_kind = -1;
  HRESULT GetPathSyncState(const char16_t* p, int32_t* kind) override {
    if (path_sync_kind < 0)
      return E_NOTIMPL;
    Note("GetPathSyncState(" + U8(p) + ")");
    *kind = path_sync_kind;
    return path_sync_kind ? S_OK : E_FAIL;
  }
  HRESULT GetShareList() override {
    Note("GetShareList");
    return S_OK;
  }
  HRESULT AcceptShare(uint64_t id, int32_t action) override {
    Note("AcceptShare(" + std::to_string(id) + ", " + std::to_string(action) +
         ")");
    return S_OK;
  }
  HRESULT InviteShare(const char16_t* folder,
                      const char16_t* text,
                      const plexa_text_list* users) override {
    std::string line = "InviteShare(" + U8(folder) + ", " + U8(text);
    for (uint32_t i = 0; users && i < users->count; ++i)
      line += ", " + U8(users->texts[i]);
    Note(line + ")");
    return S_OK;
  }
  HRESULT CreateShareSingleFileExternal(int32_t value,
                                        uintptr_t selector,
                                        const char16_t* path) override {
    Note("CreateShareSingleFileExternal(" + std::to_string(value) + ", " +
         std::to_string(selector) + ", " + U8(path) + ")");
    return S_OK;
  }
  HRESULT CloseShareSingleFileExternal(int32_t value,
                                       uintptr_t selector,
                                       const char16_t* key) override {
    Note("CloseShareSingleFileExternal(" + std::to_string(value) + ", " +
         std::to_string(selector) + ", " + U8(key) + ")");
    return S_OK;
  }
  HRESULT SendPhoneSMS(const char16_t* phone,
                       int32_t kind,
                       const char16_t* text) override {
    Note("SendPhoneSMS(" + U8(phone) + ", " + std::to_string(kind) + ", " +
         U8(text) + ")");
    return S_OK;
  }
  HRESULT GetBannerInfo() override {
    Note("GetBannerInfo");
    return S_OK;
  }
};

// The engine front end handing out a RecordingEngine (no host).
class RecordingService : public DownloadService {
 public:
  RecordingService()
      : engine(platform::make_com_object<RecordingEngine>()),
        fake_host(platform::make_com_object<FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
    host_ = fake_host.get();
  }
  ~RecordingService() override {
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }

  platform::com_ptr<RecordingEngine> engine;
  platform::com_ptr<FakeHost> fake_host;
};

}  // namespace client_test

#include <fstream>

#include "client/app/client_test_util.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/sync_path_db_mgr.h"
#include "client/coresync/account/user.h"
#include "client/coresync/client_quit.h"
#include "client/prefs/pref_service.h"
#include "common/utils/ui_locale.h"
#include "platform/fs/folders.h"

namespace client_test {

// A private home with the process object (local state, profiles), the UI
// loop on the manual clock, recording panels and engine, and a locale pack
// whose text of every id is "m<id>" (a test whose windows are saved as
// pictures takes a shipped pack instead: UseShownPack).
class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    PathService::ResetForTesting();
    RegisterPathProvider();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
    const std::string locales = home_.root + "/locales";
    platform::make_dir_chain(locales);
    std::ofstream pack(locales + "/zh-CN.strings");
    for (int id = 10000; id < 17000; ++id)
      pack << id << "=m" << id << "\n";
    pack.close();
    LoadLocalePack(locales, "zh-CN");
    shown_pack() = false;
    SetFolderOpenerForTesting(&RecordOpen);
    SetAutoStartupSwitchForTesting(0);
    opened().clear();
    g_restart_requested = false;
  }
  ~AccountTest() override {
    UserMgr::ResetForTesting();
    g_engine_config_dir.clear();
    g_engine_db_dir.clear();
    SyncPathDBMgr::SetCandidateDrivesForTesting({});
    SetFolderOpenerForTesting(nullptr);
    SetAutoStartupSwitchForTesting(-1);
    ResetLocalePackForTesting();
    process_->local_state()->CommitPendingWrite();
    threads_.FlushFile();
    process_.reset();
    PathService::ResetForTesting();
    g_restart_requested = false;
    g_quit_requested = false;
  }

  static std::vector<std::u16string>& opened() {
    static std::vector<std::u16string> v;
    return v;
  }
  static void RecordOpen(const std::u16string& f) { opened().push_back(f); }
  // The text of `id` the windows show: "m<id>", or the shipped pack's.
  static std::u16string M(int id) {
    if (shown_pack())
      return LocalePackString(id);
    return platform::utf8_to_utf16("m" + std::to_string(id));
  }
  // For the screenshots (ZEMBRA_TEST_LOCALE names a locale, or "desktop"
  // for the desktop's language, as scripts/screenshots sets it): the
  // shipped pack of that language replaces the placeholder one, so that no
  // picture shows "m<id>". Under ctest the placeholder pack stays.
  static void UseShownPack() {
    const char* wanted = std::getenv("ZEMBRA_TEST_LOCALE");
    if (!wanted || !*wanted)
      return;
    std::string locale = wanted;
    if (locale == "desktop")
      locale = ui_locale::DesktopLocale();
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    shown_pack() = LoadLocalePack(
        std::string(source ? source : ".") + "/locales", locale);
    EXPECT_TRUE(shown_pack()) << locale;
  }
  // For a test that checks the texts its windows show by their ids (and
  // whose windows may be saved as pictures): the shipped pack of the
  // screenshots' language when they are taken (UseShownPack), else the
  // zh-CN one. PackText then gives what the windows show.
  static void UseShippedPack() {
    UseShownPack();
    if (shown_pack())
      return;
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    shown_pack() = LoadLocalePack(
        std::string(source ? source : ".") + "/locales", "zh-CN");
    EXPECT_TRUE(shown_pack()) << "zh-CN";
  }
  // The loaded pack's text of `id` with "%1", "%2", ... filled in order;
  // a missing text fails the test.
  static std::u16string PackText(
      int id,
      std::initializer_list<std::u16string> arguments = {}) {
    const std::u16string text = LocalePackString(id);
    EXPECT_FALSE(text.empty()) << "no text " << id << " in the pack";
    return FormatText(text, arguments);
  }
  // What a window shows for `id` where its code falls back to `fallback`
  // (a text the placeholder pack does not have): the shown pack's text
  // when the screenshots take one, else the fallback.
  static std::u16string ShownOr(int id, std::u16string_view fallback) {
    return shown_pack() ? LocalePackString(id) : std::u16string(fallback);
  }
  static std::string PackText8(
      int id,
      std::initializer_list<std::u16string> arguments = {}) {
    return platform::utf16_to_utf8(PackText(id, arguments));
  }
  static bool& shown_pack() {
    static bool shown = false;
    return shown;
  }
  RecordingEngine& engine() { return *service_.engine; }
  User* user() { return g_current_user; }
  PrefService* local() { return process_->local_state(); }

  ScopedHome home_;
  ClientThreads threads_{/*start_file=*/false};
  std::unique_ptr<ZembraProcessImpl> process_;
  PanelRecorder panels_;
  RecordingService service_;
};

}  // namespace client_test
