// The client's side of photo import from removable disks, phones and
// cameras. The engine's import service (IUsbImport) finds the devices,
// copies their pictures and raises five events, which the client's sink
// (UsbImportEventsNotify) posts here in order:
//
//   engine event                 manager method
//   OnUsbDeviceDetected          OnDeviceDetected      (JSON)
//   OnImportStart                OpenImportingPanel    (JSON)
//   OnImportProgress             SetImportingPanel     (JSON)
//   OnImportComplete             CloseImportingPanel   (JSON; empty: quiet)
//   OnImportDirectoryChanged     OnImportDirectoryChanged (cloud path)
//
// Per device the manager asks the user (DeviceFoundPanelView), imports at
// once, or does nothing, as the device's preferences
// "import_photos.usb_devices.<series>.show_window" / ".is_ignore" say; it
// shows one import at a time in the progress panel (ImportingPanelView),
// asks the FILE thread for at most one preview per 500 ms tick, and hands
// a completion tip (code 300) to the message box.
//
//   ImportPhotosMgr::GetInstance()->ShowImportingPanel();   // tray, 53618
//
// The panels live with the windows: the manager drives them through
// DeviceFoundWindow and ImportingWindow and makes them with the makers the
// app installs (InstallImportPhotosWindows); until then a panel to open is
// "not joined": logged, and nothing opens.
//
// Thread-safety: the UI thread, all of it. The preview is made on the FILE
// thread by a task that reads no manager state and posts its picture back.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/timer.h"

struct IUsbImport;
struct MsgBoxMessage;
template <class T>
class LazyInstance;

// Text `id` of the locale packs with "$1", "$2", ... replaced by the
// arguments in one pass (an argument's own "$n" stays as it is).
std::u16string ImportText(int id, std::initializer_list<std::u16string> args);

// One device's notice as the manager sees it (owned by its window, which
// leaves the manager's table as it closes: RemoveDevicePanel).
class DeviceFoundWindow {
 public:
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void SetCheckboxLabel(const std::u16string& label) = 0;
  virtual void SetEmphasisedName(const std::u16string& name) = 0;
  virtual void SetDeviceId(const std::u16string& device_id) = 0;
  // Centred on the primary work area and brought to the front.
  virtual void ShowCentred() = 0;
  virtual void CloseWindow() = 0;

 protected:
  virtual ~DeviceFoundWindow() = default;
};

// The import's progress panel as the manager sees it (owned by its window,
// which tells the manager when it goes: OnImportingPanelGone).
class ImportingWindow {
 public:
  virtual void set_db_index(int index) = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  // With `is_range`, a value above 0 makes the bar run from -value to 0;
  // without, the bar's value becomes -value.
  virtual void SetProgress(int64_t value, bool is_range) = 0;
  virtual void SetFolderText(const std::u16string& folder) = 0;
  virtual void SetTimeText(const std::u16string& time) = 0;
  virtual void SetPreview(const QImage& image) = 0;
  // At the bottom-right corner of the primary work area, not activated.
  virtual void ShowAtCorner() = 0;
  // Hidden (the user hid it earlier in the run).
  virtual void HideWindow() = 0;
  // The tray's request: shown again.
  virtual void ShowAgain() = 0;
  // The manager's close: the engine's import is left alone.
  virtual void CloseByManager() = 0;

 protected:
  virtual ~ImportingWindow() = default;
};

// What the app installs: the makers of the two panels.
struct ImportPhotosWindows {
  DeviceFoundWindow* (*make_device)() = nullptr;
  ImportingWindow* (*make_importing)() = nullptr;
};
// `windows` make the panels from now on (empty: not joined again).
void InstallImportPhotosWindows(const ImportPhotosWindows& windows);

class ImportPhotosMgr {
 public:
  static constexpr int kPreviewPeriodMs = 500;
  static constexpr char kDeviceKeyPrefix[] = "import_photos.usb_devices.";

