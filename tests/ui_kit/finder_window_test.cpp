// The file browser's window: the frame's figures and the window sizer as
// tables; the real window opened through Finder::OnSyncStarted with
// "--finder-test=DIR" over a folder, driven by real mouse and key events
// on the manual clock: its hit test, the frame-press event, the saved
// placement, the toolbar's rows and modes, the path bar and its history,
// the tip, the first-use guide, the upload button's slide and the file
// search; the guide bubbles, the devices menu, the cloud toggle and the
// banner.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "client/common/locale_pack.h"
#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/coresync/finder_notices.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/file_search.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/add_file_cross_view.h"
#include "client/finder/views/app_titlebar_vip_view.h"
#include "client/finder/views/file_search_view.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_list_view.h"
#include "client/finder/views/finder_parts.h"
#include "client/finder/views/finder_view.h"
#include "client/finder/views/statusbar_view.h"
#include "client/finder/views/toolbar_rows.h"
#include "client/finder/views/toolbar_view.h"
#include "client/finder/window_sizer.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/info_panels/info_panel_cloud_new_use.h"
#include "client/qui/views/info_panels/info_panel_share_wizard.h"
#include "client/qui/views/info_panels/info_panel_smart_phone_wizard.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/banner_view.h"
#include "client/qui/views/wizard_bubble/cloud_toggle_button.h"
#include "client/qui/views/wizard_bubble/finder_guide_boxes.h"
#include "client/qui/views/wizard_bubble/menu_bubble.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "client/qui/views/wizard_bubble/wizard_message_view.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace geo = finder_frame_geometry;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using qui::HitArea;

// ---- The frame's figures ----

TEST(FinderFrameGeometry, ClientRectanglesMinimumSizesAndTheMask) {
  EXPECT_EQ(geo::MinimumSize(QSize(878, 600), false), QSize(880, 601));
  EXPECT_EQ(geo::MinimumSize(QSize(878, 600), true), QSize(878, 600));
  EXPECT_EQ(geo::MinimumSize(QSize(100, 50), false), QSize(202, 51));
  struct Case {
    QRect client;
    bool maximized;
    QRect window;
  } cases[] = {
      {QRect(10, 0, 878, 600), false, QRect(9, 0, 880, 601)},
      {QRect(0, 0, 878, 600), false, QRect(0, 0, 880, 601)},
      {QRect(10, 5, 878, 600), true, QRect(10, 5, 878, 600)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geo::WindowBoundsForClient(c.client, c.maximized), c.window)
        << c.client.x() << (c.maximized ? " maximised" : "");
  }
  EXPECT_EQ(geo::ClientBounds(QSize(880, 601), false), QRect(1, 0, 878, 600));
  EXPECT_EQ(geo::ClientBounds(QSize(880, 601), true), QRect(0, 0, 880, 601));

  const std::optional<QPolygon> mask = geo::WindowMask(QSize(100, 80), false);
  ASSERT_TRUE(mask);
  const QPolygon expected = QPolygon(QList<QPoint>{
      {0, 5},    {1, 4},   {1, 3},   {2, 2},   {3, 1},   {4, 1},   {5, 0},
      {95, 0},   {96, 1},  {97, 1},  {98, 2},  {99, 3},  {99, 4},  {100, 5},
      {100, 75}, {99, 75}, {99, 77}, {98, 77}, {98, 78}, {97, 78}, {97, 79},
      {95, 79},  {95, 80}, {5, 80},  {5, 79},  {3, 79},  {3, 78},  {2, 78},
      {2, 77},   {1, 77},  {1, 75},  {0, 75}});
  EXPECT_EQ(*mask, expected);
  EXPECT_FALSE(geo::WindowMask(QSize(100, 80), true));

  struct Hit {
    QPoint point;
    bool can_resize;
    HitArea area;
  } hits[] = {
      {{3, 100}, true, HitArea::kLeft},
      {{10, 20}, true, HitArea::kNowhere},
      {{877, 300}, true, HitArea::kRight},
      {{2, 2}, true, HitArea::kTopLeft},
      {{400, 2}, true, HitArea::kTop},
      {{400, 598}, true, HitArea::kBottom},
      {{878, 599}, true, HitArea::kBottomRight},
      {{3, 100}, false, HitArea::kNowhere},
  };
  for (const Hit& h : hits) {
    EXPECT_EQ(geo::ResizeHitTest(QSize(880, 601), h.point, h.can_resize),
              h.area)
        << h.point.x() << "," << h.point.y();
  }
}

// ---- The window sizer ----

class FixedSource : public WindowPlacementSource {
 public:
  FixedSource(std::optional<QRect> saved, QRect work, std::optional<QRect> open)
      : saved_(saved), work_(work), open_(open) {}
  bool ReadSavedPlacement(QRect* bounds, QRect* work_area) const override {
    if (!saved_)
      return false;
    *bounds = *saved_;
    *work_area = work_;
    return true;
  }
  bool ReadOpenWindowBounds(QRect* bounds) const override {
    if (!open_)
      return false;
    *bounds = *open_;
    return true;
  }

 private:
  std::optional<QRect> saved_;
  QRect work_;
  std::optional<QRect> open_;
};

TEST(WindowSizer, DefaultCascadeSavedAndKeptOnAMonitor) {
  const QRect wide(0, 0, 1920, 1040);
  struct Case {
    const char* what;
    std::vector<QRect> monitors;
    std::optional<QRect> saved;
    QRect saved_work;
    std::optional<QRect> open;
    QRect specified;
    QRect expected;
  } cases[] = {
      {"default on 1920 x 1040", {wide}, {}, {}, {}, {}, {448, 136, 1024, 768}},
      {"default on 1024 x 728",
       {QRect(0, 0, 1024, 728)},
       {},
       {},
       {},
       {},
       {10, 10, 1004, 708}},
      {"a panel at the top: y from the screen's top",
       {QRect(0, 40, 1920, 1000)},
       {},
       {},
       {},
       {},
       {448, 116, 1024, 768}},
      {"given bounds are kept, however small",
       {wide},
       QRect(1, 1, 500, 500),
       {},
       {},
       {10, 10, 5, 5},
       {10, 10, 5, 5}},
      {"the open window cascades",
       {wide},
       QRect(1, 1, 500, 500),
       {},
       QRect(100, 100, 900, 700),
       {},
       {110, 110, 900, 700}},
      {"saved bounds come back",
       {wide},
       QRect(300, 200, 900, 650),
       {},
       {},
       {},
       {300, 200, 900, 650}},
      {"right left of left: the default width",
       {wide},
       QRect(100, 100, 0, 500),
       {},
       {},
       {},
       {100, 100, 1024, 500}},
      {"at least 30 wide",
       {QRect(0, 0, 40, 1040)},
       QRect(0, 100, 0, 500),
       {},
       {},
       {},
       {0, 100, 30, 500}},
      {"off every screen: 30 pixels stay on the nearest",
       {wide, QRect(1920, 0, 1280, 1024)},
       QRect(4000, 100, 800, 600),
       {},
       {},
       {},
       {3170, 100, 800, 600}},
      {"above the work area: moved down",
       {QRect(0, 40, 1920, 1000)},
       QRect(100, 0, 800, 600),
       {},
       {},
       {},
       {100, 40, 800, 600}},
      {"saved on another work area, too large: shrunk and clamped",
       {QRect(0, 0, 1024, 728)},
       QRect(500, 300, 1200, 900),
       QRect(0, 0, 1920, 1040),
       {},
       {},
       {0, 0, 1024, 728}},
  };
  for (const Case& c : cases) {
    WindowSizer sizer(
        std::make_unique<FixedSource>(c.saved, c.saved_work, c.open),
        std::make_unique<FixedMonitorInfoProvider>(c.monitors));
    EXPECT_EQ(sizer.DetermineWindowBounds(c.specified), c.expected) << c.what;
  }
}

// ---- The path bar ----

