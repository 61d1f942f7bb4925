/*
 * Decides what the client does with updates, from start-up to the hand-over to an installer.
 * CheckPendingUpdate first looks at the stored update and either runs its installer or arms the
 * check timer. The timer leads to StartCheck, which opens the bridge when needed; the service's
 * answers come back through OnUpdateEvent, first to the observers and then to UpdateStatus.
 * UpdateStatus keeps the flags for a running check, a forced update and the launched main
 * interface, and stores an arriving package together with its digest, which the next start-up
 * compares with the file on disk.
 */
#include "client/coresync/update/update_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/common/check.h"
#include "client/common/command_line.h"
#include "client/common/install_info.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_process.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/update/update_bridge.h"
#include "client/coresync/web_helper.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// Created on first use by GetInstance and deleted only by ResetForTesting.
ZembraUpdateHandler* g_handler = nullptr;

// No window is joined: every call is logged and answers as without an open
// window.
class ProgressNotJoined : public UpdateProgressView {
 public:
  void SetProgress(double) override { Say("SetProgress"); }
  void SetMessage(const std::u16string&) override { Say("SetMessage"); }
  void Close() override { Say("Close"); }
  bool ShowFailure() override {
    Say("ShowFailure");
    return false;
  }

 private:
  static void Say(const char* call) {
    ZLOG_WARNING(std::string("not joined: the update window's ") + call);
  }
};

UpdateProgressView* g_progress_view = nullptr;
void (*g_end_client)() = nullptr;

// "a.b.c.d": the fourth number; false without one.
bool FourthNumber(const std::u16string& version, uint64_t* out) {
  // For "1.0.0.1200" the loop steps over the dots at 1, 3 and 5, leaving start at 6 and the part
  // "1200". "1.0.1200" has no third dot and fails. A fifth part, as in "1.0.0.1200.5", is cut off.
  const std::string v = platform::utf16_to_utf8(version);
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = v.find('.', start);
    if (dot == std::string::npos)
      return false;
    start = dot + 1;
  }
  const size_t end = v.find('.', start);
  const std::string part = v.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  // Eighteen digits always fit in 64 bits, so strtoull cannot overflow. The digit test also keeps
  // out signs and spaces, which strtoull would accept.
  if (part.empty() || part.size() > 18 ||
      part.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::strtoull(part.c_str(), nullptr, 10);
  return true;
}

bool Prefs(PrefService** local_state) {
  *local_state = g_process ? g_process->local_state() : nullptr;
  // The && order matters: a non-null local state means that g_process is set, so it may be
  // dereferenced for the profile manager.
  return ZDCHECK(*local_state && g_process->profile_manager());
}

// The installer may run only from the update folder: its real path must lie
// below the folder's real path.
bool InUpdateFolder(const std::string& path) {
  std::string folder;
  if (!PathService::Get(zembra::UPDATE_FOLDER, &folder))
    return false;
  // With a null buffer realpath allocates the result, so both must be freed; free accepts the null
  // of a path that could not be resolved.
  char* real_folder = ::realpath(folder.c_str(), nullptr);
  char* real_file = ::realpath(path.c_str(), nullptr);
  bool inside = false;
  if (real_folder && real_file) {
    const std::string f = real_folder;
    const std::string p = real_file;
    // The slash test keeps a sibling with the same prefix out: for the folder "/u", "/u/setup.run"
    // is inside but "/u2/setup.run" is not. The length test rules out the folder itself.
    inside = p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 &&
             p[f.size()] == '/';
  }
  std::free(real_folder);
  std::free(real_file);
  return inside;
}

}  // namespace

bool UpdateBuildNumber(const std::u16string& version, uint64_t* out) {
  return FourthNumber(version, out);
}

// The && chain fills digest and size before they are compared. The folder test resolves links, so
// a link inside the folder passes it and is refused by DigestOwnFile. An empty stored digest, as
// saved when a package could not be read, never matches.
bool StoredInstallerIsGenuine(const StoredUpdate& stored) {
  const std::string path = platform::utf16_to_utf8(stored.install_path);
  std::string digest;
  int64_t size = -1;
  return !path.empty() && InUpdateFolder(path) &&
         DigestOwnFile(path, &digest, &size) && !stored.sha256.empty() &&
         digest == stored.sha256 && size == stored.size;
}

