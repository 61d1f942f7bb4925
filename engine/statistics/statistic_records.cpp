/*
 * Keeps saturating 32-bit counters and per-key failure maps for five kinds of server work and
 * writes them into analytics records. The base class owns the lock, the send and receive counts
 * and the report and reset sequence; a kind adds its own counters through report_members and
 * reset_members, which run with the lock already held. Plain counters change through bump, which
 * takes the lock itself, while map entries go through count_key after the caller has taken it.
 */
#include "engine/statistics/statistic_records.h"

#include <limits>

#include "engine/core/ct_data.h"

namespace engine {

namespace {

// The largest 32-bit count, held as a signed 64-bit value so that it compares with the sum in
// add_step without a sign conversion.
constexpr int64_t kTop = std::numeric_limits<uint32_t>::max();

}  // namespace

statistic_base::statistic_base(std::string name) : name_(std::move(name)) {}

statistic_base::~statistic_base() = default;

// Sums in signed 64 bits so that both ends can be seen before narrowing: 0 with step -1 gives -1
// and is stored as 0, 4294967295 with step 1 is stored as 4294967295. Takes no lock; the caller
// holds it.
void statistic_base::add_step(uint32_t& counter, int64_t step) {
  int64_t sum = static_cast<int64_t>(counter) + step;
  if (sum < 0)
    sum = 0;
  if (sum > kTop)
    sum = kTop;
  counter = static_cast<uint32_t>(sum);
}

// Must not be called with lock_ held, for instance from report_members: the mutex is not
// recursive.
void statistic_base::bump(uint32_t& counter, int64_t step) {
  std::lock_guard<std::mutex> hold(lock_);
  add_step(counter, step);
}

// Takes a reference so that the counter is loaded after the lock is taken; a by-value parameter
// would be read before it.
uint32_t statistic_base::read(const uint32_t& counter) {
  std::lock_guard<std::mutex> hold(lock_);
  return counter;
}

// The caller holds lock_. A new key starts at 0 through operator[] and then gets its 1, and
// repeated keys stop at the top as the counters do.
void statistic_base::count_key(std::map<std::string, uint32_t>& failures,
                               const std::string& key) {
  add_step(failures[key], 1);
}

std::string statistic_base::failure_key(int32_t code) {
  return "F_" + std::to_string(static_cast<uint32_t>(code));
}

void statistic_base::report_failures(
    const std::map<std::string, uint32_t>& failures,
    ct_data& record) {
  for (const auto& [key, count] : failures)
    record.add_number(key, count);
}

void statistic_base::count_send(int32_t step) {
  bump(send_, step);
}

void statistic_base::count_recv(int32_t step) {
  bump(recv_, step);
}

uint32_t statistic_base::send() {
  return read(send_);
}

uint32_t statistic_base::recv() {
  return read(recv_);
}

// The caller holds lock_. Name, "send" and "recv" are written even when the answer is false.
bool statistic_base::report_locked(ct_data& record) {
  record.set_name(name_);
  record.add_number("send", send_);
  record.add_number("recv", recv_);
  const bool base_reported = send_ != 0 || recv_ != 0;
  // report_members stands first because || skips its right side: the other way round, a record
  // with sends would lose the keys of its kind.
  return report_members(record, base_reported) || base_reported;
}

bool statistic_base::report(ct_data& record) {
  std::lock_guard<std::mutex> hold(lock_);
  return report_locked(record);
}

void statistic_base::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  send_ = 0;
  recv_ = 0;
  reset_members();
}

bool statistic_base::report_and_reset(ct_data& record) {
  std::lock_guard<std::mutex> hold(lock_);
  // A false answer means that the counters are 0 and the maps empty, so there is nothing to reset.
  if (!report_locked(record))
    return false;
  send_ = 0;
  recv_ = 0;
  reset_members();
  return true;
}

// --- commit01 ---

statistic_commit::statistic_commit() : statistic_base("commit01") {}

void statistic_commit::count_timeout(int32_t step) {
  bump(timeout_, step);
}

void statistic_commit::count_neterr(int32_t step) {
  bump(neterr_, step);
}