TEST(PathBar, SegmentsTargetsAndTheOverflow) {
  struct Case {
    const char16_t* path;
    const char16_t* root;
    std::vector<std::string> segments;
    std::string target_of_b;
  } cases[] = {
      {u"/home/u/S/a/b/c", u"/home/u/S", {"a", "b", "c"}, "/home/u/S/a/b/"},
      {u"/home/u/S/a/b/c", u"/home/u/S/", {"a", "b", "c"}, "/home/u/S/a/b/"},
      {u"/home/u/S", u"/home/u/S", {}, ""},
      {u"/home/u/S/a//b", u"/home/u/S", {"a"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : toolbar_rows::PathSegments(c.path, c.root))
      got.push_back(utf16_to_utf8(s));
    EXPECT_EQ(got, c.segments) << utf16_to_utf8(c.path);
    if (!c.target_of_b.empty()) {
      EXPECT_EQ(utf16_to_utf8(toolbar_rows::SegmentTarget(c.path, c.root, 1)),
                c.target_of_b);
    }
  }

  // 200 wide, the sync-folder button, the overflow button and five 51-wide
  // segments: sums 44, 88, 132, 176 from the end; 176 >= 140 at child 3.
  std::vector<QSize> preferred = {{39, 34}, {51, 34}};
  for (int i = 0; i < 5; ++i)
    preferred.push_back({51, 34});
  const std::vector<QRect> r = toolbar_rows::PathBarLayout(200, preferred);
  EXPECT_EQ(r[0], QRect(0, 0, 39, 34));
  EXPECT_EQ(r[1], QRect(32, 0, 51, 34));  // the overflow button shows
  EXPECT_TRUE(r[2].isEmpty());
  EXPECT_TRUE(r[3].isEmpty());
  EXPECT_EQ(r[4], QRect(76, 0, 51, 34));
  EXPECT_EQ(r[5], QRect(120, 0, 51, 34));
  EXPECT_EQ(r[6], QRect(164, 0, 51, 34));
  // Room for all: no overflow; the root alone: the sync-folder button.
  const std::vector<QRect> wide =
      toolbar_rows::PathBarLayout(600, {{39, 34}, {51, 34}, {51, 34}});
  EXPECT_TRUE(wide[1].isEmpty());
  EXPECT_EQ(wide[2], QRect(32, 0, 51, 34));
  const std::vector<QRect> root_only =
      toolbar_rows::PathBarLayout(600, {{39, 34}, {51, 34}});
  EXPECT_EQ(root_only[0], QRect(0, 0, 39, 34));
  EXPECT_TRUE(root_only[1].isEmpty());
}

// ---- The window ----

class WindowEngine : public client_test::BrowserEngine {
 public:
  HRESULT ignore_list = E_FAIL;
  HRESULT HasSelSyncIgnoreList() override { return ignore_list; }
};

class CountingUsbImport : public platform::com_object_root<IUsbImport> {
 public:
  int scans = 0;
  HRESULT AddEventSink(IUsbImportEvents*) override { return S_OK; }
  HRESULT RemoveEventSink(IUsbImportEvents*) override { return S_OK; }
  HRESULT Init() override { return S_OK; }
  HRESULT Uninit() override { return S_OK; }
  HRESULT StartImport(const char16_t*) override { return S_OK; }
  HRESULT StopImport(uint32_t) override { return S_OK; }
  HRESULT IgnoreImport(const char16_t*) override { return S_OK; }
  HRESULT ScanUsbDevice() override {
    ++scans;
    return S_OK;
  }
  HRESULT SetImportDirectory(const char16_t*) override { return S_OK; }
  HRESULT SetImportFlag(int32_t) override { return S_OK; }
  HRESULT Reserved(int32_t) override { return S_OK; }
};

class WindowService : public DownloadService {
 public:
  WindowService()
      : engine(platform::make_com_object<WindowEngine>()),
        usb(platform::make_com_object<CountingUsbImport>()),
        fake_host(platform::make_com_object<client_test::FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
    usb_import_ = usb.get();
    host_ = fake_host.get();
  }
  ~WindowService() override {
    plexa2_ = nullptr;
    usb_import_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
  void Detach() { plexa2_ = nullptr; }

  platform::com_ptr<WindowEngine> engine;
  platform::com_ptr<CountingUsbImport> usb;
  platform::com_ptr<client_test::FakeHost> fake_host;
};

void Mouse(QWidget* w,
           QEvent::Type type,
           QPoint at,
           Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease
                                       ? Qt::NoButton
                                       : Qt::MouseButtons(button);
  QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The widget of `window` under the point `at` (window coordinates), and
// the point in its coordinates.
std::pair<QWidget*, QPoint> Under(QWidget* window, QPoint at) {
  QWidget* w = window->childAt(at);
  if (!w)
    w = window;
  return {w, w->mapFrom(window, at)};
}

void PressAt(QWidget* window,
             QPoint at,
             QEvent::Type type,
             Qt::MouseButton button = Qt::LeftButton) {
  auto [w, p] = Under(window, at);
  Mouse(w, type, p, button);
}

void ClickAt(QWidget* window,
             QPoint at,
             Qt::MouseButton button = Qt::LeftButton) {
  auto [w, p] = Under(window, at);
  Mouse(w, QEvent::MouseButtonPress, p, button);
  Mouse(w, QEvent::MouseButtonRelease, p, button);
}

class FinderWindowTest : public client_test::EventsTest {
 protected:
  FinderWindowTest() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_ + "/a/b/c");
    std::ofstream(root_ + "/a/x.txt") << "x";
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
    MonitorInfoProvider::SetWorkAreasForTesting({QRect(0, 0, 1920, 1040)});
    ResetUsbRescanForTesting();
    Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);  // as the app does
    FinderIconContents::SetUploadDialogForTesting([this] {
      ++upload_dialogs_;
      return std::vector<std::u16string>();
    });
  }
  ~FinderWindowTest() override {
    Finder::CloseAllForExit();
    ui_kit_test::Settle();
    FinderIconContents::SetUploadDialogForTesting(nullptr);
    Finder::ResetForTesting();
    MonitorInfoProvider::SetWorkAreasForTesting({});
    ui_kit_test::Settle();
    FolderDataProvider::DestroyInstance();
  }

  // The window as the running client opens it: the account's sync starts
  // with "--finder-test=<root>".
  FinderMainView* Open() {
    Finder::SetCommandLineForTesting({"zembra", "--finder-test=" + root_});
    Finder::OnSyncStarted(utf8_to_utf16(root_));
    auto finder = FinderList::GetFirst().lock();
    if (!finder)
      return nullptr;
    auto* view = dynamic_cast<FinderMainView*>(finder->window());
    if (view)
      Advance(0);
    return view;
  }
  void Advance(uint64_t ms) {
    threads_.clock.advance(ms);
    threads_.RunUi();
    QCoreApplication::processEvents();
  }
  // The analytics events reported since the last call.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    auto records = service_.engine->Records();
    for (size_t i = seen_; i < records.size(); ++i) {
      if (!records[i]->event.empty())
        out.push_back(records[i]->event);
    }
    seen_ = records.size();
    return out;
  }
  PrefService* Prefs() { return GetDefaultProfilePrefs(); }
  std::u16string Path(const std::string& relative = "") {
    return utf8_to_utf16(relative.empty() ? root_ : root_ + "/" + relative);
  }

  std::string root_;
  WindowService service_;
  ScopedShellTrace trace_;
  int upload_dialogs_ = 0;
  size_t seen_ = 0;
};

TEST_F(FinderWindowTest, OpensOverTheSwitchsFolderAndClosingEndsTheController) {
  // Without the switch nothing opens.
  Finder::SetCommandLineForTesting({"zembra"});
  Finder::OnSyncStarted(Path());
  EXPECT_EQ(FinderList::Count(), 0u);
  Finder::ResetForTesting();

  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  FinderFrame* frame = view->frame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->isVisible());
  // Centred default on 1920 x 1040; the main view is the client view.
  EXPECT_EQ(frame->geometry(), QRect(448, 136, 1024, 768));
  EXPECT_EQ(view->geometry(), QRect(1, 0, 1022, 767));
  EXPECT_EQ(frame->windowTitle(), "Zembra");
  EXPECT_EQ(frame->minimumSize(), QSize(880, 601));
  // Children: toolbar, status bar, contents container at their places.
  EXPECT_EQ(view->toolbar()->property("view_id").toInt(), 1000);
  EXPECT_EQ(view->status_bar()->property("view_id").toInt(), 1001);
  EXPECT_EQ(view->contents_container()->property("view_id").toInt(), 1002);
  EXPECT_EQ(view->toolbar()->geometry(), QRect(0, 0, 1022, 85));
  EXPECT_EQ(view->contents_container()->geometry(), QRect(0, 85, 1022, 652));
  EXPECT_EQ(view->status_bar()->geometry(), QRect(0, 737, 1022, 30));
  EXPECT_EQ(view->title_bar()->geometry(), QRect(0, 0, 159, 50));
  // Both views are the controller's; the icon view shows the folder and
  // the path bar has it.
  auto finder = FinderList::GetFirst().lock();
  auto* icon = dynamic_cast<FinderIconContents*>(finder->GetActiveFileView());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon, view->contents_container()->icon_view()->contents());
  EXPECT_EQ(utf16_to_utf8(icon->GetCurrentPath()), root_);
  EXPECT_EQ(icon->items().count(), 1);  // the folder "a"
  EXPECT_TRUE(view->contents_container()->icon_view()->isVisible());
  EXPECT_FALSE(view->contents_container()->list_view()->isVisible());
  EXPECT_EQ(view->toolbar()->navigation_row()->history().size(), 1u);
  // The status bar and the title bar's account view are the real ones; the
  // guide bubble's stand-in names itself.
  EXPECT_TRUE(view->status_bar()->findChild<StatusbarView*>());
  EXPECT_TRUE(view->title_bar()->findChild<AppTitlebarVipView*>());
  EXPECT_EQ(trace_.Count("StatusbarView"), 0);
  EXPECT_EQ(trace_.Count("AppTitlebarVipView"), 0);
  // The guide bubbles and the banner are there, hidden.
  ASSERT_TRUE(view->guides());
  EXPECT_EQ(view->guides()->message_box()->parentWidget(), view);
  EXPECT_FALSE(view->guides()->message_box()->isVisible());
  ASSERT_TRUE(view->banner());
  EXPECT_EQ(view->banner()->parentWidget(), view);
  EXPECT_FALSE(view->banner()->isVisible());

  // The close button ends the controller: it leaves FinderList.
  view->toolbar()->ButtonPressed(view->toolbar()
                                     ->caption_buttons()
                                     ->findChildren<qui::ImageButton*>()
                                     .back());
  ui_kit_test::Settle();
  EXPECT_EQ(FinderList::Count(), 0u);
}