bool DigestOwnFile(const std::string& path,
                   std::string* sha256,
                   int64_t* size) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Checks and
  // digest then work on this one descriptor, so they concern the same file even if the path is
  // changed meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  // Directories, devices and files of another user are refused before a byte is read.
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  EVP_MD_CTX* ctx = ok ? EVP_MD_CTX_new() : nullptr;
  ok = ok && ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  int64_t total = 0;
  std::vector<unsigned char> buffer(1 << 20);
  // Reads up to 1 MiB at a time, so that a large installer is never held in memory whole. End of
  // file leaves with ok still true; a read or digest error ends the loop with ok false.
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      total += n;
      ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  // Reached on success and failure alike, so context and descriptor don't leak; freeing a null
  // context does nothing.
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  // The out-parameters are untouched up to here and so keep the caller's values on failure.
  if (!ok)
    return false;
  // Two characters per byte, high half first: 0xba becomes "ba". StoredInstallerIsGenuine compares
  // the text as it is, so the lower case matters.
  static const char kHex[] = "0123456789abcdef";
  sha256->clear();
  for (unsigned int i = 0; i < length; ++i) {
    *sha256 += kHex[digest[i] >> 4];
    *sha256 += kHex[digest[i] & 15];
  }
  *size = total;
  return true;
}

double ParseProgress(const std::u16string& text) {
  // The number right before the first "%": in every language's text 13603
  // (the Chinese one puts it after a fullwidth comma, an English one after
  // an ASCII comma or a colon).
  const size_t percent = text.find(u'%');
  if (percent == std::u16string::npos)
    return 0;
  // Walks back from the percent sign over digits and dots. In "Downloading: 12.5% done" it stops
  // at the space and leaves "12.5".
  size_t begin = percent;
  while (begin > 0 && ((text[begin - 1] >= u'0' && text[begin - 1] <= u'9') ||
                       text[begin - 1] == u'.'))
    --begin;
  const std::string number =
      platform::utf16_to_utf8(text.substr(begin, percent - begin));
  if (number.empty())
    return 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The whole number must be used up: for "1.2.3" strtod stops before ".3", so the answer is 0.
  return end && *end == '\0' ? value : 0;
}

// ---- ZembraUpdateHandler ----

ZembraUpdateHandler* ZembraUpdateHandler::GetInstance() {
  if (!g_handler)
    g_handler = new ZembraUpdateHandler();
  return g_handler;
}

void ZembraUpdateHandler::ResetForTesting() {
  delete g_handler;
  g_handler = nullptr;
}

// A posted failure task may keep the bridge alive longer than the handler, so the bridge must
// forget its pointer to it.
ZembraUpdateHandler::~ZembraUpdateHandler() {
  if (bridge_)
    bridge_->ClearHandler();
}

// A delay of 0 without observers-only just stores the flag. An existing bridge is kept, so a
// second observers-only call opens no second session.
void ZembraUpdateHandler::Init(int64_t delay_ms, bool observers_only) {
  observers_only_ = observers_only;
  if (delay_ms > 0)
    ArmCheckTimer(delay_ms);
  else if (observers_only && !bridge_)
    OpenSession();
}

bool ZembraUpdateHandler::OpenSession() {
  // The shared_ptr must exist before Connect, whose failure path calls shared_from_this.
  bridge_ = std::make_shared<ZembraUpdate>(this);
  session_open_ = true;
  return bridge_->Connect();
}

void ZembraUpdateHandler::ArmCheckTimer(int64_t delay_ms) {
  // Arming again makes older timers void: if one was armed as generation 1 and StartCheckAgain
  // arms 2, the first finds 2 when it fires and does nothing.
  const uint64_t generation = ++timer_generation_;
  ZembraThread::PostDelayedTask(
      ZembraThread::UI, FROM_HERE_NAMED("ZembraUpdateHandler::StartCheck"),
      [generation] {
        ZembraUpdateHandler* h = ZembraUpdateHandler::GetInstance();
        if (h->timer_generation_ == generation)
          h->StartCheck();
      },
      delay_ms);
}

void ZembraUpdateHandler::StartCheck() {
  // A check that is still running is not started a second time.
  if (checking_)
    return;
  if (!bridge_)
    OpenSession();
  bridge_->StartUpdate();
  // A failed connection reports itself through a posted task, so its event 11 comes after this
  // line and clears the flag again.
  checking_ = true;
}

void ZembraUpdateHandler::StartCheckAgain(int64_t delay_ms) {
  ArmCheckTimer(delay_ms);
}

void ZembraUpdateHandler::StopUpdate() {
  session_open_ = false;
  if (!bridge_)
    return;
  bridge_->Stop();
  // A failure task still in the queue holds the bridge; without its handler that task does
  // nothing.
  bridge_->ClearHandler();
  bridge_.reset();
}

void ZembraUpdateHandler::AddObserver(UpdateObserver* observer) {
  observers_.push_back(observer);
}

