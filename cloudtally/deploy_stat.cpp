/*
 * Turns each task list into a ping job and, if enough addresses answer, a trace job, and hands the
 * results over as statistics records. Control passes through frame messages: a new list either
 * goes straight to a ping or first through one lookup after another, and each finished job's
 * message leads to its report and perhaps to the next job. The steps share probe_addresses_, which
 * the list, the lookups and the login hosts fill and which is given whole to a job. Login hosts
 * from other threads enter by the same messages, so the shared state needs no lock.
 */
#include "cloudtally/deploy_stat.h"

#include <algorithm>
#include <utility>

#include "cloudtally/cloudtally_settings.h"
#include "cloudtally/ip_operation.h"
#include "cloudtally/reports.h"
#include "common/asyn_io_frame/asyn_io_frame.h"

namespace cloudtally {

namespace {

constexpr char kDeploySource[] = "deploy_stat";
constexpr char kTraceSource[] = "tracert_stat";
// The ends are 5 minutes and 23 hours 59 minutes 59 seconds.
constexpr uint32_t kLeastListIntervalMs = 300000;
constexpr uint32_t kMostListIntervalMs = 86399000;

// A dotted address as the system's conversion takes it: "255.255.255.255"
// reads as its error value and so counts as a host name.
bool is_dotted_address(const std::string& text) {
  // All four bytes of the excluded value are equal, so the comparison holds in either byte order.
  uint32_t address = 0;
  return ip_operation::parse_address(text, &address) &&
         address != 0xFFFFFFFFu;
}

}  // namespace

std::string hop_text(const std::map<int, trace_hop>& hops) {
  std::string out;
  for (const auto& [ttl, hop] : hops)
    out += std::to_string(ttl) + "," + std::to_string(hop.rtt_ms) + "," +
           hop.address + ";";
  return out;
}

bool trace_usable(const std::map<int, trace_hop>& hops) {
  const int count = static_cast<int>(hops.size());
  const int silent = static_cast<int>(std::count_if(
      hops.begin(), hops.end(),
      [](const auto& h) { return h.second.address.empty(); }));
  // Both counts are signed so that an empty map gives count - 1 = -1 instead of a huge unsigned
  // number. With three hops one may be silent (1 < 2) but not two (2 < 2 fails); with two hops
  // both must answer.
  return count > 1 && silent < count - 1;
}

uint32_t clamped_list_interval(int64_t ms) {
  // Clamping happens in 64 bits before the narrowing cast. A setting of -5 thus becomes 300000;
  // cast first, it would wrap to a huge value and end at the upper limit.
  return static_cast<uint32_t>(std::clamp<int64_t>(
      ms, kLeastListIntervalMs, kMostListIntervalMs));
}

deploy_stat::deploy_stat(ping_jobs_maker make_pinger, lookup_maker make_lookup)
    : make_pinger_(std::move(make_pinger)),
      make_lookup_(std::move(make_lookup)),
      sender_(std::make_unique<plugin_client::asyn_message_sender>(this)) {
  // The timer is armed on the frame thread, so a construction elsewhere posts a message and arms
  // it from OnMessage.
  if (frame_client::asyn_io_frame::GetInstance()->IsInAsynFrameThread())
    ArmFirstFetch();
  else
    sender_->PostMessage(kArmFirstMessage, 0, 0);
}

deploy_stat::~deploy_stat() {
  // The timers go first so that no new fetch starts during teardown. The ping manager and the
  // resolver were given the raw sender pointer, so both must be gone before sender_ is destroyed.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  pinger_.reset();  // stops its thread and waits for it
  resolver_.reset();
  // Queued login hosts come back through OnDiscardMessage and are freed.
  sender_.reset();
  ping_list_handler_.reset();
}

void deploy_stat::AddPingProbeHost(const std::string& text) {
  Post(kLoginPingHostMessage, text);
}

void deploy_stat::AddTraceProbeHost(const std::string& text) {
  Post(kLoginTraceHostMessage, text);
}

void deploy_stat::Post(uint32_t id, const std::string& text) {
  auto* copy = new std::string(text);
  // A posted message owns the copy, and OnMessage or OnDiscardMessage frees it. If posting fails
  // neither will see it, so it is freed here.
  if (FAILED(sender_->PostMessage(id, reinterpret_cast<uintptr_t>(copy), 0)))
    delete copy;
}

void deploy_stat::ArmFirstFetch() {
  frame_client::asyn_io_frame::GetInstance()->SetTimer(
      this, static_cast<uint32_t>(setting_number("deploy_stat_first", 300000)),
      kFirstTimer, false);
}

HRESULT deploy_stat::on_timer(uintptr_t timer_id) {
  if (timer_id != kFirstTimer && timer_id != kIntervalTimer)
    return S_OK;
  frame_client::asyn_io_frame* frame = frame_client::asyn_io_frame::GetInstance();
  // Both timers are cleared and only the interval timer is armed again, so there is one pending
  // fetch at a time. The settings are read at each firing, so a changed interval counts from the
  // next period.
  frame->KillTimers(this);
  FetchPingList(
      setting_text("deploy_stat_server",
                   deployment_host("deploy_stat_server").c_str()),
      static_cast<uint16_t>(setting_number("deploy_stat_server_port", 80)));
  frame->SetTimer(this,
                  clamped_list_interval(setting_number(
                      "deploy_stat_get_list_interval_time", 1800000)),
                  kIntervalTimer, false);
  return S_OK;
}

void deploy_stat::FetchPingList(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0)
    return;
  // Resetting first destroys the earlier handler before the new one is built; assignment alone
  // would have both alive for a moment.
  ping_list_handler_.reset();
  ping_list_handler_ =
      std::make_unique<vcmd_get_ping_list_handler>(host, port, this);
  ping_list_handler_->start();
}

