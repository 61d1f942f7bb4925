/*
 * Keeps a folder's items in two parallel arrays: items_ owns the records and order_ lists their
 * indices as displayed. order_ has to remain a permutation of the indices of items_; Load,
 * AddItemIndexed and EraseAt maintain this, and Sort replaces it with a new order. Provider
 * changes wait in pending_ until ProcessPending applies them, sorts, and then settles what to
 * select and rename. Items are allocated one by one, so pointers to them survive sorting and
 * additions, but not removal, Clear or Load.
 */
#include "client/finder/views/finder_folder_items.h"

#include <algorithm>

#include "client/finder/data/finder_view_rules.h"

namespace {

// The first listing gets 1, so 0 marks a FolderItems that has not been loaded.
uint64_t g_items_generation = 0;

// Lets folder paths be compared with or without the final slash: "/a/b" and "/a/b/" both become
// "/a/b/". An empty path becomes "/".
std::u16string ItemsWithSlash(std::u16string path) {
  if (path.empty() || path.back() != u'/')
    path.push_back(u'/');
  return path;
}

}  // namespace

uint64_t FolderItems::NextGeneration() {
  return ++g_items_generation;
}

uint64_t FolderItems::CurrentGeneration() {
  return g_items_generation;
}

FolderItems::FolderItems() = default;
FolderItems::~FolderItems() = default;

void FolderItems::Load(std::vector<FileItemInfo> listing, uint64_t generation) {
  Clear();
  generation_ = generation;
  for (FileItemInfo& info : listing) {
    auto item = std::make_unique<FinderItem>();
    // Stamped before the move, because the record's contents belong to the item afterwards.
    info.nGeneration = generation;
    item->info = std::move(info);
    items_.push_back(std::move(item));
  }
  order_.resize(items_.size());
  for (size_t i = 0; i < order_.size(); ++i)
    order_[i] = static_cast<int>(i);
}

// anchor_ and rename_ point into items_, so they are reset along with it. The sort state, the
// generation and the awaited names and paths are kept and still apply to what is loaded next.
void FolderItems::Clear() {
  items_.clear();
  order_.clear();
  pending_.clear();
  anchor_ = nullptr;
  rename_ = nullptr;
}

FinderItem* FolderItems::At(int position) const {
  if (position < 0 || position >= count())
    return nullptr;
  return items_[static_cast<size_t>(order_[static_cast<size_t>(position)])]
      .get();
}

// Compares pointers in a linear walk. Null gives -1, since At returns no null for a valid
// position.
int FolderItems::PositionOf(const FinderItem* item) const {
  for (int p = 0; p < count(); ++p) {
    if (At(p) == item)
      return p;
  }
  return -1;
}

// Walks in arrival order, unlike FindByName, which walks in display order; this matters when
// several items match, as names can repeat in search results.
FinderItem* FolderItems::FindByPath(const std::u16string& path) const {
  for (const auto& item : items_) {
    if (item->FullPath() == path)
      return item.get();
  }
  return nullptr;
}

FinderItem* FolderItems::FindByName(const std::u16string& name) const {
  for (int p = 0; p < count(); ++p) {
    if (At(p)->info.sFileName == name)
      return At(p);
  }
  return nullptr;
}

std::vector<FinderItem*> FolderItems::InDisplayOrder() const {
  std::vector<FinderItem*> out;
  out.reserve(order_.size());
  for (int p = 0; p < count(); ++p)
    out.push_back(At(p));
  return out;
}

void FolderItems::Sort(int key, bool descending) {
  sort_key_ = key;
  descending_ = descending;
  // Collected in the order of items_, so that the indices SortedOrder returns can serve directly
  // as order_. The items do not move, and their selection stays with them.
  std::vector<const FileItemInfo*> records;
  records.reserve(items_.size());
  for (const auto& item : items_)
    records.push_back(&item->info);
  order_ = finder_views::SortedOrder(records, key, descending);
}

int FolderItems::SelectedCount() const {
  int n = 0;
  for (const auto& item : items_)
    n += item->selected() ? 1 : 0;
  return n;
}

std::vector<int> FolderItems::SelectedPositions() const {
  std::vector<int> out;
  for (int p = 0; p < count(); ++p) {
    if (At(p)->selected())
      out.push_back(p);
  }
  return out;
}

int FolderItems::FirstSelected() const {
  for (int p = 0; p < count(); ++p) {
    if (At(p)->selected())
      return p;
  }
  return -1;
}

int FolderItems::LastSelected() const {
  for (int p = count() - 1; p >= 0; --p) {
    if (At(p)->selected())
      return p;
  }
  return -1;
}

