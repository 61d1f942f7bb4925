/*
 * Turns JSON events about attached devices and running photo imports into settings, windows and a
 * closing notice. A device event stores missing names, then follows the device's stored choices:
 * ignore it, import at once, or open one window per device id. An import runs through
 * OpenImportingPanel, SetImportingPanel for each progress event and CloseImportingPanel, which
 * share the panel pointer, the remaining count and the path list until ResetImportState clears
 * them. Previews are made on the FILE thread and return to UI, where a generation number drops
 * those of an ended import. The window makers must be installed first, or no window opens.
 */
#include "client/coresync/import_photos_mgr.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "client/common/json_value.h"
#include "client/common/lazy_instance.h"
#include "client/common/locale_pack.h"
#include "client/common/values.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/download_service.h"
#include "client/coresync/import_preview.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/msg_box_message.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/finder_link.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<ImportPhotosMgr> g_mgr;
IUsbImport* g_test_service = nullptr;
// This hook and the two observers below are null when unset. Their setters turn an empty function
// into null, so the places that use them test only the pointer before calling.
std::function<QImage(const std::u16string&)>* g_preview_maker = nullptr;
std::function<void(const MsgBoxMessage&)>* g_tip_observer = nullptr;
std::function<void(ImportingWindow*)>* g_progress_observer = nullptr;
// Empty until InstallImportPhotosWindows is called; both makers are tested before use.
ImportPhotosWindows g_import_windows;

// An import folder this long is refused (the engine refuses such targets
// too), never cut.
constexpr size_t kMaxImportFolder = 260;

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The JSON object of an event's text; null when it is not one.
std::unique_ptr<Value> ParseImportObject(const std::u16string& json) {
  // Valid JSON that is not an object, such as an array, is also refused, so callers can look up
  // keys without checking the type again.
  std::unique_ptr<Value> root = JsonToValue(utf16_to_utf8(json), nullptr);
  if (!root || !root->IsType(Value::TYPE_DICTIONARY))
    return nullptr;
  return root;
}

// A missing key gives an empty string, which callers treat as "not given". The key is looked up
// literally, so a dot in it does not descend into nested objects.
std::u16string ImportJsonText(const Value& root, const char* key) {
  std::string text;
  const Value* v = nullptr;
  if (root.GetWithoutPathExpansion(key, &v) && v)
    v->GetAsString(&text);
  return utf8_to_utf16(text);
}

int ImportJsonInt(const Value& root, const char* key, int fallback) {
  const Value* v = nullptr;
  double d = fallback;
  if (root.GetWithoutPathExpansion(key, &v) && v)
    v->GetAsDouble(&d);
  return static_cast<int>(d < 0 ? d - 0.5 : d + 0.5);
}

bool ImportJsonBool(const Value& root, const char* key, bool fallback) {
  const Value* v = nullptr;
  bool b = fallback;
  if (root.GetWithoutPathExpansion(key, &v) && v)
    v->GetAsBoolean(&b);
  return b;
}

// A decimal text of 64 bits; what was read up to a bad character counts.
int64_t ImportInt64(const std::u16string& text) {
  int64_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      break;
    // Stops before the next digit could overflow. The bound is 922337203685477579, and ten times
    // that plus 9 still fits in 64 bits. A longer number therefore yields its leading digits, not
    // a wrapped value.
    if (n > (INT64_MAX - 9) / 10)
      break;
    n = n * 10 + (c - u'0');
  }
  return n;
}

void ReportImportEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

void ReportImportValue(const char* key, int value) {
  zembra_task_statistic::GetInstance()->ReportEventValue(key, value);
}

// Builds the preference path of one device: for the id "A1" and the suffix ".is_ignore" it is the
// prefix, then "A1.is_ignore". The id goes in unchanged, so the same UTF-8 form must be used for
// writing and reading.
std::string DeviceKey(const std::string& series_utf8, const char* suffix) {
  return std::string(ImportPhotosMgr::kDeviceKeyPrefix) + series_utf8 + suffix;
}

