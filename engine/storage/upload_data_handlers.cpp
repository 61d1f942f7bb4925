/*
 * Sends file data to the storage service and turns writes, timers and replies into progress calls
 * and numbered messages for the owner. A chunk handler goes from send_head to send_chunk unless
 * the service already has the block; the multipart handler makes one request and writes the
 * returned ids into the file records. Both count written bytes in on_operation_complete before the
 * base class sees the operation, and both stay busy after an outcome until the owner calls stop.
 */
#include "engine/storage/upload_data_handlers.h"

#include <cctype>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "engine/storage/storage_handlers.h"
#include "engine/upload/upload_file_record.h"
#include "engine/web/web_timer.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string upload_data_handlers_body_text(const uint8_t* data,
                                           uint32_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// The bytes a completed write of the request carried, 0 for anything else.
uint32_t written_bytes(frame_client::asyn_io_operation* op,
                       frame_client::asyn_io_operation* send_op,
                       int32_t status) {
  // Reads, and writes finished outside the sending state, must not count as upload progress.
  if (op != send_op ||
      status != frame_client::request_handler_base::status_sending)
    return 0;
  uint32_t bytes = 0;
  int32_t error = 0;
  return op->get_result(&bytes, &error) ? bytes : 0;
}

}  // namespace

// ---- chunk

django_post_chunk_handler::django_post_chunk_handler(
    upload_handler_owner* owner,
    storage_token_source* tokens,
    std::string host,
    uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner), tokens_(tokens) {}

void django_post_chunk_handler::post(uint32_t id, int64_t value) {
  if (owner_)
    owner_->OnHandlerMessage(id, this, value);
}

void django_post_chunk_handler::count_sent(uint64_t n) {
  bytes_sent_ += n;
  if (owner_ && n)
    owner_->on_chunk_progress(this, n);
}

void django_post_chunk_handler::count_written(uint64_t n) {
  // Only new ground is reported. If a first attempt wrote 700 bytes and a resend has written 800,
  // the owner hears of 100 more, so its total never runs backwards or counts bytes twice.
  attempt_written_ += n;
  if (attempt_written_ > bytes_sent_)
    count_sent(attempt_written_ - bytes_sent_);
}

void django_post_chunk_handler::send_head(const block_item& block,
                                          upload_file_record* file) {
  cmd_.reset();
  phase_ = phase_head;
  end();
  busy_ = true;
  stopped_ = false;
  bytes_sent_ = 0;
  file_ = file;
  // The block is copied because send_chunk needs it again after the head query; the file is kept
  // only as a pointer.
  block_ = block;
  std::string token;
  current_storage_token(tokens_, token);
  query_builder q("/rest/1.1/file/chunk/head");
  q.add("?token=", token)
      .add("&fileId=", file ? file->storage_file_id.str() : std::string());
  if (!block_.get_md5().empty())
    q.add("&md5=", storage_hex(block_.get_md5()));
  if (!block_.get_hash().empty())
    q.add("&gcid=", storage_hex(block_.get_hash()));
  // The service counts from 1, so block 0 goes out as sequence 1. Widening before the addition
  // keeps a largest narrower index from overflowing.
  q.add("&sequence=", std::to_string(int64_t{block_.get_index()} + 1));
  if (!q.ok()) {
    // The owner is called before send_head returns, so it must be ready for a failure during its
    // own call.
    post(2, 303);
    return;
  }
  const request_target t = target();
  start(t, compose_get_text(t, q.text()), kHeadTimer, kTimerPeriodMs, true);
}

// Relies on the block and file that send_head stored. bytes_sent_ is left alone while the
// attempt's count restarts, and the token is fetched again because the head query may have taken
// up to 20 s.
void django_post_chunk_handler::send_chunk() {
  cmd_.reset();
  phase_ = phase_upload;
  attempt_written_ = 0;
  end();
  busy_ = true;
  stopped_ = false;
  std::string token;
  current_storage_token(tokens_, token);
  const frame_client::http_form_fields fields = {
      {"token", token},
      {"fileId", file_ ? file_->storage_file_id : std::string()},
      {"sequence", std::to_string(int64_t{block_.get_index()} + 1)}};
  const request_target t = target();
  start(t,
        compose_multipart_file_text(t, "/rest/1.0/file/chunk", fields,
                                    block_.get_data()),
        kUploadTimer, kTimerPeriodMs, true);
}

void django_post_chunk_handler::stop() {
  end();
  stopped_ = true;
  busy_ = false;
  file_ = nullptr;
}

void django_post_chunk_handler::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  // Head-query bytes are not upload progress. The count comes before the base class call so that
  // the status and send operation are still those of this write.
  if (phase_ == phase_upload)
    count_written(written_bytes(op, _send_operation_ptr, status()));
  storage_handler::on_operation_complete(op);
}

void django_post_chunk_handler::on_other_timer(uintptr_t id) {
  // The phase check keeps a head timer from starting the upload a second time once the chunk is on
  // its way.
  if (id == kHeadTimer && phase_ == phase_head) {
    // No answer to the head query: the block is taken as absent.
    end();
    send_chunk();
    return;
  }
  if (id == kUploadTimer && phase_ == phase_upload) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512 ms. With a 20 s timer period, a stall is noticed some 60 to 80 s after the last
    // activity.
    const uint32_t idle = platform::tick_count() - last_activity();
    if (idle < kStallMs)
      return;
    end();
    post(2, 304);
  }
}

