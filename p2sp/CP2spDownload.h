// CP2spDownload: the download service of the download manager, registered
// with the host as IP2sp. Through it a caller makes download tasks
// (CP2spTask), asks whether the side files of an earlier download exist and
// match, deletes them, and advises IP2spEvents sinks that hear every task's
// start and end. The service keeps no list of tasks: a task lives while its
// callers hold it, and holds a reference on the service, so a task's events
// reach a live service even after the plugin has unregistered it.
//
// A download at path P has two side files: P + ".cfg" (its state file) and
// P + ".qd" (the partial data file).
//
// Thread-safety: every IP2sp slot may be called from any thread. The raise
// operations hold the object's lock for the whole fan-out, so sinks are
// called one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/UnknownBase.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

class CP2spDownload : public CEventsRaiser<IP2spEvents>,
                      public IP2sp,
                      public CUnknownMultiThread {
 public:
  CP2spDownload();
  ~CP2spDownload() override;

  static std::u16string make_cfg_file_name(const std::u16string& path);
  static std::u16string make_temp_file_name(const std::u16string& path);
  // Whether the file at `path` is a finished download whose ".cfg" was
  // kept: a regular file of the size the ".cfg" records.
  static bool finished_file_matches(const std::u16string& path,
                                    uint64_t saved_size);

  // IUnknown: IP2sp and IUnknown, with the IP2sp face.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // IP2sp
  HRESULT Advise(IP2spEvents* sink) override;
  HRESULT Unadvise(IP2spEvents* sink) override;
  HRESULT CreateTask(uint32_t origin_url_length,
                     const char* origin_url,
                     uint32_t referrer_length,
                     const char* referrer,
                     uint32_t cookie_length,
                     const char16_t* cookie,
                     uint32_t directory_length,
                     const char16_t* directory,
                     uint32_t file_name_length,
                     const char16_t* file_name,
                     uint32_t content_id_length,
                     const char* content_id,
                     uint32_t file_size_low,
                     uint32_t file_size_high,
                     IP2spTask** task) override;
  HRESULT CreateTaskForFile(uint32_t origin_url_length,
                            const char* origin_url,
                            uint32_t referrer_length,
                            const char* referrer,
                            uint32_t cookie_length,
                            const char16_t* cookie,
                            uint32_t directory_length,
                            const char16_t* directory,
                            uint32_t file_name_length,
                            const char16_t* file_name,
                            uint32_t content_id_length,
                            const char* content_id,
                            uint32_t file_size_low,
                            uint32_t file_size_high,
                            IP2spTask** task) override;
  HRESULT QueryDownload(uint32_t path_length, const char16_t* path) override;
  HRESULT DeleteDownloadFiles(uint32_t path_length,
                              const char16_t* path) override;
  HRESULT CheckResumeData(uint32_t path_length,
                          const char16_t* path,
                          uint32_t content_id_length,
                          const char* content_id,
                          uint32_t file_size_low,
                          uint32_t file_size_high) override;

  // Called by the tasks (on the frame thread): every advised sink hears the
  // event, in advise order.
  void raise_task_started(IP2spTask* task);
  void raise_task_ended(IP2spTask* task, int32_t code);

 private:
  HRESULT make_task(uint32_t origin_url_length,
                    const char* origin_url,
                    uint32_t referrer_length,
                    const char* referrer,
                    uint32_t cookie_length,
                    const char16_t* cookie,
                    const std::u16string& directory,
                    const std::u16string& file_name,
                    uint32_t content_id_length,
                    const char* content_id,
                    uint32_t file_size_low,
                    uint32_t file_size_high,
                    uint8_t continued,
                    IP2spTask** task);
};

}  // namespace p2sp
