/*
 * Asks for an authorisation code and passes the outcome to the linked network results receiver, if
 * there is one. start() sends the text on a kind chosen by the instance's index; handle_response()
 * later reads the reply decoded by the response type. Each notification carries the index, so the
 * receiver can tell which instance it concerns.
 */
#include "engine/protocol/cmd_plexa_authcode.h"

#include "common/cmd/cmd_stream.h"
#include "engine/protocol/sync_command_links.h"

namespace engine {

namespace {
constexpr char kHandler[] = "cmd_plexa_authcode_handler";
constexpr int32_t kRefused = 143;
constexpr int32_t kFirstKind = 7;
}  // namespace

void cmd_plexa_authcode_resp::set_defaults() {
  set_identity("cmd_plexa_authcode_resp", 104);
}

void cmd_plexa_authcode_resp::decode_fields(cmd_stream& stream) {
  // A non-zero status ends decoding here, so code is left untouched.
  if (status() != 0)
    return;
  wire_in in(stream);
  code = in.str();
}

void cmd_plexa_authcode::set_defaults() {
  set_identity("cmd_plexa_authcode", 4);
}

ssr_command* cmd_plexa_authcode::create_reply() {
  return new cmd_plexa_authcode_resp;
}

void cmd_plexa_authcode::write_fields(wire_out& out) {
  out.str(text);
}

cmd_plexa_authcode_handler::cmd_plexa_authcode_handler(int32_t index)
    : index_(index) {}

bool cmd_plexa_authcode_handler::start(const std::string& text) {
  if (busy_)
    return false;
  auto request = std::make_unique<cmd_plexa_authcode>();
  request->text = text;
  const sync_handler_spec& spec = spec_of(kHandler);
  if (!start_request(std::move(request), kFirstKind + index_, spec.timeout_ms,
                     spec.message))
    return false;
  // Set only after start_request() succeeds, so a failed start does not block the next one.
  busy_ = true;
  return true;
}

void cmd_plexa_authcode_handler::handle_response(cmd_param* block) {
  // Idle before anyone hears of the outcome, so a receiver may start again.
  if (is_outstanding(block))
    busy_ = false;
  if (check_response(block)) {
    // The cast relies on create_reply() making this type.
    auto* r = static_cast<cmd_plexa_authcode_resp*>(reply());
    // Any non-zero status is reported as 143; the receiver can read the actual status from r.
    if (network_command_results* to = get_sync_command_links().network) {
      if (r->status() == 0)
        to->notify_authcode_success(*r, index_);
      else
        to->notify_authcode_failed(kRefused, r, index_);
    }
  }
}

void cmd_plexa_authcode_handler::handle_network_error(int32_t code,
                                                      ssr_command*) {
  // The receiver gets nullptr for the reply here, so it must not dereference it unchecked.
  if (network_command_results* to = get_sync_command_links().network)
    to->notify_authcode_failed(map_transport_error(spec_of(kHandler), code),
                               nullptr, index_);
}

}  // namespace engine
