// The rows of the transfer details window's history list.
//
// Cells (BuildHistoryRowCells): 0 the operation type (2 upload, 4 download,
// 6 deletion; integer), 1 the local path (text), 2 the time in
// microseconds since 1601-01-01 UTC (integer), 3 the size in bytes, -1
// when unknown (integer), 4 1 when the row has the link that shows the
// file's location, 0 for deletions (integer), 5 (not shown) 1 when the
// path lies outside the sync folder (integer).
//
// Mouse: a left double click asks for the location (the row-action
// listener) and reports "E1105"; a press and release on the link asks for
// it too; other presses and releases go to the list (selection). The link
// is underlined while hovered, pink while pressed.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>

#include <cstdint>
#include <string>
#include <vector>

#include "client/qui/views/controls/list_view.h"

// What a history row asks of its list: show the location of `row`.
class HistoryRowActionListener {
 public:
  virtual void OnRowAction(QWidget* row, int code) = 0;

 protected:
  virtual ~HistoryRowActionListener() = default;
};

// Clears `cells` and appends the six cells of a history row.
void BuildHistoryRowCells(int type,
                          const std::u16string& path,
                          int64_t time,
                          int64_t size,
                          bool absolute,
                          std::vector<qui::LvCell>* cells);

// "2013年4月3日 09:05:07" in local time (the process clock's zone) for a
// time in microseconds since 1601-01-01 UTC; empty for 0.
std::u16string FormatHistoryTime(int64_t time_since_1601_us);
// The size column: "—" for a negative size, else as the transfers' sizes.
std::u16string FormatHistorySize(int64_t size);
// The icon of an operation type (0: none).
int HistoryTypeIcon(int type);

// Whether history row `b` sorts before pivot `a`; false with *decided false
// when the column's cells are not integers (the list compares the texts).
bool HistoryRowPrecedes(int column,
                        const qui::LvItem& a,
                        const qui::LvItem& b,
                        int direction,
                        bool* decided);

class SyncHistoryListItem : public qui::ListRowView {
 public:
  // Link states, the row states' bit values.
  enum LinkState { LINK_NORMAL = 1, LINK_PRESSED = 2, LINK_HOVERED = 4 };

  SyncHistoryListItem(const qui::LvItem& item,
                      HistoryRowActionListener* action_listener,
                      qui::ListHeaderView* header,
                      qui::ListItemListener* listener);

  // ListViewItem.
  void SetItem(const qui::LvItem& item) override;
  bool Compare(int column,
               const qui::LvItem& a,
               const qui::LvItem& b,
               int direction,
               bool* result) override;

  int type() const { return type_; }
  const std::u16string& path() const { return path_; }
  int64_t time() const { return time_; }
  int64_t size() const { return size_; }
  bool has_link() const { return has_link_; }
  int link_state() const { return link_state_; }
  bool hovered() const { return hovered_; }
  // Where the link was last painted (empty without one).
  const QRect& link_rect() const { return link_rect_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void UpdateCursor();

  HistoryRowActionListener* action_listener_;
  int type_ = 0;
  std::u16string path_;
  int64_t time_ = 0;
  int64_t size_ = -1;
  bool has_link_ = false;
  bool hovered_ = false;
  int link_state_ = LINK_NORMAL;
  QRect link_rect_;
};
