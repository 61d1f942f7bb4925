// The browser's journeys: the client as a user runs it, with the real host,
// engine and plugins from a folder in the install layout and the test cloud.
// A new user signs in through the account manager's commands, chooses the
// sync folder and the sync starts; the client runs with the window's
// switch, so the sync's start opens the real browser window
// (FinderMainView). Every command is then given as a user gives it: a key
// or a click on the live widget, or the real menu's action (the right-click
// menu opens, its entry is clicked), and the test looks at the local
// folder, at the cloud's tree (its control API) and at what the window
// shows.
//
//   class BrowserJourney : public browser_journey::Journey {};
//   TEST_F(BrowserJourney, Rename) {
//     ASSERT_NO_FATAL_FAILURE(Open({{"/docs/a.txt", "a"}}));
//     ASSERT_TRUE(Enter(u"docs"));
//     ClickItem(u"a.txt");
//     Key(Qt::Key_F2);
//     ...
//   }
//
// Time: the client's loop runs on the manual clock of its threads, so its
// timers (the view's 200 ms batch, the 2 s state requests, the provider's
// passes, the watcher's 300 ms) run only as far as a journey advances it
// (Advance): what the client does within a budget of its own time is
// checked exactly, while the engine and the cloud work in real time and
// the waits for them are bounded generously (Wait).
//
// Thread-safety: the test's thread is the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/client_shell_test_util.h"
#include "client/app/client_test_util.h"
#include "client/coresync/account/account_test_util.h"
#include "client/finder/views/finder_folder_items.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"

class Finder;
class FinderIconContents;
class FinderMainView;
class ZembraProcessImpl;

namespace browser_journey {

class JourneyService;

// The bound of every wait on the engine and the cloud.
inline constexpr int kWaitMs = 180000;

class Journey : public ::testing::Test {
 protected:
  Journey();
  ~Journey() override;
  void SetUp() override;
  void TearDown() override;

  // The cloud holds `files` (path -> content), the user signs in, chooses
  // a fresh sync folder and the sync starts; once the files are down the
  // browser window is open over the sync folder. `before_sign_in` runs
  // once the cloud holds the files, before the user signs in. Fatal
  // failures.
  void Open(const std::map<std::string, std::string>& files,
            const std::function<void()>& before_sign_in = {});

  // ---- Time ----
  // Runs what is due on the UI loop and Qt's events.
  void Pump();
  // Moves the client's clock by `ms` in steps of at most 100 ms, running
  // what falls due at each.
  void Advance(int ms);
  // Runs the UI loop (without moving the client's clock) until `done`.
  bool Wait(const std::function<bool()>& done, int ms = kWaitMs);
  // Moves the client's clock in steps of 100 ms until `done`, at most
  // `budget_ms` of client time; each step also waits up to `real_ms` of
  // real time for the engine. True when `done` held within the budget.
  bool WithinClientTime(const std::function<bool()>& done,
                        int budget_ms,
                        int real_ms = 2000);

