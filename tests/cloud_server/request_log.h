// The log of requests the server has read, for tests to look at through the
// control listener and for people to read afterwards in log/requests.jsonl.
//
// The control listener's records are the requests as the server took them.
// The file (mode 0600) has the values of secrets masked ("***"): query keys,
// form fields and JSON members named like a password, token, session, key
// or signature, and the Authorization and Cookie headers; a body that is
// neither a form nor JSON (a sync frame, a multipart batch, file content) is
// left out of the file ("body_omitted"), its size kept.
//
// Thread-safety: every member may be called from any thread.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/cloud_server/http_message.h"

namespace cloud {

inline constexpr size_t kMaxLoggedBody = 64 * 1024;

struct log_record {
  std::string listener;
  std::string method;  // empty for a connection faulted before any request
  std::string target;
  std::vector<header> headers;
  uint64_t body_size = 0;
  // The first kMaxLoggedBody bytes of the body, kept as base-64 ("body_b64")
  // so that tests read requests as the server took them.
  std::string body;
  int status = 0;     // 0 when no status line was sent
  std::string fault;  // action name of the applied rule, or empty
  int rule_id = 0;
  // The connection that carried the request: the server numbers the
  // connections it accepts from 1, so requests of one kept connection share
  // the number.
  uint64_t connection = 0;
  // Over TLS: whether the connection's handshake resumed an earlier
  // session (logged as "tls_resumed").
  bool tls = false;
  bool tls_resumed = false;
  // When the request had been read whole, before the service handled it
  // (ms since 1970; logged as "read_ms", 0 when not known). "time_ms" is
  // when the handling ended and "ended_ms" when the answer was sent.
  int64_t read_ms = 0;
};

class request_log {
 public:
  // `file` receives one JSON line per record; empty for memory only.
  explicit request_log(std::string file);
  ~request_log();
  request_log(const request_log&) = delete;
  request_log& operator=(const request_log&) = delete;

  // Appends and returns the record's sequence number (from 1).
  uint64_t append(const log_record& record);

  // Notes on record `seq` the body bytes its answer sent ("sent_bytes"),
  // once the answer has ended (the record is made when the answer is
  // decided, before it goes out).
  void set_sent(uint64_t seq, uint64_t bytes);

  // {"entries":[...], "last": n} for records after `since`.
  std::string describe_since(uint64_t since) const;

  // Forgets every record and empties the file; numbering starts again at 1.
  void clear();

 private:
  struct unsent;
  const std::string file_;
  mutable std::mutex mutex_;
  // JSON texts, guarded by mutex_; empty while the record's answer has not
  // ended: the record is then kept as an object in unsent_ and written out
  // once, when set_sent completes it (or when read before that), not
  // written, read back and written again.
  std::vector<std::string> entries_;
  std::map<uint64_t, std::unique_ptr<unsent>> unsent_;  // by seq, guarded
};

}  // namespace cloud
