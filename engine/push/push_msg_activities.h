// The notice feed: push_msg_activities_handler asks the notices host for one
// page of notices with a GET of
//
//   /notifications.json?uid=U[&id=N&type=T&fetch_more=old|new]
//
// chosen from a copy of the manager's paging map: without types the plain
// request; else the first type in byte order that has older notices left
// (fetch_more=old from its oldest id), or newer ones (or `force`; fetch_more=
// new from its newest id). When no type qualifies nothing is sent and
// nothing is reported. The type name is percent-encoded like every value of
// the engine's queries.
//
// Each request sent ends in exactly one report: on_activities with the
// decoded page and what was asked, when the reply's "code" is 0; otherwise
// retry_activities (a reply that is not one JSON object, a non-zero code, a
// transport failure, a status outside 200-299, no answer in 10 s). A request
// while one is under way is dropped without report.
//
// push_msg_activities::parse reads a reply leniently (members of another
// type read as their empty value): "code", "data" {"have_new", "have_old",
// "notifications": [{"id", "body", "created_at", "expired_at", "h5_url",
// "img_url", "title", "type"}]}; a later notice of the same type and id
// replaces an earlier one.
//
// Thread-safety: frame thread only; the records posted to the sync thread
// are fresh copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/push/push_feed_results.h"
#include "engine/web/web_transport.h"

namespace engine {

class push_msg_activities {
 public:
  static constexpr int32_t kNotJson = 11;

  virtual ~push_msg_activities() = default;

  // 0, the reply's non-zero code, or 11 for text that is not one JSON
  // object (`result` then stays as it was); `result` gets the code at once.
  int32_t parse(std::string_view text, int32_t& result);

  int32_t code = 0;
  bool have_new = false;
  bool have_old = false;
  activity_notice_map notifications;
};

// The path and query of the request for `params` and user `uid`, and what it
// asks; false when no type qualifies (nothing to send).
bool activities_request_path(const activities_req_params& params,
                             uint64_t uid,
                             std::string* path,
                             last_req_params* asked);

class push_msg_activities_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 411;
  static constexpr uint32_t kTimeoutMs = 10000;

  push_msg_activities_handler(push_feed_results* results,
                              uint64_t uid,
                              request_target target);
  ~push_msg_activities_handler() override;

  void do_get_activities(const activities_req_params* params);
  bool busy() const { return busy_; }
  uint64_t uid() const { return uid_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void post_retry();

  push_feed_results* const results_;
  push_msg_activities decoder_;
  const uint64_t uid_;
  const request_target target_;
  last_req_params last_req_;
  bool busy_ = false;
};

}  // namespace engine
