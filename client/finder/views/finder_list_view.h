// The browser's list view: the kit's column header above a scroll area
// around FinderListViewContents, the icon contents laid out as rows (one
// painted row per item, 27 high at a pitch of 26) with the columns name,
// modified time, type, size and sync state, and in search mode the folder
// ("所在文件夹") after the name.
//
//   auto* list = new FinderListView;
//   list->Init(u"/home/u/Zembra");        // widths and sort from the prefs
//
// The five widths live in "finder.listview_column_width.*" (a state column
// below 130 opens at 130) and are stored when the user resizes a column
// outside search mode; a header click toggles the order and stores
// "finder.listview_sort.column" and "finder.listview_sort.asc".
//
// Thread-safety: the UI thread.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <string>
#include <vector>

#include "client/finder/views/finder_icon_contents.h"
#include "client/qui/views/controls/list_view.h"

class FinderListViewContents : public FinderIconContents,
                           public qui::ListHeaderListener {
 public:
  explicit FinderListViewContents(qui::ListHeaderView* header);

  // The header's columns as the rows use them (the first without the
  // header's left offset).
  const std::vector<qui::ListColumn>& columns() const { return columns_; }
  int ColumnsWidth() const;
  void SetSearchModeColumns(bool on);

  // The drag picture's (FinderIconContents::CreateDragPicture) badge's width for `count` dragged items: 18 up to 9, 22 up to 99,
  // 30 up to 999, else 40.
  static int DragBadgeWidth(int count);

  // The texts of a row's cells (tests and painting).
  std::u16string TypeText(const FinderItem& item) const;
  std::u16string SizeText(const FinderItem& item) const;
  // The state cell's image and locale string id; 0 when none is drawn.
  std::pair<int, int> StateCell(const FinderItem& item) const;
  std::u16string FolderText(const FinderItem& item) const;
  // The cancel link of a row whose cloud transfer runs ("取消" after the
  // state cell); its tooltip text names the transfer.
  static bool ShowsCancelLink(const FinderItem& item);
  static std::u16string CancelLinkTooltip(const FinderItem& item);
  QRect CancelRect(int position) const override;

  // FinderIconContents.
  int GetColumnCount() const override { return 1; }
  int GetRowHeight() const override { return finder_views::kRowPitch; }
  QRect ItemRect(int position) const override;
  QSize ContentsSizeFor(QSize viewport) const override;
  void SortItems(int key, int order) override;

  // qui::ListHeaderListener.
  void OnColumnClicked(int column) override;
  void OnColumnResized(int column) override;
  void OnColumnResizeEnded(int column) override;

 protected:
  void PaintItem(QPainter* painter, FinderItem* item, const QRect& rect) override;
  QImage ItemIcon(FinderItem* item, bool* generic) override;
  QRect RenameRect(int position) const override;
  void AfterSort() override;
  void SearchModeChanged(bool on) override { SetSearchModeColumns(on); }
  bool TakesUnknownStates() const override { return true; }
  // A press on a row's cancel link is the link's, not the row's.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void StoreWidths();
  int link_pressed_ = -1;

  qui::ListHeaderView* header_;
  std::vector<qui::ListColumn> columns_;
};

class FinderListView : public QWidget {
 public:
  // The five columns and their width preferences, in order.
  static const std::vector<qui::ListColumn>& DefaultColumns();
  static const char* const kWidthPrefs[5];

  explicit FinderListView(QWidget* parent = nullptr);
  // Reads the widths and the order from the preferences and shows `path`.
  void Init(const std::u16string& path);
  FinderListViewContents* contents() const { return contents_; }
  qui::ListHeaderView* header() const { return header_; }
  QScrollArea* scroll_area() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Scroll;
  qui::ListHeaderView* header_;
  QScrollArea* scroll_;
  FinderListViewContents* contents_;
};
