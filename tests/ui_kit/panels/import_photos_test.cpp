// Photo import in the client: the manager's decisions over each device's
// preferences, the progress panel and its completion tip, the previews on
// the manual clock, the device panel's and the progress panel's buttons
// clicked through the window system, and the preview maker over real files.
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/coresync/account/user_info.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/import_preview.h"
#include "client/coresync/msg_box_message.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/import_photos_panels/device_found_panel_view.h"
#include "client/qui/views/import_photos_panels/importing_panel_view.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/setup_panel/devices_mgr_panel_frame_view.h"
#include "client/qui/views/setup_panel/devices_mgr_view.h"
#include "client/qui/views/setup_panel/popup_panel_view.h"
#include "interfaces/plexa.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The engine's import service as the panels and the manager call it.
class RecordingImport : public platform::com_object_root<IUsbImport> {
 public:
  // The sink, scan and settings calls answer S_OK and are not recorded, so an empty `calls` in a
  // test proves only that no import was started, stopped or ignored.
  HRESULT AddEventSink(IUsbImportEvents*) override { return S_OK; }
  HRESULT RemoveEventSink(IUsbImportEvents*) override { return S_OK; }
  HRESULT Init() override { return S_OK; }
  HRESULT Uninit() override { return S_OK; }
  // The argument is written into the recorded text, so one comparison checks the call, its
  // argument and its place in the order.
  HRESULT StartImport(const char16_t* series) override {
    calls.push_back("StartImport(" + utf16_to_utf8(series) + ")");
    return S_OK;
  }
  HRESULT StopImport(uint32_t index) override {
    calls.push_back("StopImport(" + std::to_string(index) + ")");
    return S_OK;
  }
  HRESULT IgnoreImport(const char16_t* series) override {
    calls.push_back("IgnoreImport(" + utf16_to_utf8(series) + ")");
    return S_OK;
  }
  HRESULT ScanUsbDevice() override { return S_OK; }
  HRESULT SetImportDirectory(const char16_t*) override { return S_OK; }
  HRESULT SetImportFlag(int32_t) override { return S_OK; }
  HRESULT Reserved(int32_t) override { return S_OK; }

  // Grows for the life of the fixture. Tests clear it before a step whose calls they compare as a
  // whole.
  Lines calls;
};

// Builds the arrival notice as JSON by plain joining, with no escaping, so the arguments must not
// hold quotes or backslashes. Detected("cam1", "Phone", "B") gives
// {"device_descriptor":"Phone","device_name":"B","series":"cam1"}.
std::u16string Detected(const std::string& series,
                        const std::string& descriptor,
                        const std::string& name) {
  return utf8_to_utf16(R"({"device_descriptor":")" + descriptor +
                       R"(","device_name":")" + name + R"(","series":")" +
                       series + R"("})");
}

// Builds the start notice. `total_size` goes in as a JSON string, while `db_index` and `total_cnt`
// are bare numbers. `db_index` is the value that comes back in StopImport: a start with 41 is
// stopped as StopImport(41). The descriptor and name are fixed, so expected titles are built from
// "Camera" and "E2E".
std::u16string Start(const std::string& series,
                     int total_count,
                     int64_t total_size,
                     int db_index,
                     const std::string& path = "/导入的照片") {
  return utf8_to_utf16(
      R"({"import_path":")" + path + R"(","series":")" + series +
      R"(","total_size":")" + std::to_string(total_size) + R"(","db_index":)" +
      std::to_string(db_index) +
      R"(,"device_descriptor":"Camera","device_name":"E2E","total_cnt":)" +
      std::to_string(total_count) + "}");
}

// `left` is the number of bytes still to come. Its last digit also becomes the last digit of the
// time, so 250 gives "00:00:00"; the remainder by 10 keeps that field one digit wide. `cur_cnt`
// stays 1 whatever the notice, so it tells nothing about how far an import has come.
std::u16string Progress(int64_t left, const std::string& path) {
  return utf8_to_utf16(R"({"cur_cnt":1,"left_size":")" + std::to_string(left) +
                       R"(","left_time":"00:00:0)" + std::to_string(left % 10) +
                       R"(","zem_path":")" + path + R"(","trans_speed":"1"})");
}

// `exist` is written as a bare JSON boolean and the size as a string. The count is the engine's
// own total and may differ from the number of progress notices sent before it.
std::u16string Complete(int count, bool exist, int64_t size) {
  return utf8_to_utf16(
      R"({"total_import_cnt":)" + std::to_string(count) +
      R"(,"device_exist":)" + (exist ? "true" : "false") +
      R"(,"total_import_size":")" + std::to_string(size) +
      R"(","device_descriptor":"Camera","device_name":"E2E"})");
}

// Fixture that puts a recording import service and a tip observer under the manager, so a test
// feeds it JSON notices and then reads back calls, reports, tips and preferences. The devices
// manager's tests build on it as well.
class ImportPhotos : public PanelsTest {
 protected:
  // The constructor does not ask for the manager itself; the service and the observer are in place
  // before a test's first mgr() call.
  ImportPhotos() {
    local()->SetString(prefs::kProfileLastUsed, "7");
    profile_ = GetDefaultProfilePrefs();
    UserMgr::ResetListCachesForTesting();
    import_ = platform::make_com_object<RecordingImport>();
    ImportPhotosMgr::SetImportServiceForTesting(import_.get());
    ImportPhotosMgr::SetTipObserverForTesting(
        [this](const MsgBoxMessage& m) { tips_.push_back(m); });
  }
  // The manager goes first, while the service and the observer are still set, and the pending
  // events are run before these are taken away. The observer holds `this`, so it must be cleared
  // before `tips_` is destroyed.
  ~ImportPhotos() override {
    ImportPhotosMgr::DeleteForTesting();
    Settle();
    ImportPhotosMgr::SetImportServiceForTesting(nullptr);
    ImportPhotosMgr::SetTipObserverForTesting({});
    // The maker set by the preview test refers to a local of that test, so it must not stay behind
    // for the next one.
    ImportPhotosMgr::SetPreviewMakerForTesting({});
    UserMgr::ResetListCachesForTesting();
  }

  ImportPhotosMgr* mgr() { return ImportPhotosMgr::GetInstance(); }
  // The manager's panels as their classes.
  ImportingPanelView* progress_panel() {
    return ImportingPanelView::Of(mgr()->importing_panel());
  }
  // Null when no panel is open for the id, which is how tests tell that a device was not asked
  // about or that its panel has closed.
  DeviceFoundPanelView* device(const std::u16string& id) {
    return DeviceFoundPanelView::Of(mgr()->device_panel(id));
  }

  // The analytics records: an event id, or "key=value" of a value record.
  Lines Reports() {
    // Keeps the order of the records. Within one record the event id comes before its values, and
    // a record with an empty event adds only its "key=value" lines.
    Lines out;
    for (const auto& r : engine().Records()) {
      if (!r->event.empty())
        out.push_back(r->event);
      for (const auto& [key, value] : r->ints)
        out.push_back(key + "=" + std::to_string(value));
    }
    return out;
  }
  void ClearReports() { engine().records.clear(); }

