// The ping task list "/ping.json": vcmd_get_ping_list (the decoded reply:
// the tasks inside their validity window) and vcmd_get_ping_list_handler
// (one conditional GET on the frame thread, with a time-out of its own).
//
// The fetch is conditional: the "Last-Modified" value of the last reply that
// decoded (ping_list_last_modified, kept for the process, never on disk) goes
// out as "If-Modified-Since"; a 304 reply arrives as an empty body and is
// handed on with not_modified set, so the owner keeps the list it holds. A
// reply that decodes without "Last-Modified" empties the kept value.
//
// Document: {"lastmodifytime": "...", "tasklist": [{"taskid", "ping_interval",
// "begintime", "expiretime", "pingnum", "iplist": [...]}, ...]}. Every value
// used is a JSON text; a member that is absent or of another type reads as
// empty. The body must be exactly one JSON object that names no member twice
// at any depth, and every task must be an object; anything else is malformed
// (101, error number 1). Times are local, "%Y%m%d%H%M%S", compared as text
// with the local time of the decode (the process clock): a task before its
// "begintime" or after its "expiretime" is dropped (an empty bound is none).
//
// While decoding, two settings of section "cloudtally" are written (the last
// task that carries a usable value wins), also for tasks that are dropped
// afterwards, in the case of the interval:
// - "deploy_stat_get_list_interval_time": a "ping_interval" of whole decimal
//   digits that reads 300 or more, in milliseconds, at most 86399 s (a larger
//   value is cut to it), so that no list can make the next fetch's timer
//   overflow, refuse or wait for days;
// - "ping_group_count": a "pingnum" whose leading number (as atol reads it) is
//   4 to 59.
//
// Results go to the handler's receiver (the deployment statistics):
// OnPingList with the command, or OnPingListError with 101 (malformed), 103
// (time-out after 30000 ms, or a receive failure) or 104 (any other failure
// of the transport). The receiver must not destroy the handler from inside
// either call.
//
// Thread-safety: frame thread only (ping_list_last_modified included).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cloudtally/list_fetch.h"
#include "common/cmd/vcmd.h"

namespace cloudtally {

struct ping_task {
  std::string task_id;      // "taskid"
  std::string begin_time;   // "begintime", local "%Y%m%d%H%M%S"; empty: none
  std::string expire_time;  // "expiretime", same form; empty: none
  std::set<std::string> ip_list;    // the non-empty texts of "iplist"
  std::set<std::string> addresses;  // filled by the owner
  std::string ping_interval;        // "ping_interval", decimal seconds
  std::string ping_num;             // "pingnum"
};

// The value sent as If-Modified-Since with the next fetch.
std::string& ping_list_last_modified();

// The local time now as "%Y%m%d%H%M%S" (the process clock).
std::string current_time_text();

class vcmd_get_ping_list : public vcmd {
 public:
  static constexpr int32_t kMalformed = 1;  // the error number

  vcmd_get_ping_list();

  // Reads the reply body: 0, or 101 (the error number and `error` are then
  // 1; tasks read before the failure stay). An empty body is success with
  // not_modified set and no tasks.
  int decode(const std::string& body, int32_t& error);

  bool not_modified = false;
  std::vector<ping_task> tasks;

 protected:
  int build_para(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json&) override { return 0; }
  void clear_fields() override {}
};

class ping_list_receiver {
 public:
  virtual void OnPingList(vcmd_get_ping_list* command) = 0;
  virtual void OnPingListError(int32_t code) = 0;

 protected:
  ~ping_list_receiver() = default;
};

class vcmd_get_ping_list_handler : public list_fetch {
 public:
  static constexpr uintptr_t kTimeoutTimer = 19712;

  // `receiver` is not owned.
  vcmd_get_ping_list_handler(std::string host,
                             uint16_t port,
                             ping_list_receiver* receiver);
  ~vcmd_get_ping_list_handler() override;

  // Sends the request (once, right after construction).
  void start();
  const vcmd_get_ping_list& command() const { return command_; }

 private:
  void on_body(const std::string& body) override;
  void on_failure(int32_t code) override;

  ping_list_receiver* const receiver_;
  vcmd_get_ping_list command_;
};

}  // namespace cloudtally
