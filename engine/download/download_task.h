// download_task: the engine's handle on one file download (or one batch of
// small files) from the storage service, as the storage-service download
// manager (io_dl_task_mgr) drives it: started with a request record, asked
// to stop (at once, or later through its completion), detached from its
// transfer, asked for its progress, and released by reference count.
//
// This header is the manager's view of a task; the transfer itself (the
// peer/server download service for large files, the small-file task below
// 512 KiB, LAN peers as extra sources) lives in the implementation.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>

#include "engine/database/sync_path.h"
#include "engine/download/dl_task_params.h"

namespace engine {

struct batch_tiny_dl_item;

class download_task {
 public:
  virtual ~download_task();

  virtual void AddRef() = 0;
  virtual void Release() = 0;

  // False when the transfer could not be started (no completion follows).
  virtual bool start(const dl_task_params& params) = 0;
  virtual bool start_batch(batch_tiny_dl_item* batch) = 0;
  // True when the transfer stopped at once; otherwise its completion
  // follows.
  virtual bool stop() = 0;
  // Detaches the task from its transfer (no more events reach it).
  virtual void release_task() = 0;
  // Removes what the transfer keeps on disk to continue later (its partial
  // and state files, its block signatures): the download ended for good.
  // Called once the transfer has stopped.
  virtual void discard() = 0;
  virtual void query_progress(uint64_t* received, uint32_t* speed) = 0;
  virtual uint64_t lan_bytes() const = 0;
  virtual void set_lan_enabled(bool enabled) = 0;
  virtual void set_result(int result, int code) = 0;
  // The request it was last started with.
  virtual const dl_task_params& params() const = 0;
  // The partial file of a download that does not go to the block cache.
  virtual local_path partial_path() const = 0;
};

}  // namespace engine
