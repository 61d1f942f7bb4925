// The service's dormant exchanges: the push handler (notification server)
// and the user-group and incremental-data handlers (user-group server). The
// dispatcher drives them on its timers, but what their requests would send
// is not settled, so request() sends nothing and no reply ever arrives. What
// they do carry is their server binding (settings of section
// "notifications"), the push handler's history prune, and the handling of
// a reply, a failure and a time-out, ready for the day a request goes out:
//
//   push        reply: counted 34101, the body merged as a message document
//               (replacing the store; unreadable: 34201), next attribute;
//               failure 34102 / time-out 34103 (timer 10001): the same
//               attribute again in 5 minutes
//   user group  reply: counted 34104; "ERRNO" 0 hands "ATTRIBUTE" to the
//               dispatcher as the push attributes, else (or unreadable:
//               34202) the query again in 5 minutes; failure 34105 /
//               time-out 34106 (timer 10001): the same
//   incremental reply: "ERRNO" 0 raises OnGetIncrementalData(0, DELTAUP,
//               DELTADL), else that code (unreadable: 34203); failure: its
//               code, time-out (timer 10003): 34204
//
// Each is a process-wide singleton made on first use and deleted by the
// dispatcher. Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/asyn_io_frame/plugin/cmd_http_data_handler.h"
#include "notifications/message_files.h"

namespace notifications {

// Counts of the exchanges' results by decimal code, in byte order of the
// codes; emptied when the dispatcher is made.
std::map<std::string, uint64_t>& result_code_counters();
void count_result(int32_t code);

// The wall time in whole seconds since 1970 (the process clock).
int64_t wall_seconds();

// Host and port of a server setting pair.
struct server_address {
  std::string host;
  uint16_t port = 80;
};
// "notifications_server" / "notifications_port" of section "notifications".
server_address read_notifications_server();
// "user_group_server" / "user_group_port" of section "notifications".
server_address read_user_group_server();

class cmd_push_msg_handler : public plugin_client::cmd_http_data_handler {
 public:
  static constexpr uintptr_t kTimeoutTimer = 10001;
  static cmd_push_msg_handler* GetInstance();
  static void DestroyInstance();
  ~cmd_push_msg_handler() override;

  // Sends nothing (see above).
  void request(const std::string& attribute, size_t index);
  // The prune against this handler's own history, which has no path: it
  // removes nothing and answers the number of messages.
  size_t prune_handled();

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  cmd_push_msg_handler();
  bool busy_ = false;
  handled_history history_;
};

class cmd_user_group_handler : public plugin_client::cmd_http_data_handler {
 public:
  static constexpr uintptr_t kTimeoutTimer = 10001;
  static cmd_user_group_handler* GetInstance();
  static void DestroyInstance();
  ~cmd_user_group_handler() override;

  void request();

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  cmd_user_group_handler();
  bool busy_ = false;
};

class cmd_incremental_data_handler
    : public plugin_client::cmd_http_data_handler {
 public:
  static constexpr uintptr_t kTimeoutTimer = 10003;
  static cmd_incremental_data_handler* GetInstance();
  static void DestroyInstance();
  ~cmd_incremental_data_handler() override;

  void request();

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  cmd_incremental_data_handler();
  bool busy_ = false;
};

}  // namespace notifications
