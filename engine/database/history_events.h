// History events: how a finished download or deletion becomes a row of the
// operation history ("historys.db") without the caller waiting for SQLite.
//
// set_history_event builds OperatrionHistory records from journal entries
// on the caller's thread and posts one task to the history thread, where
// DatabaseSync::GetInstance() writes them (add_history for one record,
// add_history_list for a batch in one transaction). The history thread runs
// its tasks one at a time in posting order, so rows appear in the order the
// events were posted. Nothing reaches the caller: a history thread that does
// not run drops the task (and the records), a closed history store writes
// nothing, a failed insert is not retried.
//
//   set_history_event(entry, kHistoryDownload, false, u"");
//   set_history_event(entries, kHistoryDeletion, nullptr);
//
// Fields per operation type: every record carries the path, the folder byte
// (file_journal_entry::is_dir), the type, the time (now) and the local
// namespace id; uploads and downloads (2 and 4) also carry the local half's
// modification and creation times and content hash, and for a file its size.
// The fields a type does not carry stay 0 / empty.
//
// Thread-safety: callable from any engine thread; it reads only its
// arguments and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/database/history.h"

namespace engine {

// Operation types of a history row.
inline constexpr uint8_t kHistoryUpload = 2;
inline constexpr uint8_t kHistoryDownload = 4;
inline constexpr uint8_t kHistoryDeletion = 6;

// The engine clock (platform::current_clock()) in the history's unit:
// microseconds since 1601-01-01 00:00 UTC.
int64_t history_time_now();

// The record of one entry under `path`, timed now.
OperatrionHistory make_history_record(const file_journal_entry& entry,
                                      uint8_t op_type,
                                      const std::u16string& path);

// One entry, recorded under `path` when `use_given_path` is set, else under
// its own server path.
void set_history_event(const file_journal_entry& entry,
                       uint8_t op_type,
                       bool use_given_path,
                       std::u16string path);

// A batch, in list order. When `names` is given and holds exactly one name
// per entry, each entry with a non-empty name is recorded under that name;
// otherwise every entry under its own path. An empty list still posts (an
// empty batch).
void set_history_event(const std::vector<file_journal_entry>& entries,
                       uint8_t op_type,
                       const std::vector<std::u16string>* names);

}  // namespace engine
