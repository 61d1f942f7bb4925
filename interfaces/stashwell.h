// The file-I/O system service (module `stashwell`), through which the
// download pipeline keeps download data on disk, and the notification sink
// of that service.
//
// Published with the host under the service GUID SID_FileIoSystem (equal to
// the interface's IID).
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// One range of a file: position and length.
struct file_io_range {
  uint64_t position;
  uint64_t length;
};

struct IFileIoSystemEvents;

// The slots the engine calls. The service's other slots are not used here
// and keep their places; a service without a slot answers E_NOTIMPL.
struct IFileIoSystem : IUnknown {
  static constexpr GUID iid =
      platform::guid("{82B08F8B-1ECC-4240-8A33-D2E19E51C135}");
  // 3: opens `path` (`path_length` UTF-16 units) of `file_size` bytes for
  // the ranges given; the service's notifications for the file go to
  // `sink`. *handle receives the file's handle.
  virtual HRESULT OpenFile(IFileIoSystemEvents* /*sink*/,
                           uint64_t /*file_size*/,
                           uint32_t /*path_length*/,
                           const char16_t* /*path*/,
                           uint32_t /*range_count*/,
                           const file_io_range* /*ranges*/,
                           uint8_t /*option*/,
                           uint32_t /*flag*/,
                           int32_t* /*handle*/) {
    return E_NOTIMPL;
  }
  virtual HRESULT Slot4() { return E_NOTIMPL; }
  virtual HRESULT Slot5() { return E_NOTIMPL; }
  virtual HRESULT Slot6() { return E_NOTIMPL; }
  // 7
  virtual HRESULT CloseFile(int32_t /*handle*/) { return E_NOTIMPL; }
  virtual HRESULT Slot8() { return E_NOTIMPL; }
  virtual HRESULT Slot9() { return E_NOTIMPL; }
  virtual HRESULT Slot10() { return E_NOTIMPL; }
  virtual HRESULT Slot11() { return E_NOTIMPL; }
  virtual HRESULT Slot12() { return E_NOTIMPL; }
  virtual HRESULT Slot13() { return E_NOTIMPL; }
  virtual HRESULT Slot14() { return E_NOTIMPL; }
  // 15: reads `length` bytes at `offset` into `buffer`, which holds at
  // least that many; *result the bytes read, -1 on failure.
  virtual HRESULT ReadFile(int32_t /*handle*/,
                           void* /*buffer*/,
                           uint64_t /*offset*/,
                           uint64_t /*length*/,
                           uint32_t /*option*/,
                           int64_t* /*result*/) {
    return E_NOTIMPL;
  }
};

// One element of the arrays the service passes to its sink: the file's handle
// and ranges of it.
struct file_io_event_entry {
  uint32_t handle;
  uint32_t range_count;
  const file_io_range* ranges;
};

// The service's notifications. Slots 3-5: ranges written, ranges ready to
// read, ranges that failed (with a code); slot 6: an event for a whole file.
struct IFileIoSystemEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{9144D621-D892-458C-B339-11B6BD8EF67C}");
  virtual HRESULT OnRangesWritten(uint32_t count,
                                  const file_io_event_entry* entries) = 0;  // 3
  virtual HRESULT OnRangesReady(uint32_t count,
                                const file_io_event_entry* entries) = 0;  // 4
  virtual HRESULT OnRangesFailed(uint32_t count,
                                 const file_io_event_entry* entries,
                                 int32_t code) = 0;                // 5
  virtual HRESULT OnFileEvent(uint32_t handle, int32_t code) = 0;  // 6
};

constexpr GUID SID_FileIoSystem = IFileIoSystem::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_FileIoSystemPlugin =
    platform::guid("{86524B8D-699B-413B-997E-64AB39DF4F0E}");
