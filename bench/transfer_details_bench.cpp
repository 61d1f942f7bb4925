// The transfer details window (offscreen, the window shown), in one run:
//
//   TransferRefresh50       one 250 ms refresh of the transfers tab with 50
//                           rows that all change (progress and speed; a
//                           status turn every tenth refresh): the engine's
//                           list read, the status text parsed, every row
//                           updated in place, the list sorted again, and the
//                           repaint that follows; counters "refresh_us" (the
//                           refresh call), "paint_us" (the events after it)
//                           and "parse_us", the same status text parsed
//                           alone in the same run
//   StatusTextParse         ParseTransferStatus of that status text alone
//   HistoryFillSort2000     2,000 history records made into rows and sorted
//                           by name ascending (the default); the counter
//                           "std_sort_ms" is std::sort of the same rows with
//                           the same comparison in the same run,
//                           "vs_std_sort" the ratio std::sort / fill and
//                           sort, and "resort_ms" the list's sort again
//                           right after (rows in order, relayout included)
//   HistoryHeaderClick2000  a click on the time column's title over those
//                           2,000 rows (ascending and descending in turn);
//                           "std_sort_ms" and "vs_std_sort" as above, for
//                           the time order
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/client_shell_test_util.h"
#include "client/coresync/download_service.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/qui/views/controls/list_view.h"
#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "client/qui/views/widget.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace {

constexpr int kTransferRows = 50;
constexpr int kHistoryRecords = 2000;
// The time column's title: x inside columns 0 (60) and 1 (245).
constexpr int kTimeTitleX = 60 + 245 + 40;

const std::u16string kStatusText =
    uR"({"up_speed":"1.2 MB/s","up_count":25,"dl_speed":"3.4 MB/s",)"
    uR"("dl_count":25,"sync_time_remaining":"3 分钟"})";