// Locks here because count_key does not; the map lookup itself must be guarded, as an insertion
// changes the tree.
void statistic_commit::add_failure(int32_t code) {
  std::lock_guard<std::mutex> hold(lock_);
  count_key(failures_, failure_key(code));
}

uint32_t statistic_commit::timeout() {
  return read(timeout_);
}

uint32_t statistic_commit::neterr() {
  return read(neterr_);
}

// With sends alone, "timeout" and "neterr" are written as 0 and the answer is still false;
// report_locked adds the base's part.
bool statistic_commit::report_members(ct_data& record, bool base_reported) {
  const bool any = timeout_ != 0 || neterr_ != 0 || !failures_.empty();
  if (!any && !base_reported)
    return false;
  record.add_number("timeout", timeout_);
  record.add_number("neterr", neterr_);
  report_failures(failures_, record);
  return any;
}

void statistic_commit::reset_members() {
  neterr_ = 0;
  timeout_ = 0;
  failures_.clear();
}

// --- download01 ---

statistic_download::statistic_download() : statistic_base("download01") {}

void statistic_download::add_failure(int32_t code) {
  std::lock_guard<std::mutex> hold(lock_);
  count_key(failures_, failure_key(code));
}

// Shares the map with add_failure, but the prefix keeps the entries apart: code 5 with text "disk"
// counts under "FF_5_disk", without a text under "F_5".
void statistic_download::add_failure_text(int32_t code,
                                          const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  count_key(failures_,
            "FF_" + std::to_string(static_cast<uint32_t>(code)) + "_" + text);
}

// Needs no base_reported: this kind has no fixed keys, and an empty map writes nothing.
bool statistic_download::report_members(ct_data& record, bool) {
  report_failures(failures_, record);
  return !failures_.empty();
}

void statistic_download::reset_members() {
  failures_.clear();
}

// --- update01 ---

statistic_update::statistic_update() : statistic_base("update01") {}

void statistic_update::count_items(int64_t items) {
  bump(items_, items);
}

void statistic_update::add_cost_ms(int64_t ms) {
  bump(cost_ms_, ms);
}

void statistic_update::count_failure(int32_t step) {
  bump(failures_, step);
}

uint32_t statistic_update::items() {
  return read(items_);
}

uint32_t statistic_update::cost_ms() {
  return read(cost_ms_);
}

uint32_t statistic_update::failures() {
  return read(failures_);
}

// One non-zero counter brings out all three keys, zeros included. Failures are a plain total here,
// not a map by code.
bool statistic_update::report_members(ct_data& record, bool base_reported) {
  const bool any = items_ != 0 || cost_ms_ != 0 || failures_ != 0;
  if (!any && !base_reported)
    return false;
  record.add_number("S_nums", items_);
  record.add_number("S_cost", cost_ms_);
  record.add_number("F_count", failures_);
  return any;
}

void statistic_update::reset_members() {
  items_ = 0;
  cost_ms_ = 0;
  failures_ = 0;
}

// --- upinsec01 ---

statistic_upinsec::statistic_upinsec() : statistic_base("upinsec01") {}

void statistic_upinsec::count_timeout(int32_t step) {
  bump(timeout_, step);
}

void statistic_upinsec::count_neterr(int32_t step) {
  bump(neterr_, step);
}

// A time-out without any send is enough for a report, and then "neterr" goes along as 0.
bool statistic_upinsec::report_members(ct_data& record, bool base_reported) {
  const bool any = timeout_ != 0 || neterr_ != 0;
  if (!any && !base_reported)
    return false;
  record.add_number("timeout", timeout_);
  record.add_number("neterr", neterr_);
  return any;
}

void statistic_upinsec::reset_members() {
  neterr_ = 0;
  timeout_ = 0;
}

// --- upload01 ---

statistic_upload::statistic_upload() : statistic_base("upload01") {}

void statistic_upload::add_failure(int32_t code) {
  std::lock_guard<std::mutex> hold(lock_);
  count_key(failures_, failure_key(code));
}

// As for downloads, the map alone decides: no entries means no keys and a false answer.
bool statistic_upload::report_members(ct_data& record, bool) {
  report_failures(failures_, record);
  return !failures_.empty();
}

void statistic_upload::reset_members() {
  failures_.clear();
}

}  // namespace engine
