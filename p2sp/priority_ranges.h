// The two small objects through which range sets cross the download
// manager's interfaces.
//
// priority_ranges: a task's ranges to fetch first, which the block dispatcher
// reads through IPriorityRangesGetter. The task's controller embeds one and
// holds its first reference (the count starts at 1), so the object is never
// deleted through Release; the controller empties it when the task restarts
// from zero. Nothing adds to it, so the dispatcher is handed an empty set.
//
// CRangesSetter: an out-parameter bound to one of the caller's range sets,
// made on the stack for one call; the callee's Set replaces that set with
// the records as given, neither sorted nor merged.
//
//   range_queue got;
//   CRangesSetter setter(got);
//   getter->GetPriorityRanges(&setter);
//
// Thread-safety: priority_ranges counts its references with interlocked
// operations (a shared object); its set is used on the frame thread only.
// CRangesSetter belongs to the one thread of its call.
#pragma once

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

// The base that owns the set.
class priority_ranges_adder {
 public:
  virtual ~priority_ranges_adder() = default;

 protected:
  range_queue ranges_;
};

class priority_ranges : public IPriorityRangesGetter,
                        public CUnknownMultiThread,
                        public priority_ranges_adder {
 public:
  priority_ranges() : CUnknownMultiThread("priority_ranges") {}

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  HRESULT GetPriorityRanges(IRangesSetter* out) override;

  void clear() { ranges_.clear(); }
};

class CRangesSetter : public IRangesSetter, public CUnknownSingleThread {
 public:
  explicit CRangesSetter(range_queue& target)
      : CUnknownSingleThread("CRangesSetter"), target_(target) {}

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(uint32_t count, const byte_range* ranges) override;

 private:
  range_queue& target_;
};

}  // namespace p2sp
