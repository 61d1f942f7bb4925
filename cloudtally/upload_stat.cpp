/*
 * Measures upload servers in repeating cycles on the frame thread and answers queries from the
 * last published result. A cycle runs as a chain of posted messages: fetch the list, resolve its
 * hosts one after another, ping the addresses, choose the servers. It builds its data in working_,
 * which needs no lock, and ChooseServers swaps it into published_ under the publication lock.
 * Queries read only the published side and note proposed switches, which the start of a later
 * cycle reports.
 */
#include "cloudtally/upload_stat.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "cloudtally/cloudtally_settings.h"
#include "cloudtally/reports.h"
#include "common/asyn_io_frame/asyn_io_frame.h"

namespace cloudtally {

namespace {

constexpr char kSwitchStat[] = "switch_stat";

// A setting's text as a decimal number; 0 when it does not begin with one.
double decimal_of(const std::string& text) {
  // Text such as "fast" gives 0, which the range check in QueryUploadStat then treats as no
  // switching on speed.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

upload_stat::upload_stat(ping_jobs_maker make_pinger, lookup_maker make_lookup)
    : make_pinger_(std::move(make_pinger)),
      make_lookup_(std::move(make_lookup)),
      sender_(std::make_unique<plugin_client::asyn_message_sender>(this)) {}

upload_stat::~upload_stat() {
  // Timers go first so that none fires into a half-destroyed object. The lookup and the pinger
  // hold a raw pointer to sender_, so they must be gone before it is.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  up_list_request_.reset();
  pinger_.reset();  // stops its thread and waits for it
  resolver_.reset();
  sender_.reset();
}

bool upload_stat::QueryUploadStat(const std::string& key,
                                  std::string* answer) {
  answer->clear();
  {
    // This scope releases the record lock before the publication lock is taken. NoteSwitch takes
    // them in the order publication, then record; holding both the other way round here could
    // deadlock two querying threads.
    std::lock_guard<std::mutex> g(record_lock_);
    last_queried_ = key;
  }
  // The exchange lets exactly one caller see false, so concurrent first queries start a single
  // chain of cycles.
  if (!started_.exchange(true)) {
    sender_->PostMessage(kStartCycleMessage, 0, 0);
    return false;
  }
  std::lock_guard<std::mutex> g(publication_lock_);
  if (published_.empty() || names_.kind0.empty() ||
      names_.recommended.empty())
    return false;
  const auto best = published_.find(names_.kind0);
  const auto recommended = published_.find(names_.recommended);
  if (best == published_.end() || recommended == published_.end() ||
      best->second.rtt_ms < 0 || recommended->second.rtt_ms < 0)
    return false;
  if (key.empty()) {
    *answer = names_.recommended;
    return true;
  }
  *answer = key;
  const auto given = published_.find(key);
  // A host without addresses was never pinged, so its -1 says nothing about its speed and the
  // caller keeps it. Below this point a negative time means that addresses were found but none
  // answered.
  if (given == published_.end() || given->second.addresses.empty() ||
      key == names_.recommended)
    return true;
  const int t = given->second.rtt_ms;
  const int r = recommended->second.rtt_ms;
  const bool allowed = switching_allowed_.load() > 0;
  if (t < 0) {
    if (allowed)
      *answer = names_.recommended;
    NoteSwitch(key, t, r);
    return true;
  }
  // All tests must pass. With r = 70, t = 100 and 0.15 expected, 80 < 100 and 0.70 < 0.85, so a
  // switch is proposed. With r = 90, 100 < 100 fails and the key stays.
  if (t > 20 && r + 10 < t) {
    const double ratio = static_cast<double>(r) / static_cast<double>(t);
    const double expected =
        decimal_of(setting_text("upload_speed_up_expected", "0.15"));
    if (expected > 0 && expected < 1 && ratio < 1 - expected) {
      if (allowed)
        *answer = names_.recommended;
      NoteSwitch(key, t, r);
    }
  }
  return true;
}

void upload_stat::NoteSwitch(const std::string& key,
                             int key_rtt,
                             int recommended_rtt) {
  std::lock_guard<std::mutex> g(record_lock_);
  // The first note for a key is kept, and a key already reported is not noted again. The caller
  // must hold the publication lock, because names_ is read below.
  if (reported_hosts_.count(key) || switch_records_.count(key))
    return;
  switch_records_[key] = key_rtt;
  switch_records_[names_.recommended] = recommended_rtt;
}

HRESULT upload_stat::on_timer(uintptr_t timer_id) {
  if (timer_id == kCycleTimer)
    sender_->PostMessage(kStartCycleMessage, 0, 0);
  return S_OK;
}

void upload_stat::OnMessage(uint32_t id, uintptr_t, uintptr_t param2) {
  switch (id) {
    case kStartCycleMessage:
      StartCycle();
      break;
    case kResolveNextMessage:
      if (!pending_hosts_.empty()) {
        // Copied before the erase, which destroys the set's own string.
        const std::string host = *pending_hosts_.begin();
        pending_hosts_.erase(pending_hosts_.begin());
        ResolveHost(host);
      }
      break;
    case kDnsResultMessage:
      OnDnsResult(static_cast<int32_t>(param2));
      break;
    case kPingFinishedMessage:
      CollectPingResults();
      ChooseServers();
      break;
    default:
      break;
  }
}

void upload_stat::StartCycle() {
  // Drops a cycle timer still pending, so that the one set at the end is the only one.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  pending_hosts_.clear();
  working_.clear();
  RequestUpList(
      setting_text("upload_stat_get_list_server",
                   deployment_host("upload_stat_get_list_server").c_str()),
      static_cast<uint16_t>(
          setting_number("upload_stat_get_list_server_port", 80)));
  {
    std::lock_guard<std::mutex> g(record_lock_);
    // Notes wait for a later cycle while the host last asked about is already in reported_hosts_.
    // Only that last host is added to the set, so other hosts in the same report can be noted
    // again.
    if (!switch_records_.empty() && !reported_hosts_.count(last_queried_)) {
      ReportSwitchStat();
      reported_hosts_.insert(last_queried_);
      switch_records_.clear();
    }
  }
  // Set whether or not a request went out, so a missing host setting or a failed fetch costs one
  // cycle and does not end the chain.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kCycleMs,
                                                       kCycleTimer, false);
}

void upload_stat::RequestUpList(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0)
    return;
  up_list_request_.reset();
  up_list_request_ =
      std::make_unique<vcmd_get_up_list_handler>(host, port, this);
  up_list_request_->start();
}

void upload_stat::OnUpList(vcmd_get_up_list* command) {
  pending_hosts_.clear();
  working_.clear();
  for (const auto& [host, entry] : command->up_list) {
    pending_hosts_.insert(host);
    upload_server_info& info = working_[host];
    info.kind = entry.kind == 1 ? 1 : 0;
    info.host = host;
  }
  // Takes effect for queries at once, while the server times they compare are still those of the
  // previous publication.
  switching_allowed_ = command->if_switch;
  sender_->PostMessage(kResolveNextMessage, 0, 0);
}

// Nothing to undo: published_ is untouched by a failed fetch, and the timer from StartCycle brings
// the next attempt.
void upload_stat::OnUpListError(int32_t) {}

void upload_stat::ResolveHost(const std::string& host) {
  resolver_.reset();
  resolver_ = make_lookup_
                  ? make_lookup_(host, sender_.get())
                  : std::make_unique<asyn_dns_handler>(host, sender_.get());
  resolver_->start();
}

void upload_stat::OnDnsResult(int32_t error) {
  // A failed lookup just leaves its host without addresses; the chain goes on to the next host
  // either way.
  if (error == 0 && resolver_ && !resolver_->get_host().empty()) {
    std::vector<std::string> found;
    resolver_->get_addresses(&found);
    auto it = working_.find(resolver_->get_host());
    if (it != working_.end())
      it->second.addresses.insert(found.begin(), found.end());
  }
  if (!pending_hosts_.empty()) {
    sender_->PostMessage(kResolveNextMessage, 0, 0);
    return;
  }
  StartPing(CollectAddresses());
}

std::set<std::string> upload_stat::CollectAddresses() const {
  std::set<std::string> all;
  for (const auto& [host, info] : working_)
    all.insert(info.addresses.begin(), info.addresses.end());
  return all;
}

void upload_stat::StartPing(const std::set<std::string>& addresses) {
  // With nothing to ping no finish message follows, so ChooseServers does not run and the previous
  // publication stays.
  if (addresses.empty())
    return;
  const int timeout = setting_number("ping_timeout", 1000);
  if (pinger_) {
    pinger_->RequestPing(addresses, timeout);
    return;
  }
  pinger_ = make_pinger_ ? make_pinger_(sender_.get())
                         : std::make_unique<ping_manager>(sender_.get());
  // The first job is handed over before the worker starts; later cycles reuse the same pinger and
  // only add a job.
  pinger_->RequestPing(addresses, timeout);
  pinger_->StartWorker();
}

void upload_stat::CollectPingResults() {
  if (!pinger_)
    return;
  const ping_summary summary = pinger_->GetPingSummary();
  for (auto& [host, info] : working_) {
    int64_t sum = 0;
    int count = 0;
    for (const std::string& address : info.addresses) {
      auto it = summary.find(address);
      // Unanswered addresses are left out of the average instead of counting as -1: times of 30,
      // 41 and -1 give 71 / 2 = 35 ms.
      if (it != summary.end() && it->second >= 0) {
        sum += it->second;
        ++count;
      }
    }
    info.rtt_ms = count ? static_cast<int>(sum / count) : -1;
  }
}

void upload_stat::ChooseServers() {
  const upload_server_info* best[2] = {nullptr, nullptr};
  for (const auto& [host, info] : working_) {
    if (info.rtt_ms < 0)
      continue;
    // A reference to the slot for this kind, so the assignment below updates best[]. The strict
    // comparison leaves a tie with the host that sorts first.
    const upload_server_info*& b = best[info.kind == 1 ? 1 : 0];
    if (!b || info.rtt_ms < b->rtt_ms)
      b = &info;
  }
  std::lock_guard<std::mutex> g(publication_lock_);
  // Without an answering kind-0 host the old result is withdrawn, even if a kind-1 host answered,
  // and queries return empty until a later cycle succeeds.
  if (!best[0]) {
    published_.clear();
    names_ = published_names();
    return;
  }
  published_names names;
  names.kind0 = best[0]->host;
  names.kind1 = best[1] ? best[1]->host : std::string();
  names.recommended =
      best[1] && best[1]->rtt_ms < best[0]->rtt_ms - kKindOneLead
          ? best[1]->host
          : best[0]->host;
  // Swapping keeps the time under the lock short. working_ is left with the previous publication,
  // which the next StartCycle clears.
  published_.swap(working_);
  names_ = std::move(names);
}

void upload_stat::ReportSwitchStat() {
  dll_factory::ct_data record;
  record.set_name(kSwitchStat);
  // Runs with the record lock held by StartCycle, so it must not take that lock again.
  for (const auto& [host, rtt] : switch_records_)
    record.add_int64(host, rtt);
  hand_report(record, kSwitchStat);
}

upload_stat::published_names upload_stat::published() const {
  std::lock_guard<std::mutex> g(publication_lock_);
  return names_;
}

upload_server_map upload_stat::published_map() const {
  std::lock_guard<std::mutex> g(publication_lock_);
  return published_;
}

std::map<std::string, int> upload_stat::switch_records() const {
  std::lock_guard<std::mutex> g(record_lock_);
  return switch_records_;
}

}  // namespace cloudtally
