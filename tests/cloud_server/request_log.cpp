/*
 * Keeps one record per request in two forms: a line in a file with secret values masked, and an
 * unmasked copy in memory that is handed out as JSON text. An appended record first waits as a
 * JSON object in unsent_, with an empty string holding its place in entries_; set_sent completes
 * it and turns it into text there. describe_since reads from whichever of the two holds the
 * record. One mutex guards both containers and the file writes.
 */
#include "tests/cloud_server/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/account_codec.h"

namespace cloud {

using json = nlohmann::json;

namespace {

// Names of fields, query keys and headers whose values are secrets: a
// password, a token, a session, a signing key or a signature made with one.
bool secret_name(std::string_view name) {
  // Entries must be lower case, because the incoming name is folded before the comparison. Whole
  // names are compared, so "client_id" and "grant_type" pass unmasked.
  static const char* const kSecrets[] = {
      "password",     "client_secret", "refresh_token",
      "access_token", "token",         "sessionid",
      "session",      "session_id",    "sid",
      "appkey",       "key",           "sign",
      "signature",    "authorization", "proxy-authorization",
      "cookie"};
  const std::string folded = ascii_fold(name);
  for (const char* s : kSecrets) {
    if (folded == s)
      return true;
  }
  return false;
}

constexpr char kMask[] = "***";

// "a=1&password=x" -> "a=1&password=***".
std::string mask_pairs(std::string_view text) {
  std::string out;
  size_t start = 0;
  // The bound is inclusive so that a trailing '&' survives: for "a=1&" the second turn starts at
  // 4, the text's size, adds an empty pair and stops.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view pair = text.substr(start, end - start);
    // Only the first '=' splits the pair, so "token=a=b" becomes "token=***" with nothing of the
    // value left. A pair without '=' is copied as it is.
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && secret_name(pair.substr(0, eq)))
      out.append(pair.substr(0, eq + 1)).append(kMask);
    else
      out.append(pair);
    if (end == text.size())
      break;
    out += '&';
    start = end + 1;
  }
  return out;
}

std::string mask_target(const std::string& target) {
  const size_t mark = target.find('?');
  if (mark == std::string::npos)
    return target;
  return target.substr(0, mark + 1) + mask_pairs(target.substr(mark + 1));
}

// Masks in place, going down through objects and arrays. A number, boolean or null under a secret
// name also becomes the string "***".
void mask_json(json& j) {
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if (secret_name(key) && !value.is_structured())
        value = kMask;
      else
        mask_json(value);
    }
  } else if (j.is_array()) {
    for (auto& value : j)
      mask_json(value);
  }
}

// Returns the first header of that name in any case. The pointer refers into `r`, so it must not
// outlive the record.
const std::string* header_of(const log_record& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (ascii_fold(h.name) == ascii_fold(name))
      return &h.value;
  }
  return nullptr;
}

// The body as the file keeps it: a form or a JSON text with its secret
// values masked; any other body (a sync frame, a multipart batch, file
// content) is not kept, as it may carry tokens the file must not hold.
std::optional<std::string> masked_body(const log_record& r) {
  if (r.body.empty())
    return std::string();
  const std::string* type = header_of(r, "Content-Type");
  // The type is searched for rather than compared whole, so that a parameter such as ";
  // charset=utf-8" may follow it. Without the header the body still gets its chance as JSON below.
  const std::string folded = type ? ascii_fold(*type) : std::string();
  if (folded.find("application/x-www-form-urlencoded") != std::string::npos)
    return mask_pairs(r.body);
  // With exceptions turned off, a failed parse yields a discarded value. A bare scalar is refused
  // as well, since it has no member name to judge it by.
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_structured())
    return std::nullopt;
  mask_json(j);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends one line to `file`, which only its owner may read.
