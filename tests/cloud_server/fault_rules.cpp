#include "tests/cloud_server/fault_rules.h"

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

namespace cloud {

using json = nlohmann::json;

namespace {

// Listeners whose traffic rules may touch. The control listener is never
// faulted, so that a test can always take its rules back.
const std::set<std::string, std::less<>> kFaultListeners = {"http", "https"};
const std::set<std::string, std::less<>> kTlsListeners = {"https"};

struct action_entry {
  const char* name;
  fault_action action;
};
constexpr action_entry kActions[] = {
    {"status", fault_action::status},
    {"delay", fault_action::delay},
    {"drop", fault_action::drop},
    {"close", fault_action::close},
    {"reset", fault_action::reset},
    {"stall", fault_action::stall},
    {"throttle", fault_action::throttle},
    {"bad_length", fault_action::bad_length},
    {"chunked", fault_action::chunked},
    {"corrupt", fault_action::corrupt},
    {"tls_fail", fault_action::tls_fail},
};

bool parse_cut(const std::string& text, fault& f, bool allow_accept) {
  if (text == "before_headers") {
    f.when = cut_point::before_headers;
  } else if (text == "after_headers") {
    f.when = cut_point::after_headers;
  } else if (allow_accept && text == "accept") {
    f.when = cut_point::accept;
  } else if (text.rfind("after_bytes:", 0) == 0) {
    std::string digits = text.substr(12);
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    f.when = cut_point::after_bytes;
    f.after_bytes = std::stoull(digits);
  } else {
    return false;
  }
  return true;
}

}  // namespace

const char* action_name(fault_action action) {
  for (const auto& a : kActions) {
    if (a.action == action)
      return a.name;
  }
  return "?";
}

struct fault_rules::rule {
  int id = 0;
  json description;  // as added, for describe()
  std::string listener;
  std::string method;
  std::string path_prefix;
  bool has_regex = false;
  std::regex path_regex;
  param_list query;
  fault params;
  uint64_t times = 1;
  uint64_t after = 0;
  uint64_t seen = 0;
  uint64_t applied = 0;