TEST_F(FinderWindowTest, HitTestCaptionClientResizeAndTheFramePressEvent) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  FinderFrame* frame = view->frame();
  frame->SetBounds(QRect(100, 100, 880, 601));
  ui_kit_test::Settle();
  qui::NonClientFrameView* fv = frame->frame_view();
  struct Case {
    QPoint at;  // window coordinates
    HitArea area;
  } cases[] = {
      {{600, 49}, HitArea::kCaption},          // the empty top band
      {{600, 50}, HitArea::kClient},           // the toolbar's lower row
      {{600, 300}, HitArea::kClient},          // the file views
      {{148 + 50, 30}, HitArea::kClient},      // the upload button
      {{1 + 795 + 70, 10}, HitArea::kClient},  // the close button
      {{3, 100}, HitArea::kLeft},
      {{440, 598}, HitArea::kBottom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fv->NonClientHitTest(c.at), c.area)
        << c.at.x() << "," << c.at.y();
  }
  // The title bar's account view, off the resize areas: client on its
  // controls (the account icon), caption elsewhere in its band.
  auto* title = view->title_bar()->findChild<AppTitlebarVipView*>();
  ASSERT_TRUE(title);
  const QPoint account = title->account_icon()->geometry().center();
  EXPECT_EQ(fv->NonClientHitTest(title->mapTo(frame, account)),
            HitArea::kClient);
  bool caption_seen = false;
  for (int y = 10; y < 48 && !caption_seen; y += 2)
    for (int x = 10; x < 150 && !caption_seen; x += 2) {
      if (title->IsPointOnChild(QPoint(x, y)))
        continue;
      EXPECT_EQ(fv->NonClientHitTest(title->mapTo(frame, QPoint(x, y))),
                HitArea::kCaption)
          << x << "," << y;
      caption_seen = true;
    }
  EXPECT_TRUE(caption_seen) << "the title bar is covered by its controls";
  // A press on the left resize area (the icon view lies under it) sets the
  // frame-press flag instead of reaching the view; the size change the
  // window manager makes reports "E1095" once.
  Events();
  PressAt(frame, QPoint(3, 300), QEvent::MouseButtonPress);
  EXPECT_TRUE(frame->non_client_lbutton_down());
  frame->resize(900, 601);
  frame->resize(920, 601);
  EXPECT_EQ(Events(), std::vector<std::string>{"E1095"});
  // A double click on the caption maximises, with no event; again restores.
  // Checked as the window asks for its state, before the window manager
  // answers (a bare X server never does, and takes the state back).
  PressAt(frame, QPoint(600, 20), QEvent::MouseButtonDblClick);
  EXPECT_TRUE(view->IsMaximized());
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(frame->frame_view()->GetBoundsForClientView().x(), 0);
  EXPECT_FALSE(fv->GetWindowMask(frame->size()));
  PressAt(frame, QPoint(600, 20), QEvent::MouseButtonDblClick);
  EXPECT_FALSE(view->IsMaximized());
  ui_kit_test::Settle();
  // A click in the file views still reaches them: the item is selected.
  auto* icon = view->contents_container()->icon_view()->contents();
  const QPoint item = icon->mapTo(frame, icon->ItemRect(0).center());
  ClickAt(frame, item);
  EXPECT_EQ(icon->GetSelectedCount(), 1);
}

TEST_F(FinderWindowTest, PlacementIsSavedAndComesBack) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  FinderFrame* frame = view->frame();
  frame->SetBounds(QRect(210, 120, 900, 640));
  ui_kit_test::Settle();
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.x"), 210);
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.y"), 120);
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.width"), 900);
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.height"), 640);
  EXPECT_FALSE(Prefs()->GetBoolean("finder.window_placement.window_state"));
  // Minimised: nothing changes.
  view->Minimize();
  ui_kit_test::Settle();
  frame->SavePlacement();
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.x"), 210);
  view->Restore();
  ui_kit_test::Settle();
  // Closed and opened again: the saved bounds.
  view->Close(false);
  ui_kit_test::Settle();
  ASSERT_EQ(FinderList::Count(), 0u);
  Finder::ResetForTesting();
  view = Open();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame()->geometry(), QRect(210, 120, 900, 640));
  EXPECT_FALSE(view->IsMaximized());
  // Maximised: the restored bounds and true are saved, and the next window
  // opens maximised.
  view->Maximize();
  ui_kit_test::Settle();
  EXPECT_TRUE(Prefs()->GetBoolean("finder.window_placement.window_state"));
  EXPECT_EQ(Prefs()->GetInteger("finder.window_placement.width"), 900);
  view->Close(false);
  ui_kit_test::Settle();
  Finder::ResetForTesting();
  view = Open();
  ASSERT_TRUE(view);
  ui_kit_test::Settle();
  EXPECT_TRUE(view->IsMaximized());
  EXPECT_EQ(view->toolbar()->maximize_button()->isVisible(), false);
}

TEST_F(FinderWindowTest, ToolbarRowsModesAndButtonStates) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  view->frame()->SetBounds(QRect(100, 100, 880, 601));  // the view: 878
  ui_kit_test::Settle();
  ToolbarView* t = view->toolbar();
  EXPECT_EQ(t->top_row()->geometry(), QRect(1, 0, 876, 50));
  EXPECT_EQ(t->bottom_row()->geometry(), QRect(1, 50, 876, 35));
  EXPECT_EQ(t->title_area()->geometry(), QRect(160, 0, 630, 50));
  EXPECT_EQ(t->caption_buttons()->geometry(), QRect(795, 3, 80, 20));
  EXPECT_EQ(t->sizeHint().height(), 85);
  t->bottom_row()->hide();
  EXPECT_EQ(t->sizeHint().height(), 50);
  t->bottom_row()->show();

  struct Mode {
    bool edit;
    int mode;
    bool edit_mode, search_mode, navigation, edit_row, cross_shown;
  } modes[] = {
      {false, 1, false, false, true, false, true},
      {true, 0, true, false, false, true, false},
      {false, 2, true, false, false, true, false},  // already: no change
      {false, 3, true, true, false, false, false},
      {false, 1, false, false, true, false, true},
      {false, 3, false, true, false, false, true},
      {false, 1, false, false, true, false, true},
  };
  for (const Mode& m : modes) {
    t->SetMode(m.edit, m.mode);
    const std::string what =
        std::to_string(m.edit) + "," + std::to_string(m.mode);
    EXPECT_EQ(t->IsEditMode(), m.edit_mode) << what;
    EXPECT_EQ(t->IsSearchMode(), m.search_mode) << what;
    EXPECT_EQ(t->navigation_row()->shown(), m.navigation) << what;
    EXPECT_EQ(t->edit_row()->shown(), m.edit_row) << what;
    EXPECT_EQ(view->cross_view()->shown(), m.cross_shown) << what;
  }
  // The search mode disables the third title button; the others enable it.
  t->SetMode(false, 3);
  EXPECT_FALSE(t->normal_title_row()->third_title_button()->isEnabled());
  t->SetMode(false, 1);
  EXPECT_TRUE(t->normal_title_row()->third_title_button()->isEnabled());

  struct Enable {
    int flags;
    bool enabled;
    std::function<bool()> state;
  } enables[] = {
      {0x2, false,
       [&] { return !t->normal_title_row()->share_button()->isEnabled(); }},
      {0x2, true,
       [&] { return t->normal_title_row()->share_button()->isEnabled(); }},
      {0x4000, true,
       [&] { return t->navigation_row()->back_button()->isEnabled(); }},
      {0x4000 | 0x8000, false,
       [&] {
         return !t->navigation_row()->back_button()->isEnabled() &&
                !t->navigation_row()->forward_button()->isEnabled();
       }},
      {0x2000, false,
       [&] {
         return !t->caption_buttons()
                     ->findChildren<qui::ImageButton*>()
                     .back()
                     ->isEnabled();
       }},
      {0x2000, true,
       [&] {
         return t->caption_buttons()
             ->findChildren<qui::ImageButton*>()
             .back()
             ->isEnabled();
       }},
      // "enabled" is ignored by the view-button bits.
      {0x40000, false,
       [&] {
         auto& b = t->navigation_row()->view_buttons();
         return !b.list_view->isEnabled() && b.icon_view->isEnabled();
       }},
      {0x80000, false,
       [&] {
         auto& b = t->navigation_row()->view_buttons();
         return b.list_view->isEnabled() && !b.icon_view->isEnabled();
       }},
  };
  for (const Enable& e : enables) {
    t->SetButtonsEnabled(e.flags, e.enabled);
    EXPECT_TRUE(e.state()) << std::hex << e.flags << " " << e.enabled;
  }
  // The select-all box: its text follows the view's selection.
  t->SetMode(true, 0);
  ASSERT_NE(qui::LocalizedString(12520), qui::LocalizedString(12521));
  t->SetAllSelected(true);
  EXPECT_EQ(t->edit_row()->select_all_box()->text(),
            qui::LocalizedString(12521));
  t->SetAllSelected(false);
  EXPECT_EQ(t->edit_row()->select_all_box()->text(),
            qui::LocalizedString(12520));
  t->SetButtonsEnabled(0x20000, false);
  EXPECT_FALSE(t->edit_row()->select_all_box()->isEnabled());
  t->SetMode(false, 1);

  // The search row 800 wide: the status text gets at most 800 - (39 + 30)
  // - 200 = 531 pixels after the sync-folder button and the throbber.
  SearchRow* search = t->search_row();
  search->setGeometry(0, 0, 800, 34);
  search->SetStatusText(std::u16string(300, u'w'));
  EXPECT_EQ(search->status_label()->x(), 39 + 30);
  EXPECT_EQ(search->status_label()->width(), 531);
  search->SetStatusText(u"w");
  EXPECT_LT(search->status_label()->width(), 531);

  // Back at the first folder does nothing.
  auto* icon = view->contents_container()->icon_view()->contents();
  t->PressNavigationButtons(0x4000);
  EXPECT_EQ(utf16_to_utf8(icon->GetCurrentPath()), root_);
  EXPECT_EQ(t->navigation_row()->history_index(), 0);
}

