// operation_item: the row the client's file browser lists for one journal
// record (the listing row, cloud_item), as the operation-items notice hands
// it over (in an operation_item_list of interfaces/plexa.h, valid only
// during the call).
//
// Thread-safety: plain values.
#pragma once

#include <cstring>
#include <vector>

#include "interfaces/plexa.h"

namespace engine {

using operation_item = cloud_item;

// A row before it is filled: all zero, is-directory 1, valid 0.
inline operation_item make_reset_operation_item() {
  operation_item item;
  std::memset(&item, 0, sizeof item);
  item.is_directory = 1;
  return item;
}

}  // namespace engine
