/*
 * Keeps one storage token fresh by passing work between two threads. On the sync thread, refresh
 * posts the renewal message and keeps the long timer armed. On the frame thread, request_token
 * sends, and the result comes back as on_token or notify_get_token_failed; both clear in_flight_,
 * without which no further request would go out. A failure schedules refresh again and leaves
 * token_ alone, so an earlier token is still handed out until it runs out.
 */
#include "engine/storage/django_token_manager.h"

#include <algorithm>

#include "common/dll_factory/setting.h"
#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "platform/base/clock.h"

namespace engine {

namespace {

constexpr char kSection[] = "django";

std::string setting_text(const char* key, const char* fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  std::string v = s ? s->GetString(kSection, key, fallback) : fallback;
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

std::string storage_api_host() {
  return setting_text("django_api_host", kDefaultStorageApiHost);
}

std::string storage_up_host() {
  return setting_text("django_up_host", kDefaultStorageUpHost);
}

uint16_t storage_port() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  const uint32_t port = s ? s->GetNumber(kSection, "django_port", 80) : 80;
  // 0 and values beyond 16 bits, such as 70000, fall back to 80 instead of being cut down to some
  // other port.
  return port && port <= 65535 ? static_cast<uint16_t>(port) : 80;
}

django_token_manager* django_token_manager::GetInstance() {
  return engine_singleton<django_token_manager>::get();
}

django_token_manager::django_token_manager()
    : post_request_([] { io_thread::PostMessage(kRenewMessage, 0, nullptr); }),
      schedule_retry_([this](uint32_t delay_ms) {
        sync_thread::PostDelayedTask(
            FROM_HERE_NAMED("django_token_manager::notify_get_token_failed"),
            [this] { refresh(); }, delay_ms);
      }) {
  token_.received_at = token_.valid_until = now_ms();
}

django_token_manager::~django_token_manager() = default;

int64_t django_token_manager::now_ms() {
  return platform::current_clock().wall_time_us() / 1000;
}

void django_token_manager::start() {
  host_ = storage_api_host();
  port_ = storage_port();
  arm_timer(0);
}

void django_token_manager::arm_timer(uint32_t delay_ms) {
  const uint64_t generation = ++timer_generation_;
  timer_running_ = true;
  sync_thread::PostDelayedTask(
      FROM_HERE_NAMED("django_token_manager::refresh_timer"),
      [this, generation] {
        // Each arm_timer outdates the tasks before it: after a second start, the first task finds
        // a newer number and returns, so a single renewal chain goes on.
        if (generation != timer_generation_)
          return;
        // Cleared before refresh, which would otherwise take the timer for running and not arm the
        // next renewal.
        timer_running_ = false;
        refresh();
      },
      delay_ms);
}

void django_token_manager::refresh() {
  if (post_request_)
    post_request_();
  if (!timer_running_)
    arm_timer(kRenewalMs);
}

void django_token_manager::request_token() {
  if (in_flight_)
    return;
  // Host and port are fixed when the handler is first made; a later change of target does not
  // reach it.
  if (!handler_)
    handler_ = std::make_unique<django_get_token_handler>(this, host_, port_);
  in_flight_ = true;
  handler_->send(now_ms());
}

bool django_token_manager::get_token(std::string& token) {
  if (now_ms() > token_.valid_until || token_.value.empty()) {
    token.clear();
    return false;
  }
  token = token_.value;
  return true;
}

void django_token_manager::on_token(const std::string& token,
                                    int64_t create_time,
                                    int64_t expire_time) {
  const int64_t now = now_ms();
  token_.value = token;
  token_.received_at = now;
  // Times from the wire may be anything: a lifetime that overflows counts
  // as none rather than as a token valid for ever (or never).
  int64_t life = 0, until = 0;
  // A stated lifetime of 24 h gives 22 h of use; one of 1 h gives a time 1 h in the past, which
  // get_token refuses.
  if (__builtin_sub_overflow(expire_time, create_time, &life) ||
      __builtin_sub_overflow(life, kMarginMs, &life) ||
      __builtin_add_overflow(now, life, &until))
    until = now - 1;
  token_.valid_until = until;
  in_flight_ = false;
  failures_ = 0;
}

uint32_t django_token_manager::retry_delay_ms() const {
  if (failures_ == 0)
    return 0;
  uint64_t delay = kFirstRetryMs;
  // The wait is 1000 ms after one failure, 2000 after two and 256000 after nine; the tenth reaches
  // 512000 and is cut to 300000.
  for (uint32_t i = 1; i < failures_ && delay < kLongestRetryMs; ++i)
    delay *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(delay, kLongestRetryMs));
}

void django_token_manager::notify_get_token_failed(int32_t) {
  in_flight_ = false;
  if (failures_ < UINT32_MAX)
    ++failures_;
  if (schedule_retry_)
    schedule_retry_(retry_delay_ms());
}

}  // namespace engine