// The edit title row's move-to and copy-to buttons ask for a folder for
// the active view's selection, each under its own title.
TEST_F(FinderWindowTest, EditRowsMoveToAndCopyToAskForAFolder) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  std::vector<std::u16string> titles;
  SetFolderDialogHookForTesting([&](const FolderChoice& choice) {
    titles.push_back(choice.title);
    return std::u16string();  // cancelled
  });
  ToolbarView* t = view->toolbar();
  t->SetMode(true, 0);  // edit mode
  Advance(0);
  auto* icon = view->contents_container()->icon_view()->contents();
  icon->SelectAll(true);
  ASSERT_GT(icon->GetSelectedItems().size(), 0u);
  auto press = [&](size_t index) {
    ASSERT_LT(index, t->edit_title_row()->buttons().size());
    t->ButtonPressed(t->edit_title_row()->buttons()[index]);
    ui_kit_test::Settle();
    Advance(0);
  };
  press(0);  // 53304, move to
  press(1);  // 53305, copy to
  SetFolderDialogHookForTesting(nullptr);
  EXPECT_EQ(titles, (std::vector<std::u16string>{
                        qui::LocalizedStringOr(18407, u"移动Zembra文件"),
                        qui::LocalizedStringOr(18406, u"复制Zembra文件")}));
}

// The views' selection reaches the window's bars: the status bar's text,
// and in edit mode the edit buttons and the select-all box.
TEST_F(FinderWindowTest, TheViewsSelectionReachesTheStatusBarAndTheToolbar) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  auto* icon = view->contents_container()->icon_view()->contents();
  ASSERT_EQ(icon->items().count(), 1);
  auto* bar = view->status_bar()->findChild<StatusbarView*>();
  ASSERT_TRUE(bar);
  auto status = [&] { return bar->selection_label()->text().toStdU16String(); };
  icon->SelectAll(false);
  EXPECT_EQ(status(), PackText(17791, {u"0", u"1"}));
  icon->SelectAll(true);
  EXPECT_FALSE(status().empty());
  EXPECT_EQ(status(), icon->status_text());

  ToolbarView* t = view->toolbar();
  t->SetMode(true, 0);
  Advance(0);
  ASSERT_TRUE(icon->edit_mode());
  const std::vector<qui::CustomTextButton*>& edit = t->edit_title_row()->buttons();
  ASSERT_GE(edit.size(), 4u);
  // Edit mode starts with nothing selected: the edit buttons are off.
  for (size_t i = 0; i < 4; ++i)
    EXPECT_FALSE(edit[i]->isEnabled()) << i;
  EXPECT_EQ(t->edit_row()->select_all_box()->text(),
            qui::LocalizedString(12520));
  // A press toggles the item: all of one selected.
  QTest::mouseClick(icon, Qt::LeftButton, {}, icon->ItemRect(0).center());
  Advance(0);
  EXPECT_EQ(icon->GetSelectedCount(), 1);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(edit[i]->isEnabled()) << i;
  EXPECT_EQ(t->edit_row()->select_all_box()->text(),
            qui::LocalizedString(12521));
  t->SetMode(false, 1);
  Advance(0);

  // Backspace is the toolbar's Back button: into "a", then back.
  ASSERT_TRUE(icon->Navigate(Path("a"), false));
  Advance(0);
  ASSERT_EQ(icon->GetCurrentPath(), Path("a"));
  QTest::keyClick(icon, Qt::Key_Backspace);
  Advance(0);
  EXPECT_EQ(utf16_to_utf8(icon->GetCurrentPath()), root_);
  // At the first folder of the history it does nothing.
  QTest::keyClick(icon, Qt::Key_Backspace);
  Advance(0);
  EXPECT_EQ(utf16_to_utf8(icon->GetCurrentPath()), root_);
}

// A right click shows the browser's menu for the place clicked: on an
// item, that item selected alone and its commands; on the background,
// nothing selected and the folder's menu, whose new-folder entry makes one.
TEST_F(FinderWindowTest, ARightClickShowsTheBrowsersMenuForThePlaceClicked) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  auto* icon = view->contents_container()->icon_view()->contents();
  ASSERT_EQ(icon->items().count(), 1);  // the folder "a"
  auto Q = [](int id) {
    return QString::fromStdU16String(qui::LocalizedString(id));
  };
  std::vector<QStringList> shown;
  bool make_folder = false;
  FinderIconContents::SetContextMenuRunnerForTesting(
      [&](QMenu* menu, const QPoint&) {
        QStringList texts;
        for (QAction* a : menu->actions())
          texts << a->text();
        shown.push_back(texts);
        if (!make_folder)
          return;
        for (QAction* a : menu->actions())
          if (a->menu() && a->text() == Q(12838))
            for (QAction* b : a->menu()->actions())
              if (b->text() == Q(12839))
                b->trigger();
      });
  auto right_click = [&](QPoint at) {
    QTest::mousePress(icon, Qt::RightButton, {}, at);
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at,
                                 icon->mapToGlobal(at));
    QApplication::sendEvent(icon, &menu_event);
    QTest::mouseRelease(icon, Qt::RightButton, {}, at);
    ui_kit_test::Settle();
    Advance(0);
  };
  right_click(icon->ItemRect(0).center());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(icon->GetSelectedItems(), std::vector<std::u16string>{Path("a")});
  EXPECT_TRUE(shown[0].contains(Q(12801)))
      << shown[0].join("|").toStdString();  // open
  EXPECT_FALSE(shown[0].contains(Q(12816)));  // sort

  make_folder = true;
  right_click(QPoint(icon->width() - 10, icon->height() - 10));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(icon->GetSelectedItems().empty());
  EXPECT_TRUE(shown[1].contains(Q(12816)));
  EXPECT_TRUE(shown[1].contains(Q(12811)));  // refresh
  FinderIconContents::SetContextMenuRunnerForTesting(nullptr);
  int folders = 0;
  for (const auto& e : fs::directory_iterator(root_))
    folders += e.is_directory();
  EXPECT_EQ(folders, 2) << "no new folder made from the menu";

}

// The menu button opens the client's menu in its browser form: no
// sync-folder item, the file search. Its settings item, clicked, opens the
// settings panel with the tabs of a started sync, else the proxy tab alone.
TEST_F(FinderWindowTest, TheMenuButtonsSettingsItemOpensTheSettingsPanel) {
  UseShownPack();  // the screenshots' language, when they are taken
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  g_current_user->info.sync_dir_ready = true;
  g_panel_switcher = new PanelSwitcher();  // the account model's panels
  const QString settings = qui::ToQString(M(12015));
  struct Case {
    bool syncing;
    int tabs;
  } cases[] = {{true, 11}, {false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tabs);
    g_current_user->info.sync_started = c.syncing;
    Events();
    QStringList texts;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* item = nullptr;
      for (QAction* a : menu->actions()) {
        texts << a->text();
        if (a->text() == settings)
          item = a;
      }
      if (c.syncing)
        ui_kit_test::ShootScreen("finder_main_menu",
                                 menu->geometry().adjusted(-2, -2, 2, 2));
      if (!item) {
        menu->close();  // a failed check must not leave the menu open
        FAIL() << texts.join("|").toStdString();
      }
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(item).center());
    });
    QWidget* button = view->toolbar()->main_menu_button();
    ClickAt(view->frame(), button->mapTo(view->frame(), QPoint(10, 10)));
    Advance(0);
    EXPECT_FALSE(texts.contains(qui::ToQString(M(12001))))
        << texts.join("|").toStdString();  // the sync folder
    EXPECT_TRUE(texts.contains(qui::ToQString(M(12019))));  // the search
    EXPECT_EQ(panels_.Page(5), c.tabs);
    EXPECT_EQ(Events(), (std::vector<std::string>{"E1034", "E1043"}));
  }
  EXPECT_EQ(panels_.pages[5], (std::vector<int>{11, 4}));
}

