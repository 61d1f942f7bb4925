/*
 * Lays out and paints the browser's items as rows of text cells under a column header, and handles
 * clicks on the header and on each row's cancel link. Column widths start in the header: Init
 * fills it from the preferences, and its resize report makes the contents copy the widths that row
 * rectangles, painting and link hit tests then use. Sorting goes the other way, as AfterSort
 * writes the resulting order back into the header's marks. The header therefore needs its listener
 * attached before Init runs. Painting and hit testing must agree on the same offsets, because the
 * link is painted text and not a child widget.
 */
#include "client/finder/views/finder_list_view.h"

#include <QHelpEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/data/file_icon_registry.h"
#include "client/finder/data/file_ops.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/frame/finder_scroll_bar.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"

namespace fv = finder_views;

namespace {

// Out of 255, so a cut item's icon is drawn at about 53 percent opacity.
constexpr int kCutAlpha = 136;
constexpr QRgb kLinkColor = 0xFF0070AF;
constexpr int kLinkGap = 85;  // from the state cell's left plus its icon

std::u16string CancelLinkText() {
  return qui::LocalizedStringOr(14905, u"取消");
}
constexpr int kFolderColumnWidth = 200;
constexpr int kFolderColumnText = 17911;

// Null without a default profile; callers then keep the default columns or skip storing.
PrefService* ListPrefs() {
  Profile* profile = GetDefaultProfile();
  return profile ? profile->GetPrefs() : nullptr;
}

// The list's state cell for the cell's overlay image (the icon view's
// overlay rules): the row image and its locale string.
std::pair<int, int> RowStateFor(int overlay) {
  switch (overlay) {
    case 38148:
      return {38902, 14702};
    case 38151:
      return {38906, 14708};
    case 38150:
      return {38904, 14706};
    case 38149:
      return {38905, 14707};
    case 38145:
      return {38900, 14700};
    case 38147:
      return {38901, 14701};
    default:
      // A zero image id means that nothing is drawn in the state cell.
      return {0, 0};
  }
}

}  // namespace

// The order must match DefaultColumns: Init and StoreWidths use one index for both.
const char* const FinderListView::kWidthPrefs[5] = {
    "finder.listview_column_width.name", "finder.listview_column_width.time",
    "finder.listview_column_width.type", "finder.listview_column_width.size",
    "finder.listview_column_width.stat"};

const std::vector<qui::ListColumn>& FinderListView::DefaultColumns() {
  // The titles in the running language; the Chinese titles stay the
  // reports' keys.
  static std::vector<qui::ListColumn> columns;
  const struct {
    int id;
    const char16_t* key;
    int alignment, width, min_width;
  } kColumns[] = {{12817, u"名称", 0, 360, 60},
                  {13627, u"修改时间", 0, 140, 110},
                  {12819, u"类型", 0, 110, 70},
                  {12818, u"大小", 1, 75, 60},
                  {17902, u"状态", 0, 140, 130}};
  // Built again on each call so that the titles follow the current language. The vector is shared,
  // so a caller that wants to change widths takes a copy, as Init does.
  columns.clear();
  for (const auto& c : kColumns) {
    columns.push_back(qui::ListColumn{qui::LocalizedStringOr(c.id, c.key),
                                      c.alignment, 0, c.width, c.min_width,
                                      c.key});
  }
  return columns;
}

// ---- The contents ----

FinderListViewContents::FinderListViewContents(qui::ListHeaderView* header)
    : header_(header) {}

int FinderListViewContents::ColumnsWidth() const {
  int sum = 0;
  for (const qui::ListColumn& c : columns_)
    sum += c.width;
  return sum;
}

// Rows step by the pitch but are one pixel taller, so neighbours share a line: row 0 covers y 0 to
// 26 and row 1 starts at 26.
QRect FinderListViewContents::ItemRect(int position) const {
  return QRect(fv::kHeaderLeft, position * fv::kRowPitch, ColumnsWidth(),
               fv::kRowHeight);
}

QSize FinderListViewContents::ContentsSizeFor(QSize viewport) const {
  return fv::ListContentsSize(ColumnsWidth(), items().count(), viewport);
}

