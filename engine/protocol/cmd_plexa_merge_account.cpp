/*
 * Merges two accounts, or adjusts such a merge, through two commands that share request number 19
 * and reply number 119 but write different bodies. Each handler fills its request, starts it with
 * its own spec, and later tells the dispatcher of success, refusal or transport failure. A
 * successful merge reply carries an account block, and decoding it replaces the process-wide frame
 * account id. The adjust request also sends the channel text as a number, which is parsed here
 * without ever overflowing.
 */
#include "engine/protocol/cmd_plexa_merge_account.h"

#include <limits>

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/protocol/sync_command_links.h"

namespace engine {

namespace {
// Each name selects the kind, timeout and message through spec_of, both when starting a request
// and when mapping a transport error.
constexpr char kMergeHandler[] = "cmd_plexa_merge_account_handler";
constexpr char kAdjustHandler[] = "cmd_plexa_adjust_merge_account_handler";
constexpr int32_t kMergeRefused = 220;
constexpr int32_t kAdjustRefused = 231;
}  // namespace

// Reads a leading decimal number and ignores whatever follows it: " -12ab" gives -12, while "" and
// "abc" give 0. Values out of range stop at the nearest int32_t limit, so "99999999999" gives
// 2147483647.
int32_t channel_number(std::string_view text) {
  size_t i = 0;
  // The range from tab to carriage return covers the five ASCII control characters that count as
  // white space.
  while (i < text.size() &&
         (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  // At most one sign is taken: in "+-5" the minus is no digit, so the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  int64_t value = 0;
  // 2147483648, one above the largest int32_t, because the smallest one has that magnitude.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Cannot overflow: value is at most 2147483648 before this step, so the result stays below
    // 21474836490, far inside int64_t.
    value = value * 10 + (text[i] - '0');
    if (value > kLimit)
      value = kLimit;  // stays beyond the range however many digits follow
  }
  if (negative)
    return static_cast<int32_t>(-value);  // -2^31 at most
  // The cap lies one above the positive range, so 2147483648 still has to be brought down to
  // 2147483647.
  return value > std::numeric_limits<int32_t>::max()
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(value);
}

void cmd_plexa_merge_account_resp::set_defaults() {
  set_identity("cmd_plexa_merge_account_resp", 119);
}

void cmd_plexa_merge_account_resp::decode_fields(cmd_stream& stream) {
  // A refused reply is not read further, which leaves the frame account id as it was.
  if (status() != 0)
    return;
  wire_in in(stream);
  account.read(in);
}

void cmd_plexa_adjust_merge_account_resp::set_defaults() {
  // Same number as the merge reply; the number alone does not tell them apart, so the type comes
  // from the create_reply of the request that was sent.
  set_identity("cmd_plexa_adjust_merge_account_resp", 119);
}

void cmd_plexa_merge_account::set_defaults() {
  set_identity("cmd_plexa_merge_account", 19);
}

ssr_command* cmd_plexa_merge_account::create_reply() {
  return new cmd_plexa_merge_account_resp;
}

void cmd_plexa_merge_account::write_fields(wire_out& out) {
  out.u64(first_account);
  out.u64(second_account);
}

void cmd_plexa_adjust_merge_account::set_defaults() {
  // Same number as cmd_plexa_merge_account, with a different body: one account, two texts, the
  // choice and the channel.
  set_identity("cmd_plexa_adjust_merge_account", 19);
}

ssr_command* cmd_plexa_adjust_merge_account::create_reply() {
  return new cmd_plexa_adjust_merge_account_resp;
}

void cmd_plexa_adjust_merge_account::write_fields(wire_out& out) {
  out.u64(account);
  out.str(first_text);
  out.str(second_text);
  out.u8(choice);
  // A negative channel travels as its two's complement, so -1 is sent as 4294967295.
  out.u32(static_cast<uint32_t>(channel));
}

cmd_plexa_merge_account_handler*
cmd_plexa_merge_account_handler::GetInstance() {
  return engine_singleton<cmd_plexa_merge_account_handler>::get();
}

bool cmd_plexa_merge_account_handler::start(uint64_t first_account,
                                            uint64_t second_account) {
  auto request = std::make_unique<cmd_plexa_merge_account>();
  request->first_account = first_account;
  request->second_account = second_account;
  const sync_handler_spec& spec = spec_of(kMergeHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_merge_account_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  auto* r = static_cast<cmd_plexa_merge_account_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (!to)
    return;
  if (r->status() == 0)
    to->notify_merge_account_result(*r);
  else
    to->notify_merge_account_failed(kMergeRefused, r);
}

void cmd_plexa_merge_account_handler::handle_network_error(int32_t code,
                                                           ssr_command*) {
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_merge_account_failed(
        map_transport_error(spec_of(kMergeHandler), code), nullptr);
}

cmd_plexa_adjust_merge_account_handler*
cmd_plexa_adjust_merge_account_handler::GetInstance() {
  return engine_singleton<cmd_plexa_adjust_merge_account_handler>::get();
}

bool cmd_plexa_adjust_merge_account_handler::start(
    uint64_t account,
    const std::string& first_text,
    const std::string& second_text,
    uint8_t choice) {
  auto request = std::make_unique<cmd_plexa_adjust_merge_account>();
  request->account = account;
  request->first_text = first_text;
  request->second_text = second_text;
  request->choice = choice;
  // The text is read at each start, so a changed channel applies from the next request on; text
  // without a leading number is sent as 0.
  request->channel = channel_number(sync_channel_text());
  choice_ = choice;
  const sync_handler_spec& spec = spec_of(kAdjustHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_adjust_merge_account_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  auto* r = static_cast<cmd_plexa_adjust_merge_account_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (!to)
    return;
  // Neither report includes the request's own account: a refusal passes the frame account id
  // instead.
  if (r->status() == 0)
    to->notify_adjust_account_result(*r, choice_);
  else
    to->notify_adjust_account_failed(kAdjustRefused, frame_account_id(),
                                     choice_);
}

// The account is given as 0 here, unlike in a refusal, and the code comes from the adjust
// handler's own spec.
void cmd_plexa_adjust_merge_account_handler::handle_network_error(
    int32_t code,
    ssr_command*) {
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_adjust_account_failed(
        map_transport_error(spec_of(kAdjustHandler), code), 0, choice_);
}

}  // namespace engine
