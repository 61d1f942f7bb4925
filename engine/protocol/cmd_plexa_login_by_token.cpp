/*
 * Signs in with an access token and selects the active site, two separate commands whose replies
 * share one account block. Decoding that block replaces the process-wide frame account id, so this
 * has happened before the handler looks at the reply. A successful log-in then installs the LAN
 * key and trims the merge list before the dispatcher is told. Refusals reach the dispatcher with
 * the reply, transport failures with a null one.
 */
#include "engine/protocol/cmd_plexa_login_by_token.h"

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/lan/lan_request_key.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/statistics/rate_login_statistics.h"

namespace engine {

namespace {
// The text is the key given to spec_of, so its spelling matters and has to agree with the name
// registered there.
constexpr char kLoginHandler[] = "cmd_plexa_login_by_token_hadler";
constexpr char kActiveSiteHandler[] = "cmd_plexa_active_site_handler";
// The two refusal codes stand for an answer with a failing status; the status itself stays
// readable in the reply passed along.
constexpr int32_t kLoginRefused = 6;
constexpr int32_t kActiveSiteRefused = 230;
}  // namespace

// The fields have no tags, so the order of the reads is the format. Call it only for a status that
// carries the block: otherwise other bytes would be taken for an account id and stamped on later
// frames.
void account_block::read(wire_in& in) {
  account_id = in.u64();
  set_frame_account_id(account_id);
  first_text = in.str();
  value = in.u32();
  first_value = in.u64();
  second_value = in.u64();
  second_text = in.str();
}

// Both the decoder and the handler go by this test, so they agree on when the account is filled.
// 10231 and 10236 fail; 10232 and 10235 pass.
bool login_status_succeeded(uint16_t status) {
  return status == 0 || (status >= 10232 && status <= 10235);
}

// ---- log-in

void cmd_plexa_login_by_token_resp::set_defaults() {
  set_identity("cmd_plexa_login_by_token_resp", 117);
}

void cmd_plexa_login_by_token_resp::decode_fields(cmd_stream& stream) {
  if (!login_status_succeeded(status()))
    return;
  wire_in in(stream);
  account.read(in);
  // The list sits between the account block and the final value. With 10232 or 10235 it is absent,
  // and reading a count there would swallow the first bytes of the final value.
  if (status() == 10233 || status() == 10234) {
    merge_list.clear();
    for (uint32_t n = in.u32(); n > 0; --n) {
      user_merge_account_info e;
      e.account_id = in.u64();
      e.value = in.u32();
      e.text_a = in.str();
      e.text_b = in.str();
      e.text_c = in.str();
      merge_list.push_back(std::move(e));
    }
  }
  final_value = in.u64();
  // A service that hands out no LAN key ends the reply here.
  lan_key = stream.bytes_remaining() ? in.str() : std::string();
}

void cmd_plexa_login_by_token::set_defaults() {
  set_identity("cmd_plexa_login_by_token", 17);
}

ssr_command* cmd_plexa_login_by_token::create_reply() {
  return new cmd_plexa_login_by_token_resp;
}

// The order here is the wire format; the fields carry no names.
void cmd_plexa_login_by_token::write_fields(wire_out& out) {
  out.str(token);
  out.u32(login_value);
  out.str(channel);
}

cmd_plexa_login_by_token_hadler*
cmd_plexa_login_by_token_hadler::GetInstance() {
  return engine_singleton<cmd_plexa_login_by_token_hadler>::get();
}

bool cmd_plexa_login_by_token_hadler::start(const std::string& token,
                                            uint32_t login_value) {
  auto request = std::make_unique<cmd_plexa_login_by_token>();
  request->token = token;
  request->login_value = login_value;
  request->channel = sync_channel_text();
  const sync_handler_spec& spec = spec_of(kLoginHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_login_by_token_hadler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  count_login_event(login_counter::S_login);
  auto* r = static_cast<cmd_plexa_login_by_token_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (login_status_succeeded(r->status())) {
    // The LAN block server answers, and this machine signs, only with the
    // key of the account signed in now (none without one).
    set_lan_account_key(r->lan_key);
    // With status 10234 and exactly two entries A and B, the dispatcher sees only B. A list of
    // another length, or one that came with 10233, is passed on whole.
    if (r->status() == 10234 && r->merge_list.size() == 2)
      r->merge_list.erase(r->merge_list.begin());
    if (to)
      to->notify_login_by_token_success(*r);
  } else if (to) {
    // The reply goes along so the receiver can read the refusing status; its account fields still
    // hold their defaults.
    to->notify_login_by_token_failed(kLoginRefused, r);
  }
}

// No reply exists to hand over here, so receivers of notify_login_by_token_failed must accept
// null.
void cmd_plexa_login_by_token_hadler::handle_network_error(int32_t code,
                                                           ssr_command*) {
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_login_by_token_failed(
        map_transport_error(spec_of(kLoginHandler), code), nullptr);
}

// ---- active site

void cmd_plexa_active_site_resp::set_defaults() {
  set_identity("cmd_plexa_active_site_resp", 118);
}

void cmd_plexa_active_site_resp::decode_fields(cmd_stream& stream) {
  // Only 0 counts as success here; the 10232 to 10235 range belongs to log-in alone. Returning
  // early also keeps the current frame account id.
  if (status() != 0)
    return;
  wire_in in(stream);
  account.read(in);
}

void cmd_plexa_active_site::set_defaults() {
  set_identity("cmd_plexa_active_site", 18);
}

ssr_command* cmd_plexa_active_site::create_reply() {
  return new cmd_plexa_active_site_resp;
}

void cmd_plexa_active_site::write_fields(wire_out& out) {
  out.u64(site_id);
}

cmd_plexa_active_site_handler* cmd_plexa_active_site_handler::GetInstance() {
  return engine_singleton<cmd_plexa_active_site_handler>::get();
}

bool cmd_plexa_active_site_handler::start(uint64_t site_id) {
  auto request = std::make_unique<cmd_plexa_active_site>();
  request->site_id = site_id;
  const sync_handler_spec& spec = spec_of(kActiveSiteHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_active_site_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  // The cast depends on cmd_plexa_active_site::create_reply returning this type; change both
  // together.
  auto* r = static_cast<cmd_plexa_active_site_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (!to)
    return;
  if (r->status() == 0)
    to->notify_active_site_success(*r);
  else
    to->notify_active_site_failed(kActiveSiteRefused, r);
}

void cmd_plexa_active_site_handler::handle_network_error(int32_t code,
                                                         ssr_command*) {
  // Counted ahead of the dispatcher lookup, so the failure is recorded even when no dispatcher is
  // linked.
  count_login_event(login_counter::F_login);
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_active_site_failed(
        map_transport_error(spec_of(kActiveSiteHandler), code), nullptr);
}

}  // namespace engine
