// What became of a task's download sources, written while the task's dispatch
// statistics are switched on ("env"/"statistic_down_dispatcher_switch" or
// "dispatch"/"output_dispatch_stat" stored as 1). When a source leaves the
// task, a source that carried pipes gets a used-resource entry (its figures
// and one entry per pipe, under "pipe_list"); any other source a short entry
// in the unused list. The entries are analytics records of the host
// (ICtData), held by ct_data; the task's record lives with the task's bridge
// and is not handed on.
//
//   dispatch_stat_record
//     used_resource_list      "count", "0", "1", ...   (used-resource entries)
//     abandoned_resource_list "count" = 0
//     unused_resource_list    "count", "0", ...        (short entries)
//
// When the host gives no record, every write is skipped: the statistics
// never change dispatching.
//
// Thread-safety: frame thread; the records lock themselves.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace dispatcher {

// One counted analytics record made by the host, or none.
class ct_data {
 public:
  // Asks the host for a new record (none when there is no host or it makes
  // none).
  ct_data();
  virtual ~ct_data() = default;
  ct_data(const ct_data&) = delete;
  ct_data& operator=(const ct_data&) = delete;

  void set_name(const std::string& name);
  void set_int(const std::string& key, int64_t value);
  void set_text(const std::string& key, const std::string& value);
  // Stores a copy of `child`'s record under `key`.
  void set_child(const std::string& key, const ct_data& child);
  ICtData* record() const { return record_.get(); }

 private:
  platform::com_ptr<ICtData> record_;
};

// A record with "count" and one child per appended record, keyed by its
// decimal index.
class stat_record_list {
 public:
  stat_record_list();
  void set_name(const std::string& name) { data_.set_name(name); }
  void append(const ct_data& child);
  uint32_t count() const { return count_; }
  const ct_data& data() const { return data_; }

 private:
  uint32_t count_ = 0;
  ct_data data_;
};

// One source that carried pipes: its figures and its pipes' entries.
struct used_resource_entry {
  ct_data data;
  stat_record_list pipes;
};

class dispatch_stat_record {
 public:
  dispatch_stat_record();
  // Stores the entry's pipe list as "pipe_list" and appends the entry to the
  // used list.
  void append_used(used_resource_entry& entry);
  void add_unused(const std::string& id,
                  uint32_t experience_speed,
                  uint32_t usable_score);

  const stat_record_list& used() const { return used_; }
  const stat_record_list& abandoned() const { return abandoned_; }
  const stat_record_list& unused() const { return unused_; }
  const ct_data& named() const { return named_; }

 private:
  stat_record_list used_;
  stat_record_list abandoned_;
  stat_record_list unused_;
  ct_data named_;
};

}  // namespace dispatcher
