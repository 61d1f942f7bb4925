/*
 * Drives the client's file browser as a user would, against a test cloud and an install laid out
 * in a temporary home. SetUp prepares the install and puts recorders in place of the desktop; Open
 * then fills the cloud, starts the client, signs in and waits for the files and the window. After
 * that, calls send mouse and key events to the current icon view, or change and read the cloud
 * without the client. Nothing in the client's UI moves unless it is pumped: Wait pumps in real
 * time, Advance also moves the client's clock. TearDown has to undo the process-wide hooks.
 */
#include "tests/e2e/browser_journey.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "client/app/zembra_main.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/sync_path_db_mgr.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/data/watcher_thread.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_view.h"
#include "client/prefs/pref_service.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "platform/text/utf.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"

namespace browser_journey {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

class JourneyService : public DownloadService {
 public:
  // With the client's event sinks, as the app installs them.
  JourneyService() {
    DownloadService::SetInstanceForTesting(this);
    InstallEngineSinks(ClientEngineSinks());
  }
  ~JourneyService() override {
    InstallEngineSinks({});
    DownloadService::SetInstanceForTesting(nullptr);
  }
};

namespace {

std::vector<std::u16string>* g_opened = nullptr;
void RecordOpen(const std::u16string& folder) {
  if (g_opened)
    g_opened->push_back(folder);
}

UserInfo Info() {
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  return info;
}

}  // namespace

Journey::Journey() = default;
// Defaulted here and not in the header because destroying service_ needs the full JourneyService
// type, which is defined in this file.
Journey::~Journey() = default;

void Journey::SetUp() {
  client_test::EnsureApplication();
  ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  ASSERT_GT(ctl_.seed_account("ann", "ann-secret"), 0);
  host_dir_ = fs::path(home_.root) / "bin";
  tools::plexa_host::options o = e2e::host_options(host_dir_, &cloud_);
  ASSERT_FALSE(o.bin_dir.empty()) << "ZEMBRA_BIN_DIR names the install folder";
  // Removable volumes and portable devices below an empty fixture machine:
  // the sync start's device scan never looks at this computer's.
  o.device_root = (fs::path(home_.root) / "machine").string();
  fs::create_directories(o.device_root);
  std::string error;
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
  // The install's own texts, as the menu shows them.
  ASSERT_TRUE(LoadLocalePack((host_dir_ / "locales").string(), "zh-CN"));
  DownloadService::SetHostFolderForTesting(host_dir_.string());
  PathService::ResetForTesting();
  RegisterPathProvider();
  static std::vector<std::u16string> opened;
  g_opened = &opened;
  SetFolderOpenerForTesting(&RecordOpen);
  SetAutoStartupSwitchForTesting(0);
  // The desktop (file manager, programs) is recorded, not started.
  finder_shell::SetDesktopHookForTesting(
      [this](const std::string& line) { desktop_.push_back(line); });
  FinderIconContents::SetOpenHookForTesting(
      [this](const std::string& line) { desktop_.push_back(line); });
  Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);  // as the app does
  Finder::SetCommandLineForTesting({"zembra", "--finder-test"});
  // The kit's pieces the client installs at its start (the panels' frame,
  // the rename box's hint bubble).
  InstallPanelViews();
}

