// The file-I/O system service (module `stashwell`), through which the
// download pipeline and the download manager keep download data on disk, and
// the notification sink of that service.
//
// Published with the host under the service GUID SID_FileIoSystem (equal to
// the interface's IID).
//
// A file is known by the handle the service gives it at open or create. The
// service writes on a thread of its own: a write takes a copy of the bytes
// and returns at once; once they are on disk the ranges count as valid and
// the file's sink hears "ranges written" and "ranges ready". Reads copy only
// valid bytes. Every notice reaches a sink on the frame thread, posted, never
// from inside the call that caused it. A file whose writes fail hears a file
// event with the error (a Win32 number, 112 for a full disk).
//
// Thread-safety: every slot may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// One range of a file: position and length.
struct file_io_range {
  uint64_t position;
  uint64_t length;
};

struct IFileIoSystemEvents;
struct IDataOutputEvents;  // interfaces/peerfetch.h
struct IRangesSetter;      // common/com_utility/setter.h

// Slot numbers count QueryInterface as 0.
struct IFileIoSystem : IUnknown {
  static constexpr GUID iid =
      platform::guid("{82B08F8B-1ECC-4240-8A33-D2E19E51C135}");
  // 3: opens the existing regular file at `path` (`path_length` UTF-16
  // units; a final symbolic link is not followed) as a file of `file_size`
  // bytes whose valid data are the ranges given; the service's notifications
  // for the file go to `sink`. *handle receives the file's handle, or -1
  // (with a failed HRESULT) when the file cannot be opened. The option and
  // flag are the caller's and change nothing here.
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
  // 4: a file without a path yet: writes wait until BindPath names one.
  virtual HRESULT CreateFile(IFileIoSystemEvents* /*sink*/,
                             uint64_t /*file_size*/,
                             int32_t* /*handle*/) {
    return E_NOTIMPL;
  }
  // 5: the open file now lives at `path` (an existing regular file), with
  // the valid ranges given; writes waiting for a path go there. A path that
  // cannot be opened fails the file (a file event).
  virtual HRESULT BindPath(int32_t /*handle*/,
                           uint32_t /*path_length*/,
                           const char16_t* /*path*/,
                           uint32_t /*range_count*/,
                           const file_io_range* /*ranges*/,
                           uint8_t /*option*/,
                           uint32_t /*flag*/) {
    return E_NOTIMPL;
  }
  // 6: the writes taken so far are made durable (after they are written).
  virtual HRESULT FlushFile(int32_t /*handle*/) { return E_NOTIMPL; }
  // 7: writes taken so far are written first (the call waits for them); no
  // notice reaches the sink afterwards.
  virtual HRESULT CloseFile(int32_t /*handle*/) { return E_NOTIMPL; }
  // 8: 1 while the service takes more data without its write queue growing
  // past its bound, else 0.
  virtual uint32_t CanTakeData() { return 1; }
  // 9: once the writes taken so far are written, the sink hears "ranges
  // written" (with an empty set when nothing was left to write).
  virtual HRESULT CommitFile(int32_t /*handle*/) { return E_NOTIMPL; }
  // 10, 12: a listener told (OnWritable, on the frame thread) when the
  // service takes data again; one advised while it does is told at once.
  // The service holds a reference until Unadvise.
  virtual HRESULT AdviseWritable(IDataOutputEvents* /*listener*/) {
    return E_NOTIMPL;
  }
  // 11: takes a copy of `length` bytes for [position, position + length).
  virtual HRESULT WriteFile(int32_t /*handle*/,
                            const void* /*data*/,
                            uint64_t /*position*/,
                            uint64_t /*length*/) {
    return E_NOTIMPL;
  }
  virtual HRESULT UnadviseWritable(IDataOutputEvents* /*listener*/) {
    return E_NOTIMPL;
  }
  // 13: the data of these ranges no longer counts as valid.
  virtual HRESULT WithdrawRanges(int32_t /*handle*/,
                                 uint32_t /*range_count*/,
                                 const file_io_range* /*ranges*/) {
    return E_NOTIMPL;
  }
  // 14: hands the file's valid ranges to `setter`.
  virtual HRESULT GetValidRanges(int32_t /*handle*/,
                                 IRangesSetter* /*setter*/) {
    return E_NOTIMPL;
  }
  // 15: reads `length` bytes at `offset` into `buffer`, which holds at
  // least that many: as many valid bytes as follow `offset` without a gap.
  // *result the bytes read; 0 when none is valid yet (the range is then
  // announced ready once it is written); -1 when the file is unknown or
  // failed or the read failed (its range is also announced failed).
  virtual HRESULT ReadFile(int32_t /*handle*/,
                           void* /*buffer*/,
                           uint64_t /*offset*/,
                           uint64_t /*length*/,
                           uint32_t /*option*/,
                           int64_t* /*result*/) {
    return E_NOTIMPL;
  }
  // 16: the range is to become readable: its valid parts are announced
  // ready now (posted), the rest once written.
  virtual HRESULT RequestRange(int32_t /*handle*/,
                               uint64_t /*position*/,
                               uint64_t /*length*/) {
    return E_NOTIMPL;
  }
  // 17: as ReadFile without asking for anything: *count the valid bytes
  // copied (0 when none or on failure; a failed read is announced failed).
  virtual HRESULT ReadAvailable(int32_t /*handle*/,
                                void* /*buffer*/,
                                uint64_t /*position*/,
                                uint64_t /*length*/,
                                uint32_t* /*count*/) {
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