// Device keys exist only once a device's id is known, so they are registered on demand. The lookup
// first keeps a second notice from the same device from registering its key twice.
void RegisterDeviceBool(PrefService* p, const std::string& key, bool fallback) {
  if (!p->FindPreference(key.c_str()))
    p->RegisterBooleanPref(key.c_str(), fallback);
}

void RegisterDeviceString(PrefService* p, const std::string& key) {
  if (!p->FindPreference(key.c_str()))
    p->RegisterStringPref(key.c_str(), "");
}

}  // namespace

ImportPhotosMgr* ImportPhotosMgr::GetInstance() {
  return g_mgr.Get([] { return new ImportPhotosMgr(); });
}

// Stop runs first so that the windows are closed while the manager still exists to take them out
// of its state. Peek avoids creating a manager merely to delete it.
void ImportPhotosMgr::DeleteForTesting() {
  if (ImportPhotosMgr* mgr = g_mgr.Peek())
    mgr->Stop();
  g_mgr.Delete();
}

void ImportPhotosMgr::SetImportServiceForTesting(IUsbImport* service) {
  g_test_service = service;
}

void ImportPhotosMgr::SetPreviewMakerForTesting(
    std::function<QImage(const std::u16string&)> maker) {
  delete g_preview_maker;
  g_preview_maker =
      maker ? new std::function<QImage(const std::u16string&)>(std::move(maker))
            : nullptr;
}

void ImportPhotosMgr::SetTipObserverForTesting(
    std::function<void(const MsgBoxMessage&)> observer) {
  delete g_tip_observer;
  g_tip_observer =
      observer
          ? new std::function<void(const MsgBoxMessage&)>(std::move(observer))
          : nullptr;
}

void ImportPhotosMgr::SetProgressObserverForTesting(
    std::function<void(ImportingWindow*)> observer) {
  delete g_progress_observer;
  g_progress_observer =
      observer
          ? new std::function<void(ImportingWindow*)>(std::move(observer))
          : nullptr;
}

// A test service takes precedence. The result can be null, so check it before use, as
// OnDeviceDetected does.
IUsbImport* ImportPhotosMgr::ImportService() {
  if (g_test_service)
    return g_test_service;
  return DownloadService::GetInstance()->usb_import();
}

ImportPhotosMgr::ImportPhotosMgr() = default;

ImportPhotosMgr::~ImportPhotosMgr() {
  preview_timer_.stop();
}

std::u16string ImportPhotosMgr::DisplayName(const std::u16string& descriptor,
                                            const std::u16string& name) {
  if (name.empty())
    return descriptor;
  return ImportText(14500, {descriptor, name});
}

// Drops one leading slash: "/Photos/May" becomes "Photos/May", and a path without one is
// unchanged.
std::u16string ImportPhotosMgr::FolderText(const std::u16string& import_path) {
  if (!import_path.empty() && import_path[0] == u'/')
    return import_path.substr(1);
  return import_path;
}

std::u16string ImportPhotosMgr::FormatBytes(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes < 0 ? 0 : bytes);
  int divisions = 0;
  // Stops at five divisions because kUnits ends at "PB"; larger values stay in PB with a bigger
  // number.
  while (value >= 1024 && divisions < 5) {
    value /= 1024;
    ++divisions;
  }
  char buffer[64];
  // One decimal is shown only for scaled values below 100. 1536 gives "1.5 KB", 153600 gives "150
  // KB" and 512 gives "512 B". Negative sizes were raised to zero above and give "0 B".
  if (bytes != 0 && divisions > 0 && value < 100)
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[divisions]);
  else
    std::snprintf(buffer, sizeof buffer, "%.0f %s", value, kUnits[divisions]);
  return utf8_to_utf16(buffer);
}