  // ---- The window ----
  FinderMainView* window() const { return window_; }
  std::shared_ptr<Finder> browser() const;
  // The active file view's contents.
  FinderIconContents* view() const;
  const FinderItem* Item(const std::u16string& name) const;
  // The item's centre (and name) in the view's coordinates; the view is
  // scrolled to show it first.
  QPoint ItemPoint(const std::u16string& name, bool on_name = false);
  void ClickItem(const std::u16string& name,
                 Qt::KeyboardModifiers mods = Qt::NoModifier);
  void DoubleClickItem(const std::u16string& name);
  // A click on the view's background below the last item.
  void ClickBackground();
  // A key on the focused widget of the window (the view unless said).
  void Key(int key,
           Qt::KeyboardModifiers mods = Qt::NoModifier,
           QWidget* on = nullptr);
  // Opens the folder `name` of the shown folder with a double click and
  // waits until it is shown.
  bool Enter(const std::u16string& name);
  // Right-clicks the item (the background when `name` is empty) and clicks
  // the menu's entry whose text is `label`; false when the menu has no
  // such enabled entry (its entries are in `*entries`).
  bool ChooseFromMenu(const std::u16string& name,
                      const QString& label,
                      std::vector<std::string>* entries = nullptr);
  // The entry's text of a locale string id, as the menu shows it.
  static QString Label(int id);
  // Answers the next file dialog the client opens as a user would: `path`
  // written into its name box, then a click on its accept button (the
  // dialog runs its own loop: the answer comes from inside it). `*answered`
  // turns true once it is done.
  void AnswerNextFileDialog(const std::string& path, bool* answered);
  // The names the view shows, in display order.
  std::vector<std::u16string> ShownNames() const;
  // Where the shown folder's live changes stand, for a failure's message:
  // the watcher's folders and counts, the provider's folder, modes, held
  // cloud entries and queue, the view's folder, and for each of `names`
  // whether the disk, the provider's cloud entries and the view hold it.
  std::string LiveChanges(const std::vector<std::u16string>& names) const;
  // A top-level window of class T that is visible (the newest), or null.
  template <class T>
  static T* Visible() {
    T* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible())
        continue;
      if (auto* t = dynamic_cast<T*>(w))
        found = t;
      // Not every class has its own meta-object: found by its QWidget base.
      for (QWidget* c : w->findChildren<QWidget*>()) {
        if (auto* t = dynamic_cast<T*>(c); t && c->isVisible())
          found = t;
      }
    }
    return found;
  }

  // ---- The local folder and the cloud ----
  const std::filesystem::path& root() const { return root_; }
  std::u16string W(const std::filesystem::path& p) const;
  static std::string Read(const std::filesystem::path& p);
  // The cloud's tree (path -> item), and whether it holds `path`.
  e2e::tree_map CloudTree() { return ctl_.tree(); }
  bool InCloud(const std::string& path) { return CloudTree().count(path) > 0; }
  std::optional<std::string> CloudContent(const std::string& path) {
    return ctl_.content(path);
  }
  // Removes a path from the cloud, or puts a file there, as another
  // computer of the account would; the cloud's push channel tells the
  // engine.
  bool CloudRemove(const std::string& path) {
    return ctl_.remove(path) && PushCloudChange();
  }
  bool PutInCloud(const std::string& path, const std::string& content) {
    return ctl_.put_file(path, content) && PushCloudChange();
  }
  bool PushCloudChange();
  // Puts a file into the cloud without telling the engine.
  bool PutInCloudQuietly(const std::string& path, const std::string& content) {
    return ctl_.put_file(path, content);
  }
  // Gives the cloud's entry `from` the path `to` in the cloud's own store,
  // past the checks its web commands make: what a faulty or hostile cloud
  // would list (before Open's sign-in: the first listing carries it).
  bool RenameInCloudStore(const std::string& from, const std::string& to);
  // Puts a picture into the cloud with the thumbnail its image service
  // hands out for it (before Open).
  bool PutPicture(const std::string& path,
                  const std::string& bytes,
                  const std::string& thumbnail);
  cloud_testing::test_cloud& cloud() { return cloud_; }
  std::string Requests();
  // What the browser asked of the desktop ("ShowItems <path>", "Open <path>
  // <program>", ...), in order.
  const std::vector<std::string>& desktop() const { return desktop_; }

 private:
  void SignInAndChooseFolder();

  client_test::ScopedHome home_;
  // The engine's socket and the hidden window's in a runtime folder of this
  // test's own: the tests of the group run side by side.
  client_test::ScopedRuntimeDir runtime_{home_.root};
  client_test::ClientThreads threads_{/*start_file=*/false};
  cloud_testing::test_cloud cloud_;
  e2e::cloud_control ctl_{&cloud_};
  std::filesystem::path host_dir_;
  std::filesystem::path root_;
  std::unique_ptr<ZembraProcessImpl> process_;
  std::unique_ptr<client_test::PanelRecorder> panels_;
  std::unique_ptr<JourneyService> service_;
  FinderMainView* window_ = nullptr;
  std::vector<std::string> desktop_;
};

}  // namespace browser_journey
