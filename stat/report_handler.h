// report_handler: sends the report of one statistics source to the
// statistics server over the binary protocol (cmd_report_statistic on the
// command channel) and brings the server's answer back to that source
// through the statistics service's delivery_center.
//
// One handler per module, made on first use (GetInstance) for the target of
// settings "server"/"stat_server" (default 127.0.0.1) and "server"/"stat_port"
// (default 80), and deleted by the plugin's Uninit (Destroy), which cancels
// every report still outstanding.
//
// A report stays pending until its outcome: a transport error reaches the
// source as that error with an empty answer; a reply whose command id is not
// 2 reaches nobody. cancel(source) keeps the source's pending reports but
// empties their source and delivery, so nothing reaches a source that has
// left its list.
//
// Thread-safety: report() and cancel() run on the caller's thread (under the
// statistics service's lock); outcomes come on the channel's thread (the
// frame thread), or at once on the caller's thread when there is no channel.
// The pending map has its own lock, never held while a delivery runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "stat/command.h"
#include "stat/stat_command.h"
#include "stat/stat_record.h"

namespace stat_service {

class report_handler : public cmd_tcp_handler {
 public:
  // The module's handler, made on first use.
  static report_handler* GetInstance();
  // Deletes it; nothing when there is none.
  static void Destroy();

  report_handler(const std::string& host, uint16_t port);
  ~report_handler() override;

  // Sends a new cmd_report_statistic for `source`; its body names the
  // module's peer identity, the settings "env"/"product_flag",
  // "env"/"partner_id" and "env"/"vexal_version", and the source's name and
  // record.
  void report(IStatObject* source,
              const GUID& identifier,
              const std::string& source_name,
              const std::string& record_name,
              const std::string& record_text,
              delivery_center* delivery);
  void cancel(IStatObject* source);

  void on_error(int32_t error, command* request, command* reply) override;
  void on_response(command* request, command* reply) override;

  size_t pending_count();

 private:
  struct entry {
    IStatObject* source = nullptr;  // no reference; null once cancelled
    GUID identifier = GUID_NULL;
    cmd_report_statistic* request = nullptr;  // the key again
    delivery_center* delivery = nullptr;      // null once cancelled
  };
  // Takes the entry of `request` out of the map; false when there is none.
  bool take(command* request, entry* out);

  std::mutex lock_;
  std::map<command*, entry> pending_;  // guarded by lock_
};

}  // namespace stat_service
