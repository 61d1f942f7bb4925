// storage_download_task: the download task the storage-service download
// manager drives. It builds the download address (token, file ids,
// timestamp, acl) and the cookie, chooses where the data goes, and runs one
// transfer task: the peer/server download service (IP2sp) for files of
// 512 KiB and more, the engine's small-file task (CTinyTask) below that and
// for batches of tiny files. For files above 16 MiB, while LAN transfer is
// on, it keeps asking the user's other machines for the file and adds each
// one that answers as an extra source.
//
// Addresses. The download address carries the storage token, so it names
// "https" and the "https_port" port whenever the storage requests travel
// over TLS (credentials_use_tls). Without a valid token the address cannot
// be built and the start fails at once; the manager's dispatch retries it.
// The LAN address goes to other machines: it carries the content id, the
// namespace and the user id, never the session, the token or the file name.
//
// Thread-safety: frame thread only (LAN answers are delivered there too).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/event_adapters.h"
#include "common/values/url.h"
#include "engine/download/download_task.h"
#include "engine/download/p2sp.h"
#include "engine/download/tiny_file_download.h"
#include "engine/lan/lan_search_record.h"

namespace engine {

class io_dl_task_mgr;
class io_dl_task_links;

// What the task derived from its request.
struct dl_task_info {
  url_parts download_url;
  std::string item_text;
  std::string gcid;
  uint64_t file_size = 0;
  int64_t nsid = 0;
  local_path folder;
  local_path folder_copy;
  std::u16string data_name;
  std::u16string cfg_name;
  server_path relative_path;
  std::map<std::string, std::string> query;
  local_path target_path;
  bool to_cache = false;
  std::u16string file_name;
  std::string file_id;
  url_parts lan_url;
};

// A LAN search's answer path; cancelled once the task no longer wants it.
class lan_search_callback {
 public:
  explicit lan_search_callback(class storage_download_task* task)
      : task_(task) {}
  void cancel() { task_ = nullptr; }
  bool cancelled() const { return task_ == nullptr; }
  // Frame thread.
  void deliver(std::unique_ptr<lan_search_results> results);

 private:
  class storage_download_task* task_;
};

// A block-list request's answer path; cancelled once the task no longer
// wants it.
class block_list_callback {
 public:
  explicit block_list_callback(class storage_download_task* task)
      : task_(task) {}
  void cancel() { task_ = nullptr; }
  bool cancelled() const { return task_ == nullptr; }
  // Frame thread: the content's block ids (20 bytes each), empty when the
  // service gave none.
  void deliver(const std::vector<std::string>& hashes);

 private:
  class storage_download_task* task_;
};

class storage_download_task final : public download_task,
                                    public IP2spEvents,
                                    public tiny_download_owner,
                                    public frame_client::timeout_handler {
 public:
  static constexpr uintptr_t kLanTimer = 522;
  static constexpr uint32_t kLanRepeatMs = 5000;
  static constexpr uint32_t kLanSearchMs = 3000;
  static constexpr uint64_t kLanSearchAbove = 16 * 1024 * 1024;
  static constexpr int kLanStopped = 3;
  static constexpr int kLanSearching = 0;
  static constexpr int kLanAnswered = 1;
  // Above one block the service's block ids are asked for, so that each
  // block is checked as it lands.
  static constexpr uint64_t kBlockIdsAbove = 4 * 1024 * 1024;

  // One reference for the caller.
  storage_download_task(io_dl_task_mgr* manager, io_dl_task_links* links);

  void AddRef() override;
  void Release() override;

  bool start(const dl_task_params& params) override;
  bool start_batch(batch_tiny_dl_item* batch) override;
  bool stop() override;
  void release_task() override;
  void discard() override;
  void query_progress(uint64_t* received, uint32_t* speed) override;
  uint64_t lan_bytes() const override;
  void set_lan_enabled(bool enabled) override;
  void set_result(int result, int code) override {
    result_ = result;
    code_ = code;
  }
  const dl_task_params& params() const override { return params_; }
  local_path partial_path() const override;

  std::string get_gcid() const { return params_.gcid; }
  dl_task_info get_info() const { return info; }
  int lan_state() const { return lan_state_; }
  const std::vector<std::string>& lan_urls() const { return lan_urls_; }
  IP2spTask* task() const { return task_; }

  // IP2spEvents.
  int32_t on_task_event(IP2spTask* task, int32_t value) override;
  int32_t on_task_state(IP2spTask* task, int32_t state) override;
  // tiny_download_owner.
  void on_tiny_download_done(int32_t result, int32_t code) override;
  void on_tiny_batch_done(void* data,
                          uint32_t length,
                          int32_t result,
                          int32_t code) override;

  HRESULT on_timer(uintptr_t id) override;
  void on_lan_search_result(std::unique_ptr<lan_search_results> results);
  void on_block_list(const std::vector<std::string>& hashes);

  // The addresses (pure, for tests): the download address of `file_ids`,
  // the batch address, the LAN address of `base` with `query`.
  bool build_download_url(const std::string& file_ids,
                          bool with_source,
                          std::string* out);
  bool build_batch_url(const batch_tiny_dl_item& batch, std::string* out);
  static bool build_lan_url(const std::string& base,
                            const std::map<std::string, std::string>& query,
                            url_parts* out);

 private:
  ~storage_download_task() override;

  bool resume(const dl_task_params& params);
  void start_lan_search();
  void stop_lan_search();
  void ask_block_list();
  void cancel_block_list();
  bool add_lan_source(const std::string& address);
  void drop_task();
  bool make_address(const std::string& query, std::string* out) const;

  std::atomic<long> refs_{1};
  io_dl_task_mgr* const manager_;
  io_dl_task_links* const links_;
  int lan_state_ = kLanStopped;
  IP2spTask* task_ = nullptr;
  batch_tiny_dl_item* batch_ = nullptr;
  std::shared_ptr<lan_search_callback> lan_callback_;
  std::shared_ptr<block_list_callback> block_list_;
  local_path task_path_;
  dl_task_params params_;
  dl_task_info info;
  std::vector<std::string> lan_urls_;
  bool advised_ = false;
  // A discard asked while the transfer object lives: its side files go
  // once it is let go of, since letting go saves its state file last.
  bool discard_on_release_ = false;
  void remove_side_files();
  int result_ = 0;
  int code_ = 0;
};

// The cookie of every download request.
inline constexpr char kDownloadCookie[] = "DJANGO_UID=uid;DJANGO_ACL=acl";
// The download request's "acl": MD5 (lower-case hex) of the file ids, the
// timestamp, "uid", "acl" and the application key of kind 3.
std::string download_acl(const std::string& file_ids, uint64_t timestamp);

}  // namespace engine
