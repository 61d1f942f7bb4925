// The client side of the update service: installs at start-up an update
// downloaded in an earlier run (CheckPendingUpdate), starts update checks
// through the bridge (update_bridge.h), reacts to the numbered update events
// the bridge's sink posts to UI, keeps what a downloaded package needs in
// the machine-wide preferences, and drives the forced-update window, which
// lives with the windows (UpdateProgressDialog) and which the handler
// reaches through UpdateProgressView, installed by the app
// (InstallUpdateProgressView); until then each call is "not joined":
// logged, and answered as with no window open.
//
//   if (!CheckPendingUpdate(command_line)) return 0;  // an installer took over
//   ZembraUpdateHandler::GetInstance()->AddObserver(about_view);
//
// Update event codes: 1 checking, 2 update available (record: available),
// 3 waiting to download, 4 downloading (record: text), 5 waiting to install,
// 6 installing, 7 paused, 8 check completed (value: the service's result),
// 9 show the main interface, 10 package ready (record: package), 11 failed
// (value: the service's result, 7 when the service was not reached).
//
// A package is run at start-up only when it is a regular file of ours in
// the update folder and the SHA-256 digest of the opened file and its size
// equal what was stored when the package arrived; otherwise the stored
// update is cleared and the client starts normally.
//
// Thread-safety: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CommandLine;
class ZembraUpdate;

// The forced update's progress window as the handler sees it.
class UpdateProgressView {
 public:
  // Shows the window when there is none.
  virtual void SetProgress(double percent) = 0;
  // Ignored without a window.
  virtual void SetMessage(const std::u16string& text) = 0;
  virtual void Close() = 0;
  // With the window open: puts it in its error state and asks whether to
  // try the download again or to end the client; false without a window.
  virtual bool ShowFailure() = 0;

 protected:
  virtual ~UpdateProgressView() = default;
};

// Ends the client for the update (KillLauncherProcesses); tests replace it.
void EndClientForUpdate();
void SetEndClientForTesting(void (*end_client)());

// `view` answers from now on (not owned; null: not joined again).
void InstallUpdateProgressView(UpdateProgressView* view);
// The installed view, else the one that is not joined; never null.
UpdateProgressView* GetUpdateProgressView();

struct UpdateAvailableInfo {
  std::u16string description;
  int32_t type = 0;  // 1: forced
};

struct UpdatePackageInfo {
  std::string version;
  std::u16string installer_path;
  int32_t type = 0;
  std::string url;
};

// What an update event carries; at most one part is set.
struct UpdateRecord {
  std::unique_ptr<UpdateAvailableInfo> available;  // code 2
  std::unique_ptr<std::u16string> text;            // code 4
  std::unique_ptr<UpdatePackageInfo> package;      // code 10
};

class UpdateObserver {
 public:
  virtual void OnUpdateEvent(int code,
                             int value,
                             const UpdateRecord& record) = 0;

 protected:
  virtual ~UpdateObserver() = default;
};

// The stored update (preferences "update.*" of the local state).
struct StoredUpdate {
  std::u16string version;
  std::u16string url;
  std::u16string install_path;
  int type = -1;
  bool newversion = false;
  std::string sha256;  // lower-case hex of the installer
  int64_t size = -1;
};

class ZembraUpdateHandler {
 public:
  static ZembraUpdateHandler* GetInstance();

  // delay > 0: a check after `delay_ms`; delay 0 with observers-only: a
  // session at once, no check.
  void Init(int64_t delay_ms, bool observers_only);
  void StartCheck();
  void StartCheckAgain(int64_t delay_ms);
  void StopUpdate();
  bool HasSession() const { return session_open_; }

  void AddObserver(UpdateObserver* observer);
  void RemoveObserver(UpdateObserver* observer);
  void SetObserversOnly(bool value) { observers_only_ = value; }
  bool IsChecking() const { return checking_; }
  void ClearChecking() { checking_ = false; }
  // A session with the update service was opened (Init or a check).
  bool IsInitialized() const { return bridge_ != nullptr; }
  // Set while the about panel shows the check's progress.
  void SetAboutPanelOpen(bool open) { about_panel_open_ = open; }
  bool about_panel_open() const { return about_panel_open_; }

  // Every observer in order, then (unless observers-only) UpdateStatus.
  virtual void OnUpdateEvent(int code, int value, const UpdateRecord& record);
  // The handler's own reaction: it reads the code and the record; the value
  // is for the observers.
  void UpdateStatus(int code, int value, const UpdateRecord& record);

  // Posts the account model's command 1 once per process.
  void LaunchMainInterface();
  // Hands the installer to the desktop; false (and the stored update
  // cleared) when the path is empty or no file is there.
  bool RunInstaller(const std::u16string& path);
  bool LoadUpdateInfo(StoredUpdate* out);
  void SaveUpdateInfo(const StoredUpdate& info);
  void ClearUpdateInfo();

  // Tests: a fresh handler as a new process has.
  static void ResetForTesting();

 private:
  friend class ZembraUpdate;
  ZembraUpdateHandler() = default;
  virtual ~ZembraUpdateHandler();
  bool OpenSession();
  void ArmCheckTimer(int64_t delay_ms);

  bool forced_update_running_ = false;
  bool main_interface_launched_ = false;
  std::u16string installer_path_;
  std::shared_ptr<ZembraUpdate> bridge_;
  uint64_t timer_generation_ = 0;  // a fired timer of an older start is void
  bool session_open_ = false;
  bool checking_ = false;
  bool observers_only_ = false;
  bool about_panel_open_ = false;
  std::vector<UpdateObserver*> observers_;
};

// Start-up: false when an installer took over and the client must end.
bool CheckPendingUpdate(const CommandLine& command_line);

// The build number of a version "a.b.c.d" (its fourth number); false when
// there is none or it does not parse.
bool UpdateBuildNumber(const std::u16string& version, uint64_t* out);
// The stored installer is the one that was downloaded: a regular file of
// ours below the update folder, not a link, whose SHA-256 digest and size
// equal the stored ones.
bool StoredInstallerIsGenuine(const StoredUpdate& stored);

// The decimal number right before the first "%" (after "，" in the Chinese
// text, after "," or ":" in others); 0 without "%" or when it does not
// parse.
double ParseProgress(const std::u16string& text);

// Lower-case hex SHA-256 of the file `path` opened without following a
// link, and its size; false when it is not a regular file of ours.
bool DigestOwnFile(const std::string& path, std::string* sha256, int64_t* size);
