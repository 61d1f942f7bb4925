/*
 * Gathers what a callee reports through AddItem into a list that the caller owns; the holder makes
 * the setter around that list.
 */
#include "dispatcher/correct_process_setter.h"

namespace dispatcher {

HRESULT CCorrectProcessInfoSetterBase::AddItem(uint32_t text_length,
                                               const char* text,
                                               uint32_t range_count,
                                               const byte_range* ranges) {
  correct_process_item item;
  // Null text with a nonzero length leaves the text empty, and null ranges leave the set empty;
  // the item is appended all the same.
  if (text_length != 0 && text)
    item.text.assign(text, text_length);
  if (ranges) {
    for (uint32_t i = 0; i < range_count; ++i)
      item.ranges.add_range(ranges[i]);
  }
  items_->push_back(std::move(item));
  return S_OK;
}

correct_process_setter_holder::correct_process_setter_holder(
    std::vector<correct_process_item>* items)
    : setter_(platform::make_com_object<CCorrectProcessInfoSetterBase>(items)) {
}

}  // namespace dispatcher
