// Not joined: the row views of the lists whose rows belong to windows that
// are not built yet. Until they are, each kind shows its cells' texts in
// their columns (TextListItem):
//
//   kind 0  DetailListItem, the transfer rows      (transfer details window)
//   kind 2  SyncHistoryListItem, the history rows  (transfer details window)
//
// (Kind 1, the combo box's drop-down, makes its own ComboxListItem rows.)
#include "client/qui/views/controls/list_view.h"

namespace qui {

ListRowView* MakeNotJoinedRowView(int /*kind*/,
                                  const LvItem& item,
                                  ListHeaderView* header,
                                  ListItemListener* listener) {
  return new TextListItem(item, header, listener);
}

}  // namespace qui