TEST_F(FinderWindowTest, IntoAFolderAndBackByThePathBarAndTheHistory) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  ui_kit_test::Settle();
  ToolbarView* t = view->toolbar();
  auto* icon = view->contents_container()->icon_view()->contents();
  // A double click opens "a"; then "b" and "c".
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_GE(icon->items().count(), 1) << name;
    const QPoint at = icon->ItemRect(0).center();
    Mouse(icon, QEvent::MouseButtonPress, at);
    Mouse(icon, QEvent::MouseButtonRelease, at);
    Mouse(icon, QEvent::MouseButtonDblClick, at);
    Mouse(icon, QEvent::MouseButtonRelease, at);
    ui_kit_test::Settle();
  }
  EXPECT_EQ(icon->GetCurrentPath(), Path("a/b/c"));
  NavigationRow* nav = t->navigation_row();
  ASSERT_EQ(nav->segment_buttons().size(), 3u);
  EXPECT_EQ(nav->history().size(), 4u);
  EXPECT_TRUE(nav->back_button()->isEnabled());
  EXPECT_FALSE(nav->forward_button()->isEnabled());
  // Segment "a" of the path bar.
  QWidget* a = nav->segment_buttons()[0];
  Mouse(a, QEvent::MouseButtonPress, QPoint(10, 10));
  Mouse(a, QEvent::MouseButtonRelease, QPoint(10, 10));
  ui_kit_test::Settle();
  EXPECT_EQ(icon->GetCurrentPath(), Path("a"));
  EXPECT_EQ(nav->history().size(), 5u);
  // Back twice, then a new folder: the forward history is dropped.
  nav->back_button()->NotifyClick();
  ui_kit_test::Settle();
  EXPECT_EQ(icon->GetCurrentPath(), Path("a/b/c"));
  nav->back_button()->NotifyClick();
  ui_kit_test::Settle();
  EXPECT_EQ(icon->GetCurrentPath(), Path("a/b"));
  EXPECT_TRUE(nav->forward_button()->isEnabled());
  nav->sync_folder_button()->NotifyClick();
  ui_kit_test::Settle();
  EXPECT_EQ(icon->GetCurrentPath(), Path());
  EXPECT_EQ(nav->history_index(), 3);
  EXPECT_EQ(nav->history().size(), 4u);
  EXPECT_FALSE(nav->forward_button()->isEnabled());
  // The root alone: only the sync-folder button.
  EXPECT_TRUE(nav->segment_buttons().empty());
  EXPECT_FALSE(nav->overflow_button()->isVisible());
  // A key press in the view: F5 is the accelerator of 53404.
  QKeySequence key;
  EXPECT_TRUE(view->GetAccelerator(53404, &key));
  EXPECT_EQ(key, QKeySequence(Qt::Key_F5));
  EXPECT_FALSE(view->GetAccelerator(53427, &key));
}

TEST_F(FinderWindowTest, TipPlacesAboveTheStatusBarThenMovesWithTheLayout) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  view->frame()->SetBounds(QRect(100, 100, 880, 731));  // status bar at 700
  ui_kit_test::Settle();
  ASSERT_EQ(view->status_bar()->y(), 700);
  view->ShowTip(u"Copied", true);
  qui::PhoneSMSTips* tip = view->phone_sms_tips();
  ASSERT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->y(), 700 - 32 - tip->height());
  EXPECT_EQ(tip->x(), (878 - tip->width()) / 2);
  view->Layout();
  EXPECT_EQ(tip->y(), 668);
  // It closes itself after 3 seconds.
  Advance(3000);
  EXPECT_FALSE(tip->isVisible());
}

TEST_F(FinderWindowTest, FirstUseGuideByThePreferenceAndTheEngine) {
  struct Case {
    const char* what;
    bool pref;
    bool engine;
    HRESULT ignore_list;
    int guide;  // the panel's mode, -1: none
    std::vector<std::string> events;
  } cases[] = {
      {"no folder kept off the disk",
       true,
       true,
       E_FAIL,
       0,
       {"E1018"}},
      {"folders kept off the disk",
       true,
       true,
       S_OK,
       1,
       {"E1019"}},
      {"no engine", true, false, E_FAIL, 1, {"E1019"}},
      {"turned off", false, true, E_FAIL, -1, {}},
  };
  for (const Case& c : cases) {
    Prefs()->SetBoolean("setting.add_file_wizard.enabled", c.pref);
    service_.engine->ignore_list = c.ignore_list;
    Events();
    if (!c.engine)
      service_.Detach();
    FinderMainView* view = Open();
    ASSERT_TRUE(view) << c.what;
    // Events without an engine are not recorded by it.
    if (c.engine) {
      const std::vector<std::string> events = Events();
      for (const char* e : {"E1018", "E1019"}) {
        const bool expected =
            std::find(c.events.begin(), c.events.end(), e) != c.events.end();
        EXPECT_EQ(std::count(events.begin(), events.end(), e), expected ? 1 : 0)
            << c.what << " " << e;
      }
    }
    // The guide panel, shown over the window in its mode.
    ui_kit_test::Settle();
    std::vector<InfoPanelCloudNewUse*> guides;
    for (QWidget* w : QApplication::allWidgets())
      if (auto* g = dynamic_cast<InfoPanelCloudNewUse*>(w); g && g->isVisible())
        guides.push_back(g);
    ASSERT_EQ(guides.size(), c.guide < 0 ? 0u : 1u) << c.what;
    if (c.guide >= 0) {
      EXPECT_EQ(guides[0]->mode(), c.guide) << c.what;
      guides[0]->window()->close();
      ui_kit_test::Settle();
    }
    // Shown once: the preference is now off.
    EXPECT_FALSE(Prefs()->GetBoolean("setting.add_file_wizard.enabled"))
        << c.what;
    view->Close(true);
    ui_kit_test::Settle();
    Finder::ResetForTesting();
    if (!c.engine)
      return;  // the service stays detached
  }
}

TEST_F(FinderWindowTest, UploadButtonSlidesAndOnlyALeftClickUploads) {
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  AddFileCrossView* cross = view->cross_view();
  EXPECT_TRUE(cross->shown());
  EXPECT_EQ(cross->geometry(), QRect(147, 0, 112, 50));
  // Hidden with the slide: 50 -> 0 over 300 ms.
  const int started = cross->animations_started();
  view->ShowAddFileCross(false, true);
  EXPECT_EQ(cross->animations_started(), started + 1);
  EXPECT_EQ(cross->height(), 50);
  Advance(160);
  EXPECT_GT(cross->height(), 0);
  EXPECT_LT(cross->height(), 50);
  Advance(200);
  EXPECT_EQ(cross->height(), 0);
  EXPECT_EQ(cross->y(), 50);
  // The same value twice starts nothing.
  view->ShowAddFileCross(false, true);
  EXPECT_EQ(cross->animations_started(), started + 1);
  view->ShowAddFileCross(true, true);
  Advance(20);
  EXPECT_LT(cross->height(), 50);
  Advance(300);
  EXPECT_EQ(cross->geometry(), QRect(147, 0, 112, 50));
  // A right click uploads nothing; a left click opens the upload dialog.
  CrossButton* button = cross->button();
  Mouse(button, QEvent::MouseButtonPress, QPoint(50, 20), Qt::RightButton);
  EXPECT_EQ(button->state(), CrossButton::kNormal);
  Mouse(button, QEvent::MouseButtonRelease, QPoint(50, 20), Qt::RightButton);
  EXPECT_EQ(upload_dialogs_, 0);
  ClickAt(view->frame(), cross->mapTo(view->frame(), QPoint(50, 20)));
  EXPECT_EQ(upload_dialogs_, 1);
  // One USB scan per process: closing with an overlay scans once.
  QWidget* overlay = new QWidget();
  view->frame()->non_client_view()->SetOverlay(overlay);
  EXPECT_TRUE(view->HasOverlay());
  EXPECT_EQ(view->frame()->frame_view()->NonClientHitTest(QPoint(3, 300)),
            HitArea::kClient);  // no resize with an overlay
  view->frame()->Close();
  ui_kit_test::Settle();
  EXPECT_EQ(service_.usb->scans, 1);
  UsbScanOnce::GetInstance()->Run();
  EXPECT_EQ(service_.usb->scans, 1);
}

