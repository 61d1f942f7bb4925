// The client's multi-column list: a column header above a scrolling body
// whose contents hold one row view per item.
//
//   qui::ListView list(0, true, nullptr);        // kind 0, header shown
//   list.AddColumn({u"文件名", 0, 0, 200, 80});
//   qui::LvItem item;
//   item.sub_items = {qui::TextCell(u"report.docx"), qui::TextCell(u"7")};
//   list.InsertItem(item);
//
// The model lives in the contents: items (one cell per column), a view
// order mapping rows to items (what sorting rearranges), and the row views,
// which hold the selection. Kinds: 0 plain (the transfer details window's
// transfers), 1 the combo box's drop-down, 2 the sync history. The
// transfer details window brings its own contents and rows for kinds 0 and
// 2 (client/qui/views/detail_list/); other owners get TextListItem rows.
//
// Thread-safety: the UI thread.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMouseEvent;

namespace qui {

// One cell. `data_` is what sorting compares, by `type`: 0 a 64-bit
// integer, 1 text in logical order (digit runs by value), 2 a decimal
// number. Cell 1's data is the item's key.
struct LvCell {
  std::u16string text;
  int value1 = 0, value2 = 0, value3 = 0;
  std::u16string data_;
  int type = 0;
  int64_t number = -1;
};

struct LvItem {
  std::vector<LvCell> sub_items;
};

struct ListColumn {
  std::u16string title;
  int alignment = 0;   // 0 left, 1 right, 2 centre
  int sort_state = 0;  // 0 unsorted, 1 ascending, 2 descending
  int width = 0;
  int min_width = 0;
  // What the click and resize reports match (the column's Chinese title);
  // empty: the title itself.
  std::u16string key = {};

  const std::u16string& ReportKey() const { return key.empty() ? title : key; }
};

// The horizontal alignment a column's `alignment` names.
inline Qt::Alignment ColumnAlignment(int alignment) {
  return alignment == 1   ? Qt::AlignRight
         : alignment == 2 ? Qt::AlignHCenter
                          : Qt::AlignLeft;
}

// Logical text order: runs of digits compare by value, the rest ignoring
// case; <0, 0 or >0.
int CompareLogical(const std::u16string& a, const std::u16string& b);
// Texts that are not numbers parse as 0.
int64_t ParseInt64OrZero(const std::u16string& text);
double ParseDecimalOrZero(const std::u16string& text);
// Whether `b` sorts before pivot `a` in `direction` (1 ascending, else
// descending) by the rules of `type`; false for an unknown type (reported).
bool SortPrecedes(const std::u16string& a,
                  const std::u16string& b,
                  int type,
                  int direction);

class ListHeaderListener {
 public:
  virtual void OnColumnClicked(int column) = 0;
  virtual void OnColumnResized(int column) = 0;
  virtual void OnColumnResizeEnded(int column) = 0;

 protected:
  virtual ~ListHeaderListener() = default;
};

class ListHeaderView : public QWidget {
 public:
  static constexpr int kHeight = 25;
  // Half the width of the strip around a column's right border that drags
  // the border.
  static constexpr int kEdgeHalfWidth = 10;

  ListHeaderView(int left_offset, ListHeaderListener* listener);

  void SetListener(ListHeaderListener* listener) { listener_ = listener; }
  int AddColumn(const ListColumn& column);
  void SetColumns(const std::vector<ListColumn>& columns);
  // A copy of the columns, the first narrower by the left offset.
  int GetColumnWidths(std::vector<ListColumn>* columns) const;
  const std::vector<ListColumn>& columns() const { return columns_; }
  int TotalWidth() const;
  int ColumnLeft(int column) const;
  // The column under x (-1: none) and the column whose edge strip holds x
  // (the last such column; -1: none).
  int ColumnAt(int x) const;
  int EdgeAt(int x) const;
  int resizing_column() const { return resizing_; }
  // Sorts the header by `column` in `state` and clears the other columns'
  // sort; false (nothing changed) when there is no such column.
  bool SetSortColumn(int column, int state);
  // Sets the analytics property of a click on `column` (by its title).
  static void ReportColumnClick(const ListColumn& column);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void UpdateCursor(int x);

  std::vector<ListColumn> columns_;
  std::vector<int> pressed_;
  const int left_offset_;
  int resizing_ = -1;
  ListHeaderListener* listener_;
};

// The contract of row views.
class ListViewItem {
 public:
  // The list sets NORMAL or SELECTED; rows that show hovering keep HOVERED
  // beside it themselves.
  enum State { NORMAL = 1, SELECTED = 2, HOVERED = 4 };

  virtual void SetItem(const LvItem& item) = 0;
  virtual void SetState(int state) = 0;
  virtual int GetState() const = 0;
  // Decides the order of `a` and `b` by `column` when the row knows better
  // (result: whether b precedes a); false leaves it to the cells.
  virtual bool Compare(int column,
                       const LvItem& a,
                       const LvItem& b,
                       int direction,
                       bool* result);

 protected:
  virtual ~ListViewItem() = default;
};

class ListItemListener {
 public:
  virtual bool OnItemPressed(QWidget* sender, QMouseEvent* event) = 0;
  virtual void OnItemReleased(QWidget* sender, QMouseEvent* event) = 0;

