// The client's analytics reporter: usage events ("E" and four digits) as
// records made by the host and handed to the engine, which passes them on to
// the statistics service.
//
//   zembra_task_statistic::GetInstance()->SetUserFields("P107", "V1040");
//   zembra_task_statistic::GetInstance()->ReportEvent("E1082", "");
//
// The reporter sends the online event "E1162" 500 ms after it is made and
// then every 24 hours. Without an engine every record is dropped.
//
// Thread-safety: the UI thread (the reporter's timer runs on its loop);
// other threads post to UI first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/timer.h"

struct ICtData;
class CommandLine;
template <class T>
class LazyInstance;

// One analytics record (ICtData made by the host); null when the host did
// not make one, and then every setter does nothing.
class StatRecord {
 public:
  StatRecord();
  ~StatRecord();
  StatRecord(const StatRecord&) = delete;
  StatRecord& operator=(const StatRecord&) = delete;

  void SetName(const std::string& name);
  void SetInt(const std::string& key, int64_t value);
  void SetText(const std::string& key, const std::string& text);
  void SetEvent(const std::string& event);
  void AddProperty(const std::string& key, const std::string& value);

  ICtData* record() const { return record_; }

 private:
  ICtData* record_ = nullptr;
};

class zembra_task_statistic {
 public:
  static zembra_task_statistic* GetInstance();

  // One record with the event and the pending property (cleared after);
  // an empty id sends nothing and keeps the pending property.
  void ReportEvent(const std::string& event_id, const std::string& text);
  // Records named "tavsync_stat" with the value under `key` and the install
  // channel; an empty key sends nothing.
  void ReportEventValue(const std::string& key, int value);
  void ReportEventPair(const std::string& key, const std::string& text);
  // The property the next ReportEvent carries.
  void SetUserFields(const std::string& key, const std::string& value);
  // "E1002" with "P101" = the start kind of the command line's switches.
  void ReportStartKind(const CommandLine& command_line);
  // The start kind: "V1006", replaced by each switch present, in the order
  // auto, install, disk, quick, start, "package", main start.
  static std::string StartKind(const CommandLine& command_line);
  void report_online();

 private:
  friend class LazyInstance<zembra_task_statistic>;
  zembra_task_statistic();
  ~zembra_task_statistic();
  void Send(StatRecord* record);

  std::string pending_key_;
  std::string pending_value_;
  platform::one_shot_timer online_timer_;
};
