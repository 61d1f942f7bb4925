/*
 * Computes what a file view needs without touching widgets or the disk: name order, sorting, grid
 * and list geometry, selection flags, keyboard movement and small text helpers. Items are
 * addressed by integer positions; SortedOrder returns indexes into the caller's list instead of
 * moving items. NaturalCompare underlies the name, type and path orders and settles ties for size
 * and state. Calls are independent of each other except in TypeAhead, which remembers the typed
 * text and the time of the last accepted key.
 */
#include "client/finder/data/finder_view_rules.h"

#include <QChar>

#include <algorithm>
#include <string>

namespace finder_views {

namespace {

bool RulesIsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Folds one UTF-16 unit to one, so comparisons can go unit by unit; letters stored as surrogate
// pairs keep their case.
char32_t RulesFold(char16_t c) {
  return QChar::toCaseFolded(static_cast<char32_t>(c));
}

// Gives the text after the last dot, so ".rc" yields "rc". Both "a" and "a." yield an empty view;
// RulesHasExtension tells them apart.
std::u16string_view RulesExtension(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view()
                                          : name.substr(dot + 1);
}

bool RulesHasExtension(const FileItemInfo& item) {
  return item.sFileName.rfind(u'.') != std::u16string::npos;
}

bool RulesFolderFlag(const FileItemInfo& item) {
  return (item.dwShellAttributes & kSfgaoFolder) != 0;
}

bool RulesNameBefore(const FileItemInfo& a, const FileItemInfo& b) {
  return NaturalCompare(a.sFileName, b.sFileName) < 0;
}

std::u16string RulesWithSlash(std::u16string path) {
  if (path.empty() || path.back() != u'/')
    path.push_back(u'/');
  return path;
}

}  // namespace

// Walks both names together, comparing digit runs by value and other units by folded case: "a2"
// comes before "A10". Zero means equal in order, not identical: "a01" and "a1" compare equal.
int NaturalCompare(std::u16string_view a, std::u16string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (RulesIsDigit(a[i]) && RulesIsDigit(b[j])) {
      size_t ie = i;
      while (ie < a.size() && RulesIsDigit(a[ie]))
        ++ie;
      size_t je = j;
      while (je < b.size() && RulesIsDigit(b[je]))
        ++je;
      size_t is = i;
      // Stops before the run's last digit, so "000" is compared as "0" and a run is never empty.
      while (is + 1 < ie && a[is] == u'0')
        ++is;
      size_t js = j;
      while (js + 1 < je && b[js] == u'0')
        ++js;
      const size_t la = ie - is;
      const size_t lb = je - js;
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. No run is converted to an integer, so long ones cannot overflow.
      if (la != lb)
        return la < lb ? -1 : 1;
      const int c = a.substr(is, la).compare(b.substr(js, lb));
      if (c != 0)
        return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const char32_t ca = RulesFold(a[i]);
    const char32_t cb = RulesFold(b[j]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RulesFold(a[i]) != RulesFold(b[i]))
      return false;
  }
  return true;
}

bool BeginsWithIgnoringCase(std::u16string_view name,
                            std::u16string_view prefix) {
  // An empty prefix matches nothing. The size test comes first so that the compared piece has the
  // prefix's full length.
  return !prefix.empty() && name.size() >= prefix.size() &&
         EqualsIgnoringCase(name.substr(0, prefix.size()), prefix);
}

// The extension must bring its own dot: "a", 2 and ".txt" give "a (2).txt". With n below 2 the
// name stays unnumbered.
std::u16string NumberedName(std::u16string_view base,
                            int n,
                            std::u16string_view extension) {
  std::u16string out(base);
  if (n >= 2) {
    const std::string number = std::to_string(n);
    out += u" (";
    out.append(number.begin(), number.end());
    out += u")";
  }
  out += extension;
  return out;
}

bool IsAcceptableNewName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..")
    return false;
  return name.find(u'/') == std::u16string_view::npos &&
         name.find(char16_t(0)) == std::u16string_view::npos;
}