void FinderListViewContents::SortItems(int key, int order) {
  FinderIconContents::SortItems(key, order);
}

void FinderListViewContents::AfterSort() {
  if (!header_)
    return;
  std::vector<qui::ListColumn> columns = header_->columns();
  // The folder column shifts those after it by one in search mode, so the mode is needed to find
  // the column. If no index matches, every mark is cleared.
  const int sorted = fv::ColumnForSortKey(items().sort_key(), search_mode());
  for (size_t i = 0; i < columns.size(); ++i) {
    // 1 marks ascending, 2 descending and 0 a column that is not sorted.
    columns[i].sort_state = static_cast<int>(i) == sorted
                                ? (items().descending() ? 2 : 1)
                                : 0;
  }
  // The header's own columns, without reporting a resize.
  qui::ListHeaderListener* listener = this;
  // With the listener attached, SetColumns would call OnColumnResized, and a mere change of the
  // sort mark would recompute the layout and write the preferences.
  header_->SetListener(nullptr);
  header_->SetColumns(columns);
  header_->SetListener(listener);
}

void FinderListViewContents::SetSearchModeColumns(bool on) {
  std::vector<qui::ListColumn> columns = header_->columns();
  for (qui::ListColumn& c : columns)
    c.sort_state = 0;
  if (on) {
    // Index 1 puts the folder right after the name and makes six columns. OnColumnResized and
    // PaintItem tell the two layouts apart by that count.
    columns.insert(columns.begin() + 1,
                   qui::ListColumn{
                       qui::LocalizedStringOr(kFolderColumnText, u"所在文件夹"),
                       0, 0, kFolderColumnWidth, 60, u"所在文件夹"});
  } else if (columns.size() > 5) {
    // Reached only with more than five columns, so leaving search mode when the folder column is
    // absent cannot remove the time column instead.
    columns.erase(columns.begin() + 1);
    columns[0].sort_state = 1;
  }
  header_->SetColumns(columns);  // reports the resize: OnColumnResized
}

void FinderListViewContents::OnColumnClicked(int column) {
  const std::vector<qui::ListColumn>& columns = header_->columns();
  if (column < 0 || column >= static_cast<int>(columns.size()))
    return;
  qui::ListHeaderView::ReportColumnClick(columns[static_cast<size_t>(column)]);
  zembra_task_statistic::GetInstance()->ReportEvent("E1088", "");
  const bool descending = columns[static_cast<size_t>(column)].sort_state != 1;
  const int key = fv::SortKeyForColumn(column, search_mode());
  // A column without a sort key stops here: the click has been reported, but the rows keep their
  // order.
  if (key < 0)
    return;
  SortItems(key, descending ? 1 : 0);
  update();
}

// Copies all the widths whichever column changed. SetColumns leads here too, so this is also how
// columns_ is first filled and how it follows a change of search mode.
void FinderListViewContents::OnColumnResized(int) {
  header_->GetColumnWidths(&columns_);
  // The total width sets the horizontal scroll range, so the size is updated as soon as the new
  // widths are in.
  UpdateContentsSize(true);
  // Widths are kept only for the five columns of the folder view.
  if (columns_.size() == 5)
    StoreWidths();
  update();
}

// Nothing remains to be done when the drag ends, since OnColumnResized has handled each width
// change.
void FinderListViewContents::OnColumnResizeEnded(int) {}

// Reads columns_[0] to columns_[4], so the caller must first check that there are five columns.
void FinderListViewContents::StoreWidths() {
  PrefService* prefs = ListPrefs();
  if (!prefs)
    return;
  for (size_t i = 0; i < 5; ++i) {
    // columns_ holds the name column without the header's left offset, while Init hands the stored
    // value to the header, which includes it. Without adding it back, the name column would shrink
    // by kHeaderLeft at every reopening.
    const int width = columns_[i].width + (i == 0 ? fv::kHeaderLeft : 0);
    prefs->SetInteger(FinderListView::kWidthPrefs[i], width);
  }
  prefs->CommitPendingWrite();
}

