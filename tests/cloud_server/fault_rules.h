// Fault rules: tests tell the server to misbehave on chosen requests.
//
// A rule matches on the listener, the method, the path (prefix or regular
// expression) and query pairs, and names one action. Rules are tried in the
// order they were added; for each rule whose match fits, its `seen` count
// grows; the first such rule that has let its first `after` matches pass and
// has applications left (`times`, 0 = no limit) is applied, and no later rule
// is looked at. Exhausted rules stay listed with their counts.
//
// Two kinds of rule act before any request is read: `tls_fail` (abort the
// handshake) and `reset` with `when: "accept"`. They can match on the listener
// only, and are tried once per connection.
//
// Thread-safety: every member may be called from any thread.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cloud_server/http_message.h"

namespace cloud {

enum class fault_action {
  status,
  delay,
  drop,
  close,
  reset,
  stall,
  throttle,
  bad_length,
  chunked,
  corrupt,
  tls_fail,
  // Reply frames of the sync service (sync_frame.h), rewritten after the
  // service made them.
  sync_bad_number,      // the reply's command number off by one
  sync_bad_length,      // the header's body length off by `length_delta`
  sync_encrypt_flag,    // bit 1 set; enciphered under `frame_key` if given
  sync_bad_gzip_crc,    // gzipped with a spoilt CRC-32 in the trailer
  wrong_crc,            // enciphered under `frame_key` with a wrong CRC word
  sync_oversized_gzip,  // gzipped, padded to inflate to `inflated_bytes`
  // Push connections: answered with reply type `push_type` (7: "nothing
  // yet" first, then the real answer on the same connection).
  push_type,
  // Answered with `http_status` (3xx) and "Location: `location`" in place
  // of the service; the text is sent as given, relative or absolute.
  redirect,
};

// Where a connection is cut (close, reset, stall).
enum class cut_point { accept, before_headers, after_headers, after_bytes };

// One application of a rule, with the rule's parameters.
struct fault {
  int rule_id = 0;
  fault_action action = fault_action::status;
  int http_status = 0;                         // status
  std::string body;                            // status
  int delay_ms = 0;                            // delay
  cut_point when = cut_point::before_headers;  // close, reset, stall
  uint64_t after_bytes = 0;       // body bytes sent before the cut or stall
  uint64_t bytes_per_s = 0;       // throttle; corrupt (0: not paced)
  uint64_t send_buffer = 0;       // throttle: SO_SNDBUF (0: the system's)
  bool length_missing = false;    // bad_length: no Content-Length at all
  int64_t length_delta = 0;       // bad_length, sync_bad_length
  std::string frame_key;          // sync_encrypt_flag, wrong_crc: 16 bytes
  uint64_t inflated_bytes = 0;    // sync_oversized_gzip
  int push_type = 0;              // push_type
  size_t chunk_size = 0;          // chunked
  std::vector<uint64_t> offsets;  // corrupt: positions in the body
  // corrupt: positions in the file an answer's body is taken from (a
  // download, whole or one range), whichever part of it the answer carries.
  std::vector<uint64_t> file_offsets;
  std::string location;  // redirect
};

const char* action_name(fault_action action);

class fault_rules {
 public:
  fault_rules();
  ~fault_rules();

  // Adds the rule described by a JSON object; returns its id, or 0 with the
  // reason in `error` when the description is not understood (an unknown key
  // is an error, so that a typing slip cannot turn into a rule that matches
  // everything).
  int add(std::string_view json_text, std::string* error);

  void clear();

  // {"rules":[{id, match, action, parameters, times, after, seen, applied,
  // active}, ...]}
  std::string describe() const;

  // The fault to apply to a new connection on `listener`, if any.
  std::optional<fault> on_accept(std::string_view listener, bool tls);

  // The fault to apply to a request read on `listener`, if any.
  std::optional<fault> on_request(std::string_view listener,
                                  const request& req);

 private:
  struct rule;
  std::optional<fault> pick(bool accept_phase,
                            std::string_view listener,
                            bool tls,
                            const request* req);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<rule>> rules_;  // guarded by mutex_
  int next_id_ = 1;                           // guarded by mutex_
};

}  // namespace cloud
