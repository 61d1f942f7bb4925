// The contents of the history list: SyncHistoryListItem rows, whose
// location requests reach the owner with the row's current index.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"

class SyncHistoryListener {
 public:
  // The row at `index` (view order) asks to show its location.
  virtual void OnHistoryItemAction(int index) = 0;

 protected:
  virtual ~SyncHistoryListener() = default;
};

class ListViewSyncHistoryContents : public DetailListContents,
                                    public HistoryRowActionListener {
 public:
  ListViewSyncHistoryContents(qui::ListHeaderView* header,
                              std::vector<std::u16string> report_titles,
                              SyncHistoryListener* owner);

  // HistoryRowActionListener: a row no longer listed is ignored.
  void OnRowAction(QWidget* row, int code) override;

 protected:
  qui::ListRowView* CreateRowView(const qui::LvItem& item) override;

 private:
  SyncHistoryListener* owner_;
};