void append_line(const std::string& file, const std::string& line) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; the line is
  // then dropped without an error to the caller.
  const int fd =
      ::open(file.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  // A file an older server made keeps no wider rights.
  ::fchmod(fd, 0600);
  const std::string text = line + '\n';
  size_t done = 0;
  // write may take fewer bytes than it was given, so each turn goes on from `done`.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

struct request_log::unsent {
  json record;
};

request_log::request_log(std::string file) : file_(std::move(file)) {}

// Defined here, where `unsent` is a complete type, because destroying the map's unique_ptr members
// needs it.
request_log::~request_log() = default;

uint64_t request_log::append(const log_record& record) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Held through the file write as well, so lines reach the file in the order of their sequence
  // numbers.
  std::lock_guard lock(mutex_);
  uint64_t seq = entries_.size() + 1;
  // The record the control listener hands to tests: as the server took it.
  // The file's copy has its secrets masked.
  auto make = [&](bool masked) {
    json headers = json::array();
    for (const auto& h : record.headers)
      headers.push_back(json::array(
          {h.name, masked && secret_name(h.name) ? kMask : h.value}));
    json e = {{"seq", seq},
              {"time_ms", now},
              {"listener", record.listener},
              {"method", record.method},
              {"target", masked ? mask_target(record.target) : record.target},
              {"headers", std::move(headers)},
              {"body_size", record.body_size}};
    if (!masked) {
      // Base-64 lets bytes that are not valid UTF-8 travel inside JSON text. The cut at
      // kMaxLoggedBody leaves "body_size" as the record gave it.
      e["body_b64"] = base64_encode_text(
          std::string_view(record.body).substr(0, kMaxLoggedBody));
    } else if (auto body = masked_body(record)) {
      // The test above asks whether a text exists, not whether it has bytes: an empty request body
      // gives an empty "body_b64", not "body_omitted".
      e["body_b64"] = base64_encode_text(*body);
    } else {
      e["body_omitted"] = true;
    }
    e["status"] = record.status;
    if (record.read_ms != 0)
      e["read_ms"] = record.read_ms;
    if (record.connection != 0)
      e["connection"] = record.connection;
    if (record.tls)
      e["tls_resumed"] = record.tls_resumed;
    if (!record.fault.empty()) {
      e["fault"] = record.fault;
      e["rule"] = record.rule_id;
    }
    return e;
  };
  // Invalid UTF-8 from a client must not stop the log.
  if (!file_.empty())
    append_line(file_,
                make(true).dump(-1, ' ', false, json::error_handler_t::replace));
  // The empty placeholder keeps entries_.size() equal to the last number given out, from which the
  // next append derives its own.
  entries_.emplace_back();
  unsent_[seq] = std::make_unique<unsent>(unsent{make(false)});
  return seq;
}

void request_log::set_sent(uint64_t seq, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (seq == 0 || seq > entries_.size())
    return;  // cleared meanwhile
  json e;
  // The first call moves the waiting object out of unsent_; a later call for the same record
  // parses the stored text and overwrites the two members.
  if (auto it = unsent_.find(seq); it != unsent_.end()) {
    e = std::move(it->second->record);
    unsent_.erase(it);
  } else {
    e = json::parse(entries_[seq - 1], nullptr, false);
  }
  if (!e.is_object())
    return;
  e["sent_bytes"] = bytes;
  e["ended_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Only the copy in memory gains these members; the file's line was written by append and stays
  // as it was.
  entries_[seq - 1] = e.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string request_log::describe_since(uint64_t since) const {
  std::string out = "{\"entries\":[";
  std::lock_guard lock(mutex_);
  bool first = true;
  // Record n sits at index n - 1, so starting at index `since` skips exactly the records up to it:
  // with three records and since = 1, numbers 2 and 3 are listed and "last" is 3.
  for (uint64_t i = since; i < entries_.size(); ++i) {
    if (!first)
      out += ',';
    if (auto it = unsent_.find(i + 1); it != unsent_.end())
      out += it->second->record.dump(-1, ' ', false,
                                     json::error_handler_t::replace);
    else
      out += entries_[i];
    first = false;
  }
  out += "],\"last\":" + std::to_string(entries_.size()) + "}";
  return out;
}

void request_log::clear() {
  std::lock_guard lock(mutex_);
  // Numbers come from the size of entries_, so emptying it restarts them; unsent_ must go too, or
  // its old objects would be found under the new numbers.
  entries_.clear();
  unsent_.clear();
  if (!file_.empty()) {
    const int fd =
        ::open(file_.c_str(),
               O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  }
}

}  // namespace cloud
