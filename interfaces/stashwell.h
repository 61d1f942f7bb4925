// The file-I/O system service (module `stashwell`), through which the
// download pipeline keeps download data on disk, and the notification sink
// of that service.
//
// Published with the host under the service GUID SID_FileIoSystem (equal to
// the interface's IID). Its transfer slots are declared with the download
// pipeline that calls them; until then the service answers its IID and
// nothing more.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

struct IFileIoSystem : IUnknown {
  static constexpr GUID iid =
      platform::guid("{82B08F8B-1ECC-4240-8A33-D2E19E51C135}");
};

// One range of a file: position and length.
struct file_io_range {
  uint64_t position;
  uint64_t length;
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
