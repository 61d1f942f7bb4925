/*
 * Carries range sets across interfaces as a count and a pointer: one object hands its set to the
 * caller's setter, the other rebuilds the bound queue from what it receives.
 */
#include "p2sp/priority_ranges.h"

namespace p2sp {

namespace {

template <class Interface>
HRESULT answer(Interface* self, REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  // A refused id still nulls the out pointer; the reference is added only on success.
  if (riid != Interface::iid && riid != IUnknown::iid) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = self;
  self->AddRef();
  return S_OK;
}

}  // namespace

HRESULT priority_ranges::QueryInterface(REFIID riid, void** object) {
  return answer<IPriorityRangesGetter>(this, riid, object);
}

HRESULT priority_ranges::GetPriorityRanges(IRangesSetter* out) {
  const range_array a = range_queue_to_array(ranges_);
  out->Set(a.count, a.ranges);
  return 0;
}

HRESULT CRangesSetter::QueryInterface(REFIID riid, void** object) {
  return answer<IRangesSetter>(this, riid, object);
}

HRESULT CRangesSetter::Set(uint32_t count, const byte_range* ranges) {
  // A null pointer is accepted when the count is 0, so an empty set can cross.
  if (count != 0 && !ranges)
    return E_POINTER;
  range_array a;
  a.count = count;
  a.ranges = ranges;
  range_array_to_range_queue(a, &target_);
  return 0;
}

}  // namespace p2sp
