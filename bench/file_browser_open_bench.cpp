// The browser's icon view opening a folder, as the user waits for it (linked
// into file_browser_bench):
//
//   OpenToBadges/N        the real icon view (FinderIconView, offscreen,
//                         800 x 600) over the real data provider opens a
//                         folder of N files: the listing (ListFolder), the
//                         first layout, the states of the items in view
//                         asked right after it and answered by the engine's
//                         socket server (engine::FileIcon holding a state
//                         for every file), until every item in view shows
//                         its badge; beside
//   FilesystemListing/N   std::filesystem's listing of the same folder with
//                         each entry's size and modification time
//   ChangeToView          a file made in the shown folder (of 1,000) until
//                         the view shows it (the watcher, the provider's
//                         workers, the view's batch)
//
// Wall time on the process's real clock: the figures include the waits the
// client keeps by design (the watcher's 300 ms after a change, the view's
// 200 ms batches of changes), as the user sees them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/file_browser_bench_kit.h"
#include "client/app/client_shell_test_util.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/views/finder_icon_contents.h"
#include "engine/shell_pipe/FileIcon.h"
#include "platform/base/message_loop.h"
#include "platform/text/utf.h"

namespace {
// Its own names beside file_browser_bench.cpp's in the unity build.
namespace open_bench {

namespace fs = std::filesystem;
using file_browser_bench_kit::ListingEngine;
using file_browser_bench_kit::RuntimeFolder;
using file_browser_bench_kit::ScratchFolder;
using file_browser_bench_kit::SyncLinks;

QApplication* App() {
  static int argc = 1;
  static char name[] = "file_browser_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// One sync folder of `files` files in "shown/", its engine socket with a
// state for each, the provider and an icon view in a window of 800 x 600,
// the UI thread's loop on the real clock.
class Browser {
 public:
  explicit Browser(int files)
      : root_(sync_.path() + "/Sync"),
        shown_(root_ + "/shown"),
        links_(platform::utf8_to_utf16(root_)),
        icons_(&links_) {
    App();
    fs::create_directories(shown_);
    std::vector<std::pair<engine::server_path, uint8_t>> states;
    for (int i = 0; i < files; ++i) {
      const std::string name = "file" + std::to_string(100000 + i) + ".txt";
      std::ofstream(shown_ + "/" + name) << "x";
      states.emplace_back(
          engine::server_path(platform::utf8_to_utf16("/shown/" + name)), 0x02);
    }
    ok_ = icons_.WaitUntilListening(60000);
    icons_.QueuePathStates(states);
    ui_ = std::make_unique<ZembraThread>(ZembraThread::UI, &loop_);
    engine_ = platform::make_com_object<ListingEngine>();
    service_ = std::make_unique<client_test::HeldEngineService>(engine_.get());
    User* user = UserMgr::CreateUser(u"bench", false);
    user->info.sync_dir = platform::utf8_to_utf16(root_);
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    view_ = new FinderIconView(window_.get());
    view_->setGeometry(0, 0, 800, 600);
    window_->show();
  }
  ~Browser() {
    window_.reset();
    Run(std::chrono::milliseconds(0), [] { return true; });
    FolderDataProvider::DestroyInstance();
    UserMgr::ResetForTesting();
    service_.reset();
    ui_.reset();
  }

  bool ok() const { return ok_; }
  const std::string& shown() const { return shown_; }
  FinderIconContents* contents() const { return view_->contents(); }

  // Runs the UI loop and Qt's events until `done`, at most `bound`.
  template <class Done>
  bool Run(std::chrono::milliseconds bound, Done done) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      loop_.run_until_idle();
      QApplication::processEvents();
      if (done())
        return true;
      if (std::chrono::steady_clock::now() >= end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Every item the view shows has the engine's state.
  bool BadgesShown() const {
    FinderIconContents* c = contents();
    const QRect visible = c->visibleRegion().boundingRect();
    int shown = 0;
    for (int p = 0; p < c->items().count(); ++p) {
      if (!c->ItemRect(p).intersects(visible))
        continue;
      if (c->items().At(p)->info.dwState == 1)
        return false;
      ++shown;
    }
    return shown > 0;
  }

 private:
  RuntimeFolder runtime_;
  ScratchFolder sync_{"file_browser_open_bench"};
  std::string root_;
  std::string shown_;
  SyncLinks links_;
  engine::FileIcon icons_;
  bool ok_ = false;
  platform::message_loop loop_;
  std::unique_ptr<ZembraThread> ui_;
  // No cloud entries: the local files alone.
  platform::com_ptr<ListingEngine> engine_;
  std::unique_ptr<client_test::HeldEngineService> service_;
  std::unique_ptr<QWidget> window_;
  FinderIconView* view_ = nullptr;
};

void BM_OpenToBadges(benchmark::State& state) {
  Browser browser(static_cast<int>(state.range(0)));
  if (!browser.ok()) {
    state.SkipWithError("socket not served");
    return;
  }
  FinderIconContents* c = browser.contents();
  c->BecomeProviderObserver();
  const std::u16string shown = platform::utf8_to_utf16(browser.shown());
  const std::u16string parent =
      platform::utf8_to_utf16(fs::path(browser.shown()).parent_path().string());
  for (auto _ : state) {
    // From another folder each time: the states are asked afresh.
    state.PauseTiming();
    c->Navigate(parent, false);
    browser.Run(std::chrono::seconds(10), [&] { return c->items().count() > 0; });
    state.ResumeTiming();
    c->Navigate(shown, false);
    if (!browser.Run(std::chrono::seconds(60),
                     [&] { return browser.BadgesShown(); })) {
      state.SkipWithError("the badges never showed");
      break;
    }
  }
  state.counters["items"] = static_cast<double>(c->items().count());
}
BENCHMARK(BM_OpenToBadges)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FilesystemListing(benchmark::State& state) {
  ScratchFolder folder("file_browser_open_bench");
  const int files = static_cast<int>(state.range(0));
  for (int i = 0; i < files; ++i)
    std::ofstream(folder.path() + "/file" + std::to_string(100000 + i) +
                  ".txt")
        << "x";
  size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder.path())) {
      benchmark::DoNotOptimize(e.file_size());
      benchmark::DoNotOptimize(e.last_write_time());
      ++entries;
    }
  }
  state.counters["items"] = static_cast<double>(entries);
}
BENCHMARK(BM_FilesystemListing)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChangeToView(benchmark::State& state) {
  Browser browser(1000);
  if (!browser.ok()) {
    state.SkipWithError("socket not served");
    return;
  }
  FinderIconContents* c = browser.contents();
  c->BecomeProviderObserver();
  c->Navigate(platform::utf8_to_utf16(browser.shown()), false);
  browser.Run(std::chrono::seconds(30), [&] { return c->items().count() > 0; });
  int n = 0;
  for (auto _ : state) {
    const std::string name = "made" + std::to_string(n++) + ".txt";
    std::ofstream(browser.shown() + "/" + name) << "y";
    const std::u16string wanted = platform::utf8_to_utf16(name);
    if (!browser.Run(std::chrono::seconds(30),
                     [&] { return c->items().FindByName(wanted) != nullptr; })) {
      state.SkipWithError("the new file never showed");
      break;
    }
  }
}
BENCHMARK(BM_ChangeToView)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace open_bench
}  // namespace
