// The rules of the browser's file views that need no widget: the natural
// name order and the sort keys, the icon grid's and the list's geometry,
// the selection flags word, the navigation keys, type-ahead, and the texts
// and names the views make. The contents views (finder_icon_contents.h)
// call these; the tests drive them with tables.
//
//   std::vector<int> order = finder_views::SortedOrder(items, kSortName, false);
//   int columns = finder_views::GridColumnCount(369);            // 2
//   auto r = finder_views::Navigate(finder_views::kKeyDown, 4, 7, 3, 2);
//
// Thread-safety: pure functions and values; TypeAhead belongs to one view.
#pragma once

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/finder/data/file_item_info.h"
#include "interfaces/plexa.h"

namespace finder_views {

// ---- Names ----

// Digit runs compare by their value, everything else by case-folded
// character: "a 2.txt" < "a 10.txt", "B" == "b". Negative, 0, positive.
int NaturalCompare(std::u16string_view a, std::u16string_view b);
// ASCII and Unicode simple case folding of both, then equality.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
// `name` begins with `prefix` ignoring case; an empty prefix never matches.
bool BeginsWithIgnoringCase(std::u16string_view name,
                            std::u16string_view prefix);
// "<base> (<n>)<extension>"; n below 2 gives base + extension.
std::u16string NumberedName(std::u16string_view base,
                            int n,
                            std::u16string_view extension = {});
// A name the rename may use: not empty, no "/" and no NUL, not "." or "..".
bool IsAcceptableNewName(std::u16string_view name);
// 确定要删除"x"吗？ for one path (its last component), 确定要删除这N项吗？
// for several.
std::u16string DeleteQuestion(const std::vector<std::u16string>& paths);
// "已选择%d项（共%d项）".
std::u16string SelectionCountText(int selected, int total);
// The last component of a path ("/" separators, a trailing one ignored).
std::u16string LastComponent(std::u16string_view path);
// `path` ending in one "/" (added when missing), and without its trailing
// "/"s (the root "/" kept).
std::u16string WithSlash(std::u16string path);
std::u16string WithoutSlash(std::u16string path);

// The engine's list of texts over `paths`, which must outlive it.
struct EngineTextList {
  explicit EngineTextList(const std::vector<std::u16string>& paths);
  std::vector<const char16_t*> pointers;
  plexa_text_list list{};
};

// ---- Sorting ----

enum SortKey {
  kSortArrival = 0,  // search results before the user picks a column
  kSortName = 1,
  kSortType = 2,
  kSortSize = 3,
  kSortTime = 4,
  kSortState = 5,
  kSortPath = 6,
};
// Strict order of `key` ascending: a comes before b.
bool SortsBefore(int key, const FileItemInfo& a, const FileItemInfo& b);
// The display order (indexes into `items`) for `key`: a stable sort, so
// equal items and key 0 keep their arrival order; descending inverts the
// order (files then come before folders).
std::vector<int> SortedOrder(const std::vector<const FileItemInfo*>& items,
                             int key,
                             bool descending);
// The list header's column of a key and back (-1: none). Folder view:
// name 0, time 1, type 2, size 3, state 4; search: name 0, folder 1,
// time 2, type 3, size 4, state 5.
int ColumnForSortKey(int key, bool search);
int SortKeyForColumn(int column, bool search);

// ---- The icon grid ----

inline constexpr int kCellWidth = 123;
inline constexpr int kCellHeight = 143;
inline constexpr int kGridLeft = 18;
inline constexpr int kGridTop = 13;
inline constexpr int kGridRightMargin = 10;

// Columns for a width: width / 123, one less when fewer than 15 pixels are
// left over; at least 1.
int GridColumnCount(int width);
int RowCount(int count, int columns);
// Where the cell of a display position lies.
QPoint GridItemOrigin(int position, int columns);
// The contents' size for a width: 10 narrower, rows x 143 + 13 high, or the
// viewport when that is larger.
QSize GridContentsSize(int width, int count, QSize viewport);
// The display position a point falls on (the caller tests the item's
// bounds, so margins and gaps hold no item); -1 outside the grid.
int GridPositionAt(QPoint point, int columns);

// ---- The list ----

inline constexpr int kRowPitch = 26;
inline constexpr int kRowHeight = 27;  // one pixel overlaps the next row
inline constexpr int kHeaderLeft = 10;
inline constexpr int kHeaderHeight = 25;
inline constexpr int kListRightMargin = 10;
inline constexpr int kStateColumnMinimum = 130;

// The list contents for the columns' total width and `count` rows.
QSize ListContentsSize(int columns_width, int count, QSize viewport);

// ---- Selection ----

// One item as the flags word reads it.
struct ItemFacts {
  uint32_t state = 1;  // the record's dwState
  bool selected = false;
};
// The selection flags word the commands read. `cloud_only_folder`: the
// shown folder is kept off the disk (without an engine: it does not exist);
// `folder_on_disk`: it exists as a directory.
uint32_t SelectionFlags(bool cloud_only_folder,
                        bool folder_on_disk,
                        const std::vector<ItemFacts>& items);

// ---- Keys ----

enum NavKey {
  kKeyLeft,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyPageUp,
  kKeyPageDown,
  kKeyHome,
  kKeyEnd,
};
struct NavResult {
  int target = -1;
  bool handled = true;  // false: the key goes on to the scroll view
  bool backward = false;
};
// The target position of a navigation key from `current` (-1: none
// selected) among `count` items in `columns` columns, a page being
// `page_rows` rows.
NavResult Navigate(NavKey key, int current, int count, int columns,
                   int page_rows);
// Shift+key: the range [lo, hi] selected after moving to `target` with the
// selection spanning [first, last].
std::pair<int, int> ShiftRange(int first, int last, int target, bool backward);

// The rubber band's automatic scrolling: the pixels scrolled per 10 ms tick
// for a pointer `beyond` pixels past the visible part (negative above the
// top, positive below the bottom, 0 inside: no scrolling).
inline constexpr uint64_t kAutoscrollMs = 10;
int AutoscrollStep(int beyond);

// The drop border: `width` outlines from the innermost out, each one step
// darker than the one inside it (the innermost already one step below
// 0xFFE8E8F3: red 15 and green 11 lower per step).
std::vector<uint32_t> DropBorderColors(int width);

// Type-ahead: letters and digits typed within 800 ms of each other search
// the names from the item after the first selected one (the same letter
// again moves on to the next match).
class TypeAhead {
 public:
  static constexpr uint64_t kResetMs = 800;
  // The position to select, -1 when nothing matches. `names` in display
  // order; `first_selected` -1 when none.
  int Feed(char16_t key,
           uint64_t now_ms,
           const std::vector<std::u16string>& names,
           int first_selected);
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
  uint64_t tick_ = 0;
  bool fed_ = false;
};

}  // namespace finder_views