void deploy_stat::OnPingList(vcmd_get_ping_list* command) {
  if (!command)
    return;
  if (command->not_modified) {
    // The set is rebuilt from the tasks alone, so login addresses merged into it earlier drop out.
    probe_addresses_.clear();
    const std::string now = current_time_text();
    for (const ping_task& task : tasks_) {
      // The times are compared as text, which matches their order in time as long as both are
      // fixed-width digits from the year down. Both ends of the window are inclusive, and an empty
      // bound leaves that side open.
      if (!task.begin_time.empty() && now < task.begin_time)
        continue;
      if (!task.expire_time.empty() && now > task.expire_time)
        continue;
      probe_addresses_.insert(task.addresses.begin(), task.addresses.end());
    }
    StartPing(probe_addresses_);
    return;
  }
  // Names still waiting from the previous list are dropped. The time windows are not consulted for
  // a new list: the addresses of all its tasks are probed.
  pending_hosts_.clear();
  probe_addresses_.clear();
  tasks_ = command->tasks;
  for (ping_task& task : tasks_) {
    for (const std::string& entry : task.ip_list) {
      if (!is_dotted_address(entry)) {
        // Being a set, this holds a name listed by several tasks once, so it is looked up once.
        pending_hosts_.insert(entry);
        continue;
      }
      // The address is also kept in the task, where the unchanged-list path finds it.
      task.addresses.insert(entry);
      probe_addresses_.insert(entry);
    }
  }
  // The ping waits for the last lookup, so that one job covers numeric and resolved addresses
  // together.
  if (!pending_hosts_.empty())
    sender_->PostMessage(kResolveNextMessage, 0, 0);
  else
    StartPing(probe_addresses_);
}

// A failed fetch leaves the stored tasks as they are; the interval timer is already armed for the
// next try.
void deploy_stat::OnPingListError(int32_t) {}

void deploy_stat::OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2) {
  switch (id) {
    case kArmFirstMessage:
      ArmFirstFetch();
      break;
    case kResolveNextMessage:
      // A new list may have emptied the set after this message was posted. The name is copied
      // because the erase destroys the set's own string.
      if (!pending_hosts_.empty()) {
        const std::string name = *pending_hosts_.begin();
        pending_hosts_.erase(pending_hosts_.begin());
        ResolveHost(name);
      }
      break;
    case kDnsResultMessage:
      // A failed lookup only loses its own name; the remaining ones still follow. A login host's
      // lookup ends here too and so also resumes the waiting list names.
      OnHostResolved(param2 != 0);
      if (!pending_hosts_.empty())
        sender_->PostMessage(kResolveNextMessage, 0, 0);
      else
        StartPing(probe_addresses_);
      break;
    case kPingFinishedMessage:
      // A false return covers both an empty summary and too many failures, and no trace follows
      // either. Otherwise the remaining login hosts' addresses are merged in, since a newer list
      // may have cleared them from the set.
      if (pinger_ && ReportPing(pinger_->GetPingSummary())) {
        for (const auto* hosts : {&login_ping_hosts_, &login_trace_hosts_})
          for (const auto& [host, address] : *hosts)
            probe_addresses_.insert(address);
        StartTrace(probe_addresses_);
      }
      break;
    case kTraceFinishedMessage:
      if (pinger_)
        ReportTrace(pinger_->GetTraceResults());
      break;
    case kLoginPingHostMessage:
    case kLoginTraceHostMessage: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(param1));
      if (text)
        AddLoginHost(id == kLoginPingHostMessage ? &login_ping_hosts_
                                                 : &login_trace_hosts_,
                     *text);
      break;
    }
    default:
      break;
  }
}

void deploy_stat::OnDiscardMessage(uint32_t id, uintptr_t param1, uintptr_t) {
  // Just these two messages carry a heap pointer; param1 of any other must not be deleted.
  if (id == kLoginPingHostMessage || id == kLoginTraceHostMessage)
    delete reinterpret_cast<std::string*>(param1);
}