int FinderListViewContents::DragBadgeWidth(int count) {
  if (count <= 9)
    return 18;
  if (count <= 99)
    return 22;
  if (count <= 999)
    return 30;
  return 40;
}

// PaintItem compares this text with "-1 B" and leaves the type and size cells blank when they
// match, so the wording matters beyond display.
std::u16string FinderListViewContents::SizeText(const FinderItem& item) const {
  return FinderIconItemView::FormatSizeText(
      static_cast<int64_t>(item.info.Size()));
}

std::u16string FinderListViewContents::TypeText(const FinderItem& item) const {
  if (item.info.dwShellAttributes & kSfgaoFolder) {
    if (item.info.nTypeImageId == 38062)
      return qui::LocalizedStringOr(17778, u"共享文件夹");
    DownloadService* service = DownloadService::GetInstance();
    IPlexa2* engine = service ? service->plexa2() : nullptr;
    // Without a service or engine the question cannot be asked, and the folder is described as a
    // synced one.
    if (engine &&
        engine->IsSelSyncIgnored(item.FullPath().c_str(), 1) == S_OK) {
      return qui::LocalizedStringOr(17779, u"云端文件夹");
    }
    return qui::LocalizedStringOr(17780, u"同步文件夹");
  }
  // Matching by extension uses the name alone, so painting a row never opens the file to inspect
  // its contents.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(
      QString::fromStdU16String(item.info.sFileName),
      QMimeDatabase::MatchExtension);
  // The default type means that the extension was not recognised; the cell then stays empty.
  return mime.isDefault() ? std::u16string() : mime.comment().toStdU16String();
}

std::pair<int, int> FinderListViewContents::StateCell(const FinderItem& item) const {
  if (item.info.dwState & 0x01)
    return {0, 0};
  // Compares displayed texts, so both sides must use the same string id and fallback. The test
  // runs before the overlay rules, so a cloud folder gets this cell whatever its other state bits
  // say.
  if (TypeText(item) == qui::LocalizedStringOr(17779, u"云端文件夹"))
    return {38905, 14707};
  const bool folder = (item.info.dwShellAttributes & kSfgaoFolder) != 0;
  return RowStateFor(FinderIconItemView::OverlayImageFor(
      item.info.dwState, FileOps::Exists(item.FullPath()), folder));
}

bool FinderListViewContents::ShowsCancelLink(const FinderItem& item) {
  const uint32_t state = item.info.dwState;
  // Both bits of 0x06 and at least one of 0x20 and 0x40 must be set: 0x26 shows the link, while
  // 0x06 and 0x22 do not.
  return (state & 0x06) == 0x06 && (state & (0x20 | 0x40)) != 0;
}

std::u16string FinderListViewContents::CancelLinkTooltip(
    const FinderItem& item) {
  // 0x40 is tested first, so a state with both transfer bits, such as 0x66, names the download.
  return item.info.dwState & 0x40
             ? qui::LocalizedStringOr(17776, u"取消下载")
             : qui::LocalizedStringOr(17777, u"取消上传");
}

QRect FinderListViewContents::CancelRect(int position) const {
  const FinderItem* item = items().At(position);
  // The mouse handlers pass ItemAt's result without checking it. A position with no item yields an
  // empty rectangle, which contains no point, so their hit tests simply fail.
  if (!item || columns_.empty() || !ShowsCancelLink(*item))
    return QRect();
  const auto [image_id, string_id] = StateCell(*item);
  const int icon =
      image_id ? qui::LogicalSize(qui::ThemeImage(image_id)).width() : 0;
  // The state column is the last one in both layouts, so its left edge is the total less its own
  // width.
  const int state_x = ColumnsWidth() - columns_.back().width;
  const QFontMetrics metrics(qui::ApplyDefaultUIFont());
  const int width = metrics.horizontalAdvance(
      QString::fromStdU16String(CancelLinkText()));
  // After the state's text (drawn from the icon + 15) with a gap, where a
  // longer language than the design's needs more than its 85 pixels.
  const int state_text =
      string_id ? metrics.horizontalAdvance(qui::ToQString(
                      qui::LocalizedString(string_id)))
                : 0;
  // A state text 40 wide needs 15 + 40 + 6 = 61, so the link stays at 85; one 90 wide needs 111
  // and pushes the link there.
  const int link_x = std::max(kLinkGap, 15 + state_text + 6);
  const QRect row = ItemRect(position);
  return QRect(row.x() + state_x + icon + link_x, row.y(), width,
               fv::kRowPitch);
}

