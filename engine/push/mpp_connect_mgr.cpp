#include "engine/push/mpp_connect_mgr.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/utils/hex_convert.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/network/io_thread.h"
#include "engine/push/push_feed_steps.h"
#include "engine/push/push_msg_mpp_handlers.h"
#include "engine/web/json_fields.h"
#include "platform/base/timer.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr int32_t kMessageChanged = 1;
constexpr int32_t kFirstActivityType = 30000;
constexpr int32_t kLastActivityType = 39999;
constexpr char kActivityKind[] = "activity";

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The notice id an activity link names: the text between the first "id="
// and the first "&" after it, wholly a decimal number. The notifications
// service takes a 32-bit number, so a larger id names no notice it could
// fetch and is not acted on.
bool activity_id(const std::string& link, int32_t* id) {
  if (link.rfind(kActivityLinkPrefix, 0) != 0)
    return false;
  const size_t start = link.find("id=");
  if (start == std::string::npos)
    return false;
  const size_t end = link.find('&', start + 3);
  if (end == std::string::npos)
    return false;
  int64_t value = 0;
  if (!decimal_text_to_int64(
          std::string_view(link).substr(start + 3, end - start - 3), value))
    return false;
  if (value < INT32_MIN || value > INT32_MAX)
    return false;
  *id = static_cast<int32_t>(value);
  return true;
}

// The engine links' timers: on the sync thread's loop.
struct sync_timers {
  platform::one_shot_timer connect_timer;
  platform::one_shot_timer allot_timer;
  platform::one_shot_timer& of(push_timer which) {
    return which == push_timer::connect_timer ? connect_timer : allot_timer;
  }
};

// Made on first use and deleted by engine_push_links::release_timers, both on
// the sync thread: a static destructor would run on another thread, and the
// engine module may be unloaded long before the process exits.
sync_timers*& engine_timers_slot() {
  static sync_timers* timers = nullptr;
  return timers;
}

sync_timers& engine_timers() {
  sync_timers*& timers = engine_timers_slot();
  if (!timers)
    timers = new sync_timers;
  return *timers;
}

std::atomic<mpp_connect_mgr*> s_instance{nullptr};
std::atomic<bool> s_creating{false};

void delete_instance() {
  delete s_instance.exchange(nullptr);
}

// Deletes the manager when the engine module is unloaded. A static object's
// destructor belongs to the module that holds it; a hook given to
// std::atexit may instead run when the process ends (a sanitizer runtime
// keeps such hooks itself), after the module's code is gone.
struct instance_reaper {
  ~instance_reaper() { delete_instance(); }
};
instance_reaper g_reaper;

}  // namespace

// ---- the engine's links

push_links::~push_links() = default;

namespace {

class engine_push_links final : public push_links {
 public:
  bool post_message(uint32_t code, uintptr_t first, void* payload) override {
    return SUCCEEDED(io_thread::PostMessage(code, first, payload));
  }
  bool post_task(platform::closure task) override {
    return sync_thread::PostTask(FROM_HERE, std::move(task));
  }
  void start_timer(push_timer which,
                   uint32_t delay_ms,
                   platform::closure fire) override {
    platform::one_shot_timer& t = engine_timers().of(which);
    if (!t.is_running())
      t.start(FROM_HERE, delay_ms, std::move(fire));
  }
  void release_timers() override {
    sync_timers*& timers = engine_timers_slot();
    delete timers;
    timers = nullptr;
  }
  bool timer_running(push_timer which) override {
    return engine_timers().of(which).is_running();
  }
  uint64_t user_id() override {
    account_info a;
    get_account_info(&a);
    return static_cast<uint64_t>(a.user_id);
  }
  std::string session() override {
    account_info a;
    get_account_info(&a);
    return a.session_id;
  }
  void ping_now() override {
    if (sync_dispatcher* d = sync_dispatcher::GetInstance())
      d->send_ping();
  }
};

}  // namespace

// ---- the manager

mpp_connect_mgr::mpp_connect_mgr(push_links* links)
    : links_(links),
      feed_links_(make_engine_feed_links()),
      feed_steps_(std::make_unique<push_feed_steps>(feed_links_.get())) {
  if (!links_) {
    // A plain object: nothing to tear down, and nothing left behind when
    // the engine module is unloaded.
    static engine_push_links engine_links;
    links_ = &engine_links;
  }
}

mpp_connect_mgr::~mpp_connect_mgr() = default;