void django_post_chunk_handler::handle_network_error(int32_t, int32_t) {
  end();
  post(2, 303);
}

void django_post_chunk_handler::handle_response(const uint8_t* data,
                                                uint32_t length) {
  end();
  const int32_t code =
      storage_outcome(cmd_, upload_data_handlers_body_text(data, length));
  if (phase_ == phase_head) {
    if (code != 0) {
      send_chunk();
      return;
    }
    // No block data was written and send_head set the count to 0, so adding the full length makes
    // progress match a block that was really sent.
    count_sent(block_.data_size());
    post(0, block_.get_index());
    return;
  }
  if (code != 0)
    post(1, code);
  else
    post(0, block_.get_index());
}

// ---- multipart

django_multipart_upload_handler::django_multipart_upload_handler(
    upload_handler_owner* owner,
    storage_token_source* tokens,
    std::string host,
    uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner), tokens_(tokens) {}

// The record pointers are kept and written to when the reply arrives, so the records must live
// until then or until stop.
void django_multipart_upload_handler::send(
    const std::vector<upload_file_record*>& files,
    const std::vector<block_item>& blocks) {
  busy_ = true;
  bytes_sent_ = 0;
  attempt_written_ = 0;
  std::string token;
  current_storage_token(tokens_, token);
  cmd_.reset();
  files_ = files;
  blocks_ = blocks;
  frame_client::http_files parts;
  parts.reserve(blocks_.size());
  for (const block_item& b : blocks_)
    parts.emplace_back(b.get_file_name(), b.get_data());
  query_builder q("/rest/2.2/file");
  q.add("?token=", token);
  if (!q.ok()) {
    if (owner_)
      owner_->OnHandlerMessage(5, this, 304);
    return;
  }
  const request_target t = target();
  start(t, compose_multipart_files_text(t, q.text(), parts), kTimer,
        kTimerPeriodMs, true);
}

void django_multipart_upload_handler::stop() {
  end();
  busy_ = false;
}

void django_multipart_upload_handler::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  attempt_written_ += written_bytes(op, _send_operation_ptr, status());
  if (attempt_written_ > bytes_sent_) {
    // The difference is taken before bytes_sent_ moves up, and the owner is called after, so
    // bytes_sent() already includes it inside the callback.
    const uint64_t n = attempt_written_ - bytes_sent_;
    bytes_sent_ = attempt_written_;
    if (owner_)
      owner_->on_multipart_progress(files_, n);
  }
  storage_handler::on_operation_complete(op);
}

void django_multipart_upload_handler::on_request_written() {
  if (owner_)
    owner_->on_multipart_written();
}

void django_multipart_upload_handler::on_other_timer(uintptr_t id) {
  if (id != kTimer || !busy())
    return;
  const uint32_t idle = platform::tick_count() - last_activity();
  if (idle < kStallMs)
    return;
  release_send_operation();
  // Both arguments are ignored by this override; the owner gets message 5 with 304, as for other
  // network errors.
  handle_network_error(kStorageTimedOut, 0);
}

void django_multipart_upload_handler::handle_network_error(int32_t, int32_t) {
  end();
  if (owner_)
    owner_->OnHandlerMessage(5, this, 304);
}

void django_multipart_upload_handler::handle_response(const uint8_t* data,
                                                      uint32_t length) {
  end();
  const int32_t code =
      storage_outcome(cmd_, upload_data_handlers_body_text(data, length));
  if (code != 0) {
    if (owner_)
      owner_->OnHandlerMessage(5, this, code);
    return;
  }
  // Each file's digests in hex once, not once for every file the answer
  // names (50 by 50 in a full batch, on the frame thread).
  struct digests {
    std::string gcid, gcid_upper, md5;
  };
  // A null record leaves empty digests at its index, which keeps hex and files_ aligned for the
  // matching below.
  std::vector<digests> hex(files_.size());
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i])
      continue;
    hex[i].gcid = storage_hex(files_[i]->gcid.str());
    hex[i].gcid_upper = upper(hex[i].gcid);
    hex[i].md5 = storage_hex(files_[i]->md5.str());
  }
  for (const django_file_info& f : cmd_.files) {
    for (size_t i = 0; i < files_.size(); ++i) {
      // The content id may come back all lower or all upper case, while the MD5 must match
      // storage_hex's form exactly. The loop does not stop at a match, so two files with the same
      // content both get the id.
      if (files_[i] && (hex[i].gcid == f.gcid || hex[i].gcid_upper == f.gcid) &&
          hex[i].md5 == f.md5)
        files_[i]->storage_file_id = f.id;
    }
  }
  // Message 4 means the service accepted the batch, not that each file was matched: a record no
  // reply object names keeps the storage_file_id it had.
  if (owner_)
    owner_->OnHandlerMessage(4, this, 0);
}

}  // namespace engine