// Trailing slashes are dropped first, so "/s/a/" gives "a"; the root "/" keeps its slash and gives
// an empty string.
std::u16string LastComponent(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'/')
    path.remove_suffix(1);
  const size_t slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos
                            ? path
                            : path.substr(slash + 1));
}

std::u16string DeleteQuestion(const std::vector<std::u16string>& paths) {
  if (paths.size() == 1)
    return u"确定要删除\"" + LastComponent(paths[0]) + u"\"吗？";
  const std::string count = std::to_string(paths.size());
  return u"确定要删除这" + std::u16string(count.begin(), count.end()) +
         u"项吗？";
}

std::u16string SelectionCountText(int selected, int total) {
  const std::string a = std::to_string(selected);
  const std::string b = std::to_string(total);
  return u"已选择" + std::u16string(a.begin(), a.end()) + u"项（共" +
         std::u16string(b.begin(), b.end()) + u"项）";
}

// ---- Sorting ----

bool SortsBefore(int key, const FileItemInfo& a, const FileItemInfo& b) {
  // Type, size and time group folders by this attribute flag, while name order groups by
  // IsFolder(). State and path orders do not group folders.
  const bool fa = RulesFolderFlag(a);
  const bool fb = RulesFolderFlag(b);
  switch (key) {
    case kSortName:
      if (a.IsFolder() != b.IsFolder())
        return a.IsFolder();
      return RulesNameBefore(a, b);
    case kSortType: {
      if (fa != fb)
        return fa;
      if (fa)
        return RulesNameBefore(a, b);
      const bool ea = RulesHasExtension(a);
      const bool eb = RulesHasExtension(b);
      // Files without a dot in the name precede those with one. Equal extensions tie here, leaving
      // their order to the stable sort.
      if (ea != eb)
        return !ea;
      if (!ea)
        return RulesNameBefore(a, b);
      return NaturalCompare(RulesExtension(a.sFileName), RulesExtension(b.sFileName)) <
             0;
    }
    case kSortSize:
      if (fa != fb)
        return fa;
      // Folder sizes are never compared: two folders go by name, as do two files of equal size.
      if (fa || a.Size() == b.Size())
        return RulesNameBefore(a, b);
      return a.Size() < b.Size();
    case kSortTime:
      if (fa != fb)
        return fa;
      return a.fileData.ftLastWriteTime < b.fileData.ftLastWriteTime;
    case kSortState:
      if (a.dwState != b.dwState)
        return a.dwState < b.dwState;
      return RulesNameBefore(a, b);
    case kSortPath:
      return NaturalCompare(RulesWithSlash(a.sFolderPath),
                            RulesWithSlash(b.sFolderPath)) < 0;
    default:
      // An unknown key makes all items tie, so the stable sort keeps their arrival order.
      return false;
  }
}

std::vector<int> SortedOrder(const std::vector<const FileItemInfo*>& items,
                             int key,
                             bool descending) {
  // order[k] is the index in items of the entry shown at position k, not the position of item k.
  std::vector<int> order(items.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<int>(i);
  // Arrival order ignores descending.
  if (key == kSortArrival || items.size() < 2)
    return order;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    // Descending swaps the arguments instead of negating the result: negation would put equal
    // items before each other, which breaks the ordering std::stable_sort requires. Ties therefore
    // keep arrival order in both directions, and grouped folders move to the end when descending.
    return descending ? SortsBefore(key, *items[y], *items[x])
                      : SortsBefore(key, *items[x], *items[y]);
  });
  return order;
}

// A search view has the path at column 1, which moves time, type, size and state one to the right.
// Outside a search the path has no column and gives -1.
int ColumnForSortKey(int key, bool search) {
  switch (key) {
    case kSortName:
      return 0;
    case kSortTime:
      return search ? 2 : 1;
    case kSortType:
      return search ? 3 : 2;
    case kSortSize:
      return search ? 4 : 3;
    case kSortState:
      return search ? 5 : 4;
    case kSortPath:
      return search ? 1 : -1;
    default:
      return -1;
  }
}

