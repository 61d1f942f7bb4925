// host_event_sink: the engine's events as the host program hears them, one
// line each, "OnName(args)": texts as UTF-8 (line breaks written as "\n"
// and "\r"), numbers in decimal, records the
// interface carries by pointer only as "ptr" or "null". The lines are kept in
// order, so that a caller can wait for one (the end-to-end tests do), and
// handed to an `on_line` hook as they come (the program prints them).
//
// Secrets never reach a line: the web log-in event's session key and
// authorization code are left out. Blocks an event hands over (an upload
// list, the membership block) are freed at once, as the client's sink does
// once it has read them.
//
// The engine's tests record events with a subclass (recording_sink) that
// keeps line breaks, secrets and handed-over blocks for their checks; the
// protected members are what it builds on.
//
// Thread-safety: events arrive on any engine thread; every member may be
// called from any thread. Set `on_line` before adding the sink to the engine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "interfaces/plexa.h"
#include "interfaces/plexa_events_overrides.h"
#include "platform/com/object.h"

namespace tools {

class status_lines;

class host_event_sink : public platform::com_object_root<IPlexaEvents> {
 public:
  host_event_sink() = default;

  std::vector<std::string> lines() const;
  size_t count() const;
  // The heap the kept lines hold, as the allocator counts it (each line's
  // buffer and the list's array): a benchmark reports its peak memory with
  // and without this record of the events.
  size_t kept_bytes() const;
  // The first line at index `from` or later that starts with `prefix`,
  // waiting at most `timeout_ms` for it; empty when none came.
  std::string wait_for(const std::string& prefix,
                       size_t from,
                       int timeout_ms) const;
  // The first line at index `from` or later that `match` accepts, waiting at
  // most `timeout_ms`; empty when none came.
  std::string wait_for_line(
      const std::function<bool(const std::string&)>& match,
      size_t from,
      int timeout_ms) const;

  std::function<void(const std::string& line)> on_line;
  // Whether a line is kept (lines(), count(), the waits, kept_bytes()); one
  // it turns down is still handed to `on_line` and `status`. Unset, every
  // line is kept. A program that never reads some events back (a benchmark
  // and the per-file icon events) keeps no record of them. Set it before
  // adding the sink to the engine.
  std::function<bool(const std::string& line)> keep;
  // A reader of the sync's state (the program's status lines), told of the
  // events it reads after each is recorded; `print` gets the lines it makes.
  // Not owned. Set both before adding the sink to the engine.
  status_lines* status = nullptr;
  std::function<void(const std::string& line)> print;
  // Told after OnDBCorrupt is recorded: the engine removed its damaged
  // stores (the program starts it again). Set before adding the sink.
  std::function<void()> on_db_corrupt;

  // Every event of IPlexaEvents (interfaces/plexa_events_overrides.h).
  PLEXA_EVENTS_OVERRIDES

 protected:
  // Lines exactly as raised, breaks and all.
  explicit host_event_sink(bool keep_breaks) : keep_breaks_(keep_breaks) {}
  // Runs on the raising thread once `line` is recorded; calls `on_line`.
  virtual void heard(const std::string& line);

  // Records "name(a, b, ...)": numbers in decimal, texts as UTF-8, other
  // pointers as "ptr" or "null".
  template <typename... Args>
  HRESULT note(const char* name, const Args&... args) {
    std::string line;
    int n = 0;
    ((line += (n++ ? ", " : "") + text_of(args)), ...);
    record(name, line);
    return S_OK;
  }
  static std::string text_of(const std::string& s) { return s; }
  static std::string text_of(BSTR b);
  static std::string text_of(const void* p) { return p ? "ptr" : "null"; }
  template <typename T>
  requires std::is_integral_v<T>
  static std::string text_of(T v) { return std::to_string(v); }

 private:
  void record(const char* name, const std::string& args);
  void tell(const std::vector<std::string>& lines);
  static std::string paths_of(const transfer_result_list* list);
  // "[id<parent name selected, ...]" of a folder tree, or "null".
  static std::string tree_of(const sel_sync_list* list);

  const bool keep_breaks_ = false;
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;  // guarded by lock_
  size_t line_bytes_ = 0;           // the lines' own buffers; guarded by lock_
};

}  // namespace tools