  static ImportPhotosMgr* GetInstance();
  // Tests: closes what is open and deletes the instance.
  static void DeleteForTesting();
  // Tests: the import service the manager and its panels call (null: the
  // engine front end's).
  static void SetImportServiceForTesting(IUsbImport* service);
  // Tests: what makes a preview on FILE (null: MakeImportPreview), and a
  // receiver that hears each completion tip before the message box does.
  static void SetPreviewMakerForTesting(
      std::function<QImage(const std::u16string&)> maker);
  static void SetTipObserverForTesting(
      std::function<void(const MsgBoxMessage&)> observer);
  // Tests: hears the progress panel once it is shown and after each
  // progress event has updated it.
  static void SetProgressObserverForTesting(
      std::function<void(ImportingWindow*)> observer);
  // The engine's import service: the test's, else the front end's (null
  // without an engine).
  static IUsbImport* ImportService();

  // The event handlers.
  void OnDeviceDetected(const std::u16string& json);
  void OpenImportingPanel(const std::u16string& json);
  void SetImportingPanel(const std::u16string& json);
  void CloseImportingPanel(const std::u16string& json);
  void OnImportDirectoryChanged(const std::u16string& path);

  // The tray's 53618: shows a hidden progress panel again (nothing without
  // one).
  void ShowImportingPanel();
  // Closes every device panel (quit, sign-out, forced update).
  void CloseDevicePanels();
  // The quit: the progress panel closes quietly, the device panels close,
  // the preview timer stops and late previews are dropped.
  void Stop();

  // Called by the panels.
  void RemoveDevicePanel(const std::u16string& device_id);
  void OnImportingPanelGone(ImportingWindow* panel);
  void set_importing_panel_visible(bool visible) {
    importing_panel_visible_ = visible;
  }

  // FILE: makes the preview of `path` with `maker` and posts it to UI,
  // where it reaches the panel while the import of `generation` is shown.
  static void PathToImportSkBitmap(
      const std::u16string& path,
      uint64_t generation,
      const std::function<QImage(const std::u16string&)>& maker);
  // Hands a finished preview to the progress panel, if one is open.
  void SetPreviewImage(const QImage& image);
  // The preview timer's tick: the next progress event may ask for one.
  void OnPreviewTimer();

  bool importing() const { return importing_; }
  bool importing_panel_visible() const { return importing_panel_visible_; }
  ImportingWindow* importing_panel() const { return importing_panel_; }
  DeviceFoundWindow* device_panel(const std::u16string& device_id) const;
  size_t device_panel_count() const { return device_panels_.size(); }
  int remaining_count() const { return remaining_count_; }
  const std::vector<std::u16string>& imported_paths() const {
    return imported_paths_;
  }

  // The name shown for a device: text 14500 with the descriptor and the
  // name, or the descriptor alone when the name is empty.
  static std::u16string DisplayName(const std::u16string& descriptor,
                                    const std::u16string& name);
  // The import folder as shown: one leading "/" removed, the rest kept.
  static std::u16string FolderText(const std::u16string& import_path);
  // Bytes in the unlocalised form of the completion tip ("1.5 MB").
  static std::u16string FormatBytes(int64_t bytes);

 private:
  friend class LazyInstance<ImportPhotosMgr>;
  ImportPhotosMgr();
  ~ImportPhotosMgr();

  // The user's name for the device `series_utf8`, empty when none is kept.
  static std::u16string StoredShowName(const std::string& series_utf8);
  void ResetImportState();

  std::map<std::u16string, DeviceFoundWindow*> device_panels_;
  ImportingWindow* importing_panel_ = nullptr;
  platform::repeating_timer preview_timer_;
  bool preview_busy_ = true;
  std::vector<std::u16string> imported_paths_;
  int remaining_count_ = 0;
  std::u16string display_name_;
  bool importing_panel_visible_ = true;
  bool importing_ = false;
  std::string series_utf8_;
  // Counts the imports ended; a preview that comes back after its import
  // ended (or after Stop) is dropped.
  uint64_t preview_generation_ = 0;
};