  // A click in the middle of `control`, through its window.
  void Click(QWidget* control) {
    // The centre is mapped to the window's coordinates, so the click takes the window's own route
    // to the control. Activating also shows a hidden window. Neither `control` nor `window` is
    // touched after the click, because the click may destroy both.
    QWidget* window = control->window();
    ShowAndActivate(window);
    ClickInWindow(window, control->mapTo(window, control->rect().center()));
    Settle();
  }

  // Reads one device preference as text: `suffix` carries its own leading dot, a boolean gives
  // "true" or "false", and a string gives itself. "(unregistered)" marks a key nobody registered
  // and "?" a value of another type, so a failed comparison shows which of these happened.
  std::string Pref(const std::string& series, const char* suffix) {
    const std::string key = ImportPhotosMgr::kDeviceKeyPrefix + series + suffix;
    if (!profile_->FindPreference(key.c_str()))
      return "(unregistered)";
    const Value* v = profile_->FindPreference(key.c_str())->GetValue();
    bool b = false;
    std::string s;
    if (v && v->GetAsBoolean(&b))
      return b ? "true" : "false";
    if (v && v->GetAsString(&s))
      return s;
    return "?";
  }
  // A new key is registered with the opposite value as its default, so the value then set is a
  // real choice and not just the default read back. A key already registered keeps its default,
  // since registration is skipped.
  void SetBool(const std::string& series, const char* suffix, bool value) {
    const std::string key = ImportPhotosMgr::kDeviceKeyPrefix + series + suffix;
    if (!profile_->FindPreference(key.c_str()))
      profile_->RegisterBooleanPref(key.c_str(), !value);
    profile_->SetBoolean(key.c_str(), value);
  }

  PrefService* profile_ = nullptr;
  // Holds a reference of the fixture's own, so recorded calls can still be read whatever the
  // manager does with its pointer.
  platform::com_ptr<RecordingImport> import_;
  std::vector<MsgBoxMessage> tips_;
};

