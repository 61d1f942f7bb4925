/*
 * Builds the history list's rows with itself as their action listener, so that a row's request
 * comes back here and goes on to the owner as an index.
 */
#include "client/qui/views/detail_list/list_view_sync_history_contents.h"

ListViewSyncHistoryContents::ListViewSyncHistoryContents(
    qui::ListHeaderView* header,
    std::vector<std::u16string> report_titles,
    SyncHistoryListener* owner)
    : DetailListContents(2, header, std::move(report_titles)), owner_(owner) {}

void ListViewSyncHistoryContents::OnRowAction(QWidget* row, int) {
  const int index = RowOf(row);
  if (index >= 0 && owner_)
    owner_->OnHistoryItemAction(index);
}

qui::ListRowView* ListViewSyncHistoryContents::CreateRowView(
    const qui::LvItem& item) {
  return new SyncHistoryListItem(item, this, header(), this);
}