int FolderItems::CurrentPosition() const {
  const int last = LastSelected();
  const int anchor = anchor_ ? PositionOf(anchor_) : -1;
  // With positions 2 to 5 selected and the anchor at 2, the result is 5; with the anchor at 5, it
  // is 2, the end away from the anchor. Without an anchor the last selected position wins, and
  // with no selection both sides are -1 and FirstSelected returns -1.
  return last > anchor ? last : FirstSelected();
}

void FolderItems::SelectOnly(int position) {
  SelectRange(position, position);
}

// Both ends are included. A range that covers no position, such as -1 to -1, deselects everything
// except an item being renamed.
void FolderItems::SelectRange(int lo, int hi) {
  for (int p = 0; p < count(); ++p) {
    FinderItem* item = At(p);
    if (item->renaming())
      continue;
    item->state = (p >= lo && p <= hi) ? FinderItem::SELECTED
                                       : FinderItem::NORMAL;
  }
}

void FolderItems::SelectAll(bool select) {
  for (const auto& item : items_) {
    if (item->renaming())
      continue;
    item->state = select ? FinderItem::SELECTED : FinderItem::NORMAL;
  }
}

void FolderItems::Toggle(int position) {
  if (FinderItem* item = At(position))
    item->state = item->selected() ? FinderItem::NORMAL : FinderItem::SELECTED;
}

uint32_t FolderItems::Flags(bool cloud_only_folder, bool folder_on_disk) const {
  std::vector<finder_views::ItemFacts> facts;
  facts.reserve(items_.size());
  for (const auto& item : items_)
    facts.push_back({item->info.dwState, item->selected()});
  return finder_views::SelectionFlags(cloud_only_folder, folder_on_disk, facts);
}

// ---- Provider changes ----

bool FolderItems::OnItemAdded(const FileItemInfo& item, bool search_mode) {
  // The awaited item skips the queue, so its rename need not wait for the next batch.
  if (finder_views::BeginsWithIgnoringCase(item.sFileName,
                                           pending_new_name)) {
    return AddItem(item, search_mode) != nullptr;
  }
  QueueChange(kAdd, item);
  return false;
}

void FolderItems::QueueChange(ChangeKind kind, const FileItemInfo& item) {
  pending_.emplace_back(kind, item);
}

