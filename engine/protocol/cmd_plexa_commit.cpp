/*
 * Sends a batch of local changes to the sync server and hands the outcome to the dispatcher. The
 * handler copies the batch into a request and passes it to start_request; the reply is decoded
 * into per-path results and number pairs, and its status then decides between success and refusal.
 * Failure reports carry the command that was sent, so the dispatcher can see which items it held.
 * The paths of the batch are kept apart from the request, so they can still be looked up after it
 * has finished.
 */
#include "engine/protocol/cmd_plexa_commit.h"

#include <algorithm>

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/statistics/statistic_records.h"
#include "platform/text/utf.h"

namespace engine {

namespace {
constexpr char kCmdPlexaCommitHandler[] = "cmd_plexa_commit_handler";
// Code given to the dispatcher when the server answered with a non-zero status; failures without a
// usable answer get theirs from map_transport_error.
constexpr int32_t kCmdPlexaCommitRefused = 51;
}  // namespace

void cmd_plexa_commit_resp::set_defaults() {
  set_identity("cmd_plexa_commit_resp", 107);
}

void cmd_plexa_commit_resp::decode_fields(cmd_stream& stream) {
  wire_in in(stream);
  // Cleared first because the loops below append: decoding into the same object twice must not mix
  // two replies.
  path_results.clear();
  number_pairs.clear();
  first_value = in.u64();
  second_value = in.u64();
  for (uint32_t n = in.u32(); n > 0; --n) {
    commit_path_result r;
    r.path = in.str();
    r.result = in.u16();
    path_results.push_back(std::move(r));
  }
  for (uint32_t n = in.u32(); n > 0; --n) {
    commit_number_pair p;
    p.first = in.u64();
    p.second = in.u32();
    number_pairs.push_back(p);
  }
}

void cmd_plexa_commit::set_defaults() {
  set_identity("cmd_plexa_commit", 7);
  set_compress(true);
}

ssr_command* cmd_plexa_commit::create_reply() {
  return new cmd_plexa_commit_resp;
}

void cmd_plexa_commit::write_fields(wire_out& out) {
  out.str(first_text);
  out.str(second_text);
  out.u32(static_cast<uint32_t>(items.size()));
  for (const commit_item& i : items) {
    out.str(i.path);
    out.u8(i.first_flag);
    out.u8(i.second_flag);
    // The name is held in UTF-16 and converted here; the path is a byte string already and goes
    // out unchanged.
    out.str(platform::utf16_to_utf8(i.name));
    out.str(i.first_text);
    out.str(i.second_text);
    out.str(i.third_text);
    out.u64(i.first_value);
    out.u64(filetime_to_wire_seconds(i.time));
    out.u64(i.second_value);
    out.u32(i.value);
    out.u8(i.third_flag);
    out.str(i.fourth_text);
    out.str(i.fifth_text);
  }
}

cmd_plexa_commit_handler* cmd_plexa_commit_handler::GetInstance() {
  return engine_singleton<cmd_plexa_commit_handler>::get();
}

bool cmd_plexa_commit_handler::start(const std::string& first_text,
                                     const std::string& second_text,
                                     const std::vector<commit_item>& items) {
  auto request = std::make_unique<cmd_plexa_commit>();
  request->first_text = first_text;
  request->second_text = second_text;
  request->items = items;
  std::vector<std::string> paths;
  for (const commit_item& i : items)
    paths.push_back(i.path);
  const sync_handler_spec& spec = spec_of(kCmdPlexaCommitHandler);
  if (!start_request(std::move(request), spec.kind, spec.timeout_ms,
                     spec.message))
    return false;
  // Replaced only once the request was accepted, so a start that fails leaves contains_path
  // answering for the previous batch.
  paths_ = std::move(paths);
  statistic_commit::GetInstance()->count_send();
  return true;
}

bool cmd_plexa_commit_handler::contains_path(const std::string& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

void cmd_plexa_commit_handler::handle_response(cmd_param* p) {
  if (!check_response(p))
    return;
  statistic_commit::GetInstance()->count_recv();
  // The cast relies on create_reply making this type for the request.
  auto* r = static_cast<cmd_plexa_commit_resp*>(reply());
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  if (!to)
    return;
  if (r->status() == 0) {
    to->notify_commit_success(*r);
  } else if (block()->command) {
    to->notify_commit_failed(
        kCmdPlexaCommitRefused, r,
        static_cast<const cmd_plexa_commit&>(*block()->command));
  }
}

void cmd_plexa_commit_handler::handle_network_error(int32_t code,
                                                    ssr_command*) {
  // A time-out reaches this handler like any other channel failure.
  statistic_commit::GetInstance()->count_neterr();
  sync_dispatcher_results* to = get_sync_command_links().dispatcher;
  // The report takes the command by reference, so without a block or a command the dispatcher
  // hears nothing; the error has been counted by then.
  if (to && block() && block()->command)
    to->notify_commit_failed(
        map_transport_error(spec_of(kCmdPlexaCommitHandler), code), nullptr,
        static_cast<const cmd_plexa_commit&>(*block()->command));
}

}  // namespace engine
