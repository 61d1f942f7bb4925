// django_token_manager: the process's keeper of the storage service's
// access token. Every storage request reads the token through get_token;
// the manager fetches it at start, renews it every 10 hours, and after a
// failed request asks again after a back-off that doubles from 1 s up to
// 5 minutes (a success starts the back-off over).
//
// A token is handed out until its lifetime, as the service states it
// (expireTime - createTime), less two hours has passed since it arrived:
// the service's clock enters only through that difference. A token that
// lives two hours or less is never handed out.
//
//   django_token_manager* m = django_token_manager::GetInstance();
//   m->start();                      // sync thread, after sign-in
//   ... message 127 on the frame thread: m->request_token();
//   std::string t; if (m->get_token(t)) ...   // frame thread
//
// Renewal requests travel as io-thread message 127 (io_thread.h); the
// network command object calls request_token when it receives one. At most
// one token request is outstanding: a message arriving while one is under
// way does nothing.
//
// The manager must outlive the sync thread's loop: its delayed tasks name
// it (the engine's instance lives until the engine's at-exit list runs,
// after the threads stopped).
//
// Thread-safety: start and refresh run on the sync thread (the renewal
// timer is a delayed task there); request_token, the results and get_token
// run on the frame thread. Each side's fields are touched by its thread
// only, so there is no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_links.h"
#include "engine/web/web_links.h"

namespace engine {

struct django_token {
  std::string value;
  int64_t received_at = 0;  // ms since 1970
  int64_t valid_until = 0;  // ms since 1970; valid while now <= this
};

class django_token_manager final : public storage_token_source,
                                   public storage_token_results {
 public:
  static constexpr uint32_t kRenewalMs = 36000000;  // 10 h
  static constexpr int64_t kMarginMs = 7200000;     // 2 h
  static constexpr uint32_t kFirstRetryMs = 1000;
  static constexpr uint32_t kLongestRetryMs = 300000;  // 5 min
  static constexpr uint32_t kRenewMessage = 127;

  static django_token_manager* GetInstance();

  django_token_manager();
  ~django_token_manager();

  // Sync thread.
  void start();
  void refresh();

  // Frame thread.
  void request_token();
  bool get_token(std::string& token) override;
  void on_token(const std::string& token,
                int64_t create_time,
                int64_t expire_time) override;
  void notify_get_token_failed(int32_t code) override;

  bool in_flight() const { return in_flight_; }
  const django_token& token() const { return token_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The wait before the next retry, after the failures so far.
  uint32_t retry_delay_ms() const;

  // How a renewal reaches the frame thread (io-thread message 127 unless a
  // test says otherwise), and how a retry is scheduled on the sync thread.
  void set_request_poster(std::function<void()> poster) {
    post_request_ = std::move(poster);
  }
  void set_retry_scheduler(std::function<void(uint32_t)> scheduler) {
    schedule_retry_ = std::move(scheduler);
  }
  // Where the token request goes, set without start (tests).
  void set_target(std::string host, uint16_t port) {
    host_ = std::move(host);
    port_ = port;
  }

 private:
  static int64_t now_ms();
  void arm_timer(uint32_t delay_ms);

  // Frame thread.
  std::unique_ptr<django_get_token_handler> handler_;
  django_token token_;
  bool in_flight_ = false;
  uint32_t failures_ = 0;

  // Sync thread (the target is read at start, before any request).
  std::string host_;
  uint16_t port_ = 80;
  bool timer_running_ = false;
  uint64_t timer_generation_ = 0;

  std::function<void()> post_request_;
  std::function<void(uint32_t)> schedule_retry_;
};

// The storage service's hosts and port (section "django"): the API host
// takes the token request, the upload host every other request.
inline constexpr char kDefaultStorageApiHost[] = "api.storage.zembra.com";
inline constexpr char kDefaultStorageUpHost[] = "up.storage.zembra.com";
std::string storage_api_host();
std::string storage_up_host();
uint16_t storage_port();

}  // namespace engine
