// The file browser's items in motion:
//
//   ThumbnailMiss        a picture's thumbnail made (an 800 x 600 JPEG
//                        decoded and scaled to fit 94 x 94, framed at
//                        100 x 100) and saved into the thumbnail store,
//                        beside
//   ThumbnailStoreHit    the same thumbnail read back from the store
//   WatcherCreateDelete  10,000 files created and deleted one after the
//                        other in the shown folder with the provider's
//                        watcher reading them (process CPU; the counter
//                        "delivered" is what reached the provider), beside
//   BareInotify          a bare inotify reader taking the same events
//   Search100k           the file search over 100,000 entries (100 folders
//                        of 1,000 files) for a name found 10 times, beside
//   PlainWalk            a plain recursive walk of the same tree
//
// Everything lives in fresh temporary folders.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/common/zembra_paths.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/data/item_thumbnails.h"
#include "client/finder/data/thumbnail_cache.h"
#include "client/finder/data/watcher_thread.h"
#include "client/finder/file_search.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

// The folder lives exactly as long as the object. Its name comes from mkdtemp, which overwrites
// the six X's in place, so the template has to be a writable array and not a pointer to a literal.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/file_browser_items_bench_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A private home (the store's folder) and a signed-in account.
struct Account {
  // `home` is built before this body runs, so its path can already go into the environment. The
  // variables are set before the path provider is registered anew, so that paths worked out from
  // them fall inside the temporary home.
  Account() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    PathService::ResetForTesting();
    RegisterPathProvider();
    User* user = UserMgr::CreateUser(u"bench", false);
    user->info.user_id = 7;
    user->info.signed_in = true;
    user->info.sync_dir = platform::utf8_to_utf16(home.path() + "/Sync");
    fs::create_directories(home.path() + "/Sync");
  }
  // The users go first: `home` is a member, so its folder is removed only after this body has run.
  ~Account() { UserMgr::ResetForTesting(); }
  TempFolder home;
};

// Writes a colour gradient whose channels wrap at 256, so the pixel at (300, 10) is red 44, green
// 10, blue 54. The varied content gives the JPEG decoder more to do than a flat colour would.
std::string Picture(const std::string& folder) {
  const std::string path = folder + "/photo.jpg";
  QImage image(800, 600, QImage::Format_RGB32);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x)
      image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  }
  image.save(QString::fromStdString(path), "JPG");
  return path;
}

