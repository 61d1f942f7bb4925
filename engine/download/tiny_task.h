// CTinyTask: the engine's small-file transfer posing as a task of the
// peer/server download service, so the download task starts, stops, polls
// and releases a small file or a batch of tiny files the way it handles a
// service task. The work is one tiny_file_download, which reports to the
// owner directly; the task raises no events of its own. Operations the
// small-file transfer has no use for (proxy records, options, sources)
// are accepted and change nothing: the transfer uses the process-wide
// proxy setting itself.
//
// DownloadTaskFactory hands such tasks out: CreateTask parses the URL for
// the host and port and returns the new task with one reference for the
// caller.
//
// Thread-safety: reference counting is atomic; everything else runs on the
// frame thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/download/p2sp.h"
#include "engine/download/tiny_file_download.h"

namespace engine {

class CTinyTask final : public IP2spTask {
 public:
  CTinyTask(std::string host,
            uint16_t port,
            std::string request_text,
            std::string second_text,
            uint64_t expected_size,
            std::string cookie,
            tiny_download_owner* owner);

  void AddRef() override;
  void Release() override;

  // 1 when the transfer cannot be made or started, else 0.
  int32_t Start() override;
  int32_t Stop() override;
  int32_t IsRunning() override;
  int32_t GetResourceInfo(const std::string&, uint8_t*) override { return 0; }
  int32_t SetProxy(int32_t, const uint8_t*) override { return 0; }
  int32_t SetOption(int32_t) override { return 0; }
  // Bytes per second since the previous call (whole bytes per millisecond
  // times 1000); 1 and zeros without a transfer.
  int32_t GetSpeed(uint32_t* speed, uint32_t* second) override;
  int32_t GetErrorCode(int32_t* code) override;
  // Writes the total size and, capped at it, the received count (twice).
  int32_t GetTaskInfo(uint8_t* record) override;
  int32_t AddResource(const std::string&, int32_t) override { return 0; }
  int32_t ClearPeerResources() override { return 0; }
  // The whole content's id is checked at the end instead.
  int32_t SetBlockHashes(const std::vector<std::string>&) override {
    return 0;
  }

  // Where a single file is stored (the block cache manager's folder unless
  // set).
  void set_cache_folder(const local_path& folder) { cache_folder_ = folder; }
  // Where the download takes and leaves its connection (none: its own).
  void set_connections(
      const std::shared_ptr<frame_client::connection_pool>& pool) {
    connections_ = pool;
  }
  tiny_file_download* download() const { return download_.get(); }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

 private:
  ~CTinyTask();

  std::atomic<long> refs_{1};
  const std::string host_;
  const uint16_t port_;
  const std::string request_text_;
  const std::string second_text_;
  const uint64_t expected_size_;
  const std::string cookie_;
  tiny_download_owner* const owner_;
  local_path cache_folder_;
  std::shared_ptr<frame_client::connection_pool> connections_;
  std::unique_ptr<tiny_file_download> download_;
};

class DownloadTaskFactory {
 public:
  static DownloadTaskFactory* GetInstance();

  // A CTinyTask for `url` (host and port) holding one reference for the
  // caller, or false when the URL does not parse.
  bool CreateTask(const std::string& url,
                  const std::string& request_text,
                  const std::string& second_text,
                  uint64_t expected_size,
                  const std::string& cookie,
                  tiny_download_owner* owner,
                  IP2spTask** out);
};

}  // namespace engine
