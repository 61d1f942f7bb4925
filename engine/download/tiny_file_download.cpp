#include "engine/download/tiny_file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/crypto/block_signature.h"
#include "common/utils/hex_convert.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/download/download_speed_limit.h"
#include "engine/download/part_file_writer.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_timer.h"
#include "platform/alloc/blockheap.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr char kAcceptEncoding[] = "Accept-Encoding: gzip,deflate";
constexpr char kNoCache[] = "Cache-Control: no-cache";
// The service answers an 8193-byte file with one byte more.
constexpr uint64_t kOddSize = 0x2001;

int32_t disk_code(int error) {
  return error == ENOSPC || error == EDQUOT ? tiny_file_download::kDiskFull
                                            : tiny_file_download::kDiskError;
}

// Writes `length` bytes as a new file at `name` (an older file of that name
// is removed first); 0 or the failure code, nothing left behind on failure.
int32_t write_fresh_file(const std::string& name,
                         const void* data,
                         size_t length) {
  ::unlink(name.c_str());
  const int fd =
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return disk_code(errno);
  int error = write_whole(fd, data, length);
  if (::close(fd) != 0 && !error)
    error = errno;
  if (error) {
    ::unlink(name.c_str());
    return disk_code(error);
  }
  return 0;
}

}  // namespace

struct tiny_file_download::part {
  int fd = -1;
  std::string path;        // the partial file
  std::string sig_folder;  // "<gcid>.sig"
  std::string final_path;  // "<gcid>"
  uint64_t written = 0;
  // One of the two: the frame thread's own digest, or the writer that
  // writes and digests on its thread.
  std::unique_ptr<content_id_builder> content;
  std::unique_ptr<part_file_writer> writer;
};

std::string tiny_download_request(const request_target& target,
                                  const std::string& url,
                                  const std::string& cookie) {
  const size_t q = url.find('?');
  const std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  std::string text = compose_get_text(target, "/rest/1.0/file?" + query);
  if (!cookie.empty())
    text = insert_cookie(text, cookie);
  const size_t at = text.find(kAcceptEncoding);
  if (at != std::string::npos)
    text.replace(at, sizeof(kAcceptEncoding) - 1, kNoCache);
  return text;
}

tiny_file_download::tiny_file_download(std::string host,
                                       uint16_t port,
                                       std::string cookie)
    : storage_handler(std::move(host), port), cookie_(std::move(cookie)) {
  // Every connection it opens reads under the user's download limit.
  set_download_limit(std::make_unique<download_speed_limit_adapter>());
}

tiny_file_download::~tiny_file_download() {
  // A body that still arrives is not handed anywhere; a report not yet
  // delivered is dropped; a file half-way to the cache is removed.
  reported_ = true;
  stopped = true;
  drop_part(false);
  if (pending_.data)
    platform::block_free(pending_.data);
}

bool tiny_file_download::start(const std::string& url,
                               const std::string& gcid,
                               uint64_t size,
                               tiny_download_owner* owner) {
  kill_timer(this, kStallTimer);
  if (busy())
    return false;
  gcid_ = gcid;
  size_ = size;
  owner_ = owner;
  reported_ = false;
  delivered_ = false;
  if (pending_.data)
    platform::block_free(pending_.data);
  pending_ = pending();
  body_taken_ = false;
  taken_ = 0;
  last_seen_ = 0;
  drop_part(false);
  // A single file streams to its cache file; a batch is handed over whole.
  set_body_pieces(batch() ? 0 : kPieceSize);
  uint64_t most = batch() ? size : size + (size == kOddSize ? 1 : 0);
  if (most > UINT32_MAX)
    most = UINT32_MAX;
  set_max_content_length(static_cast<uint32_t>(most));
  const request_target t = target();
  start_tick_ = platform::tick_count();
  storage_handler::start(t, tiny_download_request(t, url, cookie_), kStallTimer,
                         kStallMs, true);
  return true;
}

void tiny_file_download::on_other_timer(uintptr_t id) {
  if (id == kReportTimer) {
    deliver();
    return;
  }
  if (id != kStallTimer)
    return;
  if (received_ == last_seen_) {
    release_send_operation();
    handle_network_error(kFailed, 0);
    return;
  }
  last_seen_ = received_;
}

void tiny_file_download::report(int32_t result,
                                int32_t code,
                                void* data,
                                uint32_t length) {
  if (reported_) {
    if (data)
      platform::block_free(data);
    return;
  }
  reported_ = true;
  pending_ = {result, code, data, length};
  // The owner may drop this object at once; the report reaches it from a
  // fresh turn of the frame, never from inside the connection's own calls.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, 1, kReportTimer,
                                                       false);
}

void tiny_file_download::deliver() {
  if (!reported_ || delivered_)
    return;
  delivered_ = true;
  const pending p = pending_;
  pending_.data = nullptr;
  if (!owner_) {
    if (p.data)
      platform::block_free(p.data);
    return;
  }
  if (batch())
    owner_->on_tiny_batch_done(p.data, p.length, p.result, p.code);
  else
    owner_->on_tiny_download_done(p.result, p.code);
}

void tiny_file_download::handle_network_error(int32_t, int32_t) {
  end();
  drop_part(false);
  // What the connection reported is not passed on: every network failure
  // is one retryable code.
  report(kFailure, kFailed);
}