 protected:
  virtual ~ListItemListener() = default;
};

// A row view: a widget with the row contract that reports its presses and
// releases to the contents.
class ListRowView : public QWidget, public ListViewItem {
 public:
  ListRowView(ListHeaderView* header, ListItemListener* listener);

  void SetState(int state) override;
  int GetState() const override { return state_; }
  ListHeaderView* header() const { return header_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ListHeaderView* header_;
  ListItemListener* listener_;
  int state_ = NORMAL;
};

// Paints each cell's text in its column: the row of lists that bring no
// row view of their own.
class TextListItem : public ListRowView {
 public:
  TextListItem(const LvItem& item,
               ListHeaderView* header,
               ListItemListener* listener);
  void SetItem(const LvItem& item) override;
  const LvItem& item() const { return item_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LvItem item_;
};

class ListViewContents : public QWidget,
                         public ListHeaderListener,
                         public ListItemListener {
 public:
  ListViewContents(int kind, ListHeaderView* header);
  ~ListViewContents() override;

  virtual void InsertItem(const LvItem& item, bool relayout);
  virtual int GetRowHeight() const;
  virtual bool ShowExtraRow() const;
  virtual int GetRowX() const;

  int kind() const { return kind_; }
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  const LvItem* GetItemByRow(int row) const;
  const LvItem* GetItemByIndex(int index) const;
  QWidget* GetRowView(int row) const;
  int RowOf(QWidget* row_view) const;
  void Sort(int column, int direction);
  int sort_column() const { return sort_column_; }
  int sort_direction() const { return sort_direction_; }
  void RemoveItem(int row, bool relayout);
  void RemoveAll();
  // Replaces the item of `row`. Another item with the same key (cell 1's
  // data) is removed first, with a warning.
  void SetItem(int row, const LvItem& item);
  void UpdateSize(int width, bool keep_scroll);
  void SelectAll(bool selected);
  void Select(QWidget* row_view, bool selected, bool clear_others);
  int FirstSelectedRow() const;
  int LastSelectedRow() const;
  int AnchorRow() const;
  int SelectedCount() const;
  ListHeaderView* header() const { return header_; }

  // ListHeaderListener.
  void OnColumnClicked(int column) override;
  void OnColumnResized(int column) override;
  void OnColumnResizeEnded(int column) override;
  // ListItemListener.
  bool OnItemPressed(QWidget* sender, QMouseEvent* event) override;
  void OnItemReleased(QWidget* sender, QMouseEvent* event) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The row view of this kind for `item`.
  virtual ListRowView* CreateRowView(const LvItem& item);
  void LayoutRows();

 private:
  bool HandleKey(QKeyEvent* event);
  void RemoveItemByIndex(int index);
  struct SortEntry {
    std::u16string key;
    int type = 0;  // -1: the item has no cell in the sort column
    int index = 0;
  };
  void QuickSort(std::vector<SortEntry>& entries, int lo, int hi);
  // Whether `other` sorts before the pivot.
  bool Precedes(const SortEntry& pivot, const SortEntry& other) const;
  ListViewItem* RowItem(int row) const;
  QScrollArea* ScrollArea() const;

  const int kind_;
  ListHeaderView* header_;
  std::vector<int> order_;
  std::vector<LvItem> items_;
  std::vector<ListRowView*> row_views_;  // in item order
  ListRowView* anchor_ = nullptr;
  int sort_column_ = -1;
  int sort_direction_ = 0;
};

class ListViewBody : public QScrollArea {
 public:
  ListViewBody(ListHeaderView* header, ListViewContents* contents);
  ListViewContents* list_view_contents() const { return list_view_contents_; }

 private:
  ListHeaderView* header_;
  ListViewContents* list_view_contents_;
};

// What the owner of a list hands its contents (the combo box's item-click
// interface for kind 1).
class ListViewDelegate {
 public:
  virtual ~ListViewDelegate() = default;
};

class ListView : public QWidget {
 public:
  // `delegate` is handed to the contents of kinds that use one.
  ListView(int kind, bool show_header, ListViewDelegate* delegate);
  // A list whose contents (their own row views) the owner makes for the
  // list's header.
  using ContentsFactory = std::function<ListViewContents*(ListHeaderView*)>;
  ListView(bool show_header, const ContentsFactory& make_contents);

  int AddColumn(const ListColumn& column);
  std::vector<ListColumn> GetColumns() const;
  void SetColumns(const std::vector<ListColumn>& columns);
  int InsertItem(const LvItem& item);
  int GetItemCount() const;
  const LvItem* GetItemByRow(int row) const;
  const LvItem* GetItemByIndex(int index) const;
  void RemoveItem(int row);
  void RemoveAll();
  void SetItem(int row, const LvItem& item);
  // Sorts again by the last column and direction (after new rows).
  void Resort();
  void SelectRow(int row);
  void UpdateSize();
  int GetScrollPosition() const;
  void SetScrollPosition(int position);
  void FocusContents();

  ListHeaderView* header() const { return header_; }
  ListViewBody* body() const { return list_view_body_; }
  ListViewContents* contents() const { return list_view_contents_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayoutHeader();

  ListHeaderView* header_;
  ListViewContents* list_view_contents_ = nullptr;
  ListViewBody* list_view_body_ = nullptr;
  const bool show_header_;
};

}  // namespace qui