TEST_F(ImportPhotos, EachDeviceIsAskedImportedOrLeftAsItsPreferencesSay) {
  const std::u16string named = ImportText(14500, {u"Camera", u"Nikon"});
  // One row per outcome. An ignored device gets neither a call nor a panel, and being ignored wins
  // when the window is off too ("both"). With only the window off, the import starts silently.
  // Otherwise a panel opens. The first report is 10 for a device with a name and 11 for one
  // without; E1110 appears only for devices that are not ignored.
  struct Case {
    const char* series;
    const char* name;
    bool ignored;
    bool no_window;
    bool panel;
    Lines calls;
    Lines reports;
  } cases[] = {
      {"fresh",
       "Nikon",
       false,
       false,
       true,
       {},
       {"tavsync_usb_import_key=10", "tavsync_usb_import_key=1", "E1110"}},
      {"noname",
       "",
       false,
       false,
       true,
       {},
       {"tavsync_usb_import_key=11", "tavsync_usb_import_key=1", "E1110"}},
      {"ignored",
       "Nikon",
       true,
       false,
       false,
       {},
       {"tavsync_usb_import_key=10"}},
      {"both", "", true, true, false, {}, {"tavsync_usb_import_key=11"}},
      {"silent",
       "Nikon",
       false,
       true,
       false,
       {"StartImport(silent)"},
       {"tavsync_usb_import_key=10", "E1110"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    // One manager serves the whole loop, so what the previous device recorded has to be dropped
    // before each case. Its panel, if any, stays open.
    import_->calls.clear();
    ClearReports();
    if (c.ignored)
      SetBool(c.series, ".is_ignore", true);
    if (c.no_window)
      SetBool(c.series, ".show_window", false);
    // A name stored by an earlier notice is kept (the two are once-only).
    const std::string show_name =
        std::string(ImportPhotosMgr::kDeviceKeyPrefix) + c.series +
        ".show_name";
    profile_->RegisterStringPref(show_name.c_str(), "");
    profile_->SetString(show_name.c_str(), "earlier");

    mgr()->OnDeviceDetected(Detected(c.series, "Camera", c.name));
    Settle();
    EXPECT_EQ(c.calls, import_->calls);
    EXPECT_EQ(c.reports, Reports());
    DeviceFoundPanelView* panel = device(utf8_to_utf16(c.series));
    ASSERT_EQ(c.panel, panel != nullptr);
    // With a device name the shown name is text 14500 built from descriptor and name; with an
    // empty one it is the descriptor alone, "Camera". The title, the checkbox and the stored shown
    // name below all use it.
    const std::u16string display = *c.name ? named : u"Camera";
    if (panel) {
      EXPECT_TRUE(panel->widget()->isVisible());
      EXPECT_EQ(ImportText(14501, {display}), panel->title());
      EXPECT_EQ(qui::ToQString(ImportText(14501, {display})),
                panel->widget()->windowTitle());
      EXPECT_EQ(ImportText(14505, {display}), panel->checkbox()->text());
      EXPECT_FALSE(panel->checkbox()->checked());
      // Centred in an area of 1024 x 738: (1024 - 600) / 2 = 212 and (738 - 396) / 2 = 171.
      EXPECT_EQ(QRect(212, 171, 600, 396), panel->widget()->geometry());
      // `series` is a char pointer, so one side is made a std::string to compare the text and not
      // the addresses. One picture is enough, as the other panel differs only in its name.
      if (c.series == std::string("fresh"))
        Shoot("import_device_panel", panel->widget());
    }
    EXPECT_EQ("earlier", Pref(c.series, ".show_name"));
    EXPECT_EQ(c.name, Pref(c.series, ".devices_name"));
    EXPECT_EQ(utf16_to_utf8(display), Pref(c.series, ".zembra_show_name"));
    // Stops the test here when the list is empty, since front() on an empty list is undefined. The
    // newest device is expected at the front.
    ASSERT_FALSE(UserMgr::GetImportDevicesList().empty());
    EXPECT_EQ(c.series, UserMgr::GetImportDevicesList().front());
  }
  // "fresh" and "noname" are the two cases that open a panel, and nothing in the loop closes them.
  EXPECT_EQ(2u, mgr()->device_panel_count());
}

TEST_F(ImportPhotos, ANoticeForAnOpenPanelRefreshesItAndBadNoticesOpenNothing) {
  mgr()->OnDeviceDetected(Detected("cam1", "Camera", "A"));
  Settle();
  // Kept to compare addresses after the second notice: the same object must still serve "cam1",
  // not a new panel in its place.
  DeviceFoundPanelView* panel = device(u"cam1");
  ASSERT_TRUE(panel);
  // The same device again under other names: its panel shows them.
  mgr()->OnDeviceDetected(Detected("cam1", "Phone", "B"));
  Settle();
  EXPECT_EQ(panel, device(u"cam1"));
  EXPECT_EQ(1u, mgr()->device_panel_count());
  const std::u16string display = ImportText(14500, {u"Phone", u"B"});
  EXPECT_EQ(ImportText(14501, {display}), panel->title());
  EXPECT_EQ(ImportText(14505, {display}), panel->checkbox()->text());
  int windows = 0;
  // Counts the visible panel windows of the whole application. This would catch a second window
  // that the manager's own count of panels does not know about; the cast leaves out other
  // top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    windows += w->isVisible() && dynamic_cast<qui::PanelWidget*>(w) ? 1 : 0;
  EXPECT_EQ(1, windows);

  // Four ways for a notice to be unusable: no text, text that is not JSON, JSON that is not an
  // object, and an object whose series is empty. The panel count must stay at the one already
  // open.
  for (const char16_t* bad : {u"", u"not json", u"[1,2]", u"{\"series\":\"\"}"})
    mgr()->OnDeviceDetected(bad);
  Settle();
  EXPECT_EQ(1u, mgr()->device_panel_count());
  EXPECT_TRUE(import_->calls.empty());
}

TEST_F(ImportPhotos, TheDevicePanelsButtonsStoreTheChoiceAndSayWhatTheyDid) {
  // `show_window` and `is_ignore` are the values expected after the click. Import now with the box
  // ticked turns the window off; unticked, it keeps the window and also clears an ignore mark set
  // meanwhile. Ignore turns the window off and sets the mark. The title bar's close sends
  // IgnoreImport too, but leaves both preferences at "ask again".
  struct Case {
    const char* name;
    bool check;       // tick the box first
    bool ignore_set;  // ".is_ignore" set while the panel is open
    int button;       // 0 import now, 1 ignore, 2 title-bar close, 3 settings
    Lines calls;
    Lines events;
    const char* show_window;
    const char* is_ignore;
    bool stays_open;
  } cases[] = {
      {"always",
       true,
       false,
       0,
       {"StartImport(always)"},
       {"E1113"},
       "false",
       "false",
       false},
      {"asknext",
       false,
       true,
       0,
       {"StartImport(asknext)"},
       {"E1113"},
       "true",
       "false",
       false},
      {"never",
       false,
       false,
       1,
       {"IgnoreImport(never)"},
       {"E1112"},
       "false",
       "true",
       false},
      {"notnow",
       false,
       false,
       2,
       {"IgnoreImport(notnow)"},
       {"E1115"},
       "true",
       "false",
       false},
      {"settings", false, false, 3, {}, {"E1114"}, "true", "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr()->OnDeviceDetected(Detected(c.name, "Camera", ""));
    Settle();
    // A QPointer turns null when the panel is destroyed, so the check after the click can ask
    // whether it still exists without touching freed memory.
    QPointer<DeviceFoundPanelView> panel =
        device(utf8_to_utf16(c.name));
    ASSERT_TRUE(panel);
    // Cleared after the panel has opened, because the arrival itself makes reports and only those
    // of the click are compared.
    import_->calls.clear();
    ClearReports();
    commands_.clear();
    if (c.check) {
      Click(panel->checkbox());
      ASSERT_TRUE(panel->checkbox()->checked());
      ClearReports();
    }
    // Has to wait until the panel is open: a device already marked as ignored would get no panel,
    // as the first test shows.
    if (c.ignore_set)
      SetBool(c.name, ".is_ignore", true);
    // The order must match the numbers of Case::button. The buttons are fetched while the panel is
    // alive, as most of these clicks close it.
    QWidget* target[] = {panel->import_button(), panel->ignore_button(),
                         panel->close_button(), panel->settings_button()};
    Click(target[c.button]);
    EXPECT_EQ(c.calls, import_->calls);
    EXPECT_EQ(c.events, Reports());
    EXPECT_EQ(c.show_window, Pref(c.name, ".show_window"));
    EXPECT_EQ(c.is_ignore, Pref(c.name, ".is_ignore"));
    EXPECT_EQ(c.stays_open, !panel.isNull());
    EXPECT_EQ(c.stays_open,
              device(utf8_to_utf16(c.name)) != nullptr);
    // The settings button starts and ignores nothing. What it does shows in the recorded command,
    // and the panel stays open behind it.
    if (c.button == 3) {
      EXPECT_EQ(Lines{"22 (5, 11)"}, commands_);
    }
  }

  // "Always": the next arrival imports at once, with no window.
  import_->calls.clear();
  // Relies on what the "always" case stored: show_window false and is_ignore false, the same state
  // as the "silent" device of the first test.
  mgr()->OnDeviceDetected(Detected("always", "Camera", ""));
  Settle();
  EXPECT_EQ(Lines{"StartImport(always)"}, import_->calls);
  EXPECT_FALSE(device(u"always"));
  // "Never": not offered again.
  import_->calls.clear();
  // Relies on the is_ignore mark left by the "never" case. Its show_window is false as well, and
  // without the mark that would start a silent import.
  mgr()->OnDeviceDetected(Detected("never", "Camera", ""));
  Settle();
  EXPECT_TRUE(import_->calls.empty());
  EXPECT_FALSE(device(u"never"));

  // Unticking the box is reported; the panels close at sign-out.
  DeviceFoundPanelView* open = device(u"settings");
  // The one panel still open from the loop, since the settings button does not close it. Its box
  // was never clicked and is unticked.
  ASSERT_TRUE(open);
  ClearReports();
  // The first click ticks the box and the second unticks it. A single E1111 for the two shows that
  // ticking makes no report of its own.
  Click(open->checkbox());
  Click(open->checkbox());
  EXPECT_EQ(Lines{"E1111"}, Reports());
  mgr()->CloseDevicePanels();
  Settle();
  EXPECT_EQ(0u, mgr()->device_panel_count());
}

TEST_F(ImportPhotos, TheProgressPanelShowsTheImportAtTheCorner) {
  mgr()->OpenImportingPanel(
      Start("cam", 3, 1000, 7, "/导入的照片/2026/十二月"));
  Settle();
  ImportingPanelView* panel = progress_panel();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(mgr()->importing());
  EXPECT_EQ(Lines{"E1116"}, Reports());
  // In the bottom right corner: the left edge is 1024 - 308 = 716 and the top 738 - 184 = 554, so
  // the panel ends exactly at 1024 and 738.
  EXPECT_EQ(QRect(1024 - 308, 738 - 184, 308, 184),
            panel->widget()->geometry());
  EXPECT_TRUE(panel->widget()->isVisible());
  EXPECT_EQ(ImportText(14550, {ImportText(14500, {u"Camera", u"E2E"})}),
            panel->title());
  EXPECT_EQ(ImportText(14552, {u"导入的照片/2026/十二月"}),
            panel->folder_text());
  // The bar runs from minus the total size up to 0 and its value is minus the bytes left. It
  // starts at -1000; with 250 bytes left it stands at -250, three quarters of the way.
  EXPECT_EQ(-1000, panel->progress_bar()->min());
  EXPECT_EQ(0, panel->progress_bar()->max());
  EXPECT_EQ(-1000, panel->progress_bar()->value());

  mgr()->SetImportingPanel(Progress(250, ""));
  EXPECT_EQ(-250, panel->progress_bar()->value());
  // 250 % 10 is 0, so the notice carried "00:00:00" as its time.
  EXPECT_EQ(ImportText(14553, {u"00:00:00"}), panel->time_text());

  // A second start while this one is shown is ignored entirely.
  mgr()->OpenImportingPanel(Start("other", 9, 5, 8));
  Settle();
  EXPECT_EQ(panel, progress_panel());
  // Three files less the one progress notice. Had the second start been taken, the count would
  // come from its 9.
  EXPECT_EQ(2, mgr()->remaining_count());

  // The import folder as shown, one leading "/" dropped.
  struct {
    const char16_t* path;
    const char16_t* shown;
  } folders[] = {
      {u"/a/b", u"a/b"}, {u"a/b", u"a/b"}, {u"//x", u"/x"}, {u"", u""}};
  for (const auto& f : folders)
    EXPECT_EQ(f.shown, ImportPhotosMgr::FolderText(f.path))
        << utf16_to_utf8(f.path);
}

TEST_F(ImportPhotos, TheCompletionTipCountsWhatWasLeft) {
  const std::u16string camera = ImportText(14500, {u"Camera", u"E2E"});
  // Five files are announced in each case, so 5 - `progress_events` are left. Three notices leave
  // 2, and the text names the count, the size and those 2; five leave none and the text drops that
  // part. Nothing imported has a text of its own, and so has a device that is gone, whether files
  // were left or not.
  struct Case {
    int progress_events;
    int imported;
    bool device_exist;
    int64_t size;
    std::u16string text;
  } cases[] = {
      {3, 3, true, 3 * 1024 * 1024 + 512 * 1024,
       ImportText(14603, {camera, u"3", u"3.5 MB", u"2"})},
      {5, 5, true, 2048, ImportText(14602, {camera, u"5", u"2.0 KB"})},
      {5, 0, true, 0, ImportText(14600, {camera})},
      {3, 3, false, 100, ImportText(14601, {camera})},
      {5, 5, false, 100, ImportText(14601, {camera})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress_events);
    tips_.clear();
    ClearReports();
    mgr()->OpenImportingPanel(Start("cam", 5, 5000, 1));
    Lines paths;
    // The bytes left fall by 1000 per notice, from 4000; the fifth notice reaches 0, in step with
    // the 5000 bytes announced.
    for (int i = 0; i < c.progress_events; ++i) {
      paths.push_back("/sync/p" + std::to_string(i) + ".jpg");
      mgr()->SetImportingPanel(Progress(4000 - i * 1000, paths.back()));
    }
    // Points to the window, not the view, to see that the window itself is destroyed and not
    // merely hidden.
    QPointer<qui::Widget> window = progress_panel()->widget();
    mgr()->CloseImportingPanel(Complete(c.imported, c.device_exist, c.size));
    Settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(mgr()->importing());
    EXPECT_EQ(0, mgr()->remaining_count());
    // Exactly one tip per import. Being an ASSERT, it also guards the indexing of `tips_` below.
    ASSERT_EQ(1u, tips_.size());
    EXPECT_EQ(c.text, tips_[0]._text);
    EXPECT_EQ(300, tips_[0].code);
    EXPECT_EQ(0, tips_[0].minor_code);
    EXPECT_EQ(3000, tips_[0].show_time);
    EXPECT_TRUE(tips_[0].caption.empty());
    Lines tip_paths;
    for (const auto& p : tips_[0].extra_texts)
      tip_paths.push_back(utf16_to_utf8(p));
    // The tip carries the paths of the progress notices in their order, even when nothing was
    // imported or the device is gone.
    EXPECT_EQ(paths, tip_paths);
    // The reported count comes from the completion, not from the notices: the third case sends
    // five notices and still reports 0.
    EXPECT_EQ((Lines{"E1116", "tavsync_usb_import_file_count=" +
                                  std::to_string(c.imported)}),
              Reports());
  }
  // An undecodable completion leaves the panel; an empty one closes it
  // without a tip (sign-out, exit).
  tips_.clear();
  mgr()->OpenImportingPanel(Start("cam", 5, 5000, 1));
  mgr()->CloseImportingPanel(u"{broken");
  Settle();
  // ASSERT, because the next step is about closing a panel that must still be there.
  ASSERT_TRUE(progress_panel());
  mgr()->CloseImportingPanel(u"");
  Settle();
  EXPECT_FALSE(progress_panel());
  EXPECT_FALSE(mgr()->importing());
  EXPECT_TRUE(tips_.empty());
  EXPECT_TRUE(import_->calls.empty());  // the manager's close stops nothing

  // Plain bytes have no decimals; from KB on, the small values 1.0 and 5.0 show one decimal, while
  // 150 and 2000 show none. PB is the largest unit used here, so 2000 PB is not carried further.
  // The casts make the shifts 64 bits wide, as an int would overflow.
  struct {
    int64_t bytes;
    const char16_t* text;
  } sizes[] = {{0, u"0 B"},
               {1023, u"1023 B"},
               {1024, u"1.0 KB"},
               {150 * 1024, u"150 KB"},
               {int64_t(5) << 40, u"5.0 TB"},
               {int64_t(2000) << 50, u"2000 PB"}};
  for (const auto& s : sizes)
    EXPECT_EQ(s.text, ImportPhotosMgr::FormatBytes(s.bytes)) << s.bytes;
}

TEST_F(ImportPhotos, OnePreviewIsAskedPerTickTheFirstAfterTheFirstTick) {
  std::vector<std::u16string> asked;  // written on FILE, read after a flush
  // Takes the place of reading a real file: it notes the path asked for and returns a drawn
  // picture of a known size, 88 x 66, which the panel's preview is compared with later.
  ImportPhotosMgr::SetPreviewMakerForTesting([&asked](const std::u16string& p) {
    asked.push_back(p);
    QImage image(88, 66, QImage::Format_RGB32);  // a sky over a meadow
    for (int y = 0; y < 66; ++y)
      for (int x = 0; x < 88; ++x)
        image.setPixel(x, y,
                       y < 40 ? qRgb(90 + y * 3, 160 + y, 235)
                              : qRgb(60 + x / 2, 150 - y / 2, 60));
    return image;
  });
  mgr()->OpenImportingPanel(Start("cam", 10, 10000, 1));
  int n = 0;
  // Sends the next path, numbered from p0, and lets the worker threads finish so that `asked` may
  // be read. Calls before the first tick use up p0 to p2, and therefore the first path asked for
  // is p3.
  auto progress = [&] {
    mgr()->SetImportingPanel(
        Progress(9000, "/s/p" + std::to_string(n++) + ".jpg"));
    threads_.Settle();
  };
  progress();
  progress();
  EXPECT_TRUE(asked.empty());
  // One millisecond short of the first tick. The notice sent now must still ask for nothing.
  Advance(ImportPhotosMgr::kPreviewPeriodMs - 1);
  progress();
  EXPECT_TRUE(asked.empty());
  // Completes the period. Of the three notices that follow, p3, p4 and p5, only the first uses the
  // tick; p6 has to wait for the next one.
  Advance(1);
  progress();
  progress();
  progress();
  EXPECT_EQ(std::vector<std::u16string>{u"/s/p3.jpg"}, asked);
  // Runs what is still pending so that the finished picture has reached the panel before its size
  // is read.
  Settle();
  EXPECT_EQ(QSize(88, 66), progress_panel()->preview().size());
  // Only for the picture: a notice with 9000 bytes left would show "00:00:00".
  progress_panel()->SetTimeText(u"00:00:12");
  Shoot("import_progress_panel", progress_panel()->widget());
  Advance(ImportPhotosMgr::kPreviewPeriodMs);
  progress();
  EXPECT_EQ((std::vector<std::u16string>{u"/s/p3.jpg", u"/s/p6.jpg"}), asked);
  // After the import ends no tick comes and nothing more is asked.
  mgr()->CloseImportingPanel(u"");
  // Three whole periods pass, enough for three more previews if the ticking had gone on. The
  // notice after them must not ask either.
  Advance(ImportPhotosMgr::kPreviewPeriodMs * 3);
  progress();
  EXPECT_EQ(2u, asked.size());
}

TEST_F(ImportPhotos, HidingKeepsTheImportTheTrayShowsItAndClosingStopsIt) {
  mgr()->OpenImportingPanel(Start("cam", 3, 300, 41));
  Settle();
  QPointer<ImportingPanelView> panel = progress_panel();
  ASSERT_TRUE(panel);
  // The title bar's close and Hide only hide it.
  struct {
    int button;
    const char* value;
  } hides[] = {{0, "tavsync_usb_import_key=4"},
               {1, "tavsync_usb_import_key=5"}};
  for (const auto& h : hides) {
    ClearReports();
    Click(h.button == 0 ? static_cast<QWidget*>(panel->close_button())
                        : panel->hide_button());
    // The panel has to survive its hiding, as the tray shows the same one again and the next round
    // clicks it once more.
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->widget()->isVisible());
    EXPECT_FALSE(mgr()->importing_panel_visible());
    EXPECT_EQ(Lines{h.value}, Reports());
    EXPECT_TRUE(import_->calls.empty());
    // The tray's item shows it again.
    StatusTrayMenuHandler::Run(53618);
    Settle();
    EXPECT_TRUE(panel->widget()->isVisible());
    EXPECT_TRUE(mgr()->importing_panel_visible());
  }
  // Stop asks the engine and leaves the panel until the end is reported.
  ClearReports();
  Click(panel->stop_button());
  EXPECT_EQ(Lines{"StopImport(41)"}, import_->calls);
  EXPECT_EQ(Lines{"tavsync_usb_import_key=6"}, Reports());
  ASSERT_TRUE(panel);
  // The panel closes on the engine's report, not on the click. Closing this way must not send a
  // second stop, which the unchanged call list below confirms.
  mgr()->CloseImportingPanel(Complete(1, true, 100));
  Settle();
  EXPECT_TRUE(panel.isNull());
  EXPECT_EQ(Lines{"StopImport(41)"}, import_->calls);

  // Hidden, then a new import starts hidden too.
  mgr()->OpenImportingPanel(Start("cam", 3, 300, 42));
  Settle();
  // The hidden state outlasts the panel it was set on: import 43 gets a panel of its own, but that
  // one stays invisible until ShowImportingPanel().
  Click(progress_panel()->hide_button());
  mgr()->CloseImportingPanel(Complete(3, true, 300));
  mgr()->OpenImportingPanel(Start("cam", 3, 300, 43));
  Settle();
  ASSERT_TRUE(progress_panel());
  EXPECT_FALSE(progress_panel()->widget()->isVisible());
  mgr()->ShowImportingPanel();
  Settle();
  EXPECT_TRUE(progress_panel()->widget()->isVisible());

  // Closed by the window system (Alt+F4) or destroyed: the import stops.
  import_->calls.clear();
  // Unlike the title bar's close button, which only hides, a close from the window system destroys
  // the panel and stops the import by its index, 43.
  SystemClose(progress_panel()->widget());
  Settle();
  EXPECT_FALSE(progress_panel());
  EXPECT_EQ(Lines{"StopImport(43)"}, import_->calls);
  EXPECT_TRUE(mgr()->importing());  // until the engine reports the end
  // Ends import 43, so that the start with 44 begins a new one and is not ignored as a second
  // start.
  mgr()->CloseImportingPanel(Complete(0, true, 0));
  mgr()->OpenImportingPanel(Start("cam", 3, 300, 44));
  Settle();
  import_->calls.clear();
  // Destroys the window without any close request. The manager must forget the panel, or
  // progress_panel() would follow a dangling pointer, and the import must be stopped just the
  // same.
  delete progress_panel()->widget();
  EXPECT_FALSE(progress_panel());
  EXPECT_EQ(Lines{"StopImport(44)"}, import_->calls);
}

TEST_F(ImportPhotos, ANewImportFolderIsStoredAndAnOverlongOneRefused) {
  // The leading "/" is dropped before storing, and the preference holds UTF-8.
  mgr()->OnImportDirectoryChanged(u"/相机导入/2026");
  EXPECT_EQ("相机导入/2026",
            profile_->GetString(prefs::kImportPhotosImportPath));
  // Neither an empty path nor an overlong one may replace the stored value, so a single check
  // after both covers the two.
  mgr()->OnImportDirectoryChanged(u"");
  mgr()->OnImportDirectoryChanged(u"/" + std::u16string(260, u'x'));
  EXPECT_EQ("相机导入/2026",
            profile_->GetString(prefs::kImportPhotosImportPath));
  // The bound counts the path without its leading "/": 260 characters were refused above and 259
  // are stored. The other letter keeps this value apart from the refused one.
  mgr()->OnImportDirectoryChanged(u"/" + std::u16string(259, u'y'));
  EXPECT_EQ(std::string(259, 'y'),
            profile_->GetString(prefs::kImportPhotosImportPath));
}

// ---- The devices manager and its pop-up base ----

class DevicesMgr : public ImportPhotos {
 protected:
  // A device of the profile's list (added at its front) with its choice
  // and its stored name.
  void Device(const std::string& id,
              bool show_window,
              bool is_ignore,
              const std::string& name) {
    // Each new device goes before the earlier ones, so lists read in the reverse order of the
    // Device() calls.
    UserMgr::AddImportDevice(id);
    SetBool(id, ".show_window", show_window);
    SetBool(id, ".is_ignore", is_ignore);
    const std::string key = std::string(ImportPhotosMgr::kDeviceKeyPrefix) +
                            id + ".zembra_show_name";
    if (!profile_->FindPreference(key.c_str()))
      profile_->RegisterStringPref(key.c_str(), "");
    profile_->SetString(key.c_str(), name);
  }
  // Takes the names from the list on screen, not from the preferences, so tests can compare what
  // is shown with what is stored.
  static Lines Names(DevicesMgrView* view) {
    Lines out;
    for (const auto& n : view->list()->names())
      out.push_back(utf16_to_utf8(n));
    return out;
  }
  // An owner window as the settings panel stands for it.
  QWidget* Owner() {
    // Has no parent, so each test deletes it at the end. Windows opened over it are its children
    // and go with it.
    auto* owner = new QWidget;
    owner->setGeometry(100, 100, 632, 495);
    ShowAndActivate(owner);
    return owner;
  }
};

// A pop-up without a frame of its own: its window is its view.
class PlainPopup : public PopupPanelView {
 public:
  PlainPopup(QWidget* owner, int w, int h)
      : PopupPanelView(owner, w, h, false) {
    // Called in the constructor, so size and position can be read before the pop-up is shown.
    PlaceWindow();
  }
};

TEST_F(DevicesMgr, APopUpIsCentredOverItsOwnerAndGivesItTheFocusBack) {
  // 100 + (632 - 330) / 2 = 251 and 100 + (495 - 329) / 2 = 183.
  EXPECT_EQ(QPoint(251, 183),
            CentredOverOwner(QRect(100, 100, 632, 495), QSize(330, 329)));
  QWidget* owner = Owner();
  auto* popup = new PlainPopup(owner, 330, 329);
  EXPECT_EQ(QSize(330, 329), popup->GetPreferredSize());
  // One zero side is enough to fall back to 450 x 300 as a whole; the valid height of 329 is not
  // kept.
  auto* unsized = new PlainPopup(nullptr, 0, 329);
  EXPECT_EQ(QSize(450, 300), unsized->GetPreferredSize());
  EXPECT_EQ(QSize(450, 300), unsized->widget()->size());
  delete unsized->widget();
  EXPECT_EQ(QRect(251, 183, 330, 329), popup->widget()->geometry());
  EXPECT_EQ(owner, popup->widget()->parentWidget());
  popup->Show();
  ShowAndActivate(popup->widget());
  EXPECT_EQ(popup->widget(), QApplication::activeWindow());
  popup->widget()->Close();
  Settle();
  // The owner asked for the activation; under a window system it arrives
  // with the system's answer, not at once.
  EXPECT_TRUE(QTest::qWaitForWindowActive(owner));
  EXPECT_EQ(owner, QApplication::activeWindow());

  // Without an owner it stays where the toolkit put it and gives nothing
  // the focus as it closes.
  auto* alone = new PlainPopup(nullptr, 200, 100);
  EXPECT_EQ(QSize(200, 100), alone->widget()->size());
  EXPECT_FALSE(alone->widget()->parentWidget());
  ShowAndActivate(alone->widget());
  alone->widget()->Close();
  Settle();
  EXPECT_NE(owner, QApplication::activeWindow());

  // The devices manager: a frame around its 330 x 329, centred as a whole.
  DevicesMgrView* view = DevicesMgrView::Open(owner);
  Settle();
  // The frame adds 1 pixel left, right and below and 31 above: 330 + 2 = 332 wide and 329 + 31 + 1
  // = 361 high. Centring uses this outer size, so the window begins at (250, 167), not at the
  // (251, 183) of the bare pop-up.
  const QRect window = view->widget()->geometry();
  EXPECT_EQ(QSize(332, 361), window.size());
  EXPECT_EQ(CentredOverOwner(owner->geometry(), window.size()),
            window.topLeft());
  EXPECT_EQ(QRect(1, 31, 330, 329), view->geometry());
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(13438)),
            view->frame()->title_label()->text());
  Click(view->cancel_button());
  EXPECT_EQ(owner, QApplication::activeWindow());
  delete owner;
}