void ZembraUpdateHandler::RemoveObserver(UpdateObserver* observer) {
  // Removes each entry of this observer, also when it was added more than once.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

void ZembraUpdateHandler::OnUpdateEvent(int code,
                                        int value,
                                        const UpdateRecord& record) {
  // An observer may remove itself (or another) while it is told.
  const std::vector<UpdateObserver*> snapshot = observers_;
  for (UpdateObserver* o : snapshot) {
    // An observer removed by an earlier one may already be destroyed, so it is looked up again
    // before the call. One added during the round is first told of the next event.
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end())
      o->OnUpdateEvent(code, value, record);
  }
  if (!observers_only_)
    UpdateStatus(code, value, record);
}

namespace {

// Formats the locale text `id` with `argument` in place of its "%s".
std::u16string Formatted(int id, const std::u16string& argument) {
  // Replaces the first "%s" only; a text without one is returned unchanged.
  std::u16string text = GetLocalizedString(id);
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos)
    text.replace(at, 2, argument);
  return text;
}

}  // namespace

void EndClientForUpdate() {
  if (g_end_client)
    g_end_client();
  else
    KillLauncherProcesses();
}

void SetEndClientForTesting(void (*end_client)()) {
  g_end_client = end_client;
}

void InstallUpdateProgressView(UpdateProgressView* view) {
  g_progress_view = view;
}

UpdateProgressView* GetUpdateProgressView() {
  static ProgressNotJoined not_joined;
  return g_progress_view ? g_progress_view : &not_joined;
}

void ZembraUpdateHandler::UpdateStatus(int code,
                                       int /*value*/,
                                       const UpdateRecord& record) {
  switch (code) {
    case 0:
    case 1:
    case 3:
    case 6:
    case 7:
      return;
    case 2: {
      // A missing record counts as type 0, an optional update, which lets the client start
      // normally.
      const int type = record.available ? record.available->type : 0;
      if (type != 1) {
        LaunchMainInterface();
        return;
      }
      forced_update_running_ = true;
      UpdateProgressView* dialog = GetUpdateProgressView();
      // SetProgress comes first because it is the call that shows the window; SetMessage is
      // ignored without one.
      dialog->SetProgress(0);
      dialog->SetMessage(GetLocalizedString(16061));
      // The panels can be open only if the main interface was launched before the forced update
      // arrived.
      if (main_interface_launched_) {
        ImportPhotosMgr::GetInstance()->CloseImportingPanel(u"");
        ImportPhotosMgr::GetInstance()->CloseDevicePanels();
        SyncDetailsPanelHandler::GetInstance()->ClosePanel();
        UserMgr::CommandAsync(36, 0, 0);
      }
      StatusTrayHandler::GetInstance()->RemoveTrayIcon();
      return;
    }
    case 4:
      // The record holds just the service's argument, such as "37.50%". It is put into the locale
      // text first and the number is then parsed from the result, here 37.5.
      if (forced_update_running_ && record.text)
        GetUpdateProgressView()->SetProgress(
            ParseProgress(Formatted(13603, *record.text)));
      return;
    case 5:
      checking_ = false;
      return;
    case 8:
      checking_ = false;
      LaunchMainInterface();
      return;
    case 9:
      LaunchMainInterface();
      return;
    case 10: {
      if (!record.package) {
        checking_ = false;
        return;
      }
      const UpdatePackageInfo& p = *record.package;
      StoredUpdate info;
      info.version = platform::utf8_to_utf16(p.version);
      info.url = platform::utf8_to_utf16(p.url);
      info.install_path = p.installer_path;
      info.type = p.type;
      info.newversion = true;
      // A package that cannot be digested is stored all the same, but with an empty digest and
      // size -1, so start-up will not run it.
      if (!DigestOwnFile(platform::utf16_to_utf8(p.installer_path),
                         &info.sha256, &info.size)) {
        info.sha256.clear();
        info.size = -1;
      }
      // Saved before a forced update runs the installer, so that the stored update is on record
      // when the client ends.
      SaveUpdateInfo(info);
      installer_path_ = p.installer_path;
      checking_ = false;
      if (forced_update_running_) {
        UpdateProgressView* dialog = GetUpdateProgressView();
        dialog->SetProgress(100);
        // Cleared before the window closes, so a late progress event cannot bring the window up
        // again.
        forced_update_running_ = false;
        dialog->Close();
        RunInstaller(installer_path_);
        EndClientForUpdate();
      }
      return;
    }
    case 11: {
      // The window in its error state, and the box that asks whether to
      // try again or to end the client.
      if (!GetUpdateProgressView()->ShowFailure())
        LaunchMainInterface();
      checking_ = false;
      return;
    }
    default:
      ZDCHECK(code <= 11);
      return;
  }
}

