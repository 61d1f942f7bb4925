// The storage service's requests that carry file data.
//
// django_post_chunk_handler sends one block of a large file. It first asks
// whether the service already holds the block:
//   GET /rest/1.1/file/chunk/head?token=T&fileId=F[&md5=M][&gcid=G]&sequence=S
// (M and G the block's MD5 and content id in hex, left out when unknown, S
// the block's index + 1). "code" 0 means the block is there: its whole
// length counts as sent and message 0 goes to the owner. Any other answer
// ("code" not 0, not understood), or no answer within 20 s, sends the
// block:
//   POST /rest/1.0/file/chunk   multipart: token, fileId, sequence, "file"
// A head query refused by the transport (an HTTP 404 included) is not taken
// for "absent": it ends with message 2 (303).
//
// django_multipart_upload_handler sends whole small files in one request:
//   POST /rest/2.2/file?token=T   multipart: "file<k>" per file with data
// and on success gives each file the storage id of the reply object whose
// "gcid" and "md5" are the file's (compared in lower-case hex).
//
// Messages to the owner (upload_handler_owner::OnHandlerMessage; the
// handler stays busy until the owner calls stop):
//   0 block stored (its index) | 1 block refused (the code, -1 unreadable)
//   2 303 transport failure in either phase, 304 no I/O for 60 s
//   4 batch stored (0) | 5 batch failed (the code, -1, or 304)
//
// The token is taken as it is: without a valid one the requests go out
// with an empty token and the service's answer decides. A file name of a
// batch part is escaped by the composer (frame client), so no name can
// change the body's layout.
//
// Thread-safety: frame thread only. The owner is called inside the
// handler's callback, after the connection was closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/storage_cmds.h"
#include "engine/storage/storage_handler.h"
#include "engine/storage/storage_links.h"
#include "engine/upload/block_item.h"

namespace engine {

class storage_token_source;
class upload_file_record;

class django_post_chunk_handler : public storage_handler {
 public:
  static constexpr uintptr_t kHeadTimer = 407;
  static constexpr uintptr_t kUploadTimer = 404;
  static constexpr uint32_t kTimerPeriodMs = 20000;
  static constexpr uint32_t kStallMs = 60000;
  enum phase_value { phase_head = 0, phase_upload = 1 };

  django_post_chunk_handler(upload_handler_owner* owner,
                            storage_token_source* tokens,
                            std::string host,
                            uint16_t port);

  // `file` must outlive the block's transfer (until stop).
  void send_head(const block_item& block, upload_file_record* file);
  void send_chunk();
  void stop();

  bool is_busy() const { return busy_; }
  bool is_stopped() const { return stopped_; }
  int phase() const { return phase_; }
  uint64_t bytes_sent() const { return bytes_sent_; }
  const block_item& block() const { return block_; }
  upload_file_record* file() const { return file_; }

  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t) const override { return false; }
  void on_other_timer(uintptr_t id) override;

 private:
  void post(uint32_t id, int64_t value);
  void count_sent(uint64_t n);
  // Bytes of the chunk request written; a resend writes them again, and
  // only what goes beyond the furthest attempt counts.
  void count_written(uint64_t n);
  void on_request_resent() override { attempt_written_ = 0; }

  upload_handler_owner* const owner_;
  storage_token_source* const tokens_;
  block_item block_;
  upload_file_record* file_ = nullptr;
  int phase_ = phase_head;
  uint64_t bytes_sent_ = 0;
  uint64_t attempt_written_ = 0;  // of the chunk request, this attempt
  bool busy_ = false;
  bool stopped_ = false;
  django_post_chunk cmd_;
};

class django_multipart_upload_handler : public storage_handler {
 public:
  static constexpr uintptr_t kTimer = 408;
  static constexpr uint32_t kTimerPeriodMs = 20000;
  static constexpr uint32_t kStallMs = 60000;

  django_multipart_upload_handler(upload_handler_owner* owner,
                                  storage_token_source* tokens,
                                  std::string host,
                                  uint16_t port);

  // One whole-file block per file, in the same order.
  void send(const std::vector<upload_file_record*>& files,
            const std::vector<block_item>& blocks);
  void stop();

  bool is_busy() const { return busy_; }
  uint64_t bytes_sent() const { return bytes_sent_; }
  const std::vector<upload_file_record*>& files() const { return files_; }

  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t) const override { return false; }
  void on_other_timer(uintptr_t id) override;
  void on_request_resent() override { attempt_written_ = 0; }
  void on_request_written() override;

 private:
  upload_handler_owner* const owner_;
  storage_token_source* const tokens_;
  std::vector<upload_file_record*> files_;
  std::vector<block_item> blocks_;
  // Written of the request: the furthest any attempt reached, and this
  // attempt's (a resend writes the request again from its start).
  uint64_t bytes_sent_ = 0;
  uint64_t attempt_written_ = 0;
  bool busy_ = false;
  django_multipart_upload cmd_;
};

}  // namespace engine
