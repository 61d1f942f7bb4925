// The COM sink adapters of a plugin: small objects that answer one sink
// interface of the framework or the host and forward each call to a plain C++
// listener object of the plugin, so that the plugin's classes need not be COM
// objects themselves.
//
//   class my_job : public timeout_handler {
//     HRESULT on_timer(uintptr_t id) override { ... }
//   };
//   BaseComFactory::GetInstance()->CreateAsynTimerEvents(&sink, &job);
//   frame->SetTimer(sink, 1, 1000, TRUE);
//
// An adapter is made empty, then bound once to its listener (a null listener
// is a programming error); it does not own the listener, which must outlive
// every call the sink can still receive. Each adapter holds its module's lock
// count while it lives, and each class counts its live instances.
//
// Thread-safety: adapters are called on the frame thread (the settings sink on
// the frame thread too); reference counts are interlocked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "common/values/range_queue.h"
#include "interfaces/framework.h"
#include "interfaces/stashwell.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace frame_client {

// Listener bases.
class asyn_io_operation_events {
 public:
  virtual ~asyn_io_operation_events() = default;
  virtual HRESULT on_complete(IAsynIoOperation* operation) = 0;
};

// A receiver of frame timers (asyn_io_frame::SetTimer). It owns its timer
// sink, the identity under which the frame knows its timers; the destructor
// kills every timer it set, so no timer fires after it is gone. The default
// on_timer does nothing.
class timeout_handler {
 public:
  timeout_handler();
  virtual ~timeout_handler();
  virtual HRESULT on_timer(uintptr_t timer_id);

  IAsynTimerEvents* timer_events() const { return m_timer_events; }
  // Called by asyn_io_frame::SetTimer: the destructor then kills the timers.
  void note_timer_set() { m_timers_set = true; }

 private:
  IAsynTimerEvents* m_timer_events = nullptr;  // one reference
  bool m_timers_set = false;
};

// Told of changed settings; flags arrive as truth values.
class setting_events {
 public:
  virtual ~setting_events() = default;
  virtual void on_int64_changed(const std::string& section,
                                const std::string& key,
                                int64_t old_value,
                                int64_t new_value) = 0;
  virtual void on_bool_changed(const std::string& section,
                               const std::string& key,
                               bool old_value,
                               bool new_value) = 0;
  virtual void on_string_changed(const std::string& section,
                                 const std::string& key,
                                 const std::string& old_value,
                                 const std::string& new_value) = 0;
};

// Told of the file-I/O service's notifications, the ranges of each file
// gathered into one set per file handle.
class file_io_system_events {
 public:
  typedef std::map<uint32_t, range_queue> file_ranges;
  virtual ~file_io_system_events() = default;
  virtual void on_ranges_written(const file_ranges& ranges) = 0;
  virtual void on_ranges_ready(const file_ranges& ranges) = 0;
  virtual void on_ranges_failed(const file_ranges& ranges, int32_t code) = 0;
  virtual void on_file_event(uint32_t handle, int32_t code) = 0;
};

// Each adapter: Create(out) makes one (E_POINTER for a null out,
// E_OUTOFMEMORY when it cannot be allocated) with one reference for the
// caller; bind() sets the listener once.
class CAsynIoOperationEvents
    : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  static HRESULT Create(CAsynIoOperationEvents** out);
  void bind(asyn_io_operation_events* listener);
  static long live_count() { return s_live; }

  HRESULT OnComplete(IAsynIoOperation* operation) override;

  CAsynIoOperationEvents() { ++s_live; }
  ~CAsynIoOperationEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  asyn_io_operation_events* m_operation_events_ptr = nullptr;
};

class CAsynTimerEvents : public platform::com_object_root<IAsynTimerEvents> {
 public:
  static HRESULT Create(CAsynTimerEvents** out);
  void bind(timeout_handler* listener);
  static long live_count() { return s_live; }

  HRESULT OnTimer(uintptr_t timer_id) override;

  CAsynTimerEvents() { ++s_live; }
  ~CAsynTimerEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  timeout_handler* m_timer_events_ptr = nullptr;
};

class CSettingEvents : public platform::com_object_root<ISettingEvents> {
 public:
  static HRESULT Create(CSettingEvents** out);
  void bind(setting_events* listener);
  static long live_count() { return s_live; }

  HRESULT OnInt64Changed(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int64_t old_value,
                         int64_t new_value) override;
  HRESULT OnIntChanged(uint32_t section_length,
                       const char* section,
                       uint32_t key_length,
                       const char* key,
                       int32_t old_value,
                       int32_t new_value) override;
  HRESULT OnStringChanged(uint32_t section_length,
                          const char* section,
                          uint32_t key_length,
                          const char* key,
                          uint32_t old_length,
                          const char* old_value,
                          uint32_t new_length,
                          const char* new_value) override;

  CSettingEvents() { ++s_live; }
  ~CSettingEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  setting_events* m_setting_events_ptr = nullptr;
};

class CFileIoSystemEvents
    : public platform::com_object_root<IFileIoSystemEvents> {
 public:
  static HRESULT Create(CFileIoSystemEvents** out);
  void bind(file_io_system_events* listener);
  static long live_count() { return s_live; }

  HRESULT OnRangesWritten(uint32_t count,
                          const file_io_event_entry* entries) override;
  HRESULT OnRangesReady(uint32_t count,
                        const file_io_event_entry* entries) override;
  HRESULT OnRangesFailed(uint32_t count,
                         const file_io_event_entry* entries,
                         int32_t code) override;
  HRESULT OnFileEvent(uint32_t handle, int32_t code) override;

  CFileIoSystemEvents() { ++s_live; }
  ~CFileIoSystemEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  file_io_system_events* m_file_io_system_events_ptr = nullptr;
};

}  // namespace frame_client
