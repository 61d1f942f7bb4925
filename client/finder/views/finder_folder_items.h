// The items a file view shows, without the widget: one light record per
// item (its FileItemInfo, view state, cut mark and icon), the display order
// (sorting permutes only the order), the selection and anchor, and the
// provider's changes waiting for the next 200 ms batch with the generation
// that keeps answers of an earlier listing out.
//
//   FolderItems items;
//   items.Load(listing, FolderItems::NextGeneration());
//   items.Sort(finder_views::kSortName, false);
//   items.QueueAdd(record);                 // provider, UI thread
//   FolderItems::Batch b = items.ProcessPending(false);
//   if (b.rename) ...                       // the awaited new item
//
// Names are compared exactly where they identify a file (this file system
// tells "A" from "a"); the awaited new name is a prefix ignoring case.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/finder/data/file_item_info.h"

// One shown item.
struct FinderItem {
  enum : int { NORMAL = 0x01, SELECTED = 0x02, RENAME = 0x08 };

  FileItemInfo info;
  int state = NORMAL;
  bool cut = false;
  QImage icon;
  bool generic_icon = true;

  bool selected() const { return (state & SELECTED) != 0; }
  bool renaming() const { return (state & RENAME) != 0; }
  std::u16string FullPath() const { return info.FullPath(); }
};

class FolderItems {
 public:
  enum ChangeKind { kAdd = 1, kRemove = 2, kUpdate = 3 };

  // The process-wide generation: incremented on every listing and search.
  static uint64_t NextGeneration();
  static uint64_t CurrentGeneration();

  FolderItems();
  ~FolderItems();

  // ---- Contents ----
  // Replaces everything with `listing` stamped with `generation`, in
  // arrival order (sort afterwards). Drops queued changes.
  void Load(std::vector<FileItemInfo> listing, uint64_t generation);
  void Clear();
  int count() const { return static_cast<int>(order_.size()); }
  // The item at a display position; null out of range.
  FinderItem* At(int position) const;
  int PositionOf(const FinderItem* item) const;
  FinderItem* FindByPath(const std::u16string& path) const;
  FinderItem* FindByName(const std::u16string& name) const;
  // Every item in display order.
  std::vector<FinderItem*> InDisplayOrder() const;

  // ---- Sorting ----
  void Sort(int key, bool descending);
  void SetSortState(int key, bool descending) {
    sort_key_ = key;
    descending_ = descending;
  }
  int sort_key() const { return sort_key_; }
  bool descending() const { return descending_; }

  // ---- Selection ----
  int SelectedCount() const;
  int FirstSelected() const;
  int LastSelected() const;
  std::vector<int> SelectedPositions() const;
  // Selected only, others normal (a renaming item keeps its state).
  void SelectOnly(int position);
  void SelectRange(int lo, int hi);
  void SelectAll(bool select);
  void Toggle(int position);
  FinderItem* anchor() const { return anchor_; }
  void set_anchor(FinderItem* item) { anchor_ = item; }
  // The selection flags word; see finder_views::SelectionFlags.
  uint32_t Flags(bool cloud_only_folder, bool folder_on_disk) const;
  // The keyboard's current position: the last selected when it lies after
  // the anchor, else the first selected (-1 none).
  int CurrentPosition() const;

  // ---- Provider changes ----
  // An added item: true when it was the awaited new item and was added at
  // once (then `rename_` holds it), else it is queued.
  bool OnItemAdded(const FileItemInfo& item, bool search_mode);
  void QueueChange(ChangeKind kind, const FileItemInfo& item);
  size_t queued() const { return pending_.size(); }
  bool queued_additions() const {
    for (const auto& change : pending_) {
      if (change.first == kAdd)
        return true;
    }
    return false;
  }
  void DropQueued() { pending_.clear(); }

  struct Batch {
    bool applied = false;        // something was queued
    bool cancel_rename = false;  // an addition came: end any open rename
    FinderItem* rename = nullptr;   // the item to put into rename
    FinderItem* selected = nullptr; // the item selected (scroll to it)
  };
  // Applies the queue in order, then sorts (not in search mode) and applies
  // the select-after-refresh path and the names to select.
  Batch ProcessPending(bool search_mode);

  // Adds one record; null when it is dropped (another folder, or a name
  // already shown). `rename_` is set when it is the awaited new item.
  FinderItem* AddItem(const FileItemInfo& item, bool search_mode);
  // Removes the first item of `path`; false when none. Clears the anchor.
  bool RemoveByPath(const std::u16string& path);
  // Renames the item named `item.sOldName` to `item.sFileName`; nothing
  // when the new name is already shown. True when an item changed.
  bool UpdateItem(const FileItemInfo& item);

  // The awaited new item's name (a prefix, ignoring case).
  std::u16string pending_new_name;
  // The item the user took out with its cancel button.
  std::u16string removed_by_click_path;
  std::vector<std::u16string> names_to_select;
  std::u16string select_after_refresh_path;
  std::u16string current_path;  // the shown folder, ending in "/"
  // The item that just became the awaited new item (AddItem), for the
  // caller to scroll to and rename; taken by TakeRenameItem.
  FinderItem* TakeRenameItem() {
    FinderItem* r = rename_;
    rename_ = nullptr;
    return r;
  }
  uint64_t generation() const { return generation_; }

 private:
  // Items by name for one batch outside search mode (names are unique in
  // one folder), so that a batch costs one pass, not one per change.
  using NameIndex = std::unordered_map<std::u16string, FinderItem*>;
  FinderItem* AddItemIndexed(const FileItemInfo& item,
                             bool search_mode,
                             NameIndex* index);
  bool RemoveIndexed(const std::u16string& path, NameIndex* index);
  bool UpdateIndexed(const FileItemInfo& item, NameIndex* index);
  void EraseAt(size_t i);

  std::vector<std::unique_ptr<FinderItem>> items_;  // arrival order
  std::vector<int> order_;  // display position -> index into items_
  std::vector<std::pair<ChangeKind, FileItemInfo>> pending_;
  FinderItem* anchor_ = nullptr;
  FinderItem* rename_ = nullptr;
  int sort_key_ = 0;
  bool descending_ = false;
  uint64_t generation_ = 0;
};