int SortKeyForColumn(int column, bool search) {
  for (int key = kSortName; key <= kSortPath; ++key) {
    // The test for column >= 0 keeps -1 from matching the path key, whose column is -1 outside a
    // search.
    if (ColumnForSortKey(key, search) == column && column >= 0)
      return key;
  }
  return -1;
}

// ---- Geometry ----

int GridColumnCount(int width) {
  if (width <= 0)
    return 1;
  int columns = width / kCellWidth;
  // A last column with less than 15 pixels to spare is dropped: three cell widths plus 14 give 2
  // columns, plus 15 give 3.
  if (width % kCellWidth < 15)
    --columns;
  return std::max(columns, 1);
}

int RowCount(int count, int columns) {
  if (columns <= 0)
    columns = 1;
  return count / columns + (count % columns ? 1 : 0);
}

QPoint GridItemOrigin(int position, int columns) {
  // Columns must be above zero, as it divides here. Position 5 in 3 columns lies in column 2 of
  // row 1, both counted from 0.
  return QPoint((position % columns) * kCellWidth + kGridLeft,
                (position / columns) * kCellHeight + kGridTop);
}

QSize GridContentsSize(int width, int count, QSize viewport) {
  const int columns = GridColumnCount(width);
  const QSize size(std::max(width - kGridRightMargin, 0),
                   RowCount(count, columns) * kCellHeight + kGridTop);
  // Short contents take the whole viewport size, its width included.
  if (size.height() < viewport.height())
    return viewport;
  return size;
}

int GridPositionAt(QPoint point, int columns) {
  // Negative points are refused before dividing, because integer division rounds toward zero and
  // would put them in the first cell.
  if (point.x() < 0 || point.y() < 0)
    return -1;
  const int column = point.x() / kCellWidth;
  if (column >= columns)
    return -1;
  // Not limited by the item count: a point below the last item gives a position that holds no
  // item.
  return columns * (point.y() / kCellHeight) + column;
}

QSize ListContentsSize(int columns_width, int count, QSize viewport) {
  if (viewport.isEmpty())
    return QSize();
  const int total_w = kHeaderLeft + columns_width + kListRightMargin;
  const int total_h = (count + 1) * kRowPitch;
  const int vw = viewport.width();
  const int vh = viewport.height();
  // When one direction overflows, the other gives up 10 pixels if it can spare them. Contents of
  // 500x200 in a 400x300 viewport give 500x290; in 400x205 they give 500x200.
  if (vw < total_w)
    return QSize(total_w, vh >= total_h + 10 ? vh - 10 : total_h);
  if (vh < total_h)
    return QSize(vw >= total_w + 10 ? vw - 10 : total_w, total_h);
  return viewport;
}

// ---- Selection ----

