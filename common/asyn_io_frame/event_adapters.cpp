/*
 * Forwards COM sink calls from the frame, the settings service and the file-I/O service to plain
 * C++ listeners. Each adapter comes from the shared creation template and must be bound before its
 * first event, since the forwarding methods use the listener pointer without a null test. On the
 * way through, counted character buffers become strings, integer flags become truth values, and
 * arrays of file entries become one range set per handle. The sinks answer S_OK once the listener
 * returns. At the end, the timer listener base makes, binds and finally releases a sink of its
 * own.
 */
#include "common/asyn_io_frame/event_adapters.h"

#include <new>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/base/vexal_assert.h"

namespace frame_client {

namespace {

// Works for every adapter class with a default constructor and AddRef. The AddRef here is the one
// reference handed to the caller, who gives it back with Release.
template <class T>
HRESULT create_adapter(T** out) {
  if (!out)
    return E_POINTER;
  *out = new (std::nothrow) T();
  // The nothrow form of new yields null instead of throwing, so no exception crosses the COM
  // boundary and the caller's pointer is null on this path.
  if (!*out)
    return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

// Sets an adapter's listener once; a null listener is a programming error,
// reported with `check` at the caller's `line`.
template <class Listener>
void bind_listener(Listener** slot,
                   Listener* listener,
                   const char* check,
                   int line) {
  // The check runs before the slot is written, so a null is reported at bind time and not at the
  // first event, far from its cause.
  if (!listener)
    vexal_assert_fail(check, "vexal_assert", __FILE__, line);
  *slot = listener;
}

// Copies a counted buffer, which needs no terminating zero. With length 0 the data pointer is not
// looked at, so it may be null.
std::string text(uint32_t length, const char* data) {
  return length ? std::string(data, length) : std::string();
}

// Turns the flat entry array into a map from file handle to range set. Entries that repeat a
// handle add to the same set.
file_io_system_events::file_ranges gather(uint32_t count,
                                          const file_io_event_entry* entries) {
  file_io_system_events::file_ranges out;
  for (uint32_t i = 0; i < count; ++i) {
    // Indexing the map creates the set even when the entry has no ranges, so a file reported with
    // range_count 0 still reaches the listener, with an empty set.
    range_queue& q = out[entries[i].handle];
    for (uint32_t r = 0; r < entries[i].range_count; ++r) {
      byte_range range;
      range.position = entries[i].ranges[r].position;
      range.length = entries[i].ranges[r].length;
      // The set joins ranges that touch: 0+10, 10+5 and 100+1 end up as 0+15 and 100+1.
      q.add_range(range);
    }
  }
  return out;
}

}  // namespace

// One counter per class, raised in the constructor and lowered in the destructor; atomic, so that
// adapters made or released on different threads keep it right.
std::atomic<long> CAsynIoOperationEvents::s_live{0};
std::atomic<long> CAsynTimerEvents::s_live{0};
std::atomic<long> CSettingEvents::s_live{0};
std::atomic<long> CFileIoSystemEvents::s_live{0};

HRESULT CAsynIoOperationEvents::Create(CAsynIoOperationEvents** out) {
  return create_adapter(out);
}

void CAsynIoOperationEvents::bind(asyn_io_operation_events* listener) {
  bind_listener(&m_operation_events_ptr, listener,
                "NULL != operation_events_ptr", __LINE__);
}

HRESULT CAsynIoOperationEvents::OnComplete(IAsynIoOperation* operation) {
  // The listener's own HRESULT is dropped; the caller sees S_OK whatever on_complete returned.
  m_operation_events_ptr->on_complete(operation);
  return S_OK;
}

HRESULT CAsynTimerEvents::Create(CAsynTimerEvents** out) {
  return create_adapter(out);
}

// The quoted check text shows up in the failure output, where the death test looks for it, so the
// two must change together.
void CAsynTimerEvents::bind(timeout_handler* listener) {
  bind_listener(&m_timer_events_ptr, listener, "NULL != timer_events_ptr",
                __LINE__);
}

HRESULT CAsynTimerEvents::OnTimer(uintptr_t timer_id) {
  m_timer_events_ptr->on_timer(timer_id);
  return S_OK;
}

HRESULT CSettingEvents::Create(CSettingEvents** out) {
  return create_adapter(out);
}

void CSettingEvents::bind(setting_events* listener) {
  bind_listener(&m_setting_events_ptr, listener, "NULL != setting_events_ptr",
                __LINE__);
}

HRESULT CSettingEvents::OnInt64Changed(uint32_t section_length,
                                       const char* section,
                                       uint32_t key_length,
                                       const char* key,
                                       int64_t old_value,
                                       int64_t new_value) {
  // The strings are temporaries that last until the listener returns; a listener that needs them
  // later must copy them.
  m_setting_events_ptr->on_int64_changed(text(section_length, section),
                                         text(key_length, key), old_value,
                                         new_value);
  return S_OK;
}

HRESULT CSettingEvents::OnIntChanged(uint32_t section_length,
                                     const char* section,
                                     uint32_t key_length,
                                     const char* key,
                                     int32_t old_value,
                                     int32_t new_value) {
  // Any nonzero value counts as true: 0 to 7 arrives as false to true, and 1 to 7 as true to true.
  m_setting_events_ptr->on_bool_changed(text(section_length, section),
                                        text(key_length, key), old_value != 0,
                                        new_value != 0);
  return S_OK;
}

HRESULT CSettingEvents::OnStringChanged(uint32_t section_length,
                                        const char* section,
                                        uint32_t key_length,
                                        const char* key,
                                        uint32_t old_length,
                                        const char* old_value,
                                        uint32_t new_length,
                                        const char* new_value) {
  m_setting_events_ptr->on_string_changed(
      text(section_length, section), text(key_length, key),
      text(old_length, old_value), text(new_length, new_value));
  return S_OK;
}

HRESULT CFileIoSystemEvents::Create(CFileIoSystemEvents** out) {
  return create_adapter(out);
}

void CFileIoSystemEvents::bind(file_io_system_events* listener) {
  bind_listener(&m_file_io_system_events_ptr, listener,
                "NULL != file_io_system_events_ptr", __LINE__);
}

HRESULT CFileIoSystemEvents::OnRangesWritten(
    uint32_t count,
    const file_io_event_entry* entries) {
  m_file_io_system_events_ptr->on_ranges_written(gather(count, entries));
  return S_OK;
}

HRESULT CFileIoSystemEvents::OnRangesReady(uint32_t count,
                                           const file_io_event_entry* entries) {
  m_file_io_system_events_ptr->on_ranges_ready(gather(count, entries));
  return S_OK;
}

HRESULT CFileIoSystemEvents::OnRangesFailed(uint32_t count,
                                            const file_io_event_entry* entries,
                                            int32_t code) {
  // The single code applies to all the ranges of the call, whichever file they belong to.
  m_file_io_system_events_ptr->on_ranges_failed(gather(count, entries), code);
  return S_OK;
}

HRESULT CFileIoSystemEvents::OnFileEvent(uint32_t handle, int32_t code) {
  m_file_io_system_events_ptr->on_file_event(handle, code);
  return S_OK;
}

// The reference from Create is kept in m_timer_events until the destructor. Binding only stores
// the pointer, so it is fine that the derived part is not yet built.
timeout_handler::timeout_handler() {
  CAsynTimerEvents* sink = nullptr;
  // A constructor has no result to return, so the failure is thrown, and no handler exists without
  // a sink.
  if (FAILED(CAsynTimerEvents::Create(&sink)))
    throw std::bad_alloc();
  sink->bind(this);
  m_timer_events = sink;
}

timeout_handler::~timeout_handler() {
  // The timers go before the sink is released, as the frame knows them by that sink. A handler
  // that never set a timer does not touch the frame here, so it needs none to exist.
  if (m_timers_set)
    asyn_io_frame::GetInstance()->KillTimers(this);
  m_timer_events->Release();
}

HRESULT timeout_handler::on_timer(uintptr_t) {
  return S_OK;
}

}  // namespace frame_client
