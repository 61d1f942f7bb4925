// deploy_stat: how well this machine reaches the hosts the service assigns.
// On a timer it fetches the ping task list (ping_list_command.h), resolves
// the listed host names one at a time, has its ping manager ping every
// address in groups, reports the averages ("ping_stat") and, when fewer
// than half of the addresses failed, has the manager trace the route to
// each address and reports the usable traces ("tracert_stat"). Probe hosts
// given through the service (AddPingProbeHost, AddTraceProbeHost) are
// probed with the tasks and reported once each under "ping_login_stat" or
// "tracert_login_stat".
//
// Schedule: the first fetch "deploy_stat_first" ms after construction
// (timer 19710), then one every "deploy_stat_get_list_interval_time" ms
// (timer 19711, re-armed at each fetch whatever becomes of it; read back as
// the list command writes it, clamped_list_interval).
// An unchanged list (a 304) probes the stored addresses of the tasks whose
// time window holds the local time now, without resolving anything again.
//
// Frame messages to itself: 0 a lookup's outcome, 518100 arm the first
// fetch (construction off the frame thread), 518101 resolve the next name,
// 521512 ping job finished, 522111 trace job finished, 56498748 and
// 86135213 a login ping or trace host (a heap std::string the receiver
// frees, also when the message is discarded).
//
// Reports (source names "deploy_stat" and "tracert_stat"): each address or
// host a member; ping values in ms or -1, trace values hop texts
// ("ttl,rtt,address;" per hop, rtt -1 and address empty for a silent hop).
// A trace is usable with more than one hop of which at least two answered.
//
// Settings of "cloudtally": "deploy_stat_first" (300000),
// "deploy_stat_server" (deployment_host), "deploy_stat_server_port" (80),
// "deploy_stat_get_list_interval_time" (1800000), "ping_timeout" (1000).
//
// Thread-safety: AddPingProbeHost and AddTraceProbeHost from any thread
// (they only post); everything else on the frame thread. The ping manager's
// thread touches only the sender.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloudtally/asyn_dns_handler.h"
#include "cloudtally/ping_list_command.h"
#include "cloudtally/ping_manager.h"
#include "cloudtally/upload_stat.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"

namespace cloudtally {

// The hop text of one trace, hops in ascending TTL order.
std::string hop_text(const std::map<int, trace_hop>& hops);
// More than one hop, and at least two of them with an answering address.
bool trace_usable(const std::map<int, trace_hop>& hops);
// "deploy_stat_get_list_interval_time" as a timer period, held to what the
// list command writes (300000 to 86399000 ms): a value outside (set by
// hand, or by an older build) is brought to the nearer end, so that no
// setting can make the timer fail, refuse or fire in a loop.
uint32_t clamped_list_interval(int64_t ms);

class deploy_stat : public frame_client::timeout_handler,
                    public plugin_client::asyn_message_events,
                    public ping_list_receiver {
 public:
  static constexpr uint32_t kArmFirstMessage = 518100;
  static constexpr uint32_t kResolveNextMessage = 518101;
  static constexpr uint32_t kLoginPingHostMessage = 56498748;
  static constexpr uint32_t kLoginTraceHostMessage = 86135213;
  static constexpr uintptr_t kFirstTimer = 19710;
  static constexpr uintptr_t kIntervalTimer = 19711;

  explicit deploy_stat(ping_jobs_maker make_pinger = nullptr,
                       lookup_maker make_lookup = nullptr);
  ~deploy_stat() override;

  // Any thread: queue `text` (a host name or a dotted address) as a login
  // ping or trace host.
  void AddPingProbeHost(const std::string& text);
  void AddTraceProbeHost(const std::string& text);

  HRESULT on_timer(uintptr_t timer_id) override;
  void OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2) override;
  void OnDiscardMessage(uint32_t id,
                        uintptr_t param1,
                        uintptr_t param2) override;
  void OnPingList(vcmd_get_ping_list* command) override;
  void OnPingListError(int32_t code) override;

  // For tests (frame thread).
  const std::set<std::string>& probe_addresses() const {
    return probe_addresses_;
  }
  const std::set<std::string>& pending_hosts() const { return pending_hosts_; }
  const std::vector<ping_task>& tasks() const { return tasks_; }
  const std::map<std::string, std::string>& login_ping_hosts() const {
    return login_ping_hosts_;
  }
  const std::map<std::string, std::string>& login_trace_hosts() const {
    return login_trace_hosts_;
  }
  // The name being looked up; empty when none.
  std::string resolving() const {
    return resolver_ ? resolver_->get_host() : std::string();
  }

 private:
  void ArmFirstFetch();
  void FetchPingList(const std::string& host, uint16_t port);
  void ResolveHost(const std::string& name);
  void OnHostResolved(bool failed);
  void AddLoginHost(std::map<std::string, std::string>* hosts,
                    const std::string& text);
  void StartPing(const std::set<std::string>& addresses);
  void StartTrace(const std::set<std::string>& addresses);
  // Makes and starts the ping manager on first use.
  void Queue(const std::set<std::string>& addresses, bool trace);
  bool ReportPing(const ping_summary& summary);
  void ReportTrace(const trace_results& results);
  void Post(uint32_t id, const std::string& text);

  const ping_jobs_maker make_pinger_;
  const lookup_maker make_lookup_;

  std::unique_ptr<vcmd_get_ping_list_handler> ping_list_handler_;
  std::unique_ptr<asyn_dns_handler> resolver_;
  std::unique_ptr<ping_jobs> pinger_;
  std::set<std::string> pending_hosts_;
  std::set<std::string> probe_addresses_;
  std::vector<ping_task> tasks_;
  std::map<std::string, std::string> login_ping_hosts_;
  std::map<std::string, std::string> login_trace_hosts_;

  // Destroyed by the destructor after the helpers that post through it.
  std::unique_ptr<plugin_client::asyn_message_sender> sender_;
};

}  // namespace cloudtally
