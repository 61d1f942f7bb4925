// upload_stat: which upload server a client should use. Every 15 minutes
// (from the first query on) it fetches the upload server list, resolves each
// listed host, pings all their addresses on its ping manager's thread and
// keeps each host's average round-trip time. From a finished cycle it
// publishes the fastest host of kind 0, the fastest of kind 1 and the
// recommended one (the kind-0 host, or the kind-1 host when that is more
// than 20 ms faster).
//
//   std::string answer;
//   stat->QueryUploadStat("up3.example", &answer);   // any thread
//
// A query gives back the host in use, the recommended host (only when the
// list allows switching and the host in use did not answer or is clearly
// slower: more than 20 ms, more than 10 ms behind, and the ratio of the two
// times below 1 - "upload_speed_up_expected"), or an empty text while
// nothing is published. Each time it would recommend a switch it notes both
// times, and the next cycle start reports them once as "switch_stat".
//
// Frame messages to itself: 519200 start a cycle, 519201 resolve the next
// host, 0 a lookup's outcome, 521512 the ping job finished. Timer 188111
// (900000 ms, one-shot) starts the next cycle. Settings of "cloudtally":
// "upload_stat_get_list_server" (deployment_host),
// "upload_stat_get_list_server_port" (80), "ping_timeout" (1000 ms),
// "upload_speed_up_expected" ("0.15").
//
// Thread-safety: QueryUploadStat from any thread (the published data under
// the publication lock, the switch records under the record lock, taken in
// that order). Everything else runs on the frame thread, where the object
// is made and destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cloudtally/asyn_dns_handler.h"
#include "cloudtally/ping_manager.h"
#include "cloudtally/up_list_command.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"

namespace cloudtally {

struct upload_server_info {
  int kind = 0;  // 1 for a host listed with kind 1, else 0
  std::string host;
  std::set<std::string> addresses;
  int rtt_ms = -1;  // -1: no address answered
};
typedef std::map<std::string, upload_server_info> upload_server_map;

// How the measuring components make their helpers; tests give stand-ins.
typedef std::function<std::unique_ptr<ping_jobs>(
    plugin_client::asyn_message_sender*)>
    ping_jobs_maker;
typedef std::function<std::unique_ptr<asyn_dns_handler>(
    const std::string&,
    plugin_client::asyn_message_sender*)>
    lookup_maker;

class upload_stat : public frame_client::timeout_handler,
                    public plugin_client::asyn_message_events,
                    public up_list_receiver {
 public:
  static constexpr uint32_t kStartCycleMessage = 519200;
  static constexpr uint32_t kResolveNextMessage = 519201;
  static constexpr uintptr_t kCycleTimer = 188111;
  static constexpr uint32_t kCycleMs = 900000;
  // A recommendation needs the recommended host this much faster (ms).
  static constexpr int kKindOneLead = 20;

  explicit upload_stat(ping_jobs_maker make_pinger = nullptr,
                       lookup_maker make_lookup = nullptr);
  ~upload_stat() override;

  // Fills `answer` (emptied first); true when it comes from published data.
  // The first call starts the cycles and answers false.
  bool QueryUploadStat(const std::string& key, std::string* answer);

  void OnUpList(vcmd_get_up_list* command) override;
  void OnUpListError(int32_t code) override;
  HRESULT on_timer(uintptr_t timer_id) override;
  void OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2) override;

  // The published names: best kind 0, best kind 1, recommended. For tests.
  struct published_names {
    std::string kind0, kind1, recommended;
    bool operator==(const published_names&) const = default;
  };
  published_names published() const;
  upload_server_map published_map() const;
  // The noted switch times by host. For tests.
  std::map<std::string, int> switch_records() const;

 private:
  void StartCycle();
  void RequestUpList(const std::string& host, uint16_t port);
  void ResolveHost(const std::string& host);
  void OnDnsResult(int32_t error);
  // Every address of the working map's hosts.
  std::set<std::string> CollectAddresses() const;
  void StartPing(const std::set<std::string>& addresses);
  void CollectPingResults();
  void ChooseServers();
  void ReportSwitchStat();
  // Under the record lock, while the publication lock is held.
  void NoteSwitch(const std::string& key, int key_rtt, int recommended_rtt);

  const ping_jobs_maker make_pinger_;
  const lookup_maker make_lookup_;

  // Frame thread.
  std::unique_ptr<vcmd_get_up_list_handler> up_list_request_;
  std::unique_ptr<asyn_dns_handler> resolver_;
  std::unique_ptr<ping_jobs> pinger_;
  std::set<std::string> pending_hosts_;
  upload_server_map working_;

  mutable std::mutex publication_lock_;
  upload_server_map published_;       // guarded by publication_lock_
  published_names names_;             // guarded by publication_lock_

  mutable std::mutex record_lock_;
  std::string last_queried_;                  // guarded by record_lock_
  std::map<std::string, int> switch_records_;  // guarded by record_lock_
  std::set<std::string> reported_hosts_;      // guarded by record_lock_

  std::atomic<bool> started_{false};
  std::atomic<int32_t> switching_allowed_{0};

  // Last member: destroyed first of the members, after the destructor
  // dropped the helpers that post through it.
  std::unique_ptr<plugin_client::asyn_message_sender> sender_;
};

}  // namespace cloudtally
