/*
 * Wraps one tiny_file_download in the reference-counted task interface. The factory takes host and
 * port from a URL and passes the request text through unparsed; Start builds the transfer and
 * hands it the owner, which gets the outcome directly. Polling reads the transfer's counters, so
 * GetSpeed and GetTaskInfo return 1 before Start and after Stop.
 */
#include "engine/download/tiny_task.h"

#include <cstring>
#include <new>

#include "common/values/url.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// Writes the low byte first, one byte at a time, so `at` needs no alignment: 0x0102 is stored as
// 02 01 and six zeros.
void put_u64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CTinyTask::CTinyTask(std::string host,
                     uint16_t port,
                     std::string request_text,
                     std::string second_text,
                     uint64_t expected_size,
                     std::string cookie,
                     tiny_download_owner* owner)
    : host_(std::move(host)),
      port_(port),
      request_text_(std::move(request_text)),
      second_text_(std::move(second_text)),
      expected_size_(expected_size),
      cookie_(std::move(cookie)),
      owner_(owner) {}

CTinyTask::~CTinyTask() = default;

void CTinyTask::AddRef() {
  refs_.fetch_add(1, std::memory_order_relaxed);
}

void CTinyTask::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

int32_t CTinyTask::Start() {
  download_.reset(new (std::nothrow) tiny_file_download(host_, port_, cookie_));
  if (!download_)
    return 1;
  // The folder and the pool are handed over only here, so a setter called after Start has no
  // effect on the running transfer.
  download_->set_cache_folder(cache_folder_);
  download_->set_connection_pool(connections_);
  if (!download_->start(request_text_, second_text_, expected_size_, owner_)) {
    download_.reset();
    return 1;
  }
  return 0;
}

int32_t CTinyTask::Stop() {
  if (download_) {
    download_->stopped = true;
    download_.reset();
  }
  return 0;
}

int32_t CTinyTask::IsRunning() {
  return download_ && !download_->stopped && !download_->finished() ? 1 : 0;
}

int32_t CTinyTask::GetSpeed(uint32_t* speed, uint32_t* second) {
  *speed = 0;
  *second = 0;
  if (!download_)
    return 1;
  const uint32_t tick = platform::tick_count();
  const uint32_t received = download_->received_bytes();
  // A second call within the same tick would divide by zero; it reports 0 and leaves the sample
  // alone, so those bytes count in the next call. The division comes first: 5000 bytes in 16 ms
  // give 312 * 1000 = 312000.
  if (tick != download_->sample_tick) {
    *speed = (received - download_->sample_bytes) /
             (tick - download_->sample_tick) * 1000;
    download_->sample_bytes = received;
    download_->sample_tick = tick;
  }
  return 0;
}

int32_t CTinyTask::GetErrorCode(int32_t* code) {
  *code = 0;
  return 0;
}

int32_t CTinyTask::GetTaskInfo(uint8_t* record) {
  if (!download_)
    return 1;
  uint64_t received = download_->received_bytes();
  // The count includes the reply header while it arrives, so it can pass the content size: 350
  // received of 100 expected is shown as 100.
  if (received > expected_size_)
    received = expected_size_;
  put_u64(record + 36, expected_size_);
  put_u64(record + kP2spTaskInfoReceived, received);
  put_u64(record + kP2spTaskInfoReceived + 8, received);
  return 0;
}

DownloadTaskFactory* DownloadTaskFactory::GetInstance() {
  static DownloadTaskFactory instance;
  return &instance;
}

bool DownloadTaskFactory::CreateTask(const std::string& url,
                                     const std::string& request_text,
                                     const std::string& second_text,
                                     uint64_t expected_size,
                                     const std::string& cookie,
                                     tiny_download_owner* owner,
                                     IP2spTask** out) {
  *out = nullptr;
  url_parts u;
  // The range is checked before the cast to 16 bits, which would turn port 65616 into 80.
  if (!parse_url(url, &u) || u.port == 0 || u.port > 0xFFFF)
    return false;
  *out = new CTinyTask(u.host, static_cast<uint16_t>(u.port), request_text,
                       second_text, expected_size, cookie, owner);
  return true;
}

}  // namespace engine
