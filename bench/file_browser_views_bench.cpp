// The browser's file views (linked into file_browser_items_bench):
//
//   ViewsSortPresorted20k    the views' stable sort by name (natural order,
//                            folders first) of 20,000 records already in
//                            order, beside
//   StdStableSortKeys20k     std::stable_sort of the same 20,000 names by
//                            their code units
//   ViewsBatch1000In20000    one 200 ms batch of 1,000 changes (500 added,
//                            250 renamed, 250 removed) applied to a folder of
//                            20,000 items, sorted once
//   ListLayoutPaint10000     a list of 10,000 rows sized and painted into an
//                            800 x 600 image (the rows in view)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <string>
#include <vector>

#include "client/finder/data/finder_view_rules.h"
#include "client/finder/views/finder_folder_items.h"
#include "client/finder/views/finder_list_view.h"

namespace {

// The number is not padded, so code unit order and natural order differ: by code units "file
// 10.txt" comes before "file 2.txt", while natural order puts 2 first. Widening char by char works
// because the text is plain ASCII.
std::u16string Name(int i) {
  const std::string s = "file " + std::to_string(i) + ".txt";
  return std::u16string(s.begin(), s.end());
}

// Index i holds file i, so the records start out in natural name order.
std::vector<FileItemInfo> Records(int n) {
  std::vector<FileItemInfo> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)].sFolderPath = u"/s/";
    out[static_cast<size_t>(i)].sFileName = Name(i);
  }
  return out;
}

void ViewsSortPresorted20k(benchmark::State& state) {
  const std::vector<FileItemInfo> records = Records(20000);
  // Points into records, which is not changed or resized during the run, so the pointers stay
  // valid.
  std::vector<const FileItemInfo*> p;
  for (const FileItemInfo& r : records)
    p.push_back(&r);
  for (auto _ : state) {
    std::vector<int> order =
        finder_views::SortedOrder(p, finder_views::kSortName, false);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(ViewsSortPresorted20k)->Unit(benchmark::kMillisecond);

void StdStableSortKeys20k(benchmark::State& state) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 20000; ++i)
    names.push_back(Name(i));
  // Names made in number order are not in code unit order (10 sorts before 2), so this untimed
  // sort gives the loop presorted input.
  std::sort(names.begin(), names.end());
  for (auto _ : state) {
    // The sort works in place, so each round needs a fresh copy; the copying is part of the timed
    // work.
    std::vector<std::u16string> copy = names;
    std::stable_sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(StdStableSortKeys20k)->Unit(benchmark::kMillisecond);

void ViewsBatch1000In20000(benchmark::State& state) {
  for (auto _ : state) {
    // A batch changes the folder it is applied to, so folder and queue are built anew for each
    // round with the clock stopped.
    state.PauseTiming();
    FolderItems items;
    items.current_path = u"/s/";
    items.Load(Records(20000), 1);
    items.Sort(finder_views::kSortName, false);
    for (int i = 0; i < 500; ++i) {
      FileItemInfo add;
      add.sFolderPath = u"/s/";
      add.sFileName = u"new " + Name(i);
      items.QueueChange(FolderItems::kAdd, add);
    }
    // Renames take files 0, 7, ... 1743 and removals 3, 10, ... 1746. The remainders by 7 are 0
    // and 3, so no file is both renamed and removed, and all of them exist among the 20,000.
    for (int i = 0; i < 250; ++i) {
      FileItemInfo renamed;
      renamed.sFolderPath = u"/s/";
      renamed.sOldName = Name(i * 7);
      renamed.sFileName = u"renamed " + Name(i);
      items.QueueChange(FolderItems::kUpdate, renamed);
      FileItemInfo removed;
      removed.sFolderPath = u"/s/";
      removed.sFileName = Name(i * 7 + 3);
      items.QueueChange(FolderItems::kRemove, removed);
    }
    state.ResumeTiming();
    FolderItems::Batch batch = items.ProcessPending(false);
    benchmark::DoNotOptimize(batch.applied);
  }
}
BENCHMARK(ViewsBatch1000In20000)->Unit(benchmark::kMillisecond);

void ListLayoutPaint10000(benchmark::State& state) {
  // QApplication keeps using argc and argv after its constructor returns, so they must outlive
  // this call.
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  // Qt picks its platform plugin while the QApplication is built, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The library may call this function several times, but a process can have just one
  // QApplication.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  FinderListView view;
  view.resize(800, 625);
  view.Init(u"/nonexistent-bench-folder");
  FinderListViewContents* c = view.contents();
  for (auto _ : state) {
    // Each round pays for the load and the sort as well as for sizing and painting.
    c->items().Load(Records(10000), FolderItems::NextGeneration());
    c->items().Sort(finder_views::kSortName, false);
    c->UpdateContentsSize(false);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    // The region limits painting to the image's 800 x 600, however tall 10,000 rows make the
    // widget.
    c->render(&image, QPoint(), QRegion(0, 0, 800, 600));
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(ListLayoutPaint10000)->Unit(benchmark::kMillisecond);

}  // namespace
