// ping_manager: the worker thread that runs the cloud statistics plugin's
// blocking ICMP work away from the frame thread. Its owner (the deployment
// or the upload server statistics) queues a ping job or a trace job for a
// set of IPv4 addresses; the thread pings every address in repeated groups
// and condenses the round-trip times into one value per address
// (Summarize), or walks the route to every address hop by hop, and then
// posts a message to its owner: 521512 when a ping job has produced a new
// summary, 522111 when a trace job has produced new trace results. The owner
// copies the results out under the manager's locks.
//
//   manager_ = std::make_unique<ping_manager>(&sender_);
//   manager_->start();
//   manager_->RequestPing({"192.0.2.7"}, 1000);
//   ... OnMessage(521512): auto summary = manager_->GetPingSummary();
//
// The thread works in passes: take the queued addresses and job flags, run
// the ping job, then the trace job, then sleep "ping_group_interval" ms.
// Jobs queued during a pass are taken by the next one; addresses queued by
// several requests before a pass are probed once. A pass that finds nothing
// queued sleeps too, so an owner that wants its first job at once queues it
// before start().
//
// Settings (section "cloudtally", read when used): "ping_group_count"
// (15: a ping job runs this many groups plus one), "ping_group_interval"
// (30000 ms between passes), "tracert_ttl_limit" (128, the highest TTL of a
// trace; TTL 1 is never probed and 255 is the most).
//
// Thread-safety: RequestPing, RequestTrace, GetPingSummary and
// GetTraceResults may be called from any thread; the thread touches nothing
// of its owner but the sender, through which it posts. Three locks, never
// nested: targets_lock_ (requests against the start of a pass),
// summary_lock_ and trace_lock_ (publishing against the owner's copies).
// Every wait of the thread watches its stop event, so destruction ends a
// pending echo or sleep at once and joins within one echo's completion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloudtally/basic_ping.h"
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "common/utils/thread.h"

namespace cloudtally {

constexpr uint32_t kPingFinishedMessage = 521512;
constexpr uint32_t kTraceFinishedMessage = 522111;

struct trace_hop {
  int ttl = 0;
  int rtt_ms = -1;      // -1: the hop did not answer in time
  std::string address;  // the node that answered; empty when none
  bool operator==(const trace_hop&) const = default;
};

typedef std::map<std::string, int> ping_summary;
typedef std::map<std::string, std::map<int, trace_hop>> trace_results;

// The pauses of a job: after an answered echo, after an echo without a
// round-trip time, between the hops of a trace and between two traces.
struct ping_pacing {
  uint32_t after_answer_ms = 500;
  uint32_t after_silence_ms = 5000;
  uint32_t between_hops_ms = 500;
  uint32_t between_traces_ms = 500;
};

// What an owner asks of its ping manager; tests give owners a stand-in.
class ping_jobs {
 public:
  virtual ~ping_jobs() = default;
  virtual void RequestPing(const std::set<std::string>& addresses,
                           int timeout_ms) = 0;
  virtual void RequestTrace(const std::set<std::string>& addresses,
                            int timeout_ms) = 0;
  virtual ping_summary GetPingSummary() = 0;
  virtual trace_results GetTraceResults() = 0;
  // Starts the worker (once, after the first job was queued, so that it
  // runs at once).
  virtual void StartWorker() = 0;
};

class ping_manager : public thread, public ping_jobs {
 public:
  typedef std::function<std::unique_ptr<echo_probe>()> probe_maker;

  // `owner` (not owned; may be null) receives the messages. The probe is
  // made by the thread with `make_probe` (a basic_ping by default).
  explicit ping_manager(plugin_client::asyn_message_sender* owner,
                        probe_maker make_probe = nullptr,
                        ping_pacing pacing = ping_pacing());
  // Stops the thread and waits for it.
  ~ping_manager() override;

  // Queue a job over `addresses`, each echo waiting `timeout_ms` (at least
  // 1000). Return at once.
  void RequestPing(const std::set<std::string>& addresses,
                   int timeout_ms) override;
  void RequestTrace(const std::set<std::string>& addresses,
                    int timeout_ms) override;

  ping_summary GetPingSummary() override;
  trace_results GetTraceResults() override;
  void StartWorker() override { start(); }

  // The value of one address over its samples of `groups` groups (-1 for
  // a value not to be trusted); see the algorithm note in the source.
  static int Summarize(const std::vector<int>& samples, int groups);

 protected:
  void run() override;

 private:
  // Adds to the queued addresses and sets `flag`, under targets_lock_.
  void Queue(const std::set<std::string>& addresses,
             int timeout_ms,
             bool* flag);
  // false when the thread must end (stopped).
  bool RunPingJob(const std::set<std::string>& addresses);
  bool RunTraceJob(const std::set<std::string>& addresses);
  void PingOnce(const std::string& address);
  // false when the thread must end.
  bool TraceRoute(trace_results* results, const std::string& address);
  // -1 stopped, 0 error or not the destination, 1 the destination answered.
  int TraceHop(trace_results* results, const std::string& address, int ttl);
  void Post(uint32_t message);
  // Waits on the stop event; true when it was signalled.
  bool Pause(uint32_t ms);

  plugin_client::asyn_message_sender* const owner_;
  const probe_maker make_probe_;
  const ping_pacing pacing_;

  std::mutex targets_lock_;
  std::set<std::string> targets_;  // guarded by targets_lock_
  int timeout_ms_ = 1000;          // guarded by targets_lock_
  bool ping_requested_ = false;    // guarded by targets_lock_
  bool trace_requested_ = false;   // guarded by targets_lock_

  std::map<std::string, std::vector<int>> samples_;  // the thread's
  int echo_timeout_ms_ = 1000;                       // the thread's

  std::mutex summary_lock_;
  ping_summary summary_;  // guarded by summary_lock_
  std::mutex trace_lock_;
  trace_results trace_results_;  // guarded by trace_lock_

  std::unique_ptr<echo_probe> probe_;  // the thread's
};

}  // namespace cloudtally