// Closes windows first, then drops the data they show, then the engine service, and last the
// process object. It also has to work after a SetUp or Open that stopped early, hence the null
// checks on service_ and process_.
void Journey::TearDown() {
  Finder::CloseAllForExit();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Finder::ResetForTesting();
  threads_.RunUi();
  FolderDataProvider::DestroyInstance();
  UserMgr::ResetForTesting();
  g_engine_config_dir.clear();
  g_engine_db_dir.clear();
  if (service_)
    service_->Uninit();
  service_.reset();
  panels_.reset();
  // The pending preferences are committed and the file thread is then flushed, both before the
  // process object goes; otherwise the write could still be waiting when its owner is destroyed.
  if (process_)
    process_->local_state()->CommitPendingWrite();
  threads_.FlushFile();
  process_.reset();
  finder_shell::SetDesktopHookForTesting(nullptr);
  FinderIconContents::SetOpenHookForTesting(nullptr);
  SetFolderOpenerForTesting(nullptr);
  SetAutoStartupSwitchForTesting(-1);
  DownloadService::SetHostFolderForTesting("");
  ResetLocalePackForTesting();
  PathService::ResetForTesting();
  qui::SetInvalidCharTipFactory(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Signs in by the commands the panels would send. Command 1 is followed by page 0, command 11 with
// the account and password by page 2, and command 13 with the folder by the start of the sync.
// Each wait is needed because the next command answers the page just shown. The account must be
// the one seeded in SetUp.
void Journey::SignInAndChooseFolder() {
  UserMgr::Command(1);
  ASSERT_TRUE(Wait([&] { return panels_->Page(0) == 1; }))
      << testing::PrintToString(panels_->log);
  auto login = std::make_unique<UserInfo>();
  login->account = u"ann";
  login->password = u"ann-secret";
  UserMgr::Command(11, 0, 0, CommandData::Record(std::move(login)));
  ASSERT_TRUE(Wait([&] { return panels_->Page(2) == 1; }))
      << testing::PrintToString(panels_->log);
  root_ = fs::path(home_.root) / "Zembra";
  fs::create_directories(root_);
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root_.string());
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  ASSERT_TRUE(Wait([&] { return Info().sync_started; }))
      << utf16_to_utf8(Info().status_text);
}

void Journey::Open(const std::map<std::string, std::string>& files,
                   const std::function<void()>& before_sign_in) {
  for (const auto& [path, content] : files)
    ASSERT_TRUE(ctl_.put_file(path, content)) << path;
  if (before_sign_in)
    before_sign_in();
  process_ = std::make_unique<ZembraProcessImpl>();
  process_->file_thread();
  panels_ = std::make_unique<client_test::PanelRecorder>();
  service_ = std::make_unique<JourneyService>();
  service_->Init();
  ASSERT_NE(service_->plexa2(), nullptr);
  ASSERT_NO_FATAL_FAILURE(SignInAndChooseFolder());
  ASSERT_TRUE(Wait([&] {
    for (const auto& [path, content] : files) {
      // Cloud paths start with a slash, which is cut off: "/a/b.txt" becomes root_ / "a/b.txt".
      // Joined with the slash, the path would count as absolute and replace root_. A file not yet
      // down reads as "<missing>" and so keeps the wait going.
      if (Read(root_ / path.substr(1)) != content)
        return false;
    }
    return true;
  })) << Requests();
  ASSERT_TRUE(Wait([&] { return FinderList::Count() == 1; }));
  std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
  ASSERT_TRUE(finder);
  window_ = dynamic_cast<FinderMainView*>(finder->window());
  ASSERT_NE(window_, nullptr);
  window_->activateWindow();
  QApplication::setActiveWindow(window_->window());
  Pump();
  ASSERT_NE(view(), nullptr);
  // The shown folder is the sync folder, read again now that the files
  // are down (F5, as a user would).
  view()->setFocus();
  Key(Qt::Key_F5);
  Advance(200);
}

// ---- Time ----

void Journey::Pump() {
  // Two rounds, because UI tasks can post Qt events and Qt events can post UI tasks; the second
  // round handles what the first one queued.
  for (int i = 0; i < 2; ++i) {
    threads_.RunUi();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// Moves the client's clock in steps of at most 100 ms and pumps after each, so a timer set by an
// earlier step can still fire within the same call. Advance(250) makes steps of 100, 100 and 50;
// zero or less does nothing.
void Journey::Advance(int ms) {
  while (ms > 0) {
    const int step = std::min(ms, 100);
    threads_.clock.advance(step);
    ms -= step;
    Pump();
  }
}

// Lets real time pass for the engine and the cloud but leaves the client's clock alone. A
// condition that hangs on a client timer needs WithinClientTime.
bool Journey::Wait(const std::function<bool()>& done, int ms) {
  return test_kit::eventually(
      [&] {
        Pump();
        return done();
      },
      static_cast<uint32_t>(ms));
}

// Alternates real waiting with 100 ms steps of client time, checking before the first step. With a
// budget of 200 the condition is waited for at 0, 100 and 200, up to real_ms each time, and then
// false is returned. A budget of 250 is in effect rounded up to 300.
bool Journey::WithinClientTime(const std::function<bool()>& done,
                               int budget_ms,
                               int real_ms) {
  for (int spent = 0;; spent += 100) {
    if (Wait(done, real_ms))
      return true;
    if (spent >= budget_ms)
      return false;
    Advance(100);
  }
}

// ---- The window ----

std::shared_ptr<Finder> Journey::browser() const {
  return FinderList::GetFirst().lock();
}

FinderIconContents* Journey::view() const {
  std::shared_ptr<Finder> f = browser();
  return f ? dynamic_cast<FinderIconContents*>(f->GetActiveFileView())
           : nullptr;
}

const FinderItem* Journey::Item(const std::u16string& name) const {
  FinderIconContents* v = view();
  return v ? v->items().FindByName(name) : nullptr;
}

// Gives a point in the view's own coordinates, after scrolling the item into sight. A missing item
// records a test failure and returns (-1, -1), because a fatal ASSERT cannot be used in a function
// that returns a value.
QPoint Journey::ItemPoint(const std::u16string& name, bool on_name) {
  FinderIconContents* v = view();
  const FinderItem* item = v ? v->items().FindByName(name) : nullptr;
  EXPECT_NE(item, nullptr) << utf16_to_utf8(name);
  if (!item)
    return QPoint(-1, -1);
  const int position = v->items().PositionOf(item);
  const QRect rect = v->ItemRect(position);
  // Into view as the user would scroll.
  if (auto* area = qobject_cast<QScrollArea*>(
          v->parentWidget() ? v->parentWidget()->parentWidget() : nullptr)) {
    // The view sits in the area's viewport, so the area is two parents up. The margin of one item
    // height brings the whole item into sight and not just its centre. rect stays right
    // afterwards, since scrolling moves the view and not the items within it.
    area->ensureVisible(rect.center().x(), rect.center().y(), 0,
                        rect.height());
    Pump();
  }
  if (on_name)
    return QPoint(rect.center().x(), rect.bottom() - 10);
  return QPoint(rect.center().x(), rect.top() + rect.height() / 3);
}

void Journey::ClickItem(const std::u16string& name,
                        Qt::KeyboardModifiers mods) {
  const QPoint at = ItemPoint(name);
  QTest::mouseClick(view(), Qt::LeftButton, mods, at);
  Pump();
}

void Journey::DoubleClickItem(const std::u16string& name) {
  const QPoint at = ItemPoint(name);
  QTest::mouseDClick(view(), Qt::LeftButton, Qt::NoModifier, at);
  Pump();
}

void Journey::ClickBackground() {
  FinderIconContents* v = view();
  // The window manager activates the window clicked in: the rename box's
  // window loses the focus.
  QApplication::setActiveWindow(v->window());
  Pump();
  QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier,
                    QPoint(v->width() - 5, v->height() - 5));
  Pump();
}

void Journey::Key(int key, Qt::KeyboardModifiers mods, QWidget* on) {
  QWidget* target = on ? on : view();
  QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  Pump();
}

// Both tests on the path are needed. Entering "a" from a folder whose path already contains "a"
// would pass the name test at once, and a changed path alone could be some other folder.
bool Journey::Enter(const std::u16string& name) {
  const std::u16string folder = view()->GetCurrentPath();
  DoubleClickItem(name);
  return Wait([&] {
    FinderIconContents* v = view();
    return v && v->GetCurrentPath() != folder &&
           v->GetCurrentPath().find(name) != std::u16string::npos;
  });
}

// Returns true when an enabled entry with exactly this text was found and chosen. An empty name
// opens the menu of the background, near the bottom right corner, which must be free of items. The
// names seen go to entries, with submenu entries listed just for the parent named in label.
bool Journey::ChooseFromMenu(const std::u16string& name,
                             const QString& label,
                             std::vector<std::string>* entries) {
  FinderIconContents* v = view();
  QPoint at;
  if (name.empty()) {
    at = QPoint(v->width() - 5, v->height() - 5);
  } else {
    at = ItemPoint(name);
  }
  // The press that chooses what the menu is for, then the menu itself.
  QTest::mousePress(v, Qt::RightButton, Qt::NoModifier, at);
  QTest::mouseRelease(v, Qt::RightButton, Qt::NoModifier, at);
  Pump();
  bool chosen = false;
  std::vector<std::string> seen;
  // "Parent/Entry" names an entry of a submenu.
  const qsizetype cut = label.indexOf('/');
  const QString top = cut < 0 ? label : label.left(cut);
  const QString inner = cut < 0 ? QString() : label.mid(cut + 1);
  // The menu runs its own loop: the click on its entry comes from inside.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
      return;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator())
        continue;
      seen.push_back(action->text().toStdString());
      // The loop goes on after the choice so that the list of names is complete; chosen keeps a
      // second entry with the same text from being clicked.
      if (action->text() != top || !action->isEnabled() || chosen)
        continue;
      if (inner.isEmpty()) {
        chosen = true;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                          menu->actionGeometry(action).center());
      } else if (QMenu* sub = action->menu()) {
        for (QAction* entry : sub->actions()) {
          seen.push_back(top.toStdString() + "/" + entry->text().toStdString());
          if (entry->text() == inner && entry->isEnabled() && !chosen) {
            chosen = true;
            // Triggered directly, since the submenu has not been opened and there is no shown
            // entry to click.
            entry->trigger();
          }
        }
      }
    }
    // When nothing was chosen the menu is still open, and its loop would keep sendEvent below from
    // returning.
    if (menu->isVisible())
      menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, v->mapToGlobal(at));
  QApplication::sendEvent(v, &event);
  // If no menu opened, the timer gets its turn here, while the locals it refers to still exist.
  Pump();
  if (entries)
    *entries = seen;
  return chosen;
}