TEST_F(DevicesMgr, TheListsFollowThePreferencesAndNoTwoRowsShareAName) {
  // The list now reads first, second, phone, card, ask. Devices with the window off and no ignore
  // mark are on the automatic tab, those with the mark on the ignored tab, and "ask" is on
  // neither.
  Device("ask", true, false, "Asks");
  Device("card", true, true, "Disk");
  Device("phone", false, true, "Phone");  // ignored and hidden: ignored
  Device("second", false, false, "Cam");
  Device("first", false, false, "Cam");
  QWidget* owner = Owner();
  DevicesMgrView* view = DevicesMgrView::Open(owner);
  Settle();
  EXPECT_EQ(0, view->tab());
  EXPECT_TRUE(view->auto_tab()->selected());
  // Both devices are stored as "Cam". The one nearer the front keeps the name, the other becomes
  // "Cam(1)", and the new name is written back to its preference.
  EXPECT_EQ((Lines{"Cam", "Cam(1)"}), Names(view));
  EXPECT_EQ("Cam(1)", Pref("second", ".zembra_show_name"));
  EXPECT_EQ("Cam", Pref("first", ".zembra_show_name"));
  // Remove needs a selected row and nothing is selected yet, whereas clearing only needs a list
  // that is not empty.
  EXPECT_EQ(qui::kDisabled, view->remove_button()->state());
  EXPECT_NE(qui::kDisabled, view->clear_button()->state());
  EXPECT_EQ(QRect(0, 0, 186, 27), view->list()->rows()[0]->geometry());
  Shoot("devices_mgr_lists", view->widget());

  ClearReports();
  Click(view->ignored_tab());
  EXPECT_EQ(1, view->tab());
  EXPECT_EQ((Lines{"Phone", "Disk"}), Names(view));
  EXPECT_EQ(Lines{"E1050"}, Reports());
  Shoot("devices_mgr_ignored", view->widget());
  Click(view->auto_tab());
  EXPECT_EQ(0, view->tab());
  EXPECT_EQ((Lines{"Cam", "Cam(1)"}), Names(view));

  // Taller than the view: room for the scroll bar.
  for (int i = 0; i < 9; ++i)
    Device(std::string("more").append(std::to_string(i)), false, false,
           std::string("M").append(std::to_string(i)));
  // The nine devices were added behind the open view, so the tab is left and entered again to have
  // the list read anew.
  Click(view->ignored_tab());
  Click(view->auto_tab());
  // Two "Cam" rows and nine new ones. At 27 pixels each they need 297, and the row width drops
  // from 186 to 179 to leave 7 pixels for the bar.
  EXPECT_EQ(11u, view->list()->rows().size());
  EXPECT_EQ(179, view->list()->rows()[0]->width());
  delete owner;
}