uint32_t SelectionFlags(bool cloud_only_folder,
                        bool folder_on_disk,
                        const std::vector<ItemFacts>& items) {
  uint32_t flags = cloud_only_folder ? 0x200 : 0x100;
  if (folder_on_disk)
    flags |= 0x4000000;
  // State flag -> (bit for any item, bit for a selected item).
  static constexpr uint32_t kMap[][3] = {
      {8, 0x1000, 0x40},  {16, 0x2000, 0x80},   {32, 0x400, 0x10},
      {64, 0x800, 0x20},  {0x80, 0x4000, 0x8000},
  };
  constexpr uint32_t kAnyTransfer = 8 | 16 | 32 | 64 | 0x80;
  bool any_with_transfer = false;
  bool selected_with_transfer = false;
  bool selected_with_2 = false;
  for (const ItemFacts& item : items) {
    const uint32_t s = item.state;
    for (const auto& m : kMap) {
      if (s & m[0])
        flags |= m[1];
    }
    if (s & kAnyTransfer)
      any_with_transfer = true;
    // Unselected items contribute only the bits for any item.
    if (!item.selected)
      continue;
    for (const auto& m : kMap) {
      if (s & m[0])
        flags |= m[2];
    }
    if (s & kAnyTransfer)
      selected_with_transfer = true;
    // A mixed selection can set both bits, since each selected item adds its own.
    flags |= (s & 4) ? 1 : 2;
    if (s & 2) {
      selected_with_2 = true;
      flags |= 0x80000;
      if (s & (8 | 32))
        flags |= 0x400000;
      if (s & (16 | 64))
        flags |= 0x800000;
    } else {
      flags |= 0x40000;
      if (s & (8 | 32))
        flags |= 0x100000;
      if (s & (16 | 64))
        flags |= 0x200000;
      if (s & 32)
        flags |= 0x1000000;
      if (s & 64)
        flags |= 0x2000000;
    }
  }
  // Decided after the loop because the two facts may come from different items: selected states 4
  // and 2 set bits 1 and 2, and the second item then makes this add 4.
  if (flags & 1)
    flags |= selected_with_2 ? 4 : 8;
  // This bit and the next report absence, so an empty list sets both.
  if (!selected_with_transfer)
    flags |= 0x10000;
  if (!any_with_transfer)
    flags |= 0x20000;
  return flags;
}

// ---- Keys ----

NavResult Navigate(NavKey key, int d, int count, int columns, int page_rows) {
  // A negative d means no current item, and the arrow and page keys then go to position 0. Left
  // and Right stop at the ends without clearing handled.
  NavResult r;
  columns = std::max(columns, 1);
  const int page = std::max(page_rows, 0);
  const int rows = RowCount(count, columns);
  switch (key) {
    case kKeyLeft:
      r.backward = true;
      r.target = d < 0 ? 0 : std::max(d - 1, 0);
      break;
    case kKeyRight:
      r.target = d < 0 ? 0 : std::min(d + 1, count - 1);
      break;
    case kKeyUp:
      r.backward = true;
      if (d < 0) {
        r.target = 0;
      } else {
        r.target = d - columns;
        if (r.target < 0) {
          // With no row above, the position stays put instead of jumping to the first item.
          r.target = d;
          r.handled = false;
        }
      }
      break;
    case kKeyDown:
      if (d < 0) {
        r.target = 0;
      } else {
        r.target = d + columns;
        if (r.target >= count) {
          // A step into the gap of a partly filled last row lands on the last item; a step below
          // that row stays. With 7 items in 3 columns, Down from 4 reaches 7 and becomes 6, while
          // Down from 6 reaches 9 and stays at 6.
          r.target = r.target < rows * columns ? count - 1 : d;
          r.handled = false;
        }
      }
      break;
    case kKeyPageUp:
      r.backward = true;
      if (d < 0) {
        r.target = 0;
      } else {
        r.target = d - page * columns;
        if (r.target < 0) {
          r.target = 0;
          r.handled = false;
        }
      }
      break;
    case kKeyPageDown:
      if (d < 0) {
        r.target = 0;
      } else {
        r.target = d + page * columns;
        if (r.target >= count) {
          r.target = count - 1;
          r.handled = false;
        }
      }
      break;
    case kKeyHome:
      r.backward = true;
      r.target = 0;
      r.handled = false;
      break;
    case kKeyEnd:
      r.target = count - 1;
      r.handled = false;
      break;
  }
  // Overrides every key's result for an empty view, where the clamps above could leave 0.
  if (count <= 0)
    r.target = -1;
  return r;
}

std::pair<int, int> ShiftRange(int first, int last, int target, bool backward) {
  // Direction decides which end moves when the target lies inside the range. From 3 to 7, target 5
  // gives 3 to 5 going backward and 5 to 7 going forward; target 9 gives 3 to 9 and target 1 gives
  // 1 to 7.
  int lo = first;
  int hi = last;
  if (target > hi)
    hi = target;
  else if (target >= lo && backward)
    hi = target;
  else
    lo = target;
  return {lo, hi};
}