std::u16string ImportPhotosMgr::StoredShowName(const std::string& series_utf8) {
  PrefService* p = GetDefaultProfilePrefs();
  if (!p)
    return {};
  const std::string key = DeviceKey(series_utf8, ".zembra_show_name");
  // Checked before registering, so asking about a device with no stored name leaves no new
  // preference behind. The empty result tells callers to keep the name built from the event.
  if (!p->HasPrefPath(key.c_str()))
    return {};
  RegisterDeviceString(p, key);
  return utf8_to_utf16(p->GetString(key.c_str()));
}

// Replaces $1 to $9 in the localized pattern with the arguments in one pass. With {"Camera"},
// "Import from $1" becomes "Import from Camera". Inserted text is not scanned again, so a device
// name that contains "$2" appears as it is. A placeholder without an argument stays in the text.
std::u16string ImportText(int id, std::initializer_list<std::u16string> args) {
  const std::u16string pattern = LocalizedString(id);
  std::u16string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'$' && i + 1 < pattern.size() &&
        pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
      const size_t n = static_cast<size_t>(pattern[i + 1] - u'1');
      if (n < args.size()) {
        out += *(args.begin() + n);
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

void InstallImportPhotosWindows(const ImportPhotosWindows& windows) {
  g_import_windows = windows;
}

DeviceFoundWindow* ImportPhotosMgr::device_panel(
    const std::u16string& device_id) const {
  auto it = device_panels_.find(device_id);
  return it == device_panels_.end() ? nullptr : it->second;
}

// Handles one device notice. The order matters: an open window is only relabelled, missing names
// are stored next, and the stored choices are read last, before any window is made. Without a
// profile the stored choices are skipped and the window opens.
void ImportPhotosMgr::OnDeviceDetected(const std::u16string& json) {
  if (!GetFinderLink()->CanShowDeviceNotice())
    return;
  std::unique_ptr<Value> root = ParseImportObject(json);
  if (!root)
    return;
  const std::u16string descriptor = ImportJsonText(*root, "device_descriptor");
  const std::u16string name = ImportJsonText(*root, "device_name");
  const std::u16string series = ImportJsonText(*root, "series");
  const std::u16string display = DisplayName(descriptor, name);
  ReportImportValue("tavsync_usb_import_key", name.empty() ? 11 : 10);
  // Every preference of a device is keyed by its id: a notice without one
  // cannot be answered.
  if (series.empty()) {
    ZLOG_WARNING("import: a device notice without an id is dropped");
    return;
  }
  // At most one window per device id: a repeated notice refreshes the texts of the open one and
  // leaves the settings alone.
  if (DeviceFoundWindow* open = device_panel(series)) {
    open->SetTitle(ImportText(14501, {display}));
    open->SetCheckboxLabel(ImportText(14505, {display}));
    return;
  }
  const std::string series_utf8 = utf16_to_utf8(series);
  if (PrefService* p = GetDefaultProfilePrefs()) {
    UserMgr::AddImportDevice(series_utf8);
    const std::string show_name = DeviceKey(series_utf8, ".show_name");
    // The names are written only when absent, so a later notice does not overwrite what is already
    // stored for the device.
    if (!p->HasPrefPath(show_name.c_str())) {
      const DeviceSetting s(show_name, 2, utf16_to_utf8(descriptor));
      UserMgr::ApplySetting(19, &s, false);
    }
    const std::string devices_name = DeviceKey(series_utf8, ".devices_name");
    if (!p->HasPrefPath(devices_name.c_str())) {
      const DeviceSetting s(devices_name, 3, utf16_to_utf8(name));
      UserMgr::ApplySetting(20, &s, false);
    }
    const std::string shown = DeviceKey(series_utf8, ".zembra_show_name");
    RegisterDeviceString(p, shown);
    // Tests for an empty value rather than a missing path, because the registration above gives
    // the key an empty default. A name already stored is kept.
    if (p->GetString(shown.c_str()).empty()) {
      const DeviceSetting s(shown, 4, utf16_to_utf8(display));
      UserMgr::ApplySetting(21, &s, false);
    }
    const std::string show_window = DeviceKey(series_utf8, ".show_window");
    const std::string is_ignore = DeviceKey(series_utf8, ".is_ignore");
    // Defaults for a new device: show the window and do not ignore it. Both must be registered
    // before they are read below.
    RegisterDeviceBool(p, show_window, true);
    RegisterDeviceBool(p, is_ignore, false);
    // Ignoring wins over automatic import: with is_ignore true nothing starts, even if show_window
    // is false.
    if (p->GetBoolean(is_ignore.c_str()))
      return;
    // With the window turned off, the import starts without asking. If there is no import service,
    // still no window opens.
    if (!p->GetBoolean(show_window.c_str())) {
      if (IUsbImport* service = ImportService())
        service->StartImport(series.c_str());
      ReportImportEvent("E1110");
      return;
    }
  }
  if (!g_import_windows.make_device) {
    ZLOG_WARNING("not joined: the device notice");
    return;
  }
  DeviceFoundWindow* panel = g_import_windows.make_device();
  // Entered in the map before the window is shown, so a notice for the same id that arrives from
  // then on finds it. The map holds plain pointers; RemoveDevicePanel must be called when the
  // window goes.
  device_panels_[series] = panel;
  panel->SetDeviceId(series);
  panel->SetTitle(ImportText(14501, {display}));
  panel->SetCheckboxLabel(ImportText(14505, {display}));
  panel->SetEmphasisedName(display);
  panel->ShowCentred();
  ReportImportValue("tavsync_usb_import_key", 1);
  ReportImportEvent("E1110");
}

// Starts the state of one import and opens its progress panel. While a panel is open a further
// start event is ignored, so the running count and names are not overwritten.
void ImportPhotosMgr::OpenImportingPanel(const std::u16string& json) {
  if (importing_panel_)
    return;
  importing_ = true;
  std::unique_ptr<Value> root = ParseImportObject(json);
  if (!root)
    return;
  const std::u16string import_path = ImportJsonText(*root, "import_path");
  const std::u16string series = ImportJsonText(*root, "series");
  // Sizes travel as decimal text and are parsed as 64-bit integers, which avoids the rounding that
  // large values would suffer as doubles.
  const int64_t total_size = ImportInt64(ImportJsonText(*root, "total_size"));
  const int db_index = ImportJsonInt(*root, "db_index", 0);
  remaining_count_ = ImportJsonInt(*root, "total_cnt", 0);
  display_name_ = DisplayName(ImportJsonText(*root, "device_descriptor"),
                              ImportJsonText(*root, "device_name"));
  series_utf8_ = utf16_to_utf8(series);
  // series_utf8_ must be set before this lookup. A stored show name replaces the one built from
  // the event.
  const std::u16string stored = StoredShowName(series_utf8_);
  if (!stored.empty())
    display_name_ = stored;
  ReportImportEvent("E1116");

  // The count and names are already set here, so without a maker SetImportingPanel still counts
  // down and CloseImportingPanel can still word its notice.
  if (!g_import_windows.make_importing) {
    ZLOG_WARNING("not joined: the import's progress panel");
    return;
  }
  ImportingWindow* panel = g_import_windows.make_importing();
  importing_panel_ = panel;
  panel->set_db_index(db_index);
  panel->SetTitle(ImportText(14550, {display_name_}));
  // The full size is passed twice: first with true, then with false, the form SetImportingPanel
  // later uses for the size left. The panel thus starts with everything still to do.
  panel->SetProgress(total_size, true);
  panel->SetFolderText(FolderText(import_path));
  panel->SetTimeText(u"");
  panel->SetProgress(total_size, false);
  panel->ShowAtCorner();
  if (!importing_panel_visible_)
    panel->HideWindow();
  // Starting as busy holds back the first preview until the timer has fired once; progress events
  // before that update only the texts and the path list.
  preview_busy_ = true;
  preview_timer_.start(FROM_HERE, kPreviewPeriodMs,
                       [this] { OnPreviewTimer(); });
  if (g_progress_observer)
    (*g_progress_observer)(panel);
}

void ImportPhotosMgr::SetImportingPanel(const std::u16string& json) {
  // Counted before any early return, so files imported while no panel exists still reduce the
  // remainder. The value can drop below zero; CloseImportingPanel treats that as nothing left.
  --remaining_count_;
  if (!importing_panel_)
    return;
  std::unique_ptr<Value> root = ParseImportObject(json);
  if (!root)
    return;
  const int64_t left = ImportInt64(ImportJsonText(*root, "left_size"));
  const std::u16string path = ImportJsonText(*root, "zem_path");
  importing_panel_->SetTimeText(ImportJsonText(*root, "left_time"));
  importing_panel_->SetProgress(left, false);
  if (!path.empty())
    imported_paths_.push_back(path);
  if (g_progress_observer)
    (*g_progress_observer)(importing_panel_);
  // Limits preview work: one progress event claims the flag and posts a task, and later ones skip
  // it until OnPreviewTimer clears it. A burst of 50 events between two ticks posts one task, for
  // the first path.
  if (!preview_busy_) {
    preview_busy_ = true;
    // Captured by value to identify this import, since the task may finish after the import has
    // ended.
    const uint64_t generation = preview_generation_;
    // The maker is chosen on UI; the FILE task holds its own copy.
    std::function<QImage(const std::u16string&)> maker =
        g_preview_maker ? *g_preview_maker : MakeImportPreview;
    ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE,
                           [path, generation, maker] {
                             PathToImportSkBitmap(path, generation, maker);
                           });
  }
}

// Runs on the FILE thread and touches no manager state; all it needs comes in as arguments. The
// image goes back to UI because the manager and its panel are used there.
void ImportPhotosMgr::PathToImportSkBitmap(
    const std::u16string& path,
    uint64_t generation,
    const std::function<QImage(const std::u16string&)>& maker) {
  const QImage image = maker(path);
  if (image.isNull())
    return;  // the previous preview stays
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [image, generation] {
    // The manager is looked up again because it may have been deleted meanwhile, and Peek does not
    // create a new one. If the task carries generation 3 and a reset has raised it to 4, the image
    // is dropped instead of appearing in the next import's panel.
    ImportPhotosMgr* mgr = g_mgr.Peek();
    if (mgr && mgr->preview_generation_ == generation)
      mgr->SetPreviewImage(image);
  });
}