void ZembraUpdateHandler::LaunchMainInterface() {
  if (main_interface_launched_)
    return;
  const bool package = CommandLine::ForCurrentProcess().HasSwitch("package");
  // With the "package" switch the calling thread is blocked for 15 seconds before the command is
  // sent.
  if (package)
    std::this_thread::sleep_for(std::chrono::milliseconds(15000));
  UserMgr::CommandAsync(1, package ? 2 : 0, 0);
  main_interface_launched_ = true;
}

bool ZembraUpdateHandler::RunInstaller(const std::u16string& path) {
  const std::string file = platform::utf16_to_utf8(path);
  struct stat st;
  // Clearing the stored update here keeps a vanished installer from being tried again at each
  // start.
  if (path.empty() || ::stat(file.c_str(), &st) != 0) {
    ClearUpdateInfo();
    checking_ = false;
    return false;
  }
  return OpenWithDesktop(file);
}

bool ZembraUpdateHandler::LoadUpdateInfo(StoredUpdate* out) {
  PrefService* p = nullptr;
  // On false `out` is untouched, so a fresh StoredUpdate keeps its empty fields and
  // CheckPendingUpdate takes it as nothing stored.
  if (!Prefs(&p))
    return false;
  out->version = platform::utf8_to_utf16(p->GetString(prefs::kUpdateVersion));
  out->url = platform::utf8_to_utf16(p->GetString(prefs::kUpdateUrl));
  out->install_path =
      platform::utf8_to_utf16(p->GetString(prefs::kUpdateInstallPath));
  out->type = p->GetInteger(prefs::kUpdateType);
  out->newversion = p->GetBoolean(prefs::kUpdateNewVersion);
  out->sha256 = p->GetString(prefs::kUpdateSha256);
  out->size = p->GetInt64(prefs::kUpdateSize);
  return true;
}

void ZembraUpdateHandler::SaveUpdateInfo(const StoredUpdate& info) {
  PrefService* p = nullptr;
  if (!Prefs(&p))
    return;
  p->SetString(prefs::kUpdateVersion, platform::utf16_to_utf8(info.version));
  p->SetString(prefs::kUpdateUrl, platform::utf16_to_utf8(info.url));
  p->SetString(prefs::kUpdateInstallPath,
               platform::utf16_to_utf8(info.install_path));
  p->SetInteger(prefs::kUpdateType, info.type);
  p->SetBoolean(prefs::kUpdateNewVersion, info.newversion);
  p->SetString(prefs::kUpdateSha256, info.sha256);
  p->SetInt64(prefs::kUpdateSize, info.size);
  // Committed at once, because the client may end right after the save.
  p->CommitPendingWrite();
}

void ZembraUpdateHandler::ClearUpdateInfo() {
  // The defaults are the cleared state: empty texts, type -1, size -1 and newversion false.
  SaveUpdateInfo(StoredUpdate());
}

// ---- Start-up ----

bool CheckPendingUpdate(const CommandLine&) {
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  StoredUpdate stored;
  handler->LoadUpdateInfo(&stored);
  const std::u16string running = GetProductVersion();
  // One missing field is enough to treat the update as absent; the first check is then armed with
  // a delay of 1 ms.
  if (stored.version.empty() || stored.url.empty() ||
      stored.install_path.empty()) {
    handler->Init(1, false);
    return true;
  }
  uint64_t stored_build = 0;
  uint64_t running_build = 0;
  // A version without a fourth number cannot be compared: the stored update
  // is cleared and the client starts normally.
  const bool comparable = FourthNumber(stored.version, &stored_build) &&
                          FourthNumber(running, &running_build);
  // An equal build is cleared too: with 1.0.0.1100 running, a stored 1100 is nothing new, while
  // 1200 goes on to the installer.
  if (!comparable || stored_build <= running_build) {
    handler->ClearUpdateInfo();
  } else {
    const std::string path = platform::utf16_to_utf8(stored.install_path);
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    // A missing file is not reported as changed; it goes to RunInstaller, whose own check clears
    // the stored update.
    if (exists && !StoredInstallerIsGenuine(stored)) {
      ZLOG_WARNING(
          "the stored update's installer is not the one downloaded:"
          " the update is cleared");
      handler->ClearUpdateInfo();
    } else {
      const bool started = handler->RunInstaller(stored.install_path);
      // A forced update ends the client even if the desktop could not open the installer. An
      // optional one ends it only when the opener succeeded; otherwise the client starts and the
      // stored update remains for the next run.
      if (exists && stored.type == 1)
        return false;
      if (exists && started && stored.type == 0)
        return false;
    }
  }
  handler->Init(1, false);
  return true;
}