void deploy_stat::AddLoginHost(std::map<std::string, std::string>* hosts,
                               const std::string& text) {
  // A dotted host is stored as its own address, so the reports can match it in the same way as a
  // resolved name.
  if (is_dotted_address(text)) {
    (*hosts)[text] = text;
    probe_addresses_.insert(text);
    StartPing(probe_addresses_);
    return;
  }
  // emplace leaves an existing entry alone, so an address resolved earlier stays until the new
  // lookup replaces it.
  hosts->emplace(text, std::string());
  ResolveHost(text);
}

void deploy_stat::ResolveHost(const std::string& name) {
  // There is one resolver, so a new lookup ends a running one, whose name does not return to
  // pending_hosts_.
  resolver_.reset();
  resolver_ = make_lookup_
                  ? make_lookup_(name, sender_.get())
                  : std::make_unique<asyn_dns_handler>(name, sender_.get());
  resolver_->start();
}

void deploy_stat::OnHostResolved(bool failed) {
  if (!resolver_ || failed)
    return;
  const std::string name = resolver_->get_host();
  std::vector<std::string> found;
  resolver_->get_addresses(&found);
  if (name.empty() || found.empty())
    return;
  // A login host keeps the first address only, while the probe set gets all of them, so the
  // address its report looks for is among those probed.
  for (auto* hosts : {&login_ping_hosts_, &login_trace_hosts_}) {
    auto it = hosts->find(name);
    if (it != hosts->end())
      it->second = found.front();
  }
  probe_addresses_.insert(found.begin(), found.end());
  // The addresses go to every task that lists the name (the unchanged-list
  // path probes them from there).
  for (ping_task& task : tasks_)
    if (task.ip_list.count(name))
      task.addresses.insert(found.begin(), found.end());
}

void deploy_stat::StartPing(const std::set<std::string>& addresses) {
  Queue(addresses, false);
}

void deploy_stat::StartTrace(const std::set<std::string>& addresses) {
  Queue(addresses, true);
}

void deploy_stat::Queue(const std::set<std::string>& addresses, bool trace) {
  if (addresses.empty())
    return;
  const int timeout = setting_number("ping_timeout", 1000);
  // Remembered now because pinger_ is no longer null once the job is queued.
  const bool fresh = !pinger_;
  if (fresh)
    pinger_ = make_pinger_ ? make_pinger_(sender_.get())
                           : std::make_unique<ping_manager>(sender_.get());
  if (trace)
    pinger_->RequestTrace(addresses, timeout);
  else
    pinger_->RequestPing(addresses, timeout);
  // Started after its first job is queued, so that the job runs at once.
  if (fresh)
    pinger_->StartWorker();
}

bool deploy_stat::ReportPing(const ping_summary& summary) {
  if (summary.empty())
    return false;
  {
    dll_factory::ct_data record;
    record.set_name("ping_login_stat");
    std::vector<std::string> covered;
    for (const auto& [host, address] : login_ping_hosts_) {
      // A host whose address is not in this summary stays in the map and waits for a later job.
      auto it = summary.find(address);
      if (it == summary.end())
        continue;
      record.add_int64(host, it->second);
      covered.push_back(host);
    }
    if (!covered.empty()) {
      // Erased after the loop, since erasing inside it would invalidate the iterator in use.
      for (const std::string& host : covered)
        login_ping_hosts_.erase(host);
      hand_report(record, kDeploySource);
    }
  }
  dll_factory::ct_data record;
  record.set_name("ping_stat");
  size_t negative = 0;
  for (const auto& [address, value] : summary) {
    record.add_int64(address, value);
    negative += value < 0;
  }
  // The summary is not empty here, so the division is defined. Two failures in four give 0.5 and
  // stop the report; one in four gives 0.25 and lets it through. The login report above does not
  // depend on this share.
  if (static_cast<double>(negative) / static_cast<double>(summary.size()) >=
      0.5)
    return false;
  hand_report(record, kDeploySource);
  return true;
}

void deploy_stat::ReportTrace(const trace_results& results) {
  if (results.empty())
    return;
  {
    dll_factory::ct_data record;
    record.set_name("tracert_login_stat");
    std::vector<std::string> covered;
    bool any = false;
    for (const auto& [host, address] : login_trace_hosts_) {
      auto it = results.find(address);
      if (it == results.end())
        continue;
      covered.push_back(host);
      if (trace_usable(it->second)) {
        record.add_text(host, hop_text(it->second));
        any = true;
      }
    }
    // With no usable login trace nothing is erased, so the hosts wait for a later trace job.
    if (any) {
      for (const std::string& host : covered)
        login_trace_hosts_.erase(host);
      hand_report(record, kTraceSource);
    }
  }
  dll_factory::ct_data record;
  record.set_name("tracert_stat");
  bool any = false;
  for (const auto& [address, hops] : results) {
    if (!trace_usable(hops))
      continue;
    record.add_text(address, hop_text(hops));
    any = true;
  }
  if (any)
    hand_report(record, kTraceSource);
}

}  // namespace cloudtally