void tiny_file_download::handle_response(const uint8_t* data, uint32_t length) {
  if (reported_ || stopped) {
    end();
    drop_part(false);
    return;
  }
  body_taken_ = true;
  taken_ = batch() ? length : static_cast<uint32_t>(size_);
  if (batch()) {
    void* copy = platform::block_alloc(length + 1);
    if (!copy) {
      end();
      report(kFailure, kFailed);
      return;
    }
    std::memcpy(copy, data, length);
    static_cast<uint8_t*>(copy)[length] = 0;
    end();
    report(kSucceeded, 0, copy, length);
    return;
  }
  // A single file's body came in pieces (handle_body_piece); `length` is
  // the whole body's.
  const bool whole =
      (size_ >> 32) == 0 &&
      (length == size_ || (size_ == kOddSize && length == size_ + 1));
  if (!whole) {
    end();
    drop_part(false);
    report(kFailure, kFailed);
    return;
  }
  if (part_ && part_->writer) {
    // The connection is done with; the checks follow once the writer has
    // written and digested what it holds (on_part_file_news).
    end();
    part_->writer->finish();
    return;
  }
  const int32_t code = finish_file(length);
  end();
  report(code ? kFailure : kSucceeded, code);
}

void tiny_file_download::fail_file(int32_t code) {
  end();
  drop_part(false);
  report(kFailure, code);
}

void tiny_file_download::handle_body_piece(const uint8_t* data,
                                           uint32_t length) {
  if (reported_ || stopped) {
    end();
    drop_part(false);
    return;
  }
  if (!part_) {
    if (const int32_t code = open_part(size_ >= kWriterFrom)) {
      fail_file(code);
      return;
    }
  }
  // Only the expected size is kept (the 8193-byte case brings one more).
  const uint64_t room = size_ > part_->written ? size_ - part_->written : 0;
  const uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(room, length));
  if (!keep)
    return;
  if (part_file_writer* w = part_->writer.get()) {
    if (const int error = w->error()) {
      fail_file(disk_code(error));
      return;
    }
    w->add(data, keep);
    part_->written += keep;
    if (w->full())
      hold_pieces();
    return;
  }
  part_->content->add(data, keep);
  if (const int error = write_whole(part_->fd, data, keep)) {
    fail_file(disk_code(error));
    return;
  }
  part_->written += keep;
}

void tiny_file_download::on_part_file_news() {
  if (!part_ || !part_->writer || reported_)
    return;
  if (stopped) {
    // As for a piece that arrives after the stop: nothing kept, no report.
    end();
    drop_part(false);
    return;
  }
  part_file_writer* w = part_->writer.get();
  if (const int error = w->error()) {
    fail_file(disk_code(error));
    return;
  }
  std::string id;
  if (w->done(&id)) {
    const int32_t code = keep_file(id);
    report(code ? kFailure : kSucceeded, code);
    return;
  }
  if (pieces_held() && !w->full())
    resume_pieces();
}

int32_t tiny_file_download::open_part(bool on_writer) {
  local_path folder = cache_folder_;
  if (folder.empty())
    folder = local_cache_manager::GetInstance()->get_cache_path();
  if (folder.empty())
    return kDiskError;
  namespace fs = std::filesystem;
  const fs::path base(platform::utf16_to_utf8(folder.str()));
  std::error_code ec;
  fs::create_directories(base, ec);
  auto p = std::make_unique<part>();
  p->final_path = (base / gcid_).string();
  p->sig_folder = (base / (gcid_ + ".sig")).string();
  std::string name = (base / (gcid_ + ".partXXXXXX")).string();
  p->fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (p->fd < 0)
    return disk_code(errno);
  p->path = name;
  // The signatures are a help for later reads: each block's is written as
  // soon as the block is whole; a failed write costs only that help.
  fs::remove_all(p->sig_folder, ec);
  const bool signatures = fs::create_directory(p->sig_folder, ec);
  content_id_builder::block_done on_block;
  if (signatures) {
    const std::string sig_folder = p->sig_folder;
    on_block = [sig_folder](size_t index, const block_signature& sig) {
      void* buffer = nullptr;
      uint32_t n = 0;
      if (sig.serialize(&buffer, &n) && buffer && n)
        write_fresh_file(sig_folder + "/" + std::to_string(index), buffer, n);
      if (buffer)
        platform::block_free(buffer);
    };
  }
  if (on_writer)
    p->writer = part_file_writer::start(p->fd, on_block, this);
  if (!p->writer)
    p->content = std::make_unique<content_id_builder>(std::move(on_block));
  part_ = std::move(p);
  return 0;
}

int32_t tiny_file_download::finish_file(uint32_t) {
  if (!part_) {
    // An empty body: nothing was written, and no content id matches it.
    if (const int32_t code = open_part(false))
      return code;
  }
  return keep_file(part_->content->finish());
}

int32_t tiny_file_download::keep_file(const std::string& id) {
  // The writer's thread is done with the file.
  part_->writer.reset();
  if (hex_encode_lower(id.data(), id.size()) != gcid_) {
    drop_part(false);
    return kWrongContent;
  }
  int error = 0;
  if (::close(part_->fd) != 0)
    error = errno;
  part_->fd = -1;
  // The checked file replaces an older one of its name in one step.
  if (!error && ::rename(part_->path.c_str(), part_->final_path.c_str()) != 0)
    error = errno;
  if (error) {
    drop_part(false);
    return disk_code(error);
  }
  drop_part(true);
  return 0;
}

void tiny_file_download::drop_part(bool kept) {
  if (!part_)
    return;
  // Its thread writes no more, neither the file nor a signature.
  part_->writer.reset();
  if (part_->fd >= 0)
    ::close(part_->fd);
  if (!kept) {
    ::unlink(part_->path.c_str());
    std::error_code ec;
    std::filesystem::remove_all(part_->sig_folder, ec);
  }
  part_.reset();
}

}  // namespace engine