// The picture is written once, outside the timing. Each pass starts from an empty item, so the
// thumbnail is decoded and scaled again. Path, name and time stay the same, so each save after the
// first repeats an entry already given to the store.
void BM_ThumbnailMiss(benchmark::State& state) {
  Account account;
  ThumbnailCache cache;
  const std::u16string path =
      platform::utf8_to_utf16(Picture(account.home.path()));
  for (auto _ : state) {
    FileItemInfo item;
    item.sFileName = u"photo.jpg";
    item.fileData.ftLastWriteTime = 1;
    item.pThumbnail = MakeFileThumbnail(path, 94, 94);
    QImage framed = FrameThumbnail(*item.pThumbnail, 100, 100);
    benchmark::DoNotOptimize(framed.bits());
    cache.Save(path, item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailMiss)->Unit(benchmark::kMillisecond);

// A single save before the loop fills the store, and each pass loads into a fresh item. Framing is
// timed here as in BM_ThumbnailMiss, so the two differ in making and saving against loading.
void BM_ThumbnailStoreHit(benchmark::State& state) {
  Account account;
  ThumbnailCache cache;
  const std::u16string path =
      platform::utf8_to_utf16(Picture(account.home.path()));
  FileItemInfo item;
  item.sFileName = u"photo.jpg";
  item.fileData.ftLastWriteTime = 10;
  item.pThumbnail = MakeFileThumbnail(path, 94, 94);
  cache.Save(path, item);
  for (auto _ : state) {
    FileItemInfo back;
    if (!cache.Load(path, &back, 1))
      state.SkipWithError("not in the store");
    QImage framed = FrameThumbnail(*back.pThumbnail, 100, 100);
    benchmark::DoNotOptimize(framed.bits());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailStoreHit)->Unit(benchmark::kMicrosecond);

// Also the number of deletions BM_BareInotify's reader waits for, so both watcher benchmarks
// follow this one value.
constexpr int kFiles = 10000;

void CreateAndDelete(const std::string& folder) {
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = folder + "/f" + std::to_string(i) + ".txt";
    // The unnamed stream closes at the end of this statement, so the file is written and closed
    // before it is unlinked.
    std::ofstream(path) << "x";
    ::unlink(path.c_str());
  }
}

void BM_WatcherCreateDelete(benchmark::State& state) {
  Account account;
  const std::string folder = account.home.path() + "/Sync/shown";
  fs::create_directories(folder);
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  std::vector<FileItemInfo> items;
  provider->ListFolder(platform::utf8_to_utf16(folder), &items);
  watcher_thread* watcher = provider->watcher();
  // Files made before the watch is on the folder could go unnoticed, so the timed loop starts only
  // once the watcher reports this folder.
  while (watcher->watched_folder() != platform::utf8_to_utf16(folder))
    std::this_thread::yield();
  uint64_t delivered = 0;
  for (auto _ : state) {
    const uint64_t before = watcher->actions_delivered();
    const uint64_t reads = watcher->batches_read();
    CreateAndDelete(folder);
    // Until the watcher has read everything and its queue went out.
    uint64_t seen = watcher->batches_read();
    // Ends after 40 quiet samples in a row, 25 ms apart, so about one second. A new batch or a
    // queued action sets the count back to 0, even at sample 39. Requiring `now > reads` keeps a
    // watcher that has not yet begun reading from passing as finished.
    for (int quiet = 0; quiet < 40;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const uint64_t now = watcher->batches_read();
      quiet = (now == seen && now > reads && watcher->queued_actions().empty())
                  ? quiet + 1
                  : 0;
      seen = now;
    }
    delivered += watcher->actions_delivered() - before;
  }
  state.counters["delivered"] =
      static_cast<double>(delivered) / static_cast<double>(state.iterations());
  // The watcher's running total, not a mean per iteration as "delivered" is.
  state.counters["reads"] = static_cast<double>(watcher->batches_read());
  // Done while `account` is still alive, so the provider goes before the user and the watched
  // folder do.
  FolderDataProvider::DestroyInstance();
}
// Process CPU time includes the watcher's work on other threads, while the sleeps of the quiet
// wait cost almost nothing. That wait adds at least a second to each pass, hence a small fixed
// count.
BENCHMARK(BM_WatcherCreateDelete)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// The watch is set before any reader starts, so events queue in the kernel even if the thread
// starts late. A pass ends with a deletion, so a reader that has counted all of them leaves
// nothing for the next pass.
void BM_BareInotify(benchmark::State& state) {
  TempFolder temp;
  const int fd = ::inotify_init1(IN_NONBLOCK);
  ::inotify_add_watch(fd, temp.path().c_str(),
                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                          IN_MODIFY | IN_ATTRIB);
  std::vector<char> buffer(2 * 1024 * 1024);
  uint64_t events = 0;
  for (auto _ : state) {
    std::thread reader([&] {
      uint64_t creates = 0, deletes = 0;
      while (deletes < kFiles) {
        pollfd p{fd, POLLIN, 0};
        // Five seconds without an event end the reader, so a missing deletion cannot block the
        // join for good.
        if (::poll(&p, 1, 5000) <= 0)
          break;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // Records vary in length: a 16-byte header, then `len` bytes of padded name. "f0.txt" is
        // padded to 16, so the next record starts 32 bytes on. A failed read gives -1 and skips
        // the loop.
        for (ssize_t at = 0; at < n;) {
          auto* e = reinterpret_cast<inotify_event*>(buffer.data() + at);
          creates += (e->mask & IN_CREATE) != 0;
          deletes += (e->mask & IN_DELETE) != 0;
          ++events;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      benchmark::DoNotOptimize(creates);
    });
    CreateAndDelete(temp.path());
    reader.join();
  }
  // A file normally gives a create, a modify and a delete, so about 30,000 events a pass.
  state.counters["events"] =
      static_cast<double>(events) / static_cast<double>(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_BareInotify)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// Built on the first call and shared by both search benchmarks, so repeated runs don't pay for
// 100,000 files again. It is removed at program exit.
TempFolder& Tree() {
  static TempFolder f;
  static bool made = [] {
    for (int d = 0; d < 100; ++d) {
      const std::string folder = f.path() + "/folder" + std::to_string(d);
      fs::create_directories(folder);
      for (int i = 0; i < 1000; ++i) {
        // True in folders 0, 10, up to 90, giving ten matches. "needle500.txt" replaces
        // "file500.txt" there, so each folder still holds 1,000 files.
        const bool hit = i == 500 && d % 10 == 0;
        std::ofstream(folder + "/" + (hit ? "needle" : "file") +
                      std::to_string(i) + ".txt");
      }
    }
    return true;
  }();
  (void)made;
  return f;
}

void BM_Search100k(benchmark::State& state) {
  const std::u16string root = platform::utf8_to_utf16(Tree().path());
  for (auto _ : state) {
    // A new search object for each pass, so its construction and the wait for its end are timed
    // along with the search.
    FileSearchThread search(root, u"*needle*", 0,
                            FileSearchHandle::GetInstance());
    search.Start();
    search.WaitForEndForTesting();
  }
  // 100,000 files plus the 100 folders that hold them.
  state.SetItemsProcessed(state.iterations() * 100100);
}
BENCHMARK(BM_Search100k)->Unit(benchmark::kMillisecond);

void BM_PlainWalk(benchmark::State& state) {
  const fs::path root = Tree().path();
  for (auto _ : state) {
    size_t found = 0;
    // Yields the folders as well as the files but not the root itself, which makes the 100,100
    // entries counted below.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      found += name.find("needle") != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 100100);
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

}  // namespace
