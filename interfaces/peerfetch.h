// Interfaces of the download manager (the module `peerfetch`) and the
// records that cross its boundary. Several areas declare here, each in a
// block of its own.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// ---------------------------------------------------------------------------
// Range sets across interfaces.
//
// A range set crosses as a count and a pointer to that many consecutive
// 16-byte records (u64 position, u64 length), the layout of `byte_range`
// (common/values/range_queue.h); an empty set is count 0 and a null pointer.

struct byte_range;

// An out-parameter for a range set: the callee's Set replaces the caller's
// set with the records as given (neither sorted nor merged).
struct IRangesSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{36DC7768-7952-42DA-A1BC-EC449880B532}");
  // Count 0 empties the set. E_POINTER for a count without records.
  virtual HRESULT Set(uint32_t count, const byte_range* ranges) = 0;  // 3
};

// A task's ranges to fetch first, as the block dispatcher reads them.
struct IPriorityRangesGetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{E612FF4A-38E3-4591-AE84-EF17A38D6D77}");
  // Hands the set to `out`'s Set; answers 0.
  virtual HRESULT GetPriorityRanges(IRangesSetter* out) = 0;  // 3
};

// ---------------------------------------------------------------------------
