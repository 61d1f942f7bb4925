/*
 * Fetches the upload server list with one GET and turns the reply into a map keyed by host. The
 * handler sends the request from start(); a reply body goes through the command's decode, and the
 * receiver then gets either the filled command or an error code. A transport failure skips
 * decoding and reaches the receiver as its code. The command lives inside the handler, so the
 * pointer handed to the receiver is good only while the handler exists.
 */
#include "cloudtally/up_list_command.h"

#include <nlohmann/json.hpp>

#include "common/utils/number_convert.h"

namespace cloudtally {

namespace {

using json = nlohmann::json;

const char kUpListPath[] = "/pc?get_up_list";

// A member or element that is a text, else the empty text.
std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The whole text as a decimal integer: an optional sign, then digits only,
// within 32 bits.
bool strict_int32(const std::string& text, int32_t* value) {
  // The first character is checked before converting, so " 5" with its leading blank is refused
  // here.
  if (text.empty() ||
      !(text[0] == '+' || text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
    return false;
  try {
    *value = checked_string_to_long(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---- vcmd_get_up_list

vcmd_get_up_list::vcmd_get_up_list()
    : vcmd("get_up_list", kReplyUndecodable, kRequestUnbuildable) {}

int vcmd_get_up_list::build_para(nlohmann::ordered_json&) {
  return 0;  // a plain GET: no parameters
}

int vcmd_get_up_list::DecodeData(const json& data) {
  auto member = [&](const char* name) -> const json* {
    auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
  };
  const json* if_switch_value = member("ifSwitch");
  const std::string switch_text =
      if_switch_value ? text_of(*if_switch_value) : std::string();
  if (!switch_text.empty())
    if_switch = string_to_long(switch_text);

  const json* list = member("upList");
  // A reply without a list still succeeds and adds no hosts.
  if (!list || !list->is_array())
    return 0;
  for (const json& item : *list) {
    if (!item.is_array())
      return kReplyUndecodable;
    int32_t kind = 0;
    // An empty item, or a kind sent as the number 0 instead of the text "0", becomes an empty text
    // here and fails the whole reply.
    if (!strict_int32(item.size() > 0 ? text_of(item[0]) : std::string(),
                      &kind))
      return kReplyUndecodable;
    const std::string host = item.size() > 1 ? text_of(item[1]) : "";
    up_list[host] = up_list_entry{kind, host};
  }
  return 0;
}

// ---- vcmd_get_up_list_handler

vcmd_get_up_list_handler::vcmd_get_up_list_handler(std::string host,
                                                   uint16_t port,
                                                   up_list_receiver* receiver)
    : list_fetch(std::move(host), port, kTimeoutTimer), receiver_(receiver) {}

vcmd_get_up_list_handler::~vcmd_get_up_list_handler() = default;

void vcmd_get_up_list_handler::start() {
  command_.reset();
  http_header_wrapper head;
  send_get(&head, kUpListPath);
}

void vcmd_get_up_list_handler::on_body(const std::string& body) {
  int32_t error = 0;
  // The return value alone picks the callback; error is only there to satisfy the call.
  const int result = command_.decode(body, error);
  if (!receiver_)
    return;
  if (result == 0)
    receiver_->OnUpList(&command_);
  else
    receiver_->OnUpListError(result);
}

void vcmd_get_up_list_handler::on_failure(int32_t code) {
  if (receiver_)
    receiver_->OnUpListError(code);
}

}  // namespace cloudtally
