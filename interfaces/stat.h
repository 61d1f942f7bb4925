// Interfaces of the statistics service (module `stat`).
//
// A statistics source (IStatObject) is an object of any module that the
// statistics service can report: it names itself, hands over its analytics
// record, and is told the statistics server's answer to its report.
//
// Thread-safety: a source's slots may be called from any thread (the answer
// comes on the frame thread).
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

struct IStringSetter;
struct ICtData;

struct IStatObject : IUnknown {
  static constexpr GUID iid =
      platform::guid("{44396E3B-BD1E-4CEC-B2DD-7F926D82A557}");
  // The source's name, through the setter.
  virtual HRESULT GetStatName(IStringSetter* setter) = 0;  // 3
  // A new reference to the source's record.
  virtual HRESULT GetStatData(ICtData** record) = 0;  // 4
  // The answer to a report of this source: the identifier the report was
  // made with, 0 or an error code, and the answer record (empty on error).
  // The result is ignored.
  virtual HRESULT OnStatResult(GUID identifier,
                               int32_t result,
                               ICtData* answer) = 0;  // 5
};

// The statistics service (module `stat`), registered under its IID.
//
// Thread-safety: AddCtData may be called from any thread; the service copies
// what it needs from the record before it returns.
struct ICtStatistics : IUnknown {
  static constexpr GUID iid =
      platform::guid("{772D1C1A-319C-4433-9DCE-2499CCBC503A}");
  virtual HRESULT AddPassiveSource(IStatObject* source) = 0;     // 3
  virtual HRESULT RemovePassiveSource(IStatObject* source) = 0;  // 4
  virtual HRESULT AddActiveSource(IStatObject* source) = 0;      // 5
  virtual HRESULT RemoveActiveSource(IStatObject* source) = 0;   // 6
  virtual HRESULT ReportSource(GUID identifier,
                               IStatObject* source) = 0;  // 7
  // Queues a report of the record (its "userid", event name, properties and
  // the time); the name pair is not used, and a record without an event name
  // is not reported. S_OK in every case, a null record included.
  virtual HRESULT AddCtData(uint32_t name_length,
                            const char* name,
                            ICtData* record) = 0;  // 8
};

// The plugin entry class of stat.so.
constexpr CLSID CLSID_StatPlugin =
    platform::guid("{75CB3146-82EE-4C06-95DD-01B09FF38266}");