mpp_connect_mgr& mpp_connect_mgr::GetInstance() {
  if (mpp_connect_mgr* m = s_instance.load(std::memory_order_acquire))
    return *m;
  bool expected = false;
  if (s_creating.compare_exchange_strong(expected, true)) {
    s_instance.store(new mpp_connect_mgr(), std::memory_order_release);
  } else {
    while (!s_instance.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return *s_instance.load(std::memory_order_acquire);
}

void mpp_connect_mgr::start() {
  feed_stopped_ = false;
  if (!allot_handler_)
    allot_handler_ = std::make_unique<push_msg_mpp_allot_handler>(this);
  random_.seed(static_cast<uint32_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
}

void mpp_connect_mgr::stop() {
  allot_handler_.reset();
  connect_handler_.reset();
  has_ack_handler_.store(false);
  ack_handler_.reset();
  feed_stopped_ = true;
  if (feed_io_)
    feed_io_->stop();
}

bool mpp_connect_mgr::on_feed_message(uint32_t code,
                                      uintptr_t kind,
                                      void* payload) {
  if (code < kActivitiesCode || code > kBannerImageCode)
    return false;
  if (feed_stopped_) {
    // The engine is stopping: nothing is fetched, the payload just goes.
    discard_feed_payload(code, kind, payload);
    return true;
  }
  // The feed handler keeps the user id it is made with, so another account
  // gets a frame side of its own.
  const uint64_t user = links_->user_id();
  if (!feed_io_ || user != feed_uid_) {
    if (feed_io_)
      feed_io_->stop();
    feed_io_ = std::make_unique<push_feed_io>(feed_steps_.get(), user);
    feed_uid_ = user;
  }
  if (feed_io_->handle_message(code, kind, payload))
    return true;
  discard_feed_payload(code, kind, payload);
  return true;
}

void mpp_connect_mgr::load_activities() {
  feed_steps_->load_activities();
}

void mpp_connect_mgr::request_banner_info() {
  push_feed_steps* steps = feed_steps_.get();
  links_->post_task([steps] { steps->request_banner_info(); });
}

bool mpp_connect_mgr::on_request_message(uint32_t code,
                                         uintptr_t kind,
                                         void* payload) {
  if (code == kAllotCode && kind == kAllotKind) {
    const uint64_t user = links_->user_id();
    if (user != 0 && allot_handler_)
      allot_handler_->send_allot(user);
    return true;
  }
  if (code == kConnectCode && kind == kConnectKind) {
    if (connect_handler_)
      connect_handler_->send_connect();
    return true;
  }
  if (code == kAckCode && kind == kAckKind) {
    std::unique_ptr<std::string> key(static_cast<std::string*>(payload));
    if (key && ack_handler_)
      ack_handler_->enqueue(*key);
    return true;
  }
  return false;
}

void mpp_connect_mgr::on_allot_success(const std::string& host,
                                       const std::string& token) {
  if (!connect_handler_)
    connect_handler_ =
        std::make_unique<push_msg_mpp_connect_handler>(this, host, token);
  else
    connect_handler_->set_target(host, token);
  connect_handler_->send_connect();
  if (!ack_handler_) {
    ack_handler_ = std::make_unique<push_msg_mpp_ack_handler>(this, host);
    has_ack_handler_.store(true);
  }
}

void mpp_connect_mgr::retry_allot() {
  allot_backoff_ *= 2;
  if (allot_backoff_ > kMaxAllotBackoff)
    allot_backoff_ = kInitialAllotBackoff;
  if (!links_->timer_running(push_timer::allot_timer))
    links_->start_timer(push_timer::allot_timer,
                        static_cast<uint32_t>(allot_backoff_) * 1000,
                        [this] { request_allot(); });
}

void mpp_connect_mgr::retry_connect(int32_t) {
  ++connect_failures_;
  const uint32_t delay_s = static_cast<uint32_t>(random_() % 10) + 4;
  if (connect_failures_ < kConnectFailuresBeforeAllot) {
    if (!links_->timer_running(push_timer::connect_timer))
      links_->start_timer(push_timer::connect_timer, delay_s * 1000,
                          [this] { request_connect(); });
    return;
  }
  connect_failures_ = 0;
  if (!links_->timer_running(push_timer::allot_timer))
    links_->start_timer(push_timer::allot_timer, delay_s * 1000,
                        [this] { request_allot(); });
}

void mpp_connect_mgr::notify_mpp_connect_success(
    std::vector<mpp_connect_resp> messages) {
  const std::string session = links_->session();
  const std::string own_sid = hex_encode_lower(session.data(), session.size());
  const bool can_ack = has_ack_handler_.load();
  bool acked = false;
  bool ping = false;
  for (const mpp_connect_resp& m : messages) {
    if (can_ack) {
      post_ack(m.key);
      acked = true;
    }
    if (m.type == kMessageChanged) {
      if (!equal_ignoring_case(m.sid, own_sid))
        ping = true;
    } else if (m.type >= kFirstActivityType && m.type <= kLastActivityType) {
      int32_t id = 0;
      if (activity_id(platform::utf16_to_utf8(m.m_url), &id)) {
        auto* request = new notification_request{kActivityKind, id};
        if (!links_->post_message(kNotificationCode, 0, request))
          delete request;
      }
    }
  }
  if (ping)
    links_->post_task([links = links_] { links->ping_now(); });
  if (!acked)
    request_connect();
}

void mpp_connect_mgr::request_allot() {
  links_->post_message(kAllotCode, kAllotKind, nullptr);
}

void mpp_connect_mgr::request_connect() {
  links_->post_message(kConnectCode, kConnectKind, nullptr);
}

void mpp_connect_mgr::post_ack(const std::string& key) {
  auto* text = new std::string(key);
  if (!links_->post_message(kAckCode, kAckKind, text))
    delete text;
}

}  // namespace engine
