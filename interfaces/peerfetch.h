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
// Download data: the reading side of a download's data file and the
// writability notice of the file-I/O service.

struct IWStringSetter;  // common/com_utility/setter.h

// Told when a writer that was refused may write again. The file-I/O service
// (interfaces/stashwell.h) raises it on the frame thread.
struct IDataOutputEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{A13ED5C4-F4FB-4C11-AC07-D5FD6350556E}");
  virtual HRESULT OnWritable() = 0;  // 3
};

struct IDataInputEvents;

// A download's data as readers outside the download see it: the ranges that
// hold valid data, reads of them and requests for more. Every slot answers
// S_OK unless said otherwise. (The peer data input's own notes call slots
// 5-10 QueryReady, GetAvailableRanges, GetFileSize, Read, RequestRange and
// GetFilePath, and the events' slots OnReadComplete and OnRangesAvailable:
// the slots are the same.)
struct IDataInput : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1F0F5060-4E3F-4864-879E-FFD87986EAA7}");
  // 3, 4: E_UNEXPECTED for a sink advised twice or one not advised; the
  // input holds a reference on each advised sink.
  virtual HRESULT Advise(IDataInputEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IDataInputEvents* sink) = 0;  // 4
  virtual HRESULT GetKind(uint32_t* kind) = 0;           // 5: writes 1
  // 6: hands the valid ranges to the setter.
  virtual HRESULT GetRanges(IRangesSetter* setter) = 0;  // 6
  virtual HRESULT GetFileSize(uint64_t* size) = 0;       // 7
  // 8: *count the bytes copied now (0 when none is readable yet).
  virtual HRESULT Read(uint64_t position,
                       void* buffer,
                       uint32_t length,
                       uint32_t flag,
                       uint32_t* count) = 0;                        // 8
  virtual HRESULT Request(uint64_t position, uint64_t length) = 0;  // 9
  // 10: hands the data file's path to the setter (length 0 when none).
  virtual HRESULT GetPath(IWStringSetter* setter) = 0;  // 10
};

// Raised by a download's data input. (No identifier of the outside peer
// engine's is known; this one is the project's own.)
struct IDataInputEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1D9EE6E7-2A3B-4B9C-8D58-5D3C0C5B2A61}");
  // 3: code 0, the range can be read now; -1, it was withdrawn; any other
  // value, the file-I/O service's failure or file event code.
  virtual HRESULT OnRange(int32_t code,
                          uint64_t position,
                          uint64_t length) = 0;  // 3
  // 4: the valid ranges after a change, and the ranges that changed.
  virtual HRESULT OnRangesChanged(uint32_t valid_count,
                                  const byte_range* valid,
                                  uint32_t changed_count,
                                  const byte_range* changed) = 0;  // 4
};
