// server_pipe_source: what a server pipe (server_data_pipe.h) reads and
// writes of the source it fetches from. The server source of the task side
// implements it; every pipe of one source shares these facts: how many
// answers were accepted, the file size the source saved, the redirect count
// and limit, the anti-link hint, the current connections and the reason of
// the last failure.
//
// Thread-safety: frame thread only, like the pipes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/com/com.h"

namespace p2sp {

// A pipe's identifier in its trace texts and log lines: the source's URL
// text, the smallest number not in use by the source's other pipes, and the
// source's entry in the task's source table (-1: none).
class client_identifier {
 public:
  client_identifier() = default;
  client_identifier(std::string t, uint32_t n, int32_t index = -1)
      : text(std::move(t)), number(n), source_index(index) {}
  virtual ~client_identifier() = default;
  std::string to_string() const { return text; }

  std::string text;
  uint32_t number = 0;
  int32_t source_index = -1;
};

// Why a source failed, as a pipe that gives up stores it.
enum pipe_failure_reason : int32_t {
  kFailureNotFound = 1,
  kFailureProxy = 2,
  kFailureUnexpectedRedirect = 3,
  kFailureRedirectRefused = 4,
  kFailureSize = 5,
  kFailureNameResolution = 8,
  kFailureNotModified = 9,
  kFailureUnknown = 99,
};

// The failure marks of a source: set by connect (8) and open (16) results
// that failed.
constexpr uint32_t kConnectFailureMark = 8;
constexpr uint32_t kOpenFailureMark = 16;

class server_pipe_source {
 public:
  virtual ~server_pipe_source() = default;

  // The source's COM face (IResource2, IResource); no reference added.
  virtual IUnknown* com_face() = 0;
  virtual bool is_origin() = 0;
  // The host of the task's origin URL, as given.
  virtual std::string origin_host() = 0;

  // Answers accepted from the source by any of its pipes.
  virtual uint32_t response_count() = 0;
  virtual void add_response() = 0;
  // The size the source saved from its first answer, and whether it did.
  virtual bool has_saved_size() = 0;
  virtual uint64_t saved_size() = 0;
  virtual void save_size(uint64_t size) = 0;
  // The file size as the source knows it (0 unknown).
  virtual uint64_t file_size() = 0;
  virtual void set_file_size(uint64_t size) = 0;
  // Two values each pipe copies at its start and writes back with the first
  // accepted answer.
  virtual void get_pipe_values(int32_t* a, int32_t* b) = 0;
  virtual void set_pipe_values(int32_t a, int32_t b) = 0;
  virtual void set_pipe_value_b(int32_t b) = 0;
  // Three texts and a value of the first accepted answer.
  virtual void set_answer_facts(const std::string& first,
                                const std::string& second,
                                const std::string& third,
                                int32_t value) = 0;
  // Whether the source's pipes ask for ranges.
  virtual bool range_request_mark() = 0;
  virtual void set_range_request_mark(bool value) = 0;
  // 1: the source is known to serve no ranges.
  virtual int32_t range_support_state() = 0;
  virtual void set_failure_reason(int32_t reason) = 0;
  virtual void set_failure_mark(uint32_t mark) = 0;
  virtual void clear_failure_marks() = 0;
  // The source answered "not found" before it ever answered.
  virtual void clear_served_once() = 0;
  virtual void set_failed_before_answer() = 0;
  // The transport already switched the source's address.
  virtual bool address_switched() = 0;
  virtual bool has_anti_link_hint() = 0;
  virtual uint32_t current_connections() = 0;
  virtual uint32_t redirect_count() = 0;
  // "resource"/"max_redirect_times", default 5.
  virtual uint32_t max_redirects() = 0;
  virtual client_identifier make_client_identifier() = 0;
  virtual void release_client_identifier(uint32_t number) = 0;
  // A pipe's counters when it goes: active and opening milliseconds,
  // accepted answers.
  virtual void merge_pipe_statistics(uint32_t active_ms,
                                     uint32_t open_ms,
                                     uint32_t open_count) = 0;
};

}  // namespace p2sp
