#include "tests/cloud_server/request_log.h"

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/account_codec.h"

namespace cloud {

using json = nlohmann::json;

request_log::request_log(std::string file) : file_(std::move(file)) {}

uint64_t request_log::append(const log_record& record) {
  json headers = json::array();
  for (const auto& h : record.headers)
    headers.push_back(json::array({h.name, h.value}));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::lock_guard lock(mutex_);
  uint64_t seq = entries_.size() + 1;
  json e = {{"seq", seq},
            {"time_ms", now},
            {"listener", record.listener},
            {"method", record.method},
            {"target", record.target},
            {"headers", std::move(headers)},
            {"body_size", record.body_size},
            {"body_b64",
             base64_encode_text(
                 std::string_view(record.body).substr(0, kMaxLoggedBody))},
            {"status", record.status}};
  if (!record.fault.empty()) {
    e["fault"] = record.fault;
    e["rule"] = record.rule_id;
  }
  // Invalid UTF-8 from a client must not stop the log.
  std::string text = e.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!file_.empty()) {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << text << '\n';
  }
  entries_.push_back(std::move(text));
  return seq;
}

std::string request_log::describe_since(uint64_t since) const {
  std::string out = "{\"entries\":[";
  std::lock_guard lock(mutex_);
  bool first = true;
  for (uint64_t i = since; i < entries_.size(); ++i) {
    if (!first)
      out += ',';
    out += entries_[i];
    first = false;
  }
  out += "],\"last\":" + std::to_string(entries_.size()) + "}";
  return out;
}

void request_log::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  if (!file_.empty())
    std::ofstream(file_, std::ios::trunc | std::ios::binary);
}

}  // namespace cloud