int TypeAhead::Feed(char16_t key,
                    uint64_t now_ms,
                    const std::vector<std::u16string>& names,
                    int first_selected) {
  // A key outside this range, lower-case letters included, leaves the typed text and its timer
  // alone.
  if (key < 0x30 || key > 0x5A)
    return -1;
  // The subtraction is unsigned, so a time earlier than tick_ wraps to a huge gap and also clears
  // the text.
  if (!fed_ || now_ms - tick_ > kResetMs)
    text_.clear();
  fed_ = true;
  tick_ = now_ms;
  int start = first_selected < 0 ? 0 : first_selected + 1;
  // A different key extends the text and searches from the selected item, which may still match.
  // Repeating a single key keeps the text and starts one further: A, A steps through the names in
  // A, while A, B looks for "AB".
  if (!text_.empty() && text_ != std::u16string(1, key)) {
    text_.push_back(key);
    start = first_selected < 0 ? 0 : first_selected;
  } else if (text_.empty()) {
    text_.assign(1, key);
  }
  const int n = static_cast<int>(names.size());
  for (int k = 0; k < n; ++k) {
    // Wraps past the end, so every name is tried once. With no names the loop is skipped and n
    // never divides.
    const int i = (start + k) % n;
    const std::u16string& name = names[static_cast<size_t>(i)];
    if (name.size() < text_.size())
      continue;
    bool match = true;
    for (size_t c = 0; c < text_.size() && match; ++c) {
      char16_t ch = name[c];
      // Only ASCII letters are raised, to meet accepted keys, which go no higher than Z.
      if (ch >= u'a' && ch <= u'z')
        ch = static_cast<char16_t>(ch - u'a' + u'A');
      match = ch == text_[c];
    }
    if (match)
      return i;
  }
  return -1;
}

std::u16string WithSlash(std::u16string path) {
  if (path.empty() || path.back() != u'/')
    path.push_back(u'/');
  return path;
}

std::u16string WithoutSlash(std::u16string path) {
  // Stops at one character so that the root "/" survives.
  while (path.size() > 1 && path.back() == u'/')
    path.pop_back();
  return path;
}

EngineTextList::EngineTextList(const std::vector<std::u16string>& paths) {
  for (const std::u16string& p : paths)
    pointers.push_back(p.c_str());
  // Taken only after all pointers are added, since growing the vector can move its storage. The
  // pointers borrow from paths, whose strings must outlive this list unchanged.
  list.count = static_cast<uint32_t>(pointers.size());
  list.texts = pointers.data();
}

int AutoscrollStep(int beyond) {
  if (beyond == 0)
    return 0;
  // Negative distances all fall in this first band, so -30 gives -120, while 30 gives 60.
  if (beyond <= 20)
    return beyond * 4;
  if (beyond <= 35)
    return beyond * 2;
  if (beyond <= 50)
    return beyond * 3;
  return beyond * 4;
}

std::vector<uint32_t> DropBorderColors(int width) {
  std::vector<uint32_t> out;
  uint32_t color = 0xFFE8E8F3;
  for (int i = 0; i < width; ++i) {
    // The subtraction wraps below zero in unsigned arithmetic; std::max<int> turns it back into a
    // negative number and clamps it to 0. The first colour returned is already one step darker,
    // 0xFFD9DDF3, with alpha and blue unchanged.
    const uint32_t red = std::max<int>(((color >> 16) & 0xFF) - 15, 0);
    const uint32_t green = std::max<int>(((color >> 8) & 0xFF) - 11, 0);
    color = (color & 0xFF0000FF) | (red << 16) | (green << 8);
    out.push_back(color);
  }
  return out;
}

}  // namespace finder_views