void ImportPhotosMgr::SetPreviewImage(const QImage& image) {
  // The panel can go while a preview is still on its way, without a change of generation, so the
  // pointer is tested here too.
  if (importing_panel_)
    importing_panel_->SetPreview(image);
}

void ImportPhotosMgr::OnPreviewTimer() {
  preview_busy_ = false;
}

// Ends an import. An empty text closes without a notice; a summary first builds and posts the
// closing message, then clears the state it was built from.
void ImportPhotosMgr::CloseImportingPanel(const std::u16string& json) {
  if (!json.empty()) {
    std::unique_ptr<Value> root = ParseImportObject(json);
    if (!root)
      return;
    const int count = ImportJsonInt(*root, "total_import_cnt", 0);
    const bool device_exist = ImportJsonBool(*root, "device_exist", true);
    const int64_t size =
        ImportInt64(ImportJsonText(*root, "total_import_size"));
    std::u16string display =
        DisplayName(ImportJsonText(*root, "device_descriptor"),
                    ImportJsonText(*root, "device_name"));
    const std::u16string stored = StoredShowName(series_utf8_);
    if (!stored.empty())
      display = display_name_ = stored;
    const std::u16string size_text = FormatBytes(size);
    const std::u16string count_text = utf8_to_utf16(std::to_string(count));
    // More progress events than the start announced leave nothing, not a
    // negative count.
    const int left = remaining_count_ > 0 ? remaining_count_ : 0;
    std::u16string text;
    // A missing device decides the text before any count is looked at. Otherwise, 10 files
    // announced and 7 progress events leave 3, which picks 14603 with count, size and 3. Nothing
    // left picks 14602, or 14600 if the count is zero too.
    if (!device_exist)
      text = ImportText(14601, {display});
    else if (left == 0 && count == 0)
      text = ImportText(14600, {display});
    else if (left == 0)
      text = ImportText(14602, {display, count_text, size_text});
    else
      text = ImportText(14603, {display, count_text, size_text,
                                utf8_to_utf16(std::to_string(left))});
    MsgBoxMessage tip;
    tip.kind = 2;
    tip._text = text;
    tip.show_time = 3000;
    tip.code = 300;
    tip.minor_code = 0;
    // Copied now because ResetImportState below empties the list before the posted task runs. The
    // task holds its own copy of the whole message.
    tip.extra_texts = imported_paths_;
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [tip] {
      if (g_tip_observer)
        (*g_tip_observer)(tip);
      ShowNotice(tip);
    });
    ReportImportValue("tavsync_usb_import_file_count", count);
  }
  ResetImportState();
}

