// The engine's usage counters of its server work, one process-wide record per
// kind of work, reported now and then as analytics records:
//
//   record       event name    keys after "send" and "recv"
//   commit       "commit01"    "timeout", "neterr", one "F_<code>" per code
//   download     "download01"  one "F_<code>" or "FF_<code>_<text>" per key
//   update       "update01"    "S_nums", "S_cost", "F_count"
//   upinsec      "upinsec01"   "timeout", "neterr"
//   upload       "upload01"    one "F_<code>" per code
//
// The components that do the work bump the counters; the owner of the
// reporting cycle fills a fresh analytics record and, when report said there
// was something, resets the record and sends the analytics record on:
//
//   ct_data record;
//   if (statistic_commit::GetInstance()->report_and_reset(record))
//     ... hand `record` to the statistics service ...
//
// Codes in the failure keys are written as unsigned 32-bit decimals (-1
// gives "F_4294967295"); the failure maps are ordered byte-wise, so their
// keys are reported in ascending order. Counters are 32-bit: a sum stops at
// the largest value rather than wrapping to a small one, and a withdrawal
// (a negative step) stops at 0, so a request sent before the last reset and
// withdrawn after it cannot turn the count into four billion.
//
// Thread-safety: every member may be called from any thread. Each record
// guards its counters and map with its own lock; report_and_reset holds it
// across both steps, so no bump falls between them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/core/engine_singleton.h"

namespace engine {

class ct_data;

class statistic_base {
 public:
  virtual ~statistic_base();

  const std::string& name() const { return name_; }

  // Requests sent and replies received; a negative step takes back.
  void count_send(int32_t step = 1);
  void count_recv(int32_t step = 1);
  uint32_t send();
  uint32_t recv();

  // Writes the record's name, "send" and "recv" and the keys of its kind
  // into `record` (nothing when `record` holds no analytics record); true
  // when any counter is non-zero or a map holds an entry. Changes nothing.
  bool report(ct_data& record);
  // Every counter to 0 and the maps emptied.
  void reset();
  // report, and reset when it answered true, under one hold of the lock.
  bool report_and_reset(ct_data& record);

 protected:
  explicit statistic_base(std::string name);

  // Adds `step` to `counter`, stopping at 0 and at the largest value.
  static void add_step(uint32_t& counter, int64_t step);
  // add_step and a read of one of the record's counters under lock_.
  void bump(uint32_t& counter, int64_t step);
  uint32_t read(const uint32_t& counter);
  // Adds 1 to the map's entry for `key`, making it with 1.
  static void count_key(std::map<std::string, uint32_t>& failures,
                        const std::string& key);
  // "F_" and the code as an unsigned 32-bit decimal.
  static std::string failure_key(int32_t code);
  static void report_failures(const std::map<std::string, uint32_t>& failures,
                              ct_data& record);

  // The kind's own part, called with lock_ held: true when a member of the
  // kind is non-zero (and then its keys were written; with `base_reported`
  // they are written in any case).
  virtual bool report_members(ct_data& record, bool base_reported) = 0;
  virtual void reset_members() = 0;

  std::mutex lock_;

 private:
  bool report_locked(ct_data& record);

  const std::string name_;
  uint32_t send_ = 0;  // guarded by lock_
  uint32_t recv_ = 0;  // guarded by lock_
};

// "commit01": the commit command's requests, replies, time-outs, other
// channel errors and refusal codes.
class statistic_commit : public statistic_base {
 public:
  static statistic_commit* GetInstance() {
    return engine_singleton<statistic_commit>::get();
  }

  void count_timeout(int32_t step = 1);
  void count_neterr(int32_t step = 1);
  void add_failure(int32_t code);
  uint32_t timeout();
  uint32_t neterr();

 private:
  friend class engine_singleton<statistic_commit>;
  statistic_commit();
  bool report_members(ct_data& record, bool base_reported) override;
  void reset_members() override;

  uint32_t neterr_ = 0;                       // guarded by lock_
  uint32_t timeout_ = 0;                      // guarded by lock_
  std::map<std::string, uint32_t> failures_;  // guarded by lock_
};

// "download01": the download requests and their failure codes, with or
// without a text of the caller's.
class statistic_download : public statistic_base {
 public:
  static statistic_download* GetInstance() {
    return engine_singleton<statistic_download>::get();
  }

  void add_failure(int32_t code);
  // The key "FF_<code>_<text>".
  void add_failure_text(int32_t code, const std::string& text);

 private:
  friend class engine_singleton<statistic_download>;
  statistic_download();
  bool report_members(ct_data& record, bool base_reported) override;
  void reset_members() override;

  std::map<std::string, uint32_t> failures_;  // guarded by lock_
};

// "update01": the update command's requests, replies, items received, time
// from request to reply and failures.
class statistic_update : public statistic_base {
 public:
  static statistic_update* GetInstance() {
    return engine_singleton<statistic_update>::get();
  }

  void count_items(int64_t items);       // S_nums
  void add_cost_ms(int64_t ms);          // S_cost
  void count_failure(int32_t step = 1);  // F_count
  uint32_t items();
  uint32_t cost_ms();
  uint32_t failures();

 private:
  friend class engine_singleton<statistic_update>;
  statistic_update();
  bool report_members(ct_data& record, bool base_reported) override;
  void reset_members() override;

  uint32_t items_ = 0;     // guarded by lock_
  uint32_t cost_ms_ = 0;   // guarded by lock_
  uint32_t failures_ = 0;  // guarded by lock_
};

// "upinsec01": the instant uploads by content hash.
class statistic_upinsec : public statistic_base {
 public:
  static statistic_upinsec* GetInstance() {
    return engine_singleton<statistic_upinsec>::get();
  }

  void count_timeout(int32_t step = 1);
  void count_neterr(int32_t step = 1);

 private:
  friend class engine_singleton<statistic_upinsec>;
  statistic_upinsec();
  bool report_members(ct_data& record, bool base_reported) override;
  void reset_members() override;

  uint32_t neterr_ = 0;   // guarded by lock_
  uint32_t timeout_ = 0;  // guarded by lock_
};

// "upload01": the upload pipeline's failure codes.
class statistic_upload : public statistic_base {
 public:
  static statistic_upload* GetInstance() {
    return engine_singleton<statistic_upload>::get();
  }

  void add_failure(int32_t code);

 private:
  friend class engine_singleton<statistic_upload>;
  statistic_upload();
  bool report_members(ct_data& record, bool base_reported) override;
  void reset_members() override;

  std::map<std::string, uint32_t> failures_;  // guarded by lock_
};

}  // namespace engine
