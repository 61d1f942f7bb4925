// The rows of the transfer details window's transfers list, their cells,
// formats and sort rule.
//
//   std::vector<qui::LvCell> cells;
//   BuildTransferRowCells(0, u"/home/ann/Zembra/a.bin", 2048, 12.5, 3000,
//                         &cells);
//   qui::LvItem item{cells};
//   list->InsertItem(item);          // the list makes a DetailListItem
//
// Cells (kDetailListItemColumnCnt of them): 0 the status code (integer),
// 1 the local path (text, the row's key), 2 the size (integer), 3 the
// percent (real), 4 the speed for the transferring states 0 and 7, else the
// status's sort key (integer, negative for waiting and finishing states).
// Status codes 0-6 are downloads, 7-13 uploads; anything else shows text
// 10027 with the upload look and sorts with key 0.
//
// A row paints only from its own fields and the header's column records.
// The list keeps NORMAL or SELECTED in the row's state; the row keeps
// HOVERED beside it (the mouse over it).
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/qui/views/controls/list_view.h"

constexpr int kDetailListItemColumnCnt = 5;

// The first and last transfer status codes.
constexpr int TASK_DETAILS_STATUS_DOWNLOADING = 0;
constexpr int TASK_DETAILS_STATUS_CONFLICT_WAIT_RESOLVE = 13;

// Cells of the kinds the details lists use: integer (type 0), text (1) and
// real (2, the shortest decimal form that reads back as the same double).
qui::LvCell IntegerCell(int64_t value);
qui::LvCell StringCell(const std::u16string& text);
qui::LvCell RealCell(double value);

// The transfer status table.
bool IsDownloadStatus(int status);
// The text's string id (10027 for an unknown status).
int TransferStatusTextId(int status);
// The key column 4 holds for a non-transferring status (0 for unknown).
int64_t TransferStatusSortKey(int status);

// Clears `cells` and appends the five cells of a transfer row.
void BuildTransferRowCells(int status,
                           const std::u16string& path,
                           int64_t size,
                           double percent,
                           int64_t speed,
                           std::vector<qui::LvCell>* cells);

// "0 B", "1023 B", "1.5 KB", "150 KB", ... up to PB.
std::u16string FormatTransferSize(int64_t size);
// The speed in the locale's units (texts 9554-9559 with "%s").
std::u16string FormatTransferSpeed(int64_t bytes_per_second);
// The progress bar's fill width in pixels for `percent` (0: none).
int ProgressFillWidth(double percent);
// "%.2f%%".
std::u16string FormatPercent(double percent);

// Whether transfer row `b` sorts before pivot `a` by `column` in
// `direction` (1 ascending, 2 descending).
bool TransferRowPrecedes(int column,
                         const qui::LvItem& a,
                         const qui::LvItem& b,
                         int direction);

class DetailListItem : public qui::ListRowView {
 public:
  static constexpr int kProgressWidth = 71;
  static constexpr int kProgressHeight = 12;

  DetailListItem(const qui::LvItem& item,
                 qui::ListHeaderView* header,
                 qui::ListItemListener* listener);

  // ListViewItem.
  void SetItem(const qui::LvItem& item) override;
  bool Compare(int column,
               const qui::LvItem& a,
               const qui::LvItem& b,
               int direction,
               bool* result) override;

  int status() const { return status_; }
  const std::u16string& path() const { return path_; }
  int64_t size() const { return size_; }
  double percent() const { return percent_; }
  int64_t column4() const { return column4_; }
  bool hovered() const { return hovered_; }
  // What column 4 shows: the speed or the status text.
  std::u16string Column4Text() const;
  // How often the row was asked to repaint by an update.
  int updates() const { return updates_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int status_ = 0;
  std::u16string path_;
  int64_t size_ = 0;
  double percent_ = 0;
  int64_t column4_ = 0;
  bool hovered_ = false;
  int updates_ = 0;
};

// The row background of both details lists by state: #FAFAFA, the
// selected picture 37402 or the hovered picture 37400, stretched.
void PaintDetailRowBackground(QWidget* row, bool selected, bool hovered);

// The contents of the details window's lists: the columns' own titles for
// the click report (the shown titles come from the locale pack), and, for
// the transfers list, DetailListItem rows.
class DetailListContents : public qui::ListViewContents {
 public:
  DetailListContents(int kind,
                     qui::ListHeaderView* header,
                     std::vector<std::u16string> report_titles);

  // Reports the click under the column's own title, then sorts.
  void OnColumnClicked(int column) override;

 protected:
  qui::ListRowView* CreateRowView(const qui::LvItem& item) override;

 private:
  std::vector<std::u16string> report_titles_;
};
