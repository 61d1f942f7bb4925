#include "engine/upload/upload_queue_table.h"

namespace engine {

void upload_queue_table::select(uint32_t mask,
                                int64_t n,
                                std::vector<upload_file_record*>* out) const {
  out->clear();
  if (n == 0)
    n = table_.count();
  table_.select_top(out, n, mask, hash_list_word::state, hash_list_order::size);
}

}  // namespace engine
