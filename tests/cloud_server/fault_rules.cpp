/*
 * Turns JSON descriptions into fault rules and decides, for each new connection or request, which
 * fault applies. `add` checks the match first, then finds the action in `kActions`, whose parser
 * fills a `fault`, and stores the rule only once every check has passed. `on_accept` and
 * `on_request` both go through `pick`, which walks the stored rules in order, updates their counts
 * and returns a copy of the chosen parameters. The mutex covers the rule list, the counts and the
 * next id, while parsing runs outside it.
 */
#include "tests/cloud_server/fault_rules.h"

#include <algorithm>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/sync_frame.h"

namespace cloud {

using json = nlohmann::json;

namespace {

// Listeners whose traffic rules may touch. The control listener is never
// faulted, so that a test can always take its rules back.
const std::set<std::string, std::less<>> kFaultListeners = {"http", "https"};
const std::set<std::string, std::less<>> kTlsListeners = {"https"};

// Every parser below reads one part of a rule's description and answers the
// empty text when it understood it, or the reason it refuses the rule.
using refusal = std::string;

// A count: a non-negative JSON integer.
bool read_count(const json& rule, const char* key, uint64_t& out) {
  // An absent key and a wrong type both give false and leave `out` alone. Callers with an optional
  // key therefore test `contains` first, so that a default survives absence but a bad value is
  // still refused.
  if (!rule.contains(key))
    return false;
  const json& v = rule.at(key);
  // The JSON parser stores a non-negative integer literal as unsigned, so 5 passes while -1, 5.0
  // and "5" do not.
  if (!v.is_number_unsigned())
    return false;
  out = v.get<uint64_t>();
  return true;
}

// `allow_accept` is true only for reset: a close rule that names "accept" falls through to the
// last branch and is refused.
bool parse_cut(const std::string& text, fault& f, bool allow_accept) {
  if (text == "before_headers") {
    f.when = cut_point::before_headers;
  } else if (text == "after_headers") {
    f.when = cut_point::after_headers;
  } else if (allow_accept && text == "accept") {
    f.when = cut_point::accept;
  } else if (text.rfind("after_bytes:", 0) == 0) {
    // 12 is the length of "after_bytes:", so "after_bytes:12" leaves "12".
    std::string digits = text.substr(12);
    // Eighteen digits stay below 10^18, which fits in 64 bits, so `stoull` cannot throw out of
    // range. The digit check also keeps out signs and spaces, which `stoull` would accept.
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

refusal parse_status(const json& rule, fault& f) {
  uint64_t code = 0;
  if (!read_count(rule, "http", code) || code < 100 || code > 999)
    return "status needs \"http\" between 100 and 999";
  f.http_status = static_cast<int>(code);
  if (rule.contains("body")) {
    if (!rule["body"].is_string())
      return "status \"body\" must be a string";
    f.body = rule["body"].get<std::string>();
  }
  return {};
}

refusal parse_delay(const json& rule, fault& f) {
  uint64_t ms = 0;
  // The limit of 3,600,000 also makes the narrowing to int below lossless.
  if (!read_count(rule, "ms", ms) || ms > 3600 * 1000)
    return "delay needs \"ms\" (at most an hour)";
  f.delay_ms = static_cast<int>(ms);
  return {};
}

// Shared by close and reset. Close must say where it cuts; reset without "when" cuts before the
// headers and may also name "accept", which moves the whole rule to the accept phase.
refusal parse_when(const json& rule, fault& f, bool is_reset) {
  if (!rule.contains("when")) {
    if (!is_reset)
      return "close needs \"when\"";
    f.when = cut_point::before_headers;
  } else if (!rule["when"].is_string() ||
             !parse_cut(rule["when"].get<std::string>(), f, is_reset)) {
    return "\"when\" must be before_headers, after_headers or after_bytes:n" +
           std::string(is_reset ? " or accept" : "");
  }
  return {};
}

refusal parse_close(const json& rule, fault& f) {
  return parse_when(rule, f, false);
}

refusal parse_reset(const json& rule, fault& f) {
  return parse_when(rule, f, true);
}

refusal parse_stall(const json& rule, fault& f) {
  // Without the key, `after_bytes` keeps its 0, so the stall comes before the first body byte.
  f.when = cut_point::after_bytes;
  if (rule.contains("after_bytes") &&
      !read_count(rule, "after_bytes", f.after_bytes))
    return "stall \"after_bytes\" must be a count";
  return {};
}

refusal parse_throttle(const json& rule, fault& f) {
  if (!read_count(rule, "bytes_per_s", f.bytes_per_s) || f.bytes_per_s == 0)
    return "throttle needs \"bytes_per_s\" above 0";
  if (rule.contains("send_buffer") &&
      (!read_count(rule, "send_buffer", f.send_buffer) ||
       f.send_buffer == 0 || f.send_buffer > (1u << 30)))
    return "throttle \"send_buffer\" must be a count from 1 to 2^30";
  return {};
}

refusal parse_bad_length(const json& rule, fault& f) {
  // Equal answers mean that both keys are there or neither is; exactly one gets past this line.
  if (rule.contains("missing") == rule.contains("delta"))
    return "bad_length needs either \"delta\" or \"missing\"";
  if (rule.contains("missing")) {
    // "missing": false is refused rather than taken as a rule that changes nothing.
    if (!rule["missing"].is_boolean() || !rule["missing"].get<bool>())
      return "bad_length \"missing\" must be true";
    f.length_missing = true;
  } else {
    // The delta is signed, so -2 and 2 are both valid, while 0 would leave the length as it was.
    if (!rule["delta"].is_number_integer() || rule["delta"].get<int64_t>() == 0)
      return "bad_length \"delta\" must be a non-zero integer";
    f.length_delta = rule["delta"].get<int64_t>();
  }
  return {};
}

refusal parse_chunked(const json& rule, fault& f) {
  // The default stands when the key is absent; a zero size is refused, as chunks of no bytes would
  // never carry the body.
  uint64_t size = 4096;
  if (rule.contains("chunk_size") &&
      (!read_count(rule, "chunk_size", size) || size == 0))
    return "chunked \"chunk_size\" must be above 0";
  f.chunk_size = static_cast<size_t>(size);
  return {};
}

refusal parse_corrupt(const json& rule, fault& f) {
  // Positions in the body ("offsets") or in the served file
  // ("file_offsets"), one of the two.
  const bool in_file = rule.contains("file_offsets");
  // As with bad_length, equality catches both lists at once and no list at all.
  if (in_file == rule.contains("offsets"))
    return "corrupt needs a list of \"offsets\" or of \"file_offsets\"";
  const char* key = in_file ? "file_offsets" : "offsets";
  if (!rule[key].is_array() || rule[key].empty())
    return "corrupt needs a list of \"offsets\" or of \"file_offsets\"";
  for (const auto& o : rule[key]) {
    if (!o.is_number_unsigned())
      return "corrupt offsets must be counts";
    (in_file ? f.file_offsets : f.offsets).push_back(o.get<uint64_t>());
  }
  // Optionally paced as a throttled answer is.
  if (rule.contains("bytes_per_s") &&
      (!read_count(rule, "bytes_per_s", f.bytes_per_s) || f.bytes_per_s == 0))
    return "corrupt \"bytes_per_s\" must be above 0";
  return {};
}

refusal parse_redirect(const json& rule, fault& f) {
  // 302 is used unless the rule gives its own "http".
  f.http_status = 302;
  if (rule.contains("http")) {
    if (!rule["http"].is_number_unsigned() || rule["http"].get<int>() < 300 ||
        rule["http"].get<int>() > 399)
      return "redirect \"http\" must be a 3xx status";
    f.http_status = rule["http"].get<int>();
  }
  if (!rule.contains("location") || !rule["location"].is_string() ||
      rule["location"].get<std::string>().empty())
    return "redirect needs a \"location\"";
  f.location = rule["location"].get<std::string>();
  // The text becomes a header line: no line break may split it.
  if (f.location.find_first_of("\r\n") != std::string::npos)
    return "redirect \"location\" must be one line";
  return {};
}

refusal parse_nothing(const json&, fault&) {
  return {};
}

refusal parse_sync_length(const json& rule, fault& f) {
  if (!rule.contains("delta") || !rule["delta"].is_number_integer() ||
      rule["delta"].get<int64_t>() == 0)
    return "sync_bad_length needs a non-zero integer \"delta\"";
  f.length_delta = rule["delta"].get<int64_t>();
  return {};
}

// A frame key: 32 hexadecimal digits.
refusal parse_frame_key(const json& rule, fault& f, bool required) {
  // An absent key is accepted for sync_encrypt_flag, where `frame_key` then stays empty; wrong_crc
  // passes `required` and is refused.
  if (!rule.contains("key"))
    return required ? "this action needs a frame \"key\"" : refusal();
  const json& k = rule["key"];
  if (!k.is_string() || k.get<std::string>().size() != 32 ||
      k.get<std::string>().find_first_not_of("0123456789abcdefABCDEF") !=
          std::string::npos)
    return "\"key\" must be 32 hexadecimal digits";
  const std::string hex = k.get<std::string>();
  // Each pair of digits becomes one byte, so "0aff..." starts with the bytes 10 and 255, and 32
  // digits give the 16 bytes of the key. Upper and lower case give the same result.
  for (size_t i = 0; i < hex.size(); i += 2)
    f.frame_key.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return {};
}

refusal parse_optional_key(const json& rule, fault& f) {
  return parse_frame_key(rule, f, false);
}

refusal parse_required_key(const json& rule, fault& f) {
  return parse_frame_key(rule, f, true);
}

refusal parse_oversized(const json& rule, fault& f) {
  if (!read_count(rule, "inflated_bytes", f.inflated_bytes) ||
      f.inflated_bytes == 0 || f.inflated_bytes > (uint64_t{1} << 30))
    return "sync_oversized_gzip needs \"inflated_bytes\" (at most 1 GiB)";
  return {};
}

refusal parse_push_type(const json& rule, fault& f) {
  uint64_t type = 0;
  if (!read_count(rule, "type", type) || type > 99999)
    return "push_type needs a reply \"type\" (0-99999)";
  f.push_type = static_cast<int>(type);
  return {};
}

// One row per action. `keys` has to name whatever `parse` reads, because `add` refuses a top-level
// key found neither here nor in `kRuleKeys`, even if the parser understood it.
struct action_entry {
  const char* name;
  fault_action action;
  // The keys the action reads, besides those every rule may have.
  std::vector<std::string_view> keys;
  refusal (*parse)(const json& rule, fault& f);
};
// Used in both directions: `add` looks up by name and `action_name` by enum value. A new action
// needs a row here, or rules cannot name it and `action_name` answers "?".
const action_entry kActions[] = {
    {"status", fault_action::status, {"http", "body"}, parse_status},
    {"delay", fault_action::delay, {"ms"}, parse_delay},
    {"drop", fault_action::drop, {}, parse_nothing},
    {"close", fault_action::close, {"when"}, parse_close},
    {"reset", fault_action::reset, {"when"}, parse_reset},
    {"stall", fault_action::stall, {"after_bytes"}, parse_stall},
    {"throttle",
     fault_action::throttle,
     {"bytes_per_s", "send_buffer"},
     parse_throttle},
    {"bad_length",
     fault_action::bad_length,
     {"delta", "missing"},
     parse_bad_length},
    {"chunked", fault_action::chunked, {"chunk_size"}, parse_chunked},
    {"corrupt",
     fault_action::corrupt,
     {"offsets", "file_offsets", "bytes_per_s"},
     parse_corrupt},
    {"redirect", fault_action::redirect, {"http", "location"}, parse_redirect},
    {"tls_fail", fault_action::tls_fail, {}, parse_nothing},
    {"sync_bad_number", fault_action::sync_bad_number, {}, parse_nothing},
    {"sync_bad_length",
     fault_action::sync_bad_length,
     {"delta"},
     parse_sync_length},
    {"sync_encrypt_flag",
     fault_action::sync_encrypt_flag,
     {"key"},
     parse_optional_key},
    {"sync_bad_gzip_crc", fault_action::sync_bad_gzip_crc, {}, parse_nothing},
    {"wrong_crc", fault_action::wrong_crc, {"key"}, parse_required_key},
    {"sync_oversized_gzip",
     fault_action::sync_oversized_gzip,
     {"inflated_bytes"},
     parse_oversized},
    {"push_type", fault_action::push_type, {"type"}, parse_push_type},
};

// The keys every rule may have.
const std::set<std::string, std::less<>> kRuleKeys = {"match", "action",
                                                      "times", "after"};

}  // namespace

const char* action_name(fault_action action) {
  for (const auto& a : kActions) {
    if (a.action == action)
      return a.name;
  }
  return "?";
}

// A stored rule: its match, the parameters handed out on each application, and its counts. `seen`
// and `applied` change in `pick` under the mutex.
struct fault_rules::rule {
  // What a rule's "match" selects.
  struct request_match {
    // Empty strings, an empty query and `has_regex` false each mean "do not look", so a rule
    // without a match fits everything in its phase.
    std::string listener;
    std::string method;
    std::string path_prefix;
    bool has_regex = false;
    std::regex path_regex;
    param_list query;
    int sync_cmd = -1;  // the number of the sync request frame; -1: any

    // True when it looks at anything of a request beyond its listener.
    bool reads_request() const {
      return !method.empty() || !path_prefix.empty() || has_regex ||
             !query.empty() || sync_cmd >= 0;
    }
  };

  int id = 0;
  json description;  // as added, for describe()
  request_match match;
  fault params;
  uint64_t times = 1;
  uint64_t after = 0;
  uint64_t seen = 0;
  uint64_t applied = 0;

  // Splits the rules into two groups that `pick` never mixes. Reset belongs to the accept group
  // only when it cuts at "accept"; its other cut points wait for a request.
  bool accept_phase() const {
    return params.action == fault_action::tls_fail ||
           (params.action == fault_action::reset &&
            params.when == cut_point::accept);
  }
  // `times` 0 means no limit, so such a rule is never exhausted.
  bool exhausted() const { return times != 0 && applied >= times; }

  // Reads a rule's "match" into `out`; a refusal when it is not one.
  static refusal parse_match(const json& description, request_match& out);
};

// The keys of "match" are combined: each one given narrows the selection further. An unknown key
// is refused, since ignoring it would leave the rule wider than its description says.
refusal fault_rules::rule::parse_match(const json& description,
                                       request_match& out) {
  if (!description.contains("match"))
    return {};
  const json& m = description["match"];
  if (!m.is_object())
    return "\"match\" must be an object";
  for (const auto& [key, value] : m.items()) {
    // The one key with a number as its value, so it is handled before the string check that covers
    // the rest.
    if (key == "sync_cmd") {
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
        return "match \"sync_cmd\" must be a command number (0-255)";
      out.sync_cmd = static_cast<int>(value.get<uint64_t>());
      continue;
    }
    if (!value.is_string())
      return "match \"" + key + "\" must be a string";
    const std::string text = value.get<std::string>();
    if (key == "listener") {
      if (!kFaultListeners.count(text))
        return "no faults on listener: " + text;
      out.listener = text;
    } else if (key == "method") {
      out.method = text;
    } else if (key == "path") {
      out.path_prefix = text;
    } else if (key == "path_regex") {
      // The constructor throws on a malformed pattern such as "("; catching it here turns that
      // into an ordinary refusal. Compiling once also spares `pick` the work on each request.
      try {
        out.path_regex = std::regex(text, std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        return "bad path_regex: " + text;
      }
      out.has_regex = true;
    } else if (key == "query") {
      out.query = parse_params(text);
    } else {
      return "unknown match key: " + key;
    }
  }
  return {};
}

// Defined here because `rule` is only declared in the header, and destroying a vector of
// `unique_ptr<rule>` needs the complete type.
fault_rules::fault_rules() = default;
fault_rules::~fault_rules() = default;

// The rule is built privately and joins the list at the very end, so a refused description leaves
// no trace and uses up no id. Ids start at 1, which keeps 0 free to mean failure. `error` may be
// null.
int fault_rules::add(std::string_view json_text, std::string* error) {
  auto fail = [&](std::string why) {
    if (error)
      *error = std::move(why);
    return 0;
  };
  json j = read_json_text(json_text);
  if (j.is_discarded() || !j.is_object())
    return fail("rule is not a JSON object");

  auto r = std::make_unique<rule>();
  r->description = j;
  fault& f = r->params;

  // The match first: a slip in what a rule selects is the worse one, as it
  // could fault requests the test never meant to touch.
  if (refusal why = rule::parse_match(j, r->match); !why.empty())
    return fail(why);

  if (!j.contains("action") || !j["action"].is_string())
    return fail("rule has no action");
  const std::string action = j["action"].get<std::string>();
  const action_entry* entry = nullptr;
  for (const auto& a : kActions) {
    if (action == a.name)
      entry = &a;
  }
  if (!entry)
    return fail("unknown action: " + action);
  f.action = entry->action;
  if (refusal why = entry->parse(j, f); !why.empty())
    return fail(why);
  // Runs after the action is known, since the allowed keys depend on it: "ms" is fine for delay
  // but unknown for drop.
  for (const auto& [key, value] : j.items()) {
    if (!kRuleKeys.count(key) &&
        std::find(entry->keys.begin(), entry->keys.end(), key) ==
            entry->keys.end())
      return fail("unknown key for " + action + ": " + key);
  }

  // Absent keys keep the defaults, so a plain rule applies once (`times` 1) and from its first
  // match (`after` 0).
  if (j.contains("times") && !read_count(j, "times", r->times))
    return fail("\"times\" must be a count");
  if (j.contains("after") && !read_count(j, "after", r->after))
    return fail("\"after\" must be a count");

  // An accept-phase rule is tried without a request, so a method, path, query or sync_cmd in its
  // match could never be checked and is refused here.
  if (r->accept_phase()) {
    if (r->match.reads_request())
      return fail(action +
                  " acts before a request is read: match on the listener only");
    // An empty listener is allowed: `pick` then passes over connections without TLS. Naming a
    // listener without TLS is refused, as that rule could never apply.
    if (f.action == fault_action::tls_fail && !r->match.listener.empty() &&
        !kTlsListeners.count(r->match.listener))
      return fail("tls_fail needs a TLS listener");
  }

  // Only the id and the list are shared, so the lock is taken this late.
  std::lock_guard lock(mutex_);
  r->id = next_id_++;
  f.rule_id = r->id;
  // The id is copied out first, because `r` is null after the move below.
  int id = r->id;
  rules_.push_back(std::move(r));
  return id;
}

// `next_id_` is not reset, so an id is not reused after clearing.
void fault_rules::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::string fault_rules::describe() const {
  json list = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& r : rules_) {
    // The description is copied and then overlaid, so "times" and "after" show the values in force
    // even when the rule left them out.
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
  // No request exists yet. The null is not followed, since `pick` reads `req` only in the request
  // phase.
  return pick(true, listener, tls, nullptr);
}

std::optional<fault> fault_rules::on_request(std::string_view listener,
                                             const request& req) {
  return pick(false, listener, false, &req);
}

// Finds the first rule that fits and is due. Checking and counting happen under one lock, so two
// threads cannot both take the last application of a rule.
std::optional<fault> fault_rules::pick(bool accept_phase,
                                       std::string_view listener,
                                       bool tls,
                                       const request* req) {
  std::lock_guard lock(mutex_);
  for (auto& r : rules_) {
    // An exhausted rule is skipped before its match is tried, so its `seen` stops growing too.
    if (r->accept_phase() != accept_phase || r->exhausted())
      continue;
    const rule::request_match& m = r->match;
    if (!m.listener.empty() && m.listener != listener)
      continue;
    if (accept_phase) {
      if (r->params.action == fault_action::tls_fail && !tls)
        continue;
    } else {
      if (!m.method.empty() && m.method != req->method)
        continue;
      // An empty prefix compares equal to any path, and a path shorter than the prefix does not,
      // so neither needs a case of its own.
      if (req->path.compare(0, m.path_prefix.size(), m.path_prefix) != 0)
        continue;
      // A search, not a full match: the pattern may fit anywhere in the path unless it carries its
      // own ^ and $.
      if (m.has_regex && !std::regex_search(req->path, m.path_regex))
        continue;
      bool query_fits = true;
      // Each pair of the rule must be found with the same value; further parameters in the request
      // do not matter.
      for (const auto& [key, value] : m.query) {
        const std::string* got = find_param(req->query_params, key);
        if (!got || *got != value) {
          query_fits = false;
          break;
        }
      }
      if (!query_fits)
        continue;
      // Frame rules and sync_cmd look only at requests carrying a frame.
      if (m.sync_cmd >= 0 || is_sync_frame_fault(r->params)) {
        // Without a frame number the request is passed over uncounted, so ordinary requests do not
        // use up a frame rule's `after`.
        const std::optional<uint8_t> number = sync_request_number(*req);
        if (!number || (m.sync_cmd >= 0 && *number != m.sync_cmd))
          continue;
      }
    }
    // Counted before the `after` test. With `after` 2, the first two matches raise `seen` to 1 and
    // 2 and move on to later rules; the third makes it 3 and is applied.
    ++r->seen;
    if (r->seen <= r->after)
      continue;
    ++r->applied;
    // The result is a copy made while the lock is held, so a later `clear` cannot pull it away
    // from the caller.
    return r->params;
  }
  return std::nullopt;
}

}  // namespace cloud