// Call this before the action that opens the dialog. It returns at once; the timer then fires
// inside the dialog's own modal loop, which blocks the caller. answered must stay valid until
// then. The timer belongs to window_ and goes with it if no dialog ever comes.
void Journey::AnswerNextFileDialog(const std::string& path, bool* answered) {
  *answered = false;
  auto* timer = new QTimer(window_);
  timer->setInterval(20);
  const QString text = QString::fromStdString(path);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, text, answered] {
    auto* dialog =
        qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
      return;
    // Stopped before the click below, which may run events and would otherwise let the timer fire
    // again. deleteLater is used because this code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    QAbstractButton* accept = nullptr;
    for (QAbstractButton* b : buttons ? buttons->buttons()
                                      : QList<QAbstractButton*>()) {
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
        accept = b;
    }
    // Rejecting ends the modal loop, so the test fails here and does not hang on an unanswered
    // dialog.
    if (!name || !accept) {
      ADD_FAILURE() << "a file dialog without its name box or accept button";
      dialog->reject();
      return;
    }
    name->setFocus();
    name->setText(text);
    QTest::mouseClick(accept, Qt::LeftButton);
    *answered = true;
  });
  timer->start();
}

QString Journey::Label(int id) {
  return qui::ToQString(qui::LocalizedString(id));
}

