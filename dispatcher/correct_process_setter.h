// The out-parameter through which a task's error correction reports who wrote
// which ranges of one block (IErrorCorrect::GetBlockWriters): each AddItem
// appends one correct_process_item to the caller's list, in call order. A
// range dispatcher makes the list and a correct_process_setter_holder bound
// to it for the one call, and reads the list afterwards.
//
// Thread-safety: frame thread only; the list must outlive every AddItem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/values/range_queue.h"
#include "interfaces/blockdispatch.h"
#include "platform/com/object.h"

namespace dispatcher {

struct correct_process_item {
  range_queue ranges;
  std::string text;
};

class CCorrectProcessInfoSetterBase
    : public platform::com_object_root<ICorrectProcessInfoSetter> {
 public:
  explicit CCorrectProcessInfoSetterBase(
      std::vector<correct_process_item>* items)
      : items_(items) {}

  // Text of `text_length` characters (empty for 0) and the ranges added one
  // by one into a range set; always S_OK.
  HRESULT AddItem(uint32_t text_length,
                  const char* text,
                  uint32_t range_count,
                  const byte_range* ranges) override;

 private:
  std::vector<correct_process_item>* items_;
};

// Makes one setter bound to `items` and holds one reference to it for the
// holder's scope. setter() is null when it could not be made.
class correct_process_setter_holder {
 public:
  explicit correct_process_setter_holder(
      std::vector<correct_process_item>* items);
  ICorrectProcessInfoSetter* setter() const { return setter_.get(); }

 private:
  platform::com_ptr<CCorrectProcessInfoSetterBase> setter_;
};

}  // namespace dispatcher
