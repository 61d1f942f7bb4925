// The dispatcher's out-parameter objects for the task's lists: CRangesSetter
// fills a range set (IRangesSetter), and the resource and pipe list setters
// the bridge answers GetResources and GetPipes with go the other way (the
// caller's objects). A setter lives on the caller's stack for one call.
//
// Thread-safety: one call on the frame thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"

namespace dispatcher {

// Set replaces the bound set with the given ranges, added one by one (so the
// set stays sorted and merged whatever order the callee hands them in); a
// count of 0 empties it. A count without records is E_POINTER and changes
// nothing.
class CRangesSetter : public IRangesSetter, public CUnknownSingleThread {
 public:
  explicit CRangesSetter(range_queue* target);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(uint32_t count, const byte_range* ranges) override;

 private:
  range_queue* target_;
};

// Set copies the given ranges into a list as they come, in their order
// (ranges of no length left out); a count of 0 empties it; a count without
// records is E_POINTER.
class CRangeListSetter : public CRangesSetter {
 public:
  explicit CRangeListSetter(std::vector<byte_range>* target);

  HRESULT Set(uint32_t count, const byte_range* ranges) override;

 private:
  std::vector<byte_range>* target_;
};

}  // namespace dispatcher
