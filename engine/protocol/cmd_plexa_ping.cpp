/*
 * Sends the ping request and routes its answer, with two handlers sharing one request builder and
 * one wire format. Each start looks up its settings by handler name and hands the request to
 * start_request. For the regular ping, a checked reply reaches the dispatcher link as success or
 * failure, and a transport error reaches it as a failure without a reply. The keep-alive handler
 * looks at neither reply nor error code and only clears the pending mark. Links are fetched when a
 * result arrives, and a missing one drops that result.
 */
#include "engine/protocol/cmd_plexa_ping.h"

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/protocol/sync_command_links.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kCmdPlexaPingHandler[] = "cmd_plexa_ping_handler";
constexpr char kKeepAliveHandler[] = "cmd_noreply_ping_handler";
constexpr int32_t kCmdPlexaPingRefused = 122;

// The request holds its own copies, so the caller's text and entries may change once this returns.
std::unique_ptr<cmd_plexa_ping> make_ping(
    const std::string& text,
    const std::vector<ping_entry>& entries) {
  auto request = std::make_unique<cmd_plexa_ping>();
  request->text = text;
  request->entries = entries;
  return request;
}

}  // namespace

void cmd_plexa_ping_resp::set_defaults() {
  set_identity("cmd_plexa_ping_resp", 105);
}

// Reads strictly in wire order. A non-zero status ends the decode before any field is touched, so
// a refused reply keeps its defaults, among them first_number 1.
void cmd_plexa_ping_resp::decode_fields(cmd_stream& stream) {
  if (status() != 0)
    return;
  wire_in in(stream);
  std::string dotted;
  for (int i = 0; i < 4; ++i) {
    // The dot goes in before every byte but the first, so four bytes give three dots.
    if (i)
      dotted.push_back('.');
    dotted += std::to_string(in.u8());
  }
  address = std::move(dotted);
  first_value = in.u64();
  second_value = in.u64();
  first_number = in.u32();
  second_number = in.u32();
  third_number = in.u32();
  states.clear();
  for (uint32_t n = in.u32(); n > 0; --n) {
    ping_state s;
    s.first = in.u64();
    s.second = in.u32();
    s.third = in.u16();
    const std::string text = in.str();
    // The check comes after all four fields are read: skipping earlier would leave the reader
    // inside this entry and shift every later one.
    if (!valid_server_path(text)) {
      ++rejected;
      continue;
    }
    s.text = platform::utf8_to_utf16(text);
    states.push_back(std::move(s));
  }
}

void cmd_plexa_ping::set_defaults() {
  set_identity("cmd_plexa_ping", 5);
}

ssr_command* cmd_plexa_ping::create_reply() {
  return new cmd_plexa_ping_resp;
}

void cmd_plexa_ping::write_fields(wire_out& out) {
  out.str(text);
  // The count must match the records that follow, because the receiver has no other mark for the
  // end of the list.
  out.u32(static_cast<uint32_t>(entries.size()));
  for (const ping_entry& e : entries) {
    out.u64(e.first);
    out.u32(e.second);
  }
}

cmd_plexa_ping_handler* cmd_plexa_ping_handler::GetInstance() {
  return engine_singleton<cmd_plexa_ping_handler>::get();
}

bool cmd_plexa_ping_handler::start(const std::string& text,
                                   const std::vector<ping_entry>& entries) {
  const sync_handler_spec& spec = spec_of(kCmdPlexaPingHandler);
  return start_request(make_ping(text, entries), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_ping_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  // The cast relies on cmd_plexa_ping::create_reply making exactly this type.
  auto* r = static_cast<cmd_plexa_ping_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (!to)
    return;
  // A refusal hands over the reply along with the code, while handle_network_error passes null, so
  // the receiver must test the pointer before reading it.
  if (r->status() == 0)
    to->notify_ping_success(*r);
  else
    to->notify_ping_failed(kCmdPlexaPingRefused, r);
}

void cmd_plexa_ping_handler::handle_network_error(int32_t code, ssr_command*) {
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_ping_failed(
        map_transport_error(spec_of(kCmdPlexaPingHandler), code), nullptr);
}

cmd_noreply_ping_handler* cmd_noreply_ping_handler::GetInstance() {
  return engine_singleton<cmd_noreply_ping_handler>::get();
}

bool cmd_noreply_ping_handler::start(const std::string& text,
                                     const std::vector<ping_entry>& entries) {
  const sync_handler_spec& spec = spec_of(kKeepAliveHandler);
  return start_request(make_ping(text, entries), spec.kind, spec.timeout_ms,
                       spec.message);
}

// The block is dealt with first, then the error path is reused: it ignores both arguments, so 0
// and null carry no meaning here.
void cmd_noreply_ping_handler::handle_response(cmd_param* block) {
  take_back(block);
  handle_network_error(0, nullptr);
}

void cmd_noreply_ping_handler::handle_network_error(int32_t, ssr_command*) {
  if (network_command_results* to = get_sync_command_links().network)
    to->clear_keepalive_pending();
}

}  // namespace engine
