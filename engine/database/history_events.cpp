/*
 * Turns journal entries into history records on the calling thread and leaves the SQLite work to
 * the history thread. Both forms of set_history_event build through make_history_record, which
 * picks the fields by operation type, then pass the finished records to one posted task. The
 * entries are read before posting, so a caller may change or free them once the call returns.
 */
#include "engine/database/history_events.h"

#include <memory>
#include <utility>

#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "platform/base/clock.h"

namespace engine {

namespace {

// Microseconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap).
constexpr int64_t kUnixEpochSince1601Us = 11644473600LL * 1000000;

}  // namespace

int64_t history_time_now() {
  return platform::current_clock().wall_time_us() + kUnixEpochSince1601Us;
}

OperatrionHistory make_history_record(const file_journal_entry& entry,
                                      uint8_t op_type,
                                      const std::u16string& path) {
  OperatrionHistory record;
  record.op_type = op_type;
  record.is_dir = entry.is_dir() ? 1 : 0;
  record.nsid = entry.local.ns;
  record.server_path = path;
  // Taken while building, so op_time tells when the event was reported, not when its row reaches
  // the file.
  record.op_time = history_time_now();
  if (op_type == kHistoryUpload || op_type == kHistoryDownload) {
    record.ctime = entry.local.ctime;
    record.mtime = entry.local.mtime;
    if (!record.is_dir)
      record.file_size = entry.local.size;
    record.fj_hash = entry.local.fj_hash;
  }
  return record;
}

void set_history_event(const file_journal_entry& entry,
                       uint8_t op_type,
                       bool use_given_path,
                       std::u16string path) {
  auto record = std::make_unique<OperatrionHistory>(make_history_record(
      entry, op_type, use_given_path ? path : entry.path.str()));
  // Closures are copyable; the holder frees the record when the task is
  // dropped unrun.
  auto holder = std::make_shared<decltype(record)>(std::move(record));
  history_db_thread::PostTask(
      FROM_HERE_NAMED("sync_dispatcher::set_history_event"), [holder] {
        // The captured shared_ptr is const inside the closure, but the unique_ptr it points at is
        // not, so ownership can still be handed on.
        DatabaseSync::GetInstance()->add_history(std::move(*holder));
      });
}

void set_history_event(const std::vector<file_journal_entry>& entries,
                       uint8_t op_type,
                       const std::vector<std::u16string>* names) {
  // Two names for three entries pair nothing: the whole list is set aside, not just the missing
  // name.
  bool paired = names && names->size() == entries.size();
  auto records = std::make_unique<std::vector<OperatrionHistory>>();
  records->reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::u16string& name =
        paired && !(*names)[i].empty() ? (*names)[i] : entries[i].path.str();
    records->push_back(make_history_record(entries[i], op_type, name));
  }
  auto holder = std::make_shared<decltype(records)>(std::move(records));
  history_db_thread::PostTask(
      FROM_HERE_NAMED("sync_dispatcher::set_history_event"), [holder] {
        DatabaseSync::GetInstance()->add_history_list(std::move(*holder));
      });
}

}  // namespace engine