void FinderListViewContents::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int position = ItemAt(at);
  // A press on the link does not reach the base class, so it cannot act as a press on the row.
  // Only the position is remembered; the transfer is cancelled on release.
  if (event->button() == Qt::LeftButton && CancelRect(position).contains(at)) {
    link_pressed_ = position;
    event->accept();
    return;
  }
  link_pressed_ = -1;
  FinderIconContents::mousePressEvent(event);
}

void FinderListViewContents::mouseReleaseEvent(QMouseEvent* event) {
  if (link_pressed_ < 0) {
    FinderIconContents::mouseReleaseEvent(event);
    return;
  }
  const int position = link_pressed_;
  // Cleared before the test, so a release elsewhere ends the press without cancelling anything.
  link_pressed_ = -1;
  // The release must fall on the link of the same row. The rectangle is computed again because the
  // row's state may have changed since the press.
  if (event->button() == Qt::LeftButton &&
      CancelRect(position).contains(event->position().toPoint())) {
    CancelTransfer(position);
  }
}

bool FinderListViewContents::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int position = ItemAt(help->pos());
    // A hit proves that the item exists, since CancelRect is empty otherwise; the dereference of
    // At below depends on this.
    if (CancelRect(position).contains(help->pos())) {
      QToolTip::showText(
          help->globalPos(),
          qui::PlainToolTip(CancelLinkTooltip(*items().At(position))), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return FinderIconContents::event(event);
}

std::u16string FinderListViewContents::FolderText(const FinderItem& item) const {
  std::u16string folder = item.info.sFolderPath;
  // Removes a single trailing separator: "/home/u/" becomes "/home/u", and "/" becomes empty.
  if (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'))
    folder.pop_back();
  return folder;
}

QImage FinderListViewContents::ItemIcon(FinderItem* item, bool* generic) {
  *generic = false;
  switch (item->info.nTypeImageId) {
    case 38060:
    case 38061:
    case 38063:
      return qui::ThemeImage(39600);
    case 38062:
      return qui::ThemeImage(39601);
    default:
      break;
  }
  // An index of 0 counts as not set, and the icon is then looked up by the file's name.
  const int index = item->info.nIconIndex
                        ? item->info.nIconIndex
                        : FileIconIndexForName(item->info.sFileName);
  QImage icon = FileIconForIndex(index).pixmap(16, 16).toImage();
  if (icon.isNull())  // a type the desktop's theme draws nothing for
    icon = FileIconForIndex(FileIconIndexForName(u"file"))
               .pixmap(16, 16)
               .toImage();
  return icon;
}

QRect FinderListViewContents::RenameRect(int position) const {
  const QRect row = ItemRect(position);
  const FinderItem* item = items().At(position);
  const int icon = 16;
  const QFontMetrics metrics(qui::ApplyDefaultUIFont());
  const int width =
      metrics.horizontalAdvance(QString::fromStdU16String(
          item ? item->info.sFileName : std::u16string())) + 16;
  // The name is painted at 16 + 10 = 26 from the row's left, so the editor starts 4 pixels
  // earlier, at 22. The 16 added to the text width leaves room around it.
  return QRect(row.x() + icon + 10 - 4, row.y(), width, fv::kRowPitch);
}

void FinderListViewContents::PaintItem(QPainter* painter,
                                   FinderItem* item,
                                   const QRect& rect) {
  int replaced = 0;
  const int composition =
      FinderIconItemView::CompositionFor(item->state, true, &replaced);
  if (const int background = FinderIconItemView::BackgroundImageFor(composition))
    qui::PaintNinePatch(painter, qui::ThemeImage(background), rect, 3, 3, 3, 3);
  // The icon is made at the first paint and kept on the item, so later paints skip the lookup.
  if (item->icon.isNull())
    item->icon = ItemIcon(item, &item->generic_icon);
  painter->save();
  // From here to the restore, x and y count from the row's top left corner.
  painter->translate(rect.topLeft());
  painter->setFont(qui::ApplyDefaultUIFont());
  painter->setPen(Qt::black);
  const int h = fv::kRowPitch;
  const QSize icon_size = qui::LogicalSize(item->icon);
  // Only the icon of a cut item is faded; full opacity returns before the texts are drawn.
  painter->setOpacity(item->cut ? kCutAlpha / 255.0 : 1.0);
  painter->drawImage(QRect(QPoint(5, (h - icon_size.height()) / 2), icon_size),
                     item->icon);
  painter->setOpacity(1.0);
  auto text = [&](int x, int width, const std::u16string& s, int align) {
    // A column narrower than its insets gives a width of zero or less, and its text is skipped.
    if (width <= 0 || s.empty())
      return;
    const Qt::Alignment a =
        (align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter
                                                  : Qt::AlignLeft) |
        Qt::AlignVCenter;
    const QString t = QString::fromStdU16String(s);
    painter->drawText(QRect(x, 0, width, h), static_cast<int>(a),
                      painter->fontMetrics().elidedText(t, Qt::ElideRight,
                                                        width));
  };
  // The name is left out during a rename so that it does not show around the editor.
  if (!item->renaming()) {
    text(icon_size.width() + 10,
         columns_.empty() ? 0 : columns_[0].width - icon_size.width() - 10,
         item->info.sFileName, 0);
  }
  const bool search = search_mode() && columns_.size() > 5;
  const std::u16string size = SizeText(*item);
  const bool folder = (item->info.dwShellAttributes & kSfgaoFolder) != 0;
  // From here a is the left edge of column c. Each block advances both, so the folder column moves
  // the later cells along without separate code for the two layouts.
  int a = columns_.empty() ? 0 : columns_[0].width;
  size_t c = 1;
  if (search && c < columns_.size()) {
    text(a + 10, columns_[c].width - 10, FolderText(*item), 0);
    a += columns_[c++].width;
  }
  if (c < columns_.size()) {
    text(a + 10, columns_[c].width - 10,
         FinderIconItemView::FormatTimeText(item->info.fileData.ftLastWriteTime),
         0);
    a += columns_[c++].width;
  }
  if (c < columns_.size()) {
    if (size != u"-1 B")
      text(a + 10, columns_[c].width, TypeText(*item), 0);
    a += columns_[c++].width;
  }
  if (c < columns_.size()) {
    // Folders show no size. The right-aligned text ends 5 pixels before the column's edge.
    if (!folder && size != u"-1 B")
      text(a, columns_[c].width - 5, size, 1);
    a += columns_[c++].width;
  }
  if (c < columns_.size()) {
    const auto [image_id, string_id] = StateCell(*item);
    if (image_id) {
      const QImage image = qui::ThemeImage(image_id);
      const QSize is = qui::LogicalSize(image);
      painter->drawImage(QRect(QPoint(a + 10, (h - is.height()) / 2), is),
                         image);
      // The 15 after the image must match the one in CancelRect, or the link would run into this
      // text.
      text(a + is.width() + 15, columns_[c].width - 32 - 15,
           qui::LocalizedString(string_id), 0);
    }
  }
  painter->restore();
  // Done after the restore because CancelRect answers in the contents' coordinates; under the
  // row's translation the offset would be applied twice.
  const QRect link = ShowsCancelLink(*item)
                        ? CancelRect(items().PositionOf(item))
                        : QRect();
  if (!link.isEmpty()) {
    painter->save();
    painter->setFont(qui::ApplyDefaultUIFont());
    painter->setPen(QColor::fromRgba(kLinkColor));
    painter->drawText(link, Qt::AlignLeft | Qt::AlignVCenter,
                      QString::fromStdU16String(CancelLinkText()));
    painter->restore();
  }
}

// ---- The view ----

class FinderListView::Scroll : public QScrollArea {
 public:
  Scroll(QWidget* parent, FinderListView* owner)
      : QScrollArea(parent), owner_(owner) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The scroll area does not resize its widget, so the contents must work out their size again
    // for the new viewport.
    if (auto* c = dynamic_cast<FinderListViewContents*>(widget()))
      c->UpdateContentsSize(true);
  }
  void scrollContentsBy(int dx, int dy) override {
    QScrollArea::scrollContentsBy(dx, dy);
    // The rows coming into view are asked for their states (vertical
    // moves only).
    if (dy != 0) {
      if (auto* c = dynamic_cast<FinderListViewContents*>(widget()))
        c->OnScrolled(verticalScrollBar()->value());
    }
    // The header follows the columns: moved left by the scroll position.
    const int p = horizontalScrollBar()->value();
    // Widening by p keeps the right edge in place: scrolled by 40 in a view 600 wide, the header
    // runs from -40 to 600.
    owner_->header()->setGeometry(-p, 0, width() + p,
                                  qui::ListHeaderView::kHeight);
  }

 private:
  FinderListView* owner_;
};

void FinderListViewContents::SetShown(bool shown) {
  FinderIconContents::SetShown(shown);
  // The contents sit inside the scroll area's viewport, so the list view is found by climbing the
  // parents. Hiding the contents alone would leave the header and scroll bars visible.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* list = dynamic_cast<FinderListView*>(w)) {
      list->setVisible(shown);
      break;
    }
  }
}