TEST_F(DevicesMgr, ARenameIsStoredAtOnceAndKeepsNamesApart) {
  Device("nikon", false, false, "Nikon");
  Device("canon", false, false, "Canon");
  QWidget* owner = Owner();
  DevicesMgrView* view = DevicesMgrView::Open(owner);
  Settle();
  ASSERT_EQ((Lines{"Canon", "Nikon"}), Names(view));
  DeviceStateButton* canon = view->list()->rows()[0];
  // The first click on a row only selects it. The edit box opens on a click on a row that is
  // already selected, hence the two clicks.
  Click(canon);  // selects
  EXPECT_TRUE(canon->selected());
  EXPECT_FALSE(view->list()->edit());
  EXPECT_NE(qui::kDisabled, view->remove_button()->state());
  Click(canon);  // the selected row again: the edit box over it
  QLineEdit* edit = view->list()->edit();
  ASSERT_TRUE(edit);
  EXPECT_EQ(QString(DevicesListView::kEditClassName), edit->objectName());
  EXPECT_EQ(canon->geometry(), edit->geometry());
  EXPECT_EQ(QStringLiteral("Canon"), edit->text());
  Shoot("devices_mgr_rename", view->widget());
  // Selects the old name so that typing replaces it. Of the 26 letters the box takes the first 18,
  // up to "r".
  edit->selectAll();
  QTest::keyClicks(edit, "abcdefghijklmnopqrstuvwxyz");  // 26 typed
  EXPECT_EQ(QStringLiteral("abcdefghijklmnopqr"), edit->text());
  QTest::keyClick(edit, Qt::Key_Return);
  Settle();
  EXPECT_FALSE(view->list()->edit());
  EXPECT_EQ((Lines{"abcdefghijklmnopqr", "Nikon"}), Names(view));
  EXPECT_EQ("abcdefghijklmnopqr", Pref("canon", ".zembra_show_name"));
  EXPECT_TRUE(view->list()->rows()[0]->selected());

  // Emptied: the name stays.
  DeviceStateButton* row = view->list()->rows()[0];
  // The row is still selected after the rename, so one click is enough to open the box here.
  Click(row);
  ASSERT_TRUE(view->list()->edit());
  view->list()->edit()->clear();
  QTest::keyClick(view->list()->edit(), Qt::Key_Return);
  Settle();
  EXPECT_EQ((Lines{"abcdefghijklmnopqr", "Nikon"}), Names(view));
  EXPECT_EQ("abcdefghijklmnopqr", Pref("canon", ".zembra_show_name"));

  // Another device's name: the next free number; the commit comes with
  // the click elsewhere.
  Click(view->list()->rows()[0]);
  ASSERT_TRUE(view->list()->edit());
  view->list()->edit()->setText(QStringLiteral("Nikon"));
  // The click on the other row takes the focus from the box, which commits the text. "Nikon" is in
  // use by the other device, so the edited one becomes "Nikon(1)" and the other keeps its name.
  Click(view->list()->rows()[1]);
  EXPECT_FALSE(view->list()->edit());
  EXPECT_EQ((Lines{"Nikon(1)", "Nikon"}), Names(view));
  EXPECT_EQ("Nikon(1)", Pref("canon", ".zembra_show_name"));
  EXPECT_EQ("Nikon", Pref("nikon", ".zembra_show_name"));
  delete owner;
}

