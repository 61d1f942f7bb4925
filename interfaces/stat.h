// Interfaces of the statistics service (the module `stat`) that other modules
// implement or call. Only the statistics source is declared so far; the
// service itself comes with the statistics plugin.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

struct IStringSetter;
struct ICtData;

// A statistics source: a named record the statistics service collects.
struct IStatObject : IUnknown {
  static constexpr GUID iid =
      platform::guid("{44396E3B-BD1E-4CEC-B2DD-7F926D82A557}");
  virtual HRESULT GetStatName(IStringSetter* setter) = 0;  // 3
  // A new reference to the source's record.
  virtual HRESULT GetStatData(ICtData** data) = 0;  // 4
  // The answer to a report of the source; the result is ignored.
  virtual HRESULT OnStatResult(GUID id,
                               int32_t result,
                               ICtData* answer) = 0;  // 5
};