FinderListView::FinderListView(QWidget* parent) : QWidget(parent) {
  // Created before the scroll area, whose scroll handler moves the header, and before the
  // contents, which keep a pointer to it.
  header_ = new qui::ListHeaderView(fv::kHeaderLeft, nullptr);
  header_->setParent(this);
  scroll_ = new Scroll(this, this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  // The browser's thin skinned bars.
  auto* horizontal = new FinderScrollBar(true);
  horizontal->SetFileViewImages();
  scroll_->setHorizontalScrollBar(horizontal);
  auto* vertical = new FinderScrollBar(false);
  vertical->SetFileViewImages();
  scroll_->setVerticalScrollBar(vertical);
  contents_ = new FinderListViewContents(header_);
  scroll_->setWidget(contents_);
  header_->SetListener(contents_);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(0xFFF5F5F5));
  setPalette(p);
}

void FinderListView::Init(const std::u16string& path) {
  std::vector<qui::ListColumn> columns = DefaultColumns();
  int sort_column = 0;
  bool ascending = true;
  if (PrefService* prefs = ListPrefs()) {
    for (size_t i = 0; i < 5; ++i)
      columns[i].width = prefs->GetInteger(kWidthPrefs[i]);
    sort_column = prefs->GetInteger("finder.listview_sort.column");
    ascending = prefs->GetBoolean("finder.listview_sort.asc");
  }
  // A stored state width below the minimum is raised here, before the header sees it, leaving room
  // for the state text and the cancel link.
  columns[4].width = std::max(columns[4].width, fv::kStateColumnMinimum);
  for (size_t i = 0; i < columns.size(); ++i)
    columns[i].sort_state =
        static_cast<int>(i) == sort_column ? (ascending ? 1 : 2) : 0;
  // Reports through the listener into columns_, so the rows have their widths before Navigate
  // shows the folder.
  header_->SetColumns(columns);
  const int key = fv::SortKeyForColumn(sort_column, false);
  if (key > 0)
    contents_->SetSortState(key, ascending ? 0 : 1);
  contents_->Navigate(path, true);
}

void FinderListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int p = scroll_->horizontalScrollBar()->value();
  // The same placement as in Scroll::scrollContentsBy, repeated because a resize need not scroll;
  // the two must stay alike.
  header_->setGeometry(-p, 0, width() + p, qui::ListHeaderView::kHeight);
  // A view shorter than the header gives the scroll area a height of 0 instead of a negative one.
  scroll_->setGeometry(0, qui::ListHeaderView::kHeight, width(),
                       std::max(height() - qui::ListHeaderView::kHeight, 0));
}