// The file search through the window: Ctrl+F slides the bar in, Enter
// searches the shown folder and the found files are listed with their
// count; an empty text does nothing, a stopped search's late batches are
// dropped, a navigation stops a search, the close button slides the bar
// out; the tray's item opens it, edit mode keeps it shut, and closing the
// window ends a running search.
TEST_F(FinderWindowTest, SearchByKeysResultsNavigateAndClose) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  std::ofstream(root_ + "/a/b/report1.txt") << "1";
  std::ofstream(root_ + "/a/b/c/Report2.doc") << "2";
  std::ofstream(root_ + "/notes.txt") << "n";
  std::ofstream(root_ + "/.report_hidden") << "h";
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  FinderFrame* frame = view->frame();
  frame->activateWindow();
  QApplication::setActiveWindow(frame);
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  ui_kit_test::Settle();
  ToolbarView* t = view->toolbar();
  auto* icon = view->contents_container()->icon_view()->contents();
  // (the client's timed online event may come between)
  auto Count = [](const std::vector<std::string>& events, const char* e) {
    return std::count(events.begin(), events.end(), e);
  };
  FileSearchHandle* handle = FileSearchHandle::GetInstance();
  auto Names = [&] {
    std::set<std::u16string> names;
    for (int i = 0; i < icon->items().count(); ++i)
      names.insert(icon->items().At(i)->info.sFileName);
    return names;
  };
  const std::set<std::u16string> folder = Names();
  ASSERT_TRUE(folder.count(u"a") && folder.count(u"notes.txt"));
  Events();

  // Ctrl+F in the view: the bar slides in over 150 ms under the toolbar,
  // 60 pixels from the right edge.
  QTest::keyClick(icon, Qt::Key_F, Qt::ControlModifier);
  FileSearchView* bar = view->file_search_view();
  ASSERT_TRUE(bar);
  EXPECT_EQ(Count(Events(), "E1098"), 1);
  EXPECT_EQ(bar->geometry(), QRect(view->width() - 214 - 60, 84, 214, 0));
  Advance(80);
  EXPECT_GT(bar->height(), 0);
  EXPECT_LT(bar->height(), 35);
  Advance(80);
  EXPECT_EQ(bar->geometry(), QRect(view->width() - 274, 84, 214, 35));
  EXPECT_FALSE(view->search_sliding());
  // The box has the keyboard.
  ASSERT_TRUE(bar->search_box()->edit()->edit_wnd());
  ASSERT_TRUE(bar->search_box()->edit()->edit_wnd()->field());
  // The box's field (a click into it when its edit has ended).
  auto Field = [&]() -> QLineEdit* {
    FileSearchView* b = view->file_search_view();
    if (!b)
      return nullptr;
    qui::EditSingleLine* edit = b->search_box()->edit();
    if (!edit->edit_wnd() || !edit->edit_wnd()->field()) {
      QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 12));
      ui_kit_test::Settle();
    }
    return edit->edit_wnd() ? edit->edit_wnd()->field() : nullptr;
  };
  QLineEdit* field = Field();
  ASSERT_TRUE(field);

  // Enter with an empty box: nothing at all.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(handle->IsSearching());
  EXPECT_FALSE(t->IsSearchMode());
  EXPECT_FALSE(icon->search_mode());
  EXPECT_EQ(Names(), folder);

  // A name and Enter: the toolbar's search row, the view empty for the
  // results; they come, the hidden one not, with their count.
  auto SearchFor = [&](const char* text) {
    QLineEdit* f = Field();
    ASSERT_TRUE(f);
    f->selectAll();
    QTest::keyClicks(f, text);
    QTest::keyClick(f, Qt::Key_Return);
  };
  auto Finished = [&] {
    return test_kit::eventually([&] {
      Advance(50);
      return !handle->IsSearching() && !icon->search_loading() &&
             icon->items().count() == icon->search_result_count();
    });
  };
  auto Found = [](int n) {
    return QString::fromStdU16String(PackText(15101) +
                                     platform::utf8_to_utf16(std::to_string(n)) +
                                     PackText(15102));
  };
  SearchFor("report");
  EXPECT_TRUE(handle->IsSearching());
  EXPECT_TRUE(t->IsSearchMode());
  EXPECT_TRUE(icon->search_mode());
  EXPECT_TRUE(icon->search_loading());
  EXPECT_EQ(icon->items().count(), 0);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Names(), (std::set<std::u16string>{u"report1.txt", u"Report2.doc"}));
  EXPECT_EQ(t->search_row()->status_label()->text(), Found(2));
  EXPECT_FALSE(t->search_row()->searching());
  EXPECT_EQ(handle->found_count(), 0);
  ui_kit_test::Shoot("finder_window_file_search", frame);

  // Nothing found: the count 0 and the no-result picture.
  SearchFor("zzz");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(icon->items().count(), 0);
  EXPECT_EQ(t->search_row()->status_label()->text(), Found(0));
  ui_kit_test::Shoot("finder_window_file_search_none", frame);

  // Enter again while a search runs: the old one stops (its count shown)
  // and its late batches never reach the view, even one naming a file it
  // could have found.
  SearchFor("report");
  const uint64_t old_id = handle->search_id();
  SearchFor("report");
  EXPECT_NE(handle->search_id(), old_id);
  EXPECT_TRUE(handle->IsSearching());
  handle->SearchResult({Path("notes.txt")}, old_id);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(Names(), (std::set<std::u16string>{u"report1.txt", u"Report2.doc"}));

  // A navigation stops a running search: the search row's back-to-folder
  // button shows the folder again and no result comes after it.
  SearchFor("report");
  ASSERT_TRUE(handle->IsSearching());
  ui_kit_test::Click(t->search_row()->back_to_folder_button());
  EXPECT_FALSE(handle->IsSearching());
  EXPECT_FALSE(t->IsSearchMode());
  EXPECT_TRUE(t->navigation_row()->shown());
  EXPECT_FALSE(icon->search_mode());
  EXPECT_FALSE(t->search_row()->searching());
  // A progress report the stopped search had already posted does not
  // start the throbber again.
  handle->Searching(Path("a"), 1);
  for (int i = 0; i < 10; ++i)
    Advance(100);
  ui_kit_test::Settle();
  EXPECT_EQ(Names(), folder);
  EXPECT_FALSE(t->search_row()->searching());

  // The close button slides the bar out, then it goes; opened again while
  // it slides, it is only focused and still goes.
  ui_kit_test::Click(bar->close_button());
  EXPECT_EQ(view->file_search_view(), bar);
  Advance(80);
  EXPECT_GT(bar->height(), 0);
  EXPECT_LT(bar->height(), 35);
  const int sliding_height = bar->height();
  EXPECT_TRUE(FinderMainView::ShowFileSearchInOpenBrowser());
  EXPECT_EQ(view->file_search_view(), bar);
  EXPECT_EQ(bar->height(), sliding_height);
  Advance(80);
  EXPECT_EQ(view->file_search_view(), nullptr);
  ui_kit_test::Settle();

  // The tray's search item opens it on the open window (the toolbar's main
  // menu carries the same item).
  StatusTrayMenuHandler::Run(53620);
  EXPECT_EQ(Count(Events(), "E1097"), 1);
  ASSERT_TRUE(view->file_search_view());
  Advance(200);
  EXPECT_EQ(view->file_search_view()->height(), 35);
  // Edit mode closes it and keeps it shut.
  t->SetMode(true, 0);
  Advance(200);
  ui_kit_test::Settle();
  EXPECT_EQ(view->file_search_view(), nullptr);
  QTest::keyClick(icon, Qt::Key_F, Qt::ControlModifier);
  StatusTrayMenuHandler::Run(53620);
  EXPECT_EQ(view->file_search_view(), nullptr);
  t->SetMode(false, 1);

  // In the list view the same: its rows, with the folder column.
  t->ShowListViewState();
  FinderListView* list = view->contents_container()->list_view();
  FinderListViewContents* rows = list->contents();
  rows->setFocus();  // as a click into the view gives it
  ui_kit_test::Settle();
  QTest::keyClick(rows, Qt::Key_F, Qt::ControlModifier);
  Advance(200);
  ASSERT_TRUE(view->file_search_view());
  SearchFor("report");
  ASSERT_TRUE(test_kit::eventually([&] {
    Advance(50);
    return !handle->IsSearching() && rows->items().count() == 2;
  }));
  EXPECT_TRUE(rows->search_mode());
  EXPECT_EQ(list->header()->columns().size(), 6u);
  EXPECT_EQ(t->search_row()->status_label()->text(), Found(2));
  t->ShowIconViewState();
  EXPECT_FALSE(t->IsSearchMode());

  // Closing the window ends a running search.
  icon->setFocus();
  ui_kit_test::Settle();
  QTest::keyClick(icon, Qt::Key_F, Qt::ControlModifier);
  Advance(200);
  ASSERT_TRUE(view->file_search_view());
  SearchFor("report");
  ASSERT_TRUE(handle->IsSearching());
  view->Close(true);
  ui_kit_test::Settle();
  EXPECT_FALSE(handle->IsSearching());
  FileSearchHandle::DestroyInstance();
}

// The visible panels of type T.
template <typename T>
std::vector<T*> ShownPanels() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* p = dynamic_cast<T*>(w); p && p->isVisible())
      out.push_back(p);
  return out;
}

void ClosePanels() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && dynamic_cast<FinderFrame*>(w) == nullptr)
      w->close();
  ui_kit_test::Settle();
}

// The en-US texts while it lives (the window's tests run without a pack).
struct EnglishTexts {
  EnglishTexts() {
    const char* dir = std::getenv("ZEMBRA_SOURCE_DIR");
    EXPECT_TRUE(
        LoadLocalePack(std::string(dir ? dir : ".") + "/locales", "en-US"));
  }
  ~EnglishTexts() { ResetLocalePackForTesting(); }
};