std::vector<std::u16string> Journey::ShownNames() const {
  std::vector<std::u16string> names;
  FinderIconContents* v = view();
  if (!v)
    return names;
  for (const FinderItem* item : v->items().InDisplayOrder())
    names.push_back(item->info.sFileName);
  return names;
}

// Text for failure messages, following a change along its way: the watcher's counters, the
// provider's state, the view, and then for each name whether it is on disk, a cloud entry and
// shown. The first stage that lacks it is where to look.
std::string Journey::LiveChanges(
    const std::vector<std::u16string>& names) const {
  if (!FolderDataProvider::HasInstance())
    return "no provider";
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  std::string out;
  if (watcher_thread* w = provider->watcher()) {
    out += "watcher: shown " + utf16_to_utf8(w->current_folder()) +
           ", watched " + utf16_to_utf8(w->watched_folder()) + ", " +
           std::to_string(w->batches_read()) + " reads, " +
           std::to_string(w->deliveries_scheduled()) + " deliveries, " +
           std::to_string(w->actions_delivered()) + " actions, " +
           std::to_string(w->queued_actions().size()) + " queued, " +
           std::to_string(w->location_checks()) + " location checks, " +
           std::to_string(w->rereads()) + " re-reads; ";
  }
  const std::vector<std::u16string> cloud = provider->cloud_entry_paths();
  out += "provider: folder " + utf16_to_utf8(provider->current_folder()) +
         (provider->IsSearchMode() ? ", searching" : "") +
         (provider->IsCloudOnlyFolder() ? ", cloud only" : "") + ", " +
         std::to_string(cloud.size()) + " cloud entries, " +
         std::to_string(provider->queued_count()) + " for the worker; ";
  FinderIconContents* v = view();
  out += v ? "view: " + utf16_to_utf8(v->GetCurrentPath()) + ", " +
                 std::to_string(v->items().count()) + " items"
           : std::string("no view");
  const std::u16string folder = provider->current_folder();
  for (const std::u16string& name : names) {
    // Joined without a separator, so the provider's current folder has to end in a slash.
    const std::u16string full = folder + name;
    out += "; " + utf16_to_utf8(name) + ":" +
           (fs::exists(fs::path(utf16_to_utf8(full))) ? " on disk" : "") +
           (std::find(cloud.begin(), cloud.end(), full) != cloud.end()
                ? " cloud entry"
                : "") +
           (Item(name) ? " shown" : " not shown");
  }
  return out;
}

