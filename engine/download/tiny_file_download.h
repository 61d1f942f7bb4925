// tiny_file_download: one plain GET to the storage service's download
// endpoint for a small file or for a batch of tiny files, on the storage
// requests' transport (storage_handler: over TLS unless plain HTTP is
// allowed). Its connections read under the user's download limit (a
// download_speed_limit_adapter chained to the host's global download
// limit), as the download manager's do.
//
// A single file (an expected content id given) is not held in memory: its
// body goes, piece by piece as it arrives, into a new file of the block
// cache (named "<gcid>.part" and six more characters) while its content id
// is computed; it is checked against its size and content id and only then
// renamed to "<gcid>", its block signatures in "<gcid>.sig/0", "/1", ... (one
// per 4 MiB block). From kWriterFrom bytes on, the writing and the content
// id are a part_file_writer's, on threads of its own, while the frame thread
// reads on (the reads held while the writer's queue is full); the checks
// and the rename wait for it and stay on the frame thread. A batch (no
// content id) hands its whole body, in a buffer from platform::block_alloc,
// to the owner, which frees it.
//
// The reply's Content-Length may not pass what the request can bring: the
// expected size for a file (one byte more for the 8193-byte case the service
// answers with 8194 bytes), the batch's request length for a batch.
//
// Every outcome reaches the owner exactly once, on a later turn of the frame
// (so the owner may drop the download in its report): success 11 with code
// 0, or
// failure 12 with kFailed (network, HTTP, length, or no progress for three
// minutes), kWrongContent (content id mismatch) or kDiskError / kDiskFull
// (the block-cache file cannot be created or written).
//
// Thread-safety: frame thread only (a large file's writer threads are its own
// and end with the download).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/database/sync_path.h"
#include "engine/download/part_file_writer.h"
#include "engine/storage/storage_handler.h"

namespace engine {

class tiny_download_owner {
 public:
  virtual void on_tiny_download_done(int32_t result, int32_t code) = 0;
  // `data` (a platform::block_alloc block of length + 1 bytes, the last
  // one 0) belongs to the receiver; null on failure.
  virtual void on_tiny_batch_done(void* data,
                                  uint32_t length,
                                  int32_t result,
                                  int32_t code) = 0;

 protected:
  ~tiny_download_owner() = default;
};

class tiny_file_download : public storage_handler,
                           private part_file_writer::listener {
 public:
  static constexpr uintptr_t kStallTimer = 130;
  static constexpr uintptr_t kReportTimer = 131;
  static constexpr uint32_t kStallMs = 180000;
  static constexpr int32_t kSucceeded = 11;
  static constexpr int32_t kFailure = 12;
  static constexpr int32_t kFailed = 10015;
  static constexpr int32_t kWrongContent = 10020;
  static constexpr int32_t kDiskFull = 10003;
  static constexpr int32_t kDiskError = 10004;
  // Per file a batch reply adds its 66-byte record head.
  static constexpr uint64_t kBatchRecordHead = 66;
  // A single file's body is read in pieces of this size.
  static constexpr uint32_t kPieceSize = 256 * 1024;
  // A single file of this size or more is written on a thread of its own.
  static constexpr uint64_t kWriterFrom = 1024 * 1024;

  tiny_file_download(std::string host, uint16_t port, std::string cookie);
  ~tiny_file_download() override;

  // Sends the GET for everything after the first "?" of `url`; an empty
  // `gcid` makes it a batch, `size` is then the most the reply may hold.
  // False while a request is under way.
  bool start(const std::string& url,
             const std::string& gcid,
             uint64_t size,
             tiny_download_owner* owner);
  // Where a single file is stored; the block cache manager's folder unless
  // set.
  void set_cache_folder(const local_path& folder) { cache_folder_ = folder; }

  // The outcome is known; its report may still be on its way.
  bool finished() const { return reported_; }
  // Reply bytes received so far (header included); once the body was
  // taken, its length.
  uint32_t received_bytes() const { return body_taken_ ? taken_ : received_; }
  bool stopped = false;
  // The last speed sample (bytes, tick), kept for the task's speed query.
  uint32_t sample_bytes = 0;
  uint32_t sample_tick = 0;

  // The request text (for tests).
  const std::string& request_text() const { return request_; }

 private:
  void handle_response(const uint8_t* data, uint32_t length) override;
  void handle_body_piece(const uint8_t* data, uint32_t length) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  bool is_timeout_timer(uintptr_t) const override { return false; }
  void on_other_timer(uintptr_t id) override;
  void on_part_file_news() override;

  bool batch() const { return gcid_.empty(); }
  // Kept, then handed to the owner on the frame's next turn.
  void report(int32_t result,
              int32_t code,
              void* data = nullptr,
              uint32_t length = 0);
  void deliver();
  // The single file's partial file and signature folder made, written and
  // digested by a part_file_writer when `on_writer` (and its thread starts),
  // else on the frame thread: 0 or the failure code.
  int32_t open_part(bool on_writer);
  // 0 or the failure code; nothing is left behind on failure.
  int32_t finish_file(uint32_t length);
  // The partial file kept under its name when `content_id` is the expected
  // one: 0 or the failure code, nothing left behind on failure.
  int32_t keep_file(const std::string& content_id);
  // The partial file and, unless the file was kept, its signatures removed.
  void drop_part(bool kept);
  void fail_file(int32_t code);

  std::string cookie_;
  std::string gcid_;
  uint64_t size_ = 0;
  tiny_download_owner* owner_ = nullptr;
  local_path cache_folder_;
  uint32_t start_tick_ = 0;
  uint32_t last_seen_ = 0;
  bool reported_ = false;
  bool delivered_ = false;
  struct pending {
    int32_t result = 0;
    int32_t code = 0;
    void* data = nullptr;
    uint32_t length = 0;
  } pending_;
  bool body_taken_ = false;
  uint32_t taken_ = 0;
  // A single file on its way to the block cache.
  struct part;
  std::unique_ptr<part> part_;
};

// The request for `url` as the download sends it: the cookie line before
// the blank line that ends the header and "Cache-Control: no-cache" in
// place of the compression offer.
std::string tiny_download_request(const request_target& target,
                                  const std::string& url,
                                  const std::string& cookie);

}  // namespace engine