TEST_F(DevicesMgr, RemoveAndClearAllReturnDevicesToBeingAsked) {
  Device("card", true, true, "Disk");
  Device("phone", false, true, "Phone");
  Device("cam", false, false, "Cam");
  QWidget* owner = Owner();
  DevicesMgrView* view = DevicesMgrView::Open(owner);
  Settle();
  Click(view->ignored_tab());
  ASSERT_EQ((Lines{"Phone", "Disk"}), Names(view));
  // Selects "Phone", the row that Remove acts on.
  Click(view->list()->rows()[0]);
  ClearReports();
  Click(view->remove_button());
  EXPECT_EQ(Lines{"E1051"}, Reports());
  EXPECT_EQ(Lines{"Disk"}, Names(view));
  // Removing a device does not erase its preferences; it sets them to window on and not ignored,
  // so its next arrival opens the panel again.
  EXPECT_EQ("true", Pref("phone", ".show_window"));
  EXPECT_EQ("false", Pref("phone", ".is_ignore"));
  EXPECT_EQ(qui::kDisabled, view->remove_button()->state());

  // Clear all asks first; the second button changes nothing.
  const auto answer = [&](int button) {
    // An ASSERT in here only leaves the lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to end the test as well. Button 0 confirms and button 1 declines.
    Click(view->clear_button());
    qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
    ASSERT_TRUE(box);
    // The box belongs to the manager's window, which in turn belongs to the owner.
    EXPECT_EQ(owner, box->widget()->parentWidget()->window()->parentWidget());
    EXPECT_EQ(2u, box->buttons().size());
    Click(box->buttons()[button]);
  };
  ClearReports();
  ASSERT_NO_FATAL_FAILURE(answer(1));
  EXPECT_EQ(Lines{"Disk"}, Names(view));
  EXPECT_EQ("true", Pref("card", ".is_ignore"));
  EXPECT_TRUE(Reports().empty());
  ASSERT_NO_FATAL_FAILURE(answer(0));
  EXPECT_EQ(Lines{"E1052"}, Reports());
  EXPECT_TRUE(Names(view).empty());
  EXPECT_EQ("true", Pref("card", ".show_window"));
  EXPECT_EQ("false", Pref("card", ".is_ignore"));
  EXPECT_EQ(qui::kDisabled, view->clear_button()->state());
  // The other list kept its device.
  EXPECT_EQ("false", Pref("cam", ".show_window"));
  Click(view->auto_tab());
  EXPECT_EQ(Lines{"Cam"}, Names(view));
  delete owner;
}