// `w`'s rectangle in `view`'s coordinates.
QRect In(QWidget* view, QWidget* w) {
  return QRect(w->mapTo(view, QPoint()), w->size());
}

TEST_F(FinderWindowTest, GuideBubblesPointAtTheirToolbarButtonsByKind) {
  EnglishTexts texts;
  FolderDataProvider::GetInstance()->SetCloudItemsVisible(true);
  Prefs()->SetBoolean("setting.add_file_wizard.enabled", true);
  FinderMainView* view = Open();  // the first-use panel opens over it
  ASSERT_TRUE(view);
  view->frame()->SetBounds(QRect(100, 100, 880, 601));
  ui_kit_test::Settle();
  FinderGuideBoxes* guides = view->guides();
  WizardBox* box = guides->message_box();
  WizardMessageView* message = guides->message_view();
  EXPECT_FALSE(box->isVisible());

  // Closing the first-use panel asks this window for kind 3: the bubble
  // under the cloud toggle.
  std::vector<InfoPanelCloudNewUse*> first_use =
      ShownPanels<InfoPanelCloudNewUse>();
  ASSERT_EQ(first_use.size(), 1u);
  first_use[0]->window()->close();
  ui_kit_test::Settle();
  Advance(WizardBox::kFadeMs);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(guides->shown_kind(), 3);
  EXPECT_EQ(box->alpha(), 255);

  ToolbarView* t = view->toolbar();
  NormalTitleRow* title = t->normal_title_row();
  NavigationRow* nav = t->navigation_row();
  QWidget* toggle = nav->view_buttons().cloud_toggle;
  struct Case {
    int kind;
    std::u16string text;  // handed to ShowGuideBubble
    QImage picture;
    std::u16string shown;  // the text painted
    QWidget* element;      // the toolbar button it points at
    QWidget* row;          // the row holding it
    int extra;             // added to the row's height
  } cases[] = {
      {0, u"", qui::ThemeImage(38300),
       u"Connect a phone or camera to import its photos.",
       title->devices_button(), title, 7},
      {1, u"", qui::ThemeImage(38302),
       u"Verify your e-mail address or phone number before you share "
       u"folders.",
       title->share_button(), title, -8},
      {2, u"Verify before sharing", qui::ThemeImage(38302),
       u"Verify before sharing", title->share_button(), title, -8},
      // Kind 3 keeps the picture it finds.
      {3, u"", qui::ThemeImage(38302),
       u"Click the cloud icon to hide the cloud folders", toggle, nav, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    view->ShowGuideBubble(true, c.kind, c.text);
    Advance(WizardBox::kFadeMs);
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(guides->shown_kind(), c.kind);
    EXPECT_EQ(message->kind(), c.kind);
    EXPECT_EQ(message->image(), c.picture);
    EXPECT_EQ(message->ShownText(), c.shown);
    // Centred under the element, 3 pixels below its row (less 8, or 7
    // more for the devices guide).
    const QRect e = In(view, c.element);
    const QRect row = In(view, c.row);
    EXPECT_LE(std::abs(box->geometry().center().x() - e.center().x()), 1);
    EXPECT_EQ(box->y(), row.y() + row.height() + c.extra + 3);
  }

  // Kind 1 or 2 asked while it shows returns at once: the text stays.
  view->ShowGuideBubble(true, 2, u"first");
  Advance(WizardBox::kFadeMs);
  view->ShowGuideBubble(true, 2, u"second");
  EXPECT_EQ(message->ShownText(), u"first");
  // Another kind hides nothing; the shown kind or 4 hides it.
  view->ShowGuideBubble(true, 3, u"");
  Advance(WizardBox::kFadeMs);
  view->ShowGuideBubble(false, 2, u"");
  Advance(WizardBox::kFadeMs);
  EXPECT_TRUE(box->isVisible());
  view->ShowGuideBubble(false, 4, u"");
  Advance(WizardBox::kFadeMs);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(guides->shown_kind(), -1);

  // A shown bubble follows its button when the window is laid out again:
  // the cloud toggle moves with the right edge.
  view->ShowGuideBubble(true, 3, u"");
  Advance(WizardBox::kFadeMs);
  const int before = box->x();
  view->frame()->SetBounds(QRect(100, 100, 1080, 601));
  ui_kit_test::Settle();
  EXPECT_EQ(box->x(), before + 200);
  EXPECT_LE(std::abs(box->geometry().center().x() -
                     In(view, toggle).center().x()),
            1);

  // Kind 0's button opens the devices menu; as the float window has not
  // been shown, it follows the menu's close.
  view->ShowGuideBubble(true, 0, u"");
  Advance(WizardBox::kFadeMs);
  ASSERT_TRUE(message->confirm_button()->isVisible());
  ClickAt(view->frame(),
          message->confirm_button()->mapTo(
              view->frame(), message->confirm_button()->rect().center()));
  Advance(WizardBox::kFadeMs);
  EXPECT_FALSE(box->isVisible());
  MenuBubble* menu = t->devices_bubble();
  ASSERT_TRUE(menu);
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  EXPECT_FALSE(info.float_window_shown);
  menu->Close();
  Advance(0);
  ui_kit_test::Settle();
  EXPECT_FALSE(t->devices_bubble());
  UserMgr::GetUserInfo(&info);
  EXPECT_TRUE(info.float_window_shown);
}

TEST_F(FinderWindowTest, DevicesMenuOpensUnderItsButtonAndRunsTheChoiceAfter) {
  EnglishTexts texts;
  Prefs()->SetBoolean("setting.add_file_wizard.enabled", false);
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  view->frame()->SetBounds(QRect(100, 100, 880, 601));
  ui_kit_test::Settle();
  ToolbarView* t = view->toolbar();
  QWidget* devices = t->normal_title_row()->devices_button();
  ASSERT_TRUE(devices->isVisible());
  const QRect on_screen(devices->mapToGlobal(QPoint()), devices->size());
  // A caption-band control: client area, not the caption.
  EXPECT_EQ(view->NonClientHitTest(In(view, devices).center()),
            HitArea::kClient);
  Events();

  struct Case {
    int line;
    const char* event;
    int phone_page;    // the phone guide's page, -1: none
    bool share_guide;  // the share guide
  } cases[] = {
      {0, "E1067", 0, false},
      {1, "E1068", 1, false},
      {2, "E1069", -1, false},  // the folder on the web
      {3, "E1070", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClickAt(view->frame(), devices->mapTo(view->frame(),
                                          devices->rect().center()));
    MenuBubble* menu = t->devices_bubble();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(Events(), std::vector<std::string>{"E1066"});
    // Its button, on the screen, is its owner; four lines.
    EXPECT_TRUE(menu->owner_rect().contains(on_screen.center()));
    ASSERT_EQ(menu->items().size(), 4u);
    const int ids[] = {0, 1, 3, 2};
    const char16_t* lines[] = {u"Phone", u"Tablet", u"Web browser",
                               u"Computer"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(menu->items()[i].id, ids[i]);
      EXPECT_EQ(menu->items()[i].text, lines[i]);
    }
    EXPECT_GE(menu->geometry().top(), on_screen.bottom());
    // A second press on the button while it is open opens no other.
    ClickAt(view->frame(), devices->mapTo(view->frame(),
                                          devices->rect().center()));
    EXPECT_EQ(t->devices_bubble(), menu);
    Events();
    // The line chosen with the mouse: the menu closes at once, the choice
    // runs after, from the UI loop.
    MenuBubbleView* list = menu->view();
    const QPoint at = list->line(c.line)->geometry().center();
    Mouse(list, QEvent::MouseButtonPress, at);
    Mouse(list, QEvent::MouseButtonRelease, at);
    EXPECT_FALSE(t->devices_bubble());
    EXPECT_TRUE(ShownPanels<InfoPanelSmartPhoneWizard>().empty());
    EXPECT_TRUE(Events().empty());
    Advance(0);
    ui_kit_test::Settle();
    EXPECT_EQ(Events(), std::vector<std::string>{c.event});
    const auto phone = ShownPanels<InfoPanelSmartPhoneWizard>();
    ASSERT_EQ(phone.size(), c.phone_page < 0 ? 0u : 1u);
    if (c.phone_page >= 0) {
      EXPECT_EQ(phone[0]->mode(), c.phone_page);
    }
    EXPECT_EQ(ShownPanels<InfoPanelShareGuide>().size(),
              c.share_guide ? 1u : 0u);
    ClosePanels();
    Events();
  }
  // The window closes with its menu open: the menu goes with it.
  ClickAt(view->frame(), devices->mapTo(view->frame(),
                                        devices->rect().center()));
  QPointer<MenuBubble> open = t->devices_bubble();
  ASSERT_TRUE(open);
  view->Close(false);
  ui_kit_test::Settle();
  EXPECT_FALSE(open);
  EXPECT_EQ(FinderList::Count(), 0u);
}

TEST_F(FinderWindowTest, CloudToggleSwitchesTheCloudFoldersOnALeftClickOnly) {
  FolderDataProvider::GetInstance()->SetCloudItemsVisible(true);
  Prefs()->SetBoolean("setting.add_file_wizard.enabled", false);
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  view->frame()->SetBounds(QRect(100, 100, 880, 601));
  ui_kit_test::Settle();
  ToolbarView* t = view->toolbar();
  CloudToggleButton* toggle = t->navigation_row()->view_buttons().cloud_toggle;
  CloudToggleButton* search_toggle =
      t->search_row()->view_buttons().cloud_toggle;
  ASSERT_TRUE(toggle->isVisible());
  auto visible = [] {
    return FolderDataProvider::GetInstance()->IsCloudItemsVisible();
  };
  // Shown: the crossed-out eye ("hide them").
  EXPECT_EQ(toggle->GetImageToPaint(), qui::ThemeImage(36806));
  const QPoint centre = toggle->mapTo(view->frame(), toggle->rect().center());
  Events();

  struct Step {
    const char* what;
    std::function<void()> act;
    bool visible;  // the cloud folders afterwards
    bool toggled;  // both toggles afterwards
    std::vector<std::string> events;
  } steps[] = {
      {"left click",
       [&] { ClickAt(view->frame(), centre); },
       false,
       true,
       {"E1073"}},
      {"right click",
       [&] { ClickAt(view->frame(), centre, Qt::RightButton); },
       false,
       true,
       {}},
      {"pressed inside, released outside",
       [&] {
         Mouse(toggle, QEvent::MouseButtonPress, QPoint(5, 5));
         Mouse(toggle, QEvent::MouseButtonRelease, QPoint(-40, 5));
       },
       false,
       true,
       {}},
      {"the space key",
       [&] {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
         QApplication::sendEvent(toggle, &press);
       },
       true,
       false,
       {"E1073"}},
      {"left click again",
       [&] { ClickAt(view->frame(), centre); },
       false,
       true,
       {"E1073"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(visible(), s.visible);
    EXPECT_EQ(toggle->toggled(), s.toggled);
    EXPECT_EQ(search_toggle->toggled(), s.toggled);
    EXPECT_EQ(Events(), s.events);
  }
  // Toggled: the open eye ("show them").
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(toggle, &leave);
  EXPECT_EQ(toggle->GetImageToPaint(), qui::ThemeImage(40721));

  // The toggle's click hides the guide bubble that points at it.
  view->ShowGuideBubble(true, 3, u"");
  Advance(WizardBox::kFadeMs);
  ASSERT_EQ(view->guides()->shown_kind(), 3);
  ClickAt(view->frame(), centre);
  Advance(WizardBox::kFadeMs);
  EXPECT_EQ(view->guides()->shown_kind(), -1);
  EXPECT_FALSE(view->guides()->message_box()->isVisible());
  EXPECT_TRUE(visible());
}

std::string PngBytes(QColor colour) {
  QImage image(310, 60, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

BannerRecord Banner(const std::string& url, const std::string& png) {
  BannerRecord r;
  r.id = 1;
  r.h5_url = url;
  r.image_type = "png";
  r.image_data = png;
  return r;
}

TEST_F(FinderWindowTest, BannerShowsTheStoresFirstBannerAboveTheStatusBar) {
  BannerStore::ResetForTesting();
  Prefs()->SetBoolean("setting.add_file_wizard.enabled", false);
  const int asked = service_.engine->Count("GetBannerInfo");
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  // The window asks the engine for the banners once.
  EXPECT_EQ(service_.engine->Count("GetBannerInfo"), asked + 1);
  view->frame()->SetBounds(QRect(100, 100, 880, 731));  // status bar at 700
  ui_kit_test::Settle();
  ASSERT_EQ(view->status_bar()->y(), 700);
  BannerView* banner = view->banner();
  EXPECT_FALSE(banner->isVisible());

  // The engine's answer reaches the store, which tells the open window.
  const std::string blue = PngBytes(QColor(35, 112, 192));
  BannerStore::GetInstance()->SetBanners(
      {Banner("https://a.test/first", blue),
       Banner("https://a.test/second", PngBytes(Qt::red))});
  ui_kit_test::Settle();
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->geometry(), QRect((878 - 310) / 2, 700 - 80, 310, 60));
  EXPECT_EQ(banner->link_url(), u"https://a.test/first");
  const QImage shown = view->grab(banner->geometry()).toImage();
  EXPECT_LE(std::abs(qBlue(shown.pixel(5, 30)) - 192), 8);
  // It follows the layout.
  view->frame()->SetBounds(QRect(100, 100, 1000, 831));
  ui_kit_test::Settle();
  EXPECT_EQ(banner->geometry(),
            QRect((998 - 310) / 2, view->status_bar()->y() - 80, 310, 60));

  // A click on it opens its page.
  Events();
  opens().clear();
  ClickAt(view->frame(), banner->mapTo(view->frame(), QPoint(100, 30)));
  EXPECT_EQ(opens(), std::vector<std::string>{"https://a.test/first"});
  EXPECT_EQ(Events(), std::vector<std::string>{"E1131"});
  // Closed, it stays closed until new banners arrive.
  qui::ImageButton* close = banner->close_button();
  ClickAt(view->frame(), close->mapTo(view->frame(), close->rect().center()));
  EXPECT_FALSE(banner->isVisible());
  view->ShowBanner();
  EXPECT_FALSE(banner->isVisible());
  BannerStore::GetInstance()->SetBanners(
      {Banner("https://a.test/third", blue)});
  ui_kit_test::Settle();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->link_url(), u"https://a.test/third");
  BannerStore::ResetForTesting();
}

TEST_F(FinderWindowTest, Screenshots) {
  EnglishTexts texts;
  UseShownPack();  // the screenshots' language, when they are taken
  FinderMainView* view = Open();
  ASSERT_TRUE(view);
  for (int i = 0; i < 12; ++i)
    std::ofstream(root_ + "/file " + std::to_string(i) + ".txt") << i;
  view->frame()->SetBounds(QRect(0, 0, 880, 601));
  Finder::RefreshActiveView();
  Advance(300);
  ui_kit_test::Settle();
  // The keys go to the files from the first showing, not to a button of
  // the caption (whose focus frame would show on the band).
  EXPECT_EQ(view->frame()->focusWidget(),
            dynamic_cast<QWidget*>(
                FinderList::GetFirst().lock()->GetActiveFileView()));
  ui_kit_test::Shoot("finder_window", view->frame());
  ClosePanels();  // the first-use panel: its close shows kind 3
  // The guide bubble under the cloud toggle and the banner.
  BannerStore::GetInstance()->SetBanners(
      {Banner("https://a.test/b", PngBytes(QColor(35, 112, 192)))});
  Advance(WizardBox::kFadeMs);
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_window_guide_banner", view->frame());
  view->ShowGuideBubble(true, 1, u"");
  Advance(WizardBox::kFadeMs);
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_window_guide_share", view->frame());
  view->ShowGuideBubble(true, 0, u"");
  Advance(WizardBox::kFadeMs);
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_window_guide_devices", view->frame());
  view->ShowGuideBubble(false, 4, u"");
  Advance(WizardBox::kFadeMs);
  // The devices menu under its button, the second line hot.
  QWidget* devices = view->toolbar()->normal_title_row()->devices_button();
  ClickAt(view->frame(),
          devices->mapTo(view->frame(), devices->rect().center()));
  if (MenuBubble* menu = view->toolbar()->devices_bubble()) {
    Mouse(menu->view(), QEvent::MouseMove,
          menu->view()->line(1)->geometry().center(), Qt::NoButton);
    Advance(300);
    ui_kit_test::Settle();
    ui_kit_test::ShootScreen(
        "finder_window_devices_menu",
        view->frame()->geometry().united(menu->geometry()));
    menu->Close();
  }
  view->banner()->hide();
  ui_kit_test::Settle();
  view->toolbar()->SetMode(true, 0);
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_window_edit", view->frame());
  view->toolbar()->SetMode(false, 1);
  view->toolbar()->SetMode(false, 3);
  view->toolbar()->SetSearching(true);
  view->ShowSearchLocation(Path("a"));
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_window_search", view->frame());
  view->toolbar()->SetMode(false, 1);
  // Deep enough for the path bar to drop segments.
  std::string deep = root_;
  for (const char* n :
       {"photos of the year", "2026 and more", "december trip", "the mountains",
        "day one morning", "the second day", "the lake at noon", "evening",
        "last pictures", "the way home"}) {
    deep += std::string("/") + n;
    fs::create_directories(deep);
  }
  FinderList::GetFirst().lock()->GetActiveFileView()->NavigateToPath(
      utf8_to_utf16(deep), 0);
  ui_kit_test::Settle();
  EXPECT_TRUE(
      view->toolbar()->navigation_row()->overflow_button()->isVisible());
  ui_kit_test::Shoot("finder_window_path_overflow", view->frame());
  view->Maximize();
  ui_kit_test::Settle();
  // Maximised on a screen narrower than its least width, the window lays
  // its view out to the width it has: no bar runs past its right edge.
  EXPECT_LE(view->x() + view->width(), view->frame()->width());
  EXPECT_EQ(view->status_bar()->width(), view->width());
  EXPECT_EQ(view->toolbar()->width(), view->width());
  ui_kit_test::Shoot("finder_window_maximized", view->frame());
}

}  // namespace