QApplication* App() {
  static int argc = 1;
  static char name[] = "transfer_details_bench";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The engine's transfer list: 50 files, each call a step further.
class TransferEngine : public client_test::FakeEngine {
 public:
  TransferEngine() {
    for (int i = 0; i < kTransferRows; ++i) {
      SyncFileDetails d{};
      const std::u16string path =
          u"/home/ann/Zembra/photos/2024/img_" +
          platform::utf8_to_utf16(std::to_string(i)) + u".jpg";
      std::copy(path.begin(), path.end(), d.path);
      d.status = i % 2 ? 7 : 0;  // uploads and downloads transferring
      d.total_size = 4000000 + i * 1000;
      details_.push_back(d);
    }
    view_.count = kTransferRows;
    view_.items = details_.data();
  }
  // Moves every row on: progress and speed change, and every tenth step
  // one row waits for a while.
  void Step() {
    ++step_;
    for (int i = 0; i < kTransferRows; ++i) {
      SyncFileDetails& d = details_[i];
      d.transferred_size = (d.transferred_size + 7919 * (i + 1)) % d.total_size;
      d.speed = 1000 + (step_ * 131 + i * 977) % 500000;
      if (step_ % 10 == 0 && i == step_ / 10 % kTransferRows)
        d.status = d.status == 3 ? 0 : 3;
    }
  }
  HRESULT GetSyncFileList(const sync_file_list** list, BSTR* text) override {
    *list = &view_;
    *text = SysAllocStringLen(kStatusText.data(),
                              static_cast<uint32_t>(kStatusText.size()));
    return S_OK;
  }

 private:
  std::vector<SyncFileDetails> details_;
  sync_file_list view_{};
  int step_ = 0;
};


// The window made as the controller makes it (no profile: its own
// defaults), shown; the refresh timer does not run (no UI loop here), the
// benchmarks call what it calls.
struct Window {
  platform::com_ptr<TransferEngine> engine{
      platform::make_com_object<TransferEngine>()};
  client_test::HeldEngineService service{engine.get()};
  SyncDetailsListPanel* panel = nullptr;  // owned by its window

  Window() {
    App();
    panel = new SyncDetailsListPanel(SyncDetailsPanelHandler::GetInstance());
    panel->widget()->show();
    QApplication::processEvents();
  }
  ~Window() {
    panel->widget()->hide();
    delete panel->widget();  // and the panel, its contents
    QApplication::processEvents();
  }
};

// 2,000 records as the engine writes them: paths in a few folders with
// numbered names, the four operation types, times a minute apart.
std::vector<tagOPERATRION_HISTORY> HistoryRecords() {
  std::vector<tagOPERATRION_HISTORY> records(kHistoryRecords);
  constexpr int64_t k2024 = (1704067200LL + 11644473600LL) * 1000000;
  for (int i = 0; i < kHistoryRecords; ++i) {
    tagOPERATRION_HISTORY& r = records[i];
    std::memset(&r, 0, sizeof r);
    const int n = (i * 7919) % kHistoryRecords;  // not in name order
    const std::u16string path =
        u"/home/ann/Zembra/folder" + platform::utf8_to_utf16(std::to_string(n % 20)) +
        u"/report " + platform::utf8_to_utf16(std::to_string(n)) + u".docx";
    std::memcpy(reinterpret_cast<char*>(&r), path.data(),
                path.size() * sizeof(char16_t));
    const uint8_t types[] = {2, 4, 6, 9};
    r.op_type = types[i % 4];
    r.op_time = k2024 + static_cast<int64_t>(n) * 60 * 1000000;
    r.file_size = 1000 + n * 37;
    r.is_dir = i % 50 == 0;
    r.is_local_path = 1;
  }
  return records;
}

// The engine's answer over `records`, full.
tagOPERATRION_HISTORY_SET HistorySet(std::vector<tagOPERATRION_HISTORY>* records) {
  tagOPERATRION_HISTORY_SET set{};
  set.items = records->data();
  set.count = static_cast<uint32_t>(records->size());
  set.capacity = set.count;
  return set;
}

// Whether row `x` comes before row `y` in the history list's order: the
// list's own test (SyncHistoryListItem::Compare, then the kit's text
// order), asked as the list asks it (is `x` before pivot `y`).
bool HistoryBefore(int column, int direction, const qui::LvItem& x,
                   const qui::LvItem& y) {
  bool decided = false;
  const bool before = HistoryRowPrecedes(column, y, x, direction, &decided);
  if (decided)
    return before;
  return qui::SortPrecedes(y.sub_items[column].data_, x.sub_items[column].data_,
                           x.sub_items[column].type, direction);
}

// std::sort of the rows' cells by `column`, `direction`; seconds.
double StdSort(std::vector<qui::LvItem> rows, int column, int direction) {
  const auto t0 = std::chrono::steady_clock::now();
  std::sort(rows.begin(), rows.end(),
            [&](const qui::LvItem& x, const qui::LvItem& y) {
              return HistoryBefore(column, direction, x, y);
            });
  const double s = Seconds(std::chrono::steady_clock::now() - t0);
  benchmark::DoNotOptimize(rows.data());
  return s;
}

std::vector<qui::LvItem> HistoryRows(
    const std::vector<tagOPERATRION_HISTORY>& records) {
  std::vector<qui::LvItem> rows;
  for (const tagOPERATRION_HISTORY& r : records) {
    qui::LvItem item;
    const int64_t size = (r.op_type == 6 || r.is_dir) ? -1 : r.file_size;
    BuildHistoryRowCells(r.op_type, HistoryRecordPath(r), r.op_time, size,
                         r.is_local_path != 0, &item.sub_items);
    rows.push_back(std::move(item));
  }
  return rows;
}

// The history tab entered (the engine asked, no answer) and sorted by
// name ascending, as a profile's defaults open it.
void EnterHistoryByName(SyncDetailsListPanel* panel) {
  panel->SwitchTab(1);
  std::vector<qui::ListColumn> columns = panel->GetHistoryColumns();
  for (size_t i = 0; i < columns.size(); ++i)
    columns[i].sort_state = i == 1 ? 1 : 0;
  panel->SetHistoryColumns(columns);
  QApplication::processEvents();
}

void ClickTitle(QWidget* header, int x) {
  const QPointF at(x, 10);
  const QPointF global = header->mapToGlobal(at.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(header, &release);
}

void TransferRefresh50(benchmark::State& state) {
  Window w;
  double refresh = 0, paint = 0, parse = 0;
  for (auto _ : state) {
    w.engine->Step();
    auto t0 = std::chrono::steady_clock::now();
    w.panel->RefreshTransfers();
    refresh += Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    QApplication::processEvents();
    paint += Seconds(std::chrono::steady_clock::now() - t0);

    state.PauseTiming();
    t0 = std::chrono::steady_clock::now();
    const TransferStatusTexts texts = ParseTransferStatus(kStatusText);
    parse += Seconds(std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(texts.file_count);
    state.ResumeTiming();
  }
  if (w.panel->transfer_list()->GetItemCount() != kTransferRows)
    state.SkipWithError("the list does not hold the engine's rows");
  const double n = static_cast<double>(state.iterations());
  state.counters["refresh_us"] = refresh * 1e6 / n;
  state.counters["paint_us"] = paint * 1e6 / n;
  state.counters["parse_us"] = parse * 1e6 / n;
  // A 250 ms period: the share of the UI thread the tab takes.
  state.counters["ui_share_pct"] = (refresh + paint) / n / 0.250 * 100;
}
BENCHMARK(TransferRefresh50)->Unit(benchmark::kMicrosecond);

void StatusTextParse(benchmark::State& state) {
  for (auto _ : state) {
    const TransferStatusTexts texts = ParseTransferStatus(kStatusText);
    benchmark::DoNotOptimize(texts.file_count);
  }
}
BENCHMARK(StatusTextParse)->Unit(benchmark::kMicrosecond);

void HistoryFillSort2000(benchmark::State& state) {
  Window w;
  EnterHistoryByName(w.panel);
  std::vector<tagOPERATRION_HISTORY> records = HistoryRecords();
  const tagOPERATRION_HISTORY_SET set = HistorySet(&records);
  const std::vector<qui::LvItem> rows = HistoryRows(records);
  qui::ListView* list = w.panel->history_list();
  double fill = 0, std_sort = 0, resort = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    w.panel->FillHistory(set);
    fill += Seconds(std::chrono::steady_clock::now() - t0);

    state.PauseTiming();
    if (list->GetItemCount() != kHistoryRecords)
      state.SkipWithError("the list does not hold every record");
    // The sort alone, on the filled list (rows already in order).
    t0 = std::chrono::steady_clock::now();
    list->Resort();
    resort += Seconds(std::chrono::steady_clock::now() - t0);
    std_sort += StdSort(rows, 1, 1);
    list->RemoveAll();
    QApplication::processEvents();  // the rows' deferred deletes
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fill_sort_ms"] = fill * 1000 / n;
  state.counters["resort_ms"] = resort * 1000 / n;
  state.counters["std_sort_ms"] = std_sort * 1000 / n;
  state.counters["vs_std_sort"] = fill > 0 ? std_sort / fill : 0;
  state.SetItemsProcessed(state.iterations() * kHistoryRecords);
}
BENCHMARK(HistoryFillSort2000)->Unit(benchmark::kMillisecond);

void HistoryHeaderClick2000(benchmark::State& state) {
  Window w;
  EnterHistoryByName(w.panel);
  std::vector<tagOPERATRION_HISTORY> records = HistoryRecords();
  const tagOPERATRION_HISTORY_SET set = HistorySet(&records);
  w.panel->FillHistory(set);
  QApplication::processEvents();
  const std::vector<qui::LvItem> rows = HistoryRows(records);
  qui::ListView* list = w.panel->history_list();
  double click = 0, std_sort = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ClickTitle(list->header(), kTimeTitleX);
    click += Seconds(std::chrono::steady_clock::now() - t0);

    state.PauseTiming();
    const int direction = list->GetColumns()[2].sort_state;
    if (direction != 1 && direction != 2)
      state.SkipWithError("the click did not sort by time");
    std_sort += StdSort(rows, 2, direction);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["click_ms"] = click * 1000 / n;
  state.counters["std_sort_ms"] = std_sort * 1000 / n;
  state.counters["vs_std_sort"] = click > 0 ? std_sort / click : 0;
  state.SetItemsProcessed(state.iterations() * kHistoryRecords);
}
BENCHMARK(HistoryHeaderClick2000)->Unit(benchmark::kMillisecond);

}  // namespace