// ---- The preview maker over real files ----

// A PNG tEXt chunk: length, type, "key\0value", CRC-32 of type and data.
QByteArray PngTextChunk(const std::string& key, const std::string& value) {
  // The buffer starts with the chunk type because the CRC covers type and data but not the length.
  QByteArray body = "tEXt";
  body += QByteArray::fromStdString(key);
  // Added as a char: the string literal "\0" would append nothing, and key and value would run
  // together.
  body += '\0';
  body += QByteArray::fromStdString(value);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : body) {
    crc ^= byte;
    // Bitwise CRC-32 with the lowest bit first. 0u - (crc & 1u) is all ones when the low bit is
    // set and zero otherwise, so the polynomial is applied only when a 1 is shifted out, without a
    // branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // Most significant byte first, as PNG requires: 23 becomes 00 00 00 17 in hex.
  const auto be32 = [](uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return b;
  };
  // The length counts the data alone, so the 4 bytes of the type are taken off. "Thumb::MTime",
  // the zero byte and a time of ten digits give 12 + 1 + 10 = 23.
  return be32(static_cast<uint32_t>(body.size() - 4)) + body + be32(crc);
}

// Fixture for the preview functions alone, without the manager or any window. It works in a folder
// of its own and turns the thumbnail cache there too.
class ImportPreview : public ::testing::Test {
 protected:
  ImportPreview() {
    // The process id keeps test processes running side by side out of each other's folder.
    // Leftovers under the same id are removed first.
    dir_ = fs::temp_directory_path() /
           ("import_preview_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    // The value is copied before setenv below, which may invalidate the pointer. `had_cache_`
    // tells an unset variable from an empty one, so the destructor can restore either.
    const char* old = std::getenv("XDG_CACHE_HOME");
    old_cache_ = old ? old : "";
    had_cache_ = old != nullptr;
    // Keeps thumbnails in the user's own cache from deciding a test's result.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  ~ImportPreview() override {
    if (had_cache_)
      setenv("XDG_CACHE_HOME", old_cache_.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    fs::remove_all(dir_);
  }
  // Writes a one-colour JPEG and returns its path. The format is named explicitly, so the content
  // is JPEG whatever the name says. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::u16string Jpeg(const std::string& name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    const fs::path p = dir_ / name;
    EXPECT_TRUE(image.save(QString::fromStdString(p.string()), "JPG"));
    return utf8_to_utf16(p.string());
  }
  fs::path dir_;
  std::string old_cache_;
  bool had_cache_ = false;
};

TEST_F(ImportPreview, TheRequestFollowsThePicturesShape) {
  // Divisions drop the remainder: 4000 / 45 gives 88 and 4000 / 30 gives 133. For 99 x 400 the
  // height rule applies, 400 / 66 = 6 and 99 / 6 = 16. An empty size takes the default of 100 x
  // 66, so nothing is divided by zero.
  struct {
    QSize picture, asked;
  } cases[] = {
      {{4000, 3000}, {88, 66}},    // landscape: h / 66 = 45, width 4000 / 45
      {{3000, 4000}, {100, 133}},  // portrait: w / 100 = 30, height 4000 / 30
      {{99, 400}, {16, 66}},       // portrait narrower than 100: the other rule
      {{50, 40}, {100, 66}},       // smaller than asked: as asked
      {{660, 66}, {660, 66}},     {{0, 0}, {100, 66}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.asked, PreviewRequestSize(c.picture)) << c.picture.width();
  // Both sides must be small: 10 x 10 is refused, but one side of 11 is enough to pass.
  EXPECT_TRUE(PreviewTooSmall({10, 10}));
  EXPECT_FALSE(PreviewTooSmall({11, 10}));
  EXPECT_FALSE(PreviewTooSmall({10, 11}));
  // Letter case does not matter, but the name must end in ".jpg" with its dot; ".jpeg" does not
  // count, nor does ".jpg" in the middle of a name.
  for (const char16_t* yes : {u"a.jpg", u"/x/B.JPG", u"c.JpG"})
    EXPECT_TRUE(IsPreviewCandidate(yes)) << utf16_to_utf8(yes);
  for (const char16_t* no : {u"a.jpeg", u"a.png", u"jpg", u"", u"a.jpg.mp4"})
    EXPECT_FALSE(IsPreviewCandidate(no));
}

TEST_F(ImportPreview, OnlyRegularJpegsWithinTheBoundsArePreviewed) {
  // The request is 300 / 66 = 4, 400 / 4 = 100, so 100 x 66. Fitting 400 x 300 into that in
  // proportion gives 88 x 66.
  EXPECT_EQ(QSize(88, 66),
            MakeImportPreview(Jpeg("wide.jpg", {400, 300})).size());
  EXPECT_EQ(QSize(99, 133),  // 300 x 400 kept in proportion within 100 x 133
            MakeImportPreview(Jpeg("tall.JPG", {300, 400})).size());
  // Not through a link, not a folder, not another type, not a missing file,
  // not a name beyond the bound.
  const std::u16string real = Jpeg("real.jpg", {200, 150});
  // The target is a good JPEG, so only the link itself can be the reason for the refusal.
  fs::create_symlink(utf16_to_utf8(real), dir_ / "link.jpg");
  fs::create_directories(dir_ / "folder.jpg");
  // Saved as a JPEG and then renamed, so the content could be decoded and the ending alone rules
  // it out.
  Jpeg("picture.png.jpg", {10, 10});
  fs::rename(dir_ / "picture.png.jpg", dir_ / "picture.png");
  const std::string long_name = std::string(256, 'n') + ".jpg";
  for (const std::string& bad :
       {(dir_ / "link.jpg").string(), (dir_ / "folder.jpg").string(),
        (dir_ / "picture.png").string(), (dir_ / "missing.jpg").string(),
        (dir_ / long_name).string()})
    EXPECT_TRUE(MakeImportPreview(utf8_to_utf16(bad)).isNull()) << bad;
  // A file that is no picture gives none either.
  std::ofstream(dir_ / "text.jpg") << "not a picture";
  // This one passes the checks on name and file type and fails only when it is decoded.
  EXPECT_TRUE(
      MakeImportPreview(utf8_to_utf16((dir_ / "text.jpg").string())).isNull());
}

TEST_F(ImportPreview, AFreshThumbnailOfTheDesktopsCacheIsUsed) {
  const std::u16string photo = Jpeg("cached.jpg", {400, 300});
  const std::string path = utf16_to_utf8(photo);
  const fs::path thumbs = dir_ / "cache/thumbnails/normal";
  fs::create_directories(thumbs);
  // The thumbnail must carry the photo's modification time in whole seconds, so that time is read
  // from the file itself.
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  const auto write_thumb = [&](int64_t mtime) {
    // 128 x 96 has the photo's proportions but not the 88 x 66 of a preview made from it, so the
    // size of the result tells which source was used.
    QImage thumb(128, 96, QImage::Format_ARGB32);
    thumb.fill(Qt::green);
    // The desktop writes each key as a tEXt chunk of its own (Qt's writer
    // would fold keys holding "::" into one), so the chunks are put in by
    // hand after the header chunk.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(thumb.save(&buffer, "png"));
    QByteArray chunks;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"Thumb::URI", "file://" + path},
          {"Thumb::MTime", std::to_string(mtime)}})
      chunks += PngTextChunk(key, value);
    // 8 + 25 = 33 is the first byte after IHDR, which PNG requires to be the first chunk.
    png.insert(8 + 25, chunks);  // signature, then IHDR (13 bytes + 12)
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the preview is asked for. A second call overwrites the same entry.
    std::ofstream((thumbs / ThumbnailCacheName(path)).string(),
                  std::ios::binary)
        .write(png.constData(), png.size());
  };
  // Both keys match the photo, its path and its time, so the thumbnail is returned at its own
  // size.
  write_thumb(st.st_mtime);
  EXPECT_EQ(QSize(128, 96), MakeImportPreview(photo).size());
  // A stale entry (the file changed since) is passed over.
  write_thumb(st.st_mtime - 5);
  // With a time 5 seconds off, the entry no longer matches and the preview is made from the photo:
  // 88 x 66, as for the other 400 x 300 picture.
  EXPECT_EQ(QSize(88, 66), MakeImportPreview(photo).size());
}

}  // namespace
}  // namespace panels_test
