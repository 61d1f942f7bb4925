/*
 * Fetches the ping task list and turns its JSON into tasks. The handler's start() sends the GET,
 * with the kept Last-Modified value if there is one; list_fetch then calls either on_body, which
 * decodes and reports, or on_failure, which only passes the code on. Decoding reads the tasks in
 * document order, writes settings as it goes and keeps the tasks valid at one instant taken at its
 * start. The kept value is shared by all handlers of the process and changes only after a
 * successful decode, so a failed fetch leaves the next request's condition as it was.
 */
#include "cloudtally/ping_list_command.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/dll_factory/setting.h"
#include "common/utils/number_convert.h"
#include "platform/base/clock.h"

namespace cloudtally {

namespace {

using json = nlohmann::json;

const char kPingListPath[] = "/ping.json";
const char kSection[] = "cloudtally";

// The refresh interval a list may set, in seconds.
constexpr int64_t kLeastInterval = 300;
constexpr int64_t kMostInterval = 86399;

// Thrown for a wrong document shape and caught in decode, together with whatever the JSON library
// throws.
struct malformed {};

std::string text_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>()
                                               : std::string();
}

// "ping_interval": whole decimal digits (saturating far above the bound);
// false for anything else.
bool interval_seconds(const std::string& text, int64_t* seconds) {
  if (text.empty())
    return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    // The cap keeps value * 10 + 9 near ten billion at most, so a digit string of any length
    // cannot overflow 64 bits.
    value = std::min<int64_t>(value * 10 + (c - '0'), 1000000000);
  }
  *seconds = value;
  return true;
}

void write_setting(const char* key, int64_t value) {
  // Without a settings instance the value is dropped and decoding goes on.
  if (dll_factory::setting* s = dll_factory::setting::GetInstance())
    s->SetInt64(kSection, key, value);
}

// One task of the list; false when it lies outside its window at `now`.
bool read_task(const json& element, const std::string& now, ping_task* task) {
  if (!element.is_object())
    throw malformed();
  task->task_id = text_member(element, "taskid");
  task->ping_interval = text_member(element, "ping_interval");
  int64_t seconds = 0;
  // Stands before the window checks on purpose of effect: an expired task still sets the interval,
  // but returns before its pingnum is read.
  if (interval_seconds(task->ping_interval, &seconds) &&
      seconds >= kLeastInterval) {
    write_setting("deploy_stat_get_list_interval_time",
                  std::min(seconds, kMostInterval) * 1000);
  }
  task->begin_time = text_member(element, "begintime");
  task->expire_time = text_member(element, "expiretime");
  // Comparing text gives time order only because both sides are digits of the same length, year
  // first.
  if (!task->begin_time.empty() && now < task->begin_time)
    return false;
  if (!task->expire_time.empty() && now > task->expire_time)
    return false;
  task->ping_num = text_member(element, "pingnum");
  if (!task->ping_num.empty()) {
    const int32_t groups = string_to_long(task->ping_num);
    if (groups >= 4 && groups <= 59)
      write_setting("ping_group_count", groups);
  }
  auto list = element.find("iplist");
  if (list != element.end() && list->is_array()) {
    for (const json& entry : *list) {
      if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
        task->ip_list.insert(entry.get<std::string>());
    }
  }
  return true;
}

}  // namespace

std::string& ping_list_last_modified() {
  static std::string value;
  return value;
}

std::string current_time_text() {
  std::tm now = platform::current_clock().local_now();
  char text[32];
  // strftime returns 0 when the text does not fit, and the buffer is then unspecified.
  if (std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &now) == 0)
    return std::string();
  return text;
}

// ---- vcmd_get_ping_list

vcmd_get_ping_list::vcmd_get_ping_list()
    : vcmd("get_ping_list", kReplyUndecodable, kRequestUnbuildable) {}

int vcmd_get_ping_list::decode(const std::string& body, int32_t& error) {
  set_error_number(0);
  error = 0;
  not_modified = body.empty();
  if (body.empty())
    return 0;
  const std::string now = current_time_text();
  try {
    // Parsed as a whole before any task is read, so a syntax error leaves tasks and settings
    // untouched.
    const json doc = read_json_unique_keys(body);
    if (doc.is_discarded() || !doc.is_object())
      throw malformed();
    auto list = doc.find("tasklist");
    if (list == doc.end() || !list->is_array())
      return 0;
    for (const json& element : *list) {
      ping_task task;
      if (read_task(element, now, &task))
        tasks.push_back(std::move(task));
    }
    return 0;
  } catch (...) {
    // Tasks and settings from elements before the bad one are not rolled back.
    set_error_number(kMalformed);
    error = kMalformed;
    return kReplyUndecodable;
  }
}

// ---- vcmd_get_ping_list_handler

vcmd_get_ping_list_handler::vcmd_get_ping_list_handler(
    std::string host,
    uint16_t port,
    ping_list_receiver* receiver)
    : list_fetch(std::move(host), port, kTimeoutTimer), receiver_(receiver) {}

vcmd_get_ping_list_handler::~vcmd_get_ping_list_handler() = default;

void vcmd_get_ping_list_handler::start() {
  command_.reset();
  http_header_wrapper head;
  // With nothing kept, the request is unconditional and asks for the whole list.
  if (!ping_list_last_modified().empty())
    head.set_if_modified_since(ping_list_last_modified());
  send_get(&head, kPingListPath);
}

void vcmd_get_ping_list_handler::on_body(const std::string& body) {
  int32_t error = 0;
  // The body as text, up to its first NUL.
  const int result = command_.decode(body.substr(0, body.find('\0')), error);
  if (result == 0) {
    // This very reply's value: empty when it had none.
    ping_list_last_modified() = last_modified();
    if (receiver_)
      receiver_->OnPingList(&command_);
    return;
  }
  if (receiver_)
    receiver_->OnPingListError(result == kReplyUndecodable ? result : error);
}

void vcmd_get_ping_list_handler::on_failure(int32_t code) {
  if (receiver_)
    receiver_->OnPingListError(code);
}

}  // namespace cloudtally