FolderItems::Batch FolderItems::ProcessPending(bool search_mode) {
  Batch batch;
  if (pending_.empty())
    return batch;
  batch.applied = true;
  auto queue = std::move(pending_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly before new changes
  // can be queued.
  pending_.clear();
  NameIndex index;
  // Search results can hold equal names from different folders, so there the changes run without
  // the index and use linear walks.
  NameIndex* by_name = search_mode ? nullptr : &index;
  if (by_name) {
    for (const auto& item : items_)
      index.emplace(item->info.sFileName, item.get());
  }
  for (auto& [kind, item] : queue) {
    // Skips only records marked bAdded at exactly this path. The path is not reset here, so it
    // goes on filtering later batches.
    if (!removed_by_click_path.empty() && item.bAdded &&
        item.FullPath() == removed_by_click_path) {
      continue;
    }
    switch (kind) {
      case kAdd:
        // Set for an addition even when AddItemIndexed then drops the record.
        batch.cancel_rename = true;
        AddItemIndexed(item, search_mode, by_name);
        break;
      case kRemove:
        RemoveIndexed(item.FullPath(), by_name);
        break;
      case kUpdate:
        UpdateIndexed(item, by_name);
        break;
    }
  }
  // Additions were appended at the end and updates may have changed names, so the order is rebuilt
  // before positions are used below. Search results keep their arrival order.
  if (!search_mode)
    Sort(sort_key_, descending_);
  if (!select_after_refresh_path.empty()) {
    if (FinderItem* item = FindByPath(select_after_refresh_path)) {
      SelectOnly(PositionOf(item));
      batch.selected = item;
      batch.rename = item;
    }
    select_after_refresh_path.clear();
  }
  if (!names_to_select.empty()) {
    // Only the first name is looked up here; items added under the other names were already
    // selected by AddItemIndexed. The list is kept until the selected count equals its size: with
    // three names and two items selected, it waits for a later batch.
    if (FinderItem* item = FindByName(names_to_select.front())) {
      item->state = FinderItem::SELECTED;
      batch.selected = item;
    }
    if (SelectedCount() == static_cast<int>(names_to_select.size()))
      names_to_select.clear();
  }
  // The awaited new item takes precedence over the select-after-refresh item. EraseAt resets
  // rename_, so an item added and removed within one batch is not returned here.
  if (FinderItem* r = TakeRenameItem())
    batch.rename = r;
  return batch;
}

FinderItem* FolderItems::AddItem(const FileItemInfo& record, bool search_mode) {
  return AddItemIndexed(record, search_mode, nullptr);
}

FinderItem* FolderItems::AddItemIndexed(const FileItemInfo& record,
                                        bool search_mode,
                                        NameIndex* index) {
  // In search mode neither the folder nor the name is checked, since hits come from many folders.
  if (!search_mode) {
    if (ItemsWithSlash(record.sFolderPath) != ItemsWithSlash(current_path))
      return nullptr;
    if (index) {
      if (index->count(record.sFileName))
        return nullptr;
    } else {
      for (const auto& item : items_) {
        if (item->info.sFileName == record.sFileName)
          return nullptr;
      }
    }
  }
  auto item = std::make_unique<FinderItem>();
  item->info = record;
  for (const std::u16string& name : names_to_select) {
    if (name == record.sFileName)
      item->state = FinderItem::SELECTED;
  }
  FinderItem* raw = item.get();
  // Keeps the index current, so a later change in the same batch can find this item.
  if (index)
    index->emplace(raw->info.sFileName, raw);
  items_.push_back(std::move(item));
  // The new item takes the last display position until the next Sort.
  order_.push_back(static_cast<int>(items_.size() - 1));
  if (finder_views::BeginsWithIgnoringCase(record.sFileName,
                                           pending_new_name)) {
    SelectAll(false);
    raw->state = FinderItem::SELECTED | FinderItem::RENAME;
    // Cleared on the first match, so that later additions are not taken for the awaited item as
    // well.
    pending_new_name.clear();
    rename_ = raw;
  }
  return raw;
}

bool FolderItems::RemoveByPath(const std::u16string& path) {
  return RemoveIndexed(path, nullptr);
}

void FolderItems::EraseAt(size_t i) {
  FinderItem* item = items_[i].get();
  // Both pointers are dropped before the item is destroyed, otherwise they would dangle.
  if (anchor_ == item)
    anchor_ = nullptr;
  if (rename_ == item)
    rename_ = nullptr;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  const int index = static_cast<int>(i);
  order_.erase(std::find(order_.begin(), order_.end(), index));
  // Indices above the removed one shift down with items_. Removing index 0 from an order of 2, 0,
  // 1 leaves 2, 1, which becomes 1, 0.
  for (int& o : order_) {
    if (o > index)
      --o;
  }
}

bool FolderItems::RemoveIndexed(const std::u16string& path, NameIndex* index) {
  if (index) {
    const size_t slash = path.rfind(u'/');
    // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole string is taken as
    // the name.
    auto it = index->find(path.substr(slash + 1));
    // The index knows names only, so the full path is compared to avoid removing an item of the
    // same name from another folder.
    if (it == index->end() || it->second->FullPath() != path)
      return false;
    FinderItem* item = it->second;
    // Has to precede EraseAt, which destroys the item this entry points to.
    index->erase(it);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].get() == item) {
        EraseAt(i);
        return true;
      }
    }
    return false;
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->FullPath() == path) {
      EraseAt(i);
      return true;
    }
  }
  return false;
}

bool FolderItems::UpdateItem(const FileItemInfo& record) {
  return UpdateIndexed(record, nullptr);
}

bool FolderItems::UpdateIndexed(const FileItemInfo& record, NameIndex* index) {
  if (index) {
    // Checked before the old entry is touched, so a rejected rename leaves both the index and the
    // item unchanged.
    if (index->count(record.sFileName))
      return false;
    auto it = index->find(record.sOldName);
    if (it == index->end())
      return false;
    FinderItem* item = it->second;
    // The entry moves to the new name, so later changes in the batch find the item under it.
    index->erase(it);
    index->emplace(record.sFileName, item);
  } else {
    for (const auto& item : items_) {
      if (item->info.sFileName == record.sFileName)
        return false;
    }
  }
  for (const auto& item : items_) {
    if (item->info.sFileName != record.sOldName)
      continue;
    const int old_type = item->info.nTypeImageId;
    const int old_icon = item->info.nIconIndex;
    // Copies chosen fields only; the item's folder path, generation and selection stay as they
    // were.
    item->info.sFileName = record.sFileName;
    item->info.nTypeImageId = record.nTypeImageId;
    item->info.nIconIndex = record.nIconIndex;
    item->info.fileData = record.fileData;
    item->info.dwState = record.dwState;
    if (old_type != record.nTypeImageId || old_icon != record.nIconIndex)
      item->icon = QImage();  // rebuilt when painted
    // An update ends the rename state. SELECTED with RENAME (0x0A) becomes 0x02, while RENAME
    // alone (0x08) would leave 0 and is therefore set to NORMAL.
    item->state &= ~FinderItem::RENAME;
    if (item->state == 0)
      item->state = FinderItem::NORMAL;
    return true;
  }
  return false;
}
