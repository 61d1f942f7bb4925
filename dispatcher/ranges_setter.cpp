/*
 * Receives ranges from a callee through IRangesSetter and writes them into a container the caller
 * owns, checking the arguments before the old content is cleared.
 */
#include "dispatcher/ranges_setter.h"

namespace dispatcher {

CRangesSetter::CRangesSetter(range_queue* target)
    : CUnknownSingleThread("CRangesSetter"), target_(target) {}

HRESULT CRangesSetter::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != IRangesSetter::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = static_cast<IRangesSetter*>(this);
  AddRef();
  return S_OK;
}

HRESULT CRangesSetter::Set(uint32_t count, const byte_range* ranges) {
  if (count != 0 && !ranges)
    return E_POINTER;
  target_->clear();
  for (uint32_t i = 0; i < count; ++i)
    target_->add_range(ranges[i]);
  return S_OK;
}

// The base gets a null target, and this class's own target_ hides the base's; the base Set would
// dereference that null, so Set must stay overridden.
CRangeListSetter::CRangeListSetter(std::vector<byte_range>* target)
    : CRangesSetter(nullptr), target_(target) {}

HRESULT CRangeListSetter::Set(uint32_t count, const byte_range* ranges) {
  if (count != 0 && !ranges)
    return E_POINTER;
  target_->clear();
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].length != 0)
      target_->push_back(ranges[i]);
  return S_OK;
}

}  // namespace dispatcher