// ---- The local folder and the cloud ----

std::u16string Journey::W(const fs::path& p) const {
  return utf8_to_utf16(p.string());
}

// A file that cannot be opened gives "<missing>", which keeps it apart from an empty file, read as
// "".
std::string Journey::Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return std::string("<missing>");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Journey::PushCloudChange() {
  const std::string body = R"({"user_id":)" + std::to_string(ctl_.user_id()) +
                           R"(,"type":1,"sid":"0123456789abcdef"})";
  return cloud_.control("POST", "/ctl/push", body).status == 200;
}

// Edits the cloud's database file directly, so no request for the rename goes through the server.
// Just the row whose path equals from is changed: renaming "/a" leaves an entry "/a/x.txt" as it
// was. Anything but exactly one changed row counts as failure.
bool Journey::RenameInCloudStore(const std::string& from,
                                 const std::string& to) {
  sqlite3* db = nullptr;
  const std::string file = cloud_.data_dir() + "/cloud.db";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // The running cloud server uses the same file, so a lock it holds is waited out for up to 60
  // seconds.
  sqlite3_busy_timeout(db, 60000);
  sqlite3_stmt* update = nullptr;
  bool done =
      sqlite3_prepare_v2(db,
                         "UPDATE entries SET path = ?1, fold = lower(?1) "
                         "WHERE path = ?2 AND deleted = 0",
                         -1, &update, nullptr) == SQLITE_OK;
  if (done) {
    sqlite3_bind_text(update, 1, to.data(), static_cast<int>(to.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 2, from.data(), static_cast<int>(from.size()),
                      SQLITE_TRANSIENT);
    done = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  return done;
}

// Stores the picture's bytes first, because the answer supplies the gcid for the tree entry and
// the id for the thumbnail's name. The steps are not undone: a false result can leave the picture
// in place without its thumbnail.
bool Journey::PutPicture(const std::string& path,
                         const std::string& bytes,
                         const std::string& thumbnail) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which the is_object
  // check below turns into false.
  const nlohmann::json stored = nlohmann::json::parse(
      cloud_.control("POST", "/ctl/storage/put?name=picture", bytes).body,
      nullptr, false);
  if (!stored.is_object() || !stored.contains("id") || !stored.contains("gcid"))
    return false;
  return ctl_.place(path, bytes.size(), stored["gcid"].get<std::string>()) &&
         cloud_.put_content("thumb/" + stored["id"].get<std::string>(),
                            thumbnail);
}

std::string Journey::Requests() {
  std::string out;
  const nlohmann::json log =
      nlohmann::json::parse(cloud_.control("GET", "/ctl/log").body, nullptr,
                            false);
  if (!log.is_object() || !log.contains("entries"))
    return out;
  // One line per request, such as "GET /path 200"; a field missing from an entry prints as empty
  // or 0.
  for (const auto& e : log["entries"])
    out += e.value("method", "") + " " + e.value("target", "") + " " +
           std::to_string(e.value("status", 0)) + "\n";
  return out;
}

}  // namespace browser_journey
