// The list view with 10,000 rows (offscreen):
//
//   ListInsertSort/1 and /0  inserting the rows and sorting them by a text
//                            (logical order) and an integer column; the
//                            counter "vs_std_sort" is std::sort's time for
//                            the same keys with the same comparison divided
//                            by the list's sort time, measured in the same
//                            run (1.0: as fast; the goal is at least 0.5);
//                            the list's sort includes the relayout of the
//                            rows, "vs_std_sort_less_layout" leaves it out
//   HeaderDragRelayout       one move of a column edge in a shown list:
//                            every row takes the new width and the events
//                            are handled (rows per second)
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "client/qui/views/controls/list_view.h"

namespace {

constexpr int kRows = 10000;

QApplication* App() {
  static int argc = 1;
  static char name[] = "ui_list_bench";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

std::vector<std::u16string> Keys(int type) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(0, 1000000);
  std::vector<std::u16string> keys;
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(dist(rng));
    const std::string text = type == 1 ? "file" + n + ".txt" : n;
    keys.emplace_back(text.begin(), text.end());
  }
  return keys;
}

qui::LvItem Item(const std::u16string& key, int type, int i) {
  qui::LvItem item;
  qui::LvCell name;
  name.data_ = key;
  name.type = type;
  qui::LvCell id;
  const std::string s = std::to_string(i);
  id.data_ = std::u16string(s.begin(), s.end());
  item.sub_items = {name, id};
  return item;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void ListInsertSort(benchmark::State& state) {
  App();
  const int type = static_cast<int>(state.range(0));
  const std::vector<std::u16string> keys = Keys(type);
  double list_sort = 0, std_sort = 0, layout = 0;
  for (auto _ : state) {
    qui::ListView list(0, true, nullptr);
    list.AddColumn({u"name", 0, 0, 200, 40});
    list.AddColumn({u"id", 0, 0, 80, 40});
    list.resize(600, 400);
    for (int i = 0; i < kRows; ++i)
      list.contents()->InsertItem(Item(keys[i], type, i), false);
    list.UpdateSize();
    auto t0 = std::chrono::steady_clock::now();
    list.contents()->Sort(0, 1);
    list_sort += Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    list.UpdateSize();
    layout += Seconds(std::chrono::steady_clock::now() - t0);

    state.PauseTiming();
    std::vector<std::u16string> copy = keys;
    t0 = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(),
              [type](const std::u16string& a, const std::u16string& b) {
                // b before a in the list's terms: a before b here.
                return qui::SortPrecedes(b, a, type, 1);
              });
    std_sort += Seconds(std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(copy.data());
    state.ResumeTiming();
  }
  state.counters["vs_std_sort"] = list_sort > 0 ? std_sort / list_sort : 0;
  state.counters["sort_ms"] = list_sort * 1000 / state.iterations();
  state.counters["std_sort_ms"] = std_sort * 1000 / state.iterations();
  state.counters["layout_ms"] = layout * 1000 / state.iterations();
  // The sort takes the rows' relayout with it; without it (the relayout
  // measured on its own right after):
  state.counters["vs_std_sort_less_layout"] =
      list_sort > layout ? std_sort / (list_sort - layout) : 0;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ListInsertSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void HeaderDragRelayout(benchmark::State& state) {
  App();
  const std::vector<std::u16string> keys = Keys(1);
  qui::ListView list(0, true, nullptr);
  list.AddColumn({u"name", 0, 0, 200, 40});
  list.AddColumn({u"id", 0, 0, 80, 40});
  list.resize(600, 400);
  list.show();  // rows that are shown take their new geometry at once
  for (int i = 0; i < kRows; ++i)
    list.contents()->InsertItem(Item(keys[i], 1, i), false);
  list.UpdateSize();
  QApplication::processEvents();
  std::vector<qui::ListColumn> columns = list.GetColumns();
  int width = 200;
  for (auto _ : state) {
    width = width == 200 ? 260 : 200;
    columns[0].width = width;
    list.SetColumns(columns);  // tells the contents, as a drag does
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(HeaderDragRelayout)->Unit(benchmark::kMillisecond);

}  // namespace
