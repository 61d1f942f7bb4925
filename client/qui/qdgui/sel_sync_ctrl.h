// The folder tree of the selective-sync window: one node per cloud folder
// under the root "我的Zembra", each with a three-state check mark
// (state image 1 unchecked, 2 partly checked, 3 checked; 0 none).
//
//   SelSyncCtrl tree(window);
//   tree.SetRequestHandler([](const std::u16string& path) { ... });
//   tree.SetFolders(list);              // the whole visible tree
//   tree.AddChildFolders(sub_list);     // the answer to a request
//   std::vector<std::u16string> unchecked;
//   tree.GetUncheckedPaths(&unchecked); // {"/A/B"}
//
// A press on a check mark flips it (unchecked → checked, anything else →
// unchecked) for the folder and all its sub-folders and recomputes the
// folders above. Expanding a folder for the first time asks for its
// sub-folders through the request handler; a later expand asks nothing.
// Double clicks neither expand nor collapse. Lists from the server are
// outside input: entries whose ids lie outside the list are not shown.
//
// Thread-safety: the UI thread.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "client/common/sel_sync_folder.h"

class SelSyncCtrl : public QTreeWidget {
 public:
  using RequestHandler = std::function<void(const std::u16string& path)>;

  // The tree as a child of `parent`, at (10, 80), 390 × 350.
  explicit SelSyncCtrl(QWidget* parent);
  ~SelSyncCtrl() override;

  void SetRequestHandler(RequestHandler handler) {
    request_ = std::move(handler);
  }

  // Rebuilds the tree from `folders` and expands the root.
  void SetFolders(SelSyncFolderList folders);
  // Inserts `folders` under the folder last asked about and expands it.
  void AddChildFolders(const SelSyncFolderList& folders);
  // The paths of the unchecked folders, depth first.
  void GetUncheckedPaths(std::vector<std::u16string>* out) const;
  // "/A/B" for B under A under the root; empty for the root.
  std::u16string GetItemPath(const QTreeWidgetItem* item) const;
  // Sets the state image; for a check state (1, 3) optionally on every
  // descendant too, then recomputes the ancestors.
  void SetCheckState(QTreeWidgetItem* item, int state, bool children);
  // The state image - 1.
  int GetCheckState(const QTreeWidgetItem* item) const;
  // The state image (0-3).
  static int StateImage(const QTreeWidgetItem* item);

  // Builds the tree from a whole list (the tree must be empty); false for an
  // empty list or one whose first id is not 0.
  bool FillTree(SelSyncFolderList* folders);
  // Inserts the names not yet under `parent`; an empty list removes the
  // parent's expand button and answers false.
  bool InsertChildFolders(QTreeWidgetItem* parent,
                          const SelSyncFolderList& folders);
  void SetInitialCheckState(QTreeWidgetItem* item, bool checked);

  QTreeWidgetItem* root() const { return topLevelItem(0); }
  QTreeWidgetItem* pending_folder() const { return pending_; }
  // The item with `path` ("" the root), or null.
  QTreeWidgetItem* FindItem(const std::u16string& path) const;
  // Where a press hits the check mark and the expand button of `item`.
  QRect CheckRect(const QTreeWidgetItem* item) const;
  QRect ExpandRect(const QTreeWidgetItem* item) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const std::u16string& name);
  static void SetStateImage(QTreeWidgetItem* item, int state);
  void ApplyToDescendants(QTreeWidgetItem* item, int state);
  void RecomputeAncestors(QTreeWidgetItem* item, int state);

  RequestHandler request_;
  QTreeWidgetItem* pending_ = nullptr;
  bool last_press_on_state_ = false;
  bool corner_press_ = false;
};