// Returns to the idle state and may be called with no import running. series_utf8_ is left as it
// is; the next start event that is read replaces it.
void ImportPhotosMgr::ResetImportState() {
  if (ImportingWindow* panel = importing_panel_) {
    // Cleared before the close, so a call to OnImportingPanelGone during CloseByManager finds no
    // match and nothing here uses the closing window again.
    importing_panel_ = nullptr;
    panel->CloseByManager();
  }
  importing_ = false;
  preview_timer_.stop();
  // Makes previews still in progress stale: their tasks carry the old number and are dropped on
  // UI.
  ++preview_generation_;
  imported_paths_.clear();
  remaining_count_ = 0;
  display_name_.clear();
}

// The comparison keeps a late report from an earlier panel from clearing the pointer to a newer
// one. The import itself goes on without its panel.
void ImportPhotosMgr::OnImportingPanelGone(ImportingWindow* panel) {
  if (importing_panel_ == panel)
    importing_panel_ = nullptr;
}

void ImportPhotosMgr::OnImportDirectoryChanged(const std::u16string& path) {
  if (path.empty())
    return;
  const std::u16string folder = FolderText(path);
  // The length is counted in UTF-16 units after the leading slash is removed: 259 is stored, 260
  // is refused and the earlier setting stays.
  if (folder.size() >= kMaxImportFolder) {
    ZLOG_WARNING("import: an import folder of " +
                 std::to_string(folder.size()) +
                 " characters is refused, not stored");
    return;
  }
  const std::string utf8 = utf16_to_utf8(folder);
  UserMgr::ApplySetting(18, &utf8, false);
}

void ImportPhotosMgr::ShowImportingPanel() {
  if (!importing_panel_)
    return;
  importing_panel_->ShowAgain();
}

void ImportPhotosMgr::CloseDevicePanels() {
  // Each window leaves the map as it closes.
  std::vector<DeviceFoundWindow*> open;
  // The pointers are copied first because RemoveDevicePanel erases from the map, which would
  // invalidate the iterator of a loop running over it.
  for (const auto& [id, panel] : device_panels_)
    open.push_back(panel);
  for (DeviceFoundWindow* panel : open)
    panel->CloseWindow();
}

// Only forgets the window and does not delete it; an unknown id changes nothing.
void ImportPhotosMgr::RemoveDevicePanel(const std::u16string& device_id) {
  device_panels_.erase(device_id);
}

// Can be called repeatedly, as both steps do nothing harmful when no window is open. No closing
// notice is shown for an import cut off this way.
void ImportPhotosMgr::Stop() {
  ResetImportState();
  CloseDevicePanels();
}