  bool accept_phase() const {
    return params.action == fault_action::tls_fail ||
           (params.action == fault_action::reset &&
            params.when == cut_point::accept);
  }
  bool exhausted() const { return times != 0 && applied >= times; }
};

fault_rules::fault_rules() = default;
fault_rules::~fault_rules() = default;

int fault_rules::add(std::string_view json_text, std::string* error) {
  auto fail = [&](std::string why) {
    if (error)
      *error = std::move(why);
    return 0;
  };
  json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail("rule is not a JSON object");

  auto r = std::make_unique<rule>();
  r->description = j;
  fault& f = r->params;

  auto want_uint = [&](const char* key, uint64_t& out) -> bool {
    if (!j.contains(key))
      return false;
    const json& v = j.at(key);
    if (!v.is_number_unsigned())
      return false;
    out = v.get<uint64_t>();
    return true;
  };

  if (!j.contains("action") || !j["action"].is_string())
    return fail("rule has no action");
  const std::string action = j["action"].get<std::string>();
  bool known = false;
  for (const auto& a : kActions) {
    if (action == a.name) {
      f.action = a.action;
      known = true;
    }
  }
  if (!known)
    return fail("unknown action: " + action);

  std::set<std::string> allowed = {"match", "action", "times", "after"};
  switch (f.action) {
    case fault_action::status: {
      allowed.insert({"http", "body"});
      uint64_t code = 0;
      if (!want_uint("http", code) || code < 100 || code > 999)
        return fail("status needs \"http\" between 100 and 999");
      f.http_status = static_cast<int>(code);
      if (j.contains("body")) {
        if (!j["body"].is_string())
          return fail("status \"body\" must be a string");
        f.body = j["body"].get<std::string>();
      }
      break;
    }
    case fault_action::delay: {
      allowed.insert("ms");
      uint64_t ms = 0;
      if (!want_uint("ms", ms) || ms > 3600 * 1000)
        return fail("delay needs \"ms\" (at most an hour)");
      f.delay_ms = static_cast<int>(ms);
      break;
    }
    case fault_action::close:
    case fault_action::reset: {
      allowed.insert("when");
      bool is_reset = f.action == fault_action::reset;
      if (!j.contains("when")) {
        if (!is_reset)
          return fail("close needs \"when\"");
        f.when = cut_point::before_headers;
      } else if (!j["when"].is_string() ||
                 !parse_cut(j["when"].get<std::string>(), f, is_reset)) {
        return fail(
            "\"when\" must be before_headers, after_headers or after_bytes:n" +
            std::string(is_reset ? " or accept" : ""));
      }
      break;
    }
    case fault_action::stall:
      allowed.insert("after_bytes");
      f.when = cut_point::after_bytes;
      if (j.contains("after_bytes") && !want_uint("after_bytes", f.after_bytes))
        return fail("stall \"after_bytes\" must be a count");
      break;
    case fault_action::throttle:
      allowed.insert("bytes_per_s");
      if (!want_uint("bytes_per_s", f.bytes_per_s) || f.bytes_per_s == 0)
        return fail("throttle needs \"bytes_per_s\" above 0");
      break;
    case fault_action::bad_length:
      allowed.insert({"delta", "missing"});
      if (j.contains("missing") == j.contains("delta"))
        return fail("bad_length needs either \"delta\" or \"missing\"");
      if (j.contains("missing")) {
        if (!j["missing"].is_boolean() || !j["missing"].get<bool>())
          return fail("bad_length \"missing\" must be true");
        f.length_missing = true;
      } else {
        if (!j["delta"].is_number_integer() || j["delta"].get<int64_t>() == 0)
          return fail("bad_length \"delta\" must be a non-zero integer");
        f.length_delta = j["delta"].get<int64_t>();
      }
      break;
    case fault_action::chunked: {
      allowed.insert("chunk_size");
      uint64_t size = 4096;
      if (j.contains("chunk_size") &&
          (!want_uint("chunk_size", size) || size == 0))
        return fail("chunked \"chunk_size\" must be above 0");
      f.chunk_size = static_cast<size_t>(size);
      break;
    }
    case fault_action::corrupt:
      allowed.insert("offsets");
      if (!j.contains("offsets") || !j["offsets"].is_array() ||
          j["offsets"].empty())
        return fail("corrupt needs a list of \"offsets\"");
      for (const auto& o : j["offsets"]) {
        if (!o.is_number_unsigned())
          return fail("corrupt \"offsets\" must be counts");
        f.offsets.push_back(o.get<uint64_t>());
      }
      break;
    case fault_action::drop:
    case fault_action::tls_fail:
      break;
  }
  for (const auto& [key, value] : j.items()) {
    if (!allowed.count(key))
      return fail("unknown key for " + action + ": " + key);
  }
  if (j.contains("times") && !want_uint("times", r->times))
    return fail("\"times\" must be a count");
  if (j.contains("after") && !want_uint("after", r->after))
    return fail("\"after\" must be a count");

  if (j.contains("match")) {
    const json& m = j["match"];
    if (!m.is_object())
      return fail("\"match\" must be an object");
    for (const auto& [key, value] : m.items()) {
      if (!value.is_string())
        return fail("match \"" + key + "\" must be a string");
      const std::string text = value.get<std::string>();
      if (key == "listener") {
        if (!kFaultListeners.count(text))
          return fail("no faults on listener: " + text);
        r->listener = text;
      } else if (key == "method") {
        r->method = text;
      } else if (key == "path") {
        r->path_prefix = text;
      } else if (key == "path_regex") {
        try {
          r->path_regex = std::regex(text, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
          return fail("bad path_regex: " + text);
        }
        r->has_regex = true;
      } else if (key == "query") {
        r->query = parse_params(text);
      } else {
        return fail("unknown match key: " + key);
      }
    }
  }
  if (r->accept_phase()) {
    if (!r->method.empty() || !r->path_prefix.empty() || r->has_regex ||
        !r->query.empty())
      return fail(action +
                  " acts before a request is read: match on the listener only");
    if (f.action == fault_action::tls_fail && !r->listener.empty() &&
        !kTlsListeners.count(r->listener))
      return fail("tls_fail needs a TLS listener");
  }

  std::lock_guard lock(mutex_);
  r->id = next_id_++;
  f.rule_id = r->id;
  int id = r->id;
  rules_.push_back(std::move(r));
  return id;
}

void fault_rules::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::string fault_rules::describe() const {
  json list = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& r : rules_) {
    json d = r->description;
    d["id"] = r->id;
    d["times"] = r->times;
    d["after"] = r->after;
    d["seen"] = r->seen;
    d["applied"] = r->applied;
    d["active"] = !r->exhausted();
    list.push_back(std::move(d));
  }
  return json{{"rules", std::move(list)}}.dump();
}

std::optional<fault> fault_rules::on_accept(std::string_view listener,
                                            bool tls) {
  return pick(true, listener, tls, nullptr);
}

std::optional<fault> fault_rules::on_request(std::string_view listener,
                                             const request& req) {
  return pick(false, listener, false, &req);
}

std::optional<fault> fault_rules::pick(bool accept_phase,
                                       std::string_view listener,
                                       bool tls,
                                       const request* req) {
  std::lock_guard lock(mutex_);
  for (auto& r : rules_) {
    if (r->accept_phase() != accept_phase || r->exhausted())
      continue;
    if (!r->listener.empty() && r->listener != listener)
      continue;
    if (accept_phase) {
      if (r->params.action == fault_action::tls_fail && !tls)
        continue;
    } else {
      if (!r->method.empty() && r->method != req->method)
        continue;
      if (req->path.compare(0, r->path_prefix.size(), r->path_prefix) != 0)
        continue;
      if (r->has_regex && !std::regex_search(req->path, r->path_regex))
        continue;
      bool query_fits = true;
      for (const auto& [key, value] : r->query) {
        const std::string* got = find_param(req->query_params, key);
        if (!got || *got != value) {
          query_fits = false;
          break;
        }
      }
      if (!query_fits)
        continue;
    }
    ++r->seen;
    if (r->seen <= r->after)
      continue;
    ++r->applied;
    return r->params;
  }
  return std::nullopt;
}

}  // namespace cloud
