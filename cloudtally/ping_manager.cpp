// The ping job pings every address once per group, in ascending order, and
// pauses after each echo (longer when the echo brought no round-trip time,
// so that a silent host is not hammered). It runs "ping_group_count" + 1
// groups, then condenses each address's samples:
//
//   good = the samples of 0 or more; G = the groups run
//   good >= G:                          the mean, or, with more than five
//                                       samples, the mean without one
//                                       highest and one lowest value
//   G > 10 and good / G > 0.8:          the mean without extremes
//   otherwise:                          -1 (too few answers to trust)
//
// With the default 16 groups an address needs 13 answered echoes. An echo
// that ended in an error adds no sample (in raw mode a silent echo adds -1);
// an address without samples gets no value at all.
//
// The trace job walks each address from TTL 2 upwards (the first hop is the
// user's own router and tells nothing) until the destination answers or the
// limit is reached. A hop that answered nothing in time is recorded with -1
// and no address; a hop whose echo failed is not recorded.
#include "cloudtally/ping_manager.h"

#include <algorithm>
#include <utility>

#include "cloudtally/cloudtally_settings.h"

namespace cloudtally {

namespace {

constexpr int kLeastTimeoutMs = 1000;
constexpr int kMostTtl = 255;

}  // namespace

ping_manager::ping_manager(plugin_client::asyn_message_sender* owner,
                           probe_maker make_probe,
                           ping_pacing pacing)
    : owner_(owner), make_probe_(std::move(make_probe)), pacing_(pacing) {}

ping_manager::~ping_manager() {
  stop_and_wait();
}

void ping_manager::RequestPing(const std::set<std::string>& addresses,
                               int timeout_ms) {
  Queue(addresses, timeout_ms, &ping_requested_);
}

void ping_manager::RequestTrace(const std::set<std::string>& addresses,
                                int timeout_ms) {
  Queue(addresses, timeout_ms, &trace_requested_);
}

void ping_manager::Queue(const std::set<std::string>& addresses,
                         int timeout_ms,
                         bool* flag) {
  std::lock_guard<std::mutex> g(targets_lock_);
  targets_.insert(addresses.begin(), addresses.end());
  timeout_ms_ = std::max(timeout_ms, kLeastTimeoutMs);
  *flag = true;
}

ping_summary ping_manager::GetPingSummary() {
  std::lock_guard<std::mutex> g(summary_lock_);
  return summary_;
}

trace_results ping_manager::GetTraceResults() {
  std::lock_guard<std::mutex> g(trace_lock_);
  return trace_results_;
}

int ping_manager::Summarize(const std::vector<int>& samples, int groups) {
  int64_t good = 0, sum = 0;
  int max = 0, min = 0;
  for (int v : samples) {
    if (v < 0)
      continue;
    if (good == 0 || v > max)
      max = v;
    if (good == 0 || v < min)
      min = v;
    ++good;
    sum += v;
  }
  const auto without_extremes = [&] {
    return static_cast<int>((sum - max - min) / (good - 2));
  };
  if (good > 0 && good >= groups)
    return good <= 5 ? static_cast<int>(sum / good) : without_extremes();
  if (groups > 10 && good > 2 &&
      static_cast<double>(good) / static_cast<double>(groups) > 0.8)
    return without_extremes();
  return -1;
}

void ping_manager::run() {
  try {
    probe_ = make_probe_ ? make_probe_() : std::make_unique<basic_ping>();
    if (!probe_ || !probe_->Init(&stop_event())) {
      probe_.reset();
      return;
    }
    for (;;) {
      if (stop_event().try_wait())
        break;
      std::set<std::string> addresses;
      bool ping = false, trace = false;
      {
        std::lock_guard<std::mutex> g(targets_lock_);
        addresses.swap(targets_);
        ping = ping_requested_;
        trace = trace_requested_;
        ping_requested_ = trace_requested_ = false;
        echo_timeout_ms_ = timeout_ms_;
      }
      if (ping && !RunPingJob(addresses))
        break;
      if (trace && !RunTraceJob(addresses))
        break;
      if (Pause(static_cast<uint32_t>(
              setting_number("ping_group_interval", 30000))))
        break;
    }
  } catch (...) {
    // The thread ends; jobs queued later are never run.
  }
  probe_.reset();
}

bool ping_manager::RunPingJob(const std::set<std::string>& addresses) {
  samples_.clear();
  const int limit = setting_number("ping_group_count", 15);
  int groups = 0;
  while (!addresses.empty()) {
    if (stop_event().try_wait())
      return false;
    for (const std::string& address : addresses) {
      PingOnce(address);
      if (Pause(probe_->rtt_ms() == -1 ? pacing_.after_silence_ms
                                       : pacing_.after_answer_ms))
        return false;
    }
    ++groups;
    if (groups <= limit)
      continue;
    if (stop_event().try_wait())
      return false;
    {
      std::lock_guard<std::mutex> g(summary_lock_);
      summary_.clear();
      for (const auto& [address, values] : samples_)
        summary_[address] = Summarize(values, groups);
    }
    Post(kPingFinishedMessage);
    return true;
  }
  return true;
}

void ping_manager::PingOnce(const std::string& address) {
  if (address.empty() || !probe_)
    return;
  if (probe_->Echo(address, echo_timeout_ms_, 0) != 1)
    return;
  samples_[address].push_back(probe_->rtt_ms());
}

bool ping_manager::RunTraceJob(const std::set<std::string>& addresses) {
  trace_results results;
  for (const std::string& address : addresses) {
    if (!TraceRoute(&results, address))
      return false;
    if (Pause(pacing_.between_traces_ms))
      return false;
  }
  if (!addresses.empty() && owner_) {
    {
      std::lock_guard<std::mutex> g(trace_lock_);
      trace_results_ = std::move(results);
    }
    Post(kTraceFinishedMessage);
  }
  return true;
}

bool ping_manager::TraceRoute(trace_results* results,
                              const std::string& address) {
  if (address.empty())
    return true;
  const int limit =
      std::min(setting_number("tracert_ttl_limit", 128), kMostTtl);
  for (int ttl = 2; ttl <= limit; ++ttl) {
    const int hop = TraceHop(results, address, ttl);
    if (hop < 0)
      return false;
    if (hop == 1)
      return true;
    if (Pause(pacing_.between_hops_ms))
      return false;
  }
  return true;
}

int ping_manager::TraceHop(trace_results* results,
                           const std::string& address,
                           int ttl) {
  if (address.empty() || ttl > kMostTtl)
    return 0;
  const int answer = probe_->Echo(address, echo_timeout_ms_, ttl);
  if (answer != 1)
    return answer;
  const std::string from = probe_->reply_address();
  (*results)[address][ttl] = trace_hop{ttl, probe_->rtt_ms(), from};
  return from == address ? 1 : 0;
}

void ping_manager::Post(uint32_t message) {
  if (owner_)
    owner_->PostMessage(message, 0, 0);
}

bool ping_manager::Pause(uint32_t ms) {
  return stop_event().wait(ms);
}

}  // namespace cloudtally
