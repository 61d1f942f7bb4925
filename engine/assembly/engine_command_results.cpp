/*
 * Carries the outcome of server commands from the web replies to the dispatcher, each method
 * ending in a single dispatcher call. Replies with an account block go through fields_of, while
 * trees and pings go through tree_reply_from and ping_reply_from, so the dispatcher gets its own
 * structs rather than the protocol's. Token replies arrive as owned objects and are mostly cut
 * down to a fresh record before the hand-over. No state is kept here between calls, so the methods
 * need no order among themselves.
 */
#include "engine/assembly/engine_command_results.h"

#include "engine/assembly/assembly_dispatcher.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/dispatcher/tree_links.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_login_by_token.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/web/access_token_handlers.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The account block as the dispatcher keeps it: the session text, the
// value, the total space (first value) and the account name.
sync_dispatcher::login_reply_fields fields_of(const account_block& block,
                                              uint64_t further_value) {
  sync_dispatcher::login_reply_fields f;
  f.session_token = block.first_text;
  f.value = block.value;
  f.value64 = block.first_value;
  f.second_text = block.second_text;
  // This value lies outside the account block, so the caller supplies it: the token login passes
  // its reply's final_value, the other callers pass 0.
  f.further_value = further_value;
  f.account_id = static_cast<int64_t>(block.account_id);
  return f;
}

}  // namespace

void engine_command_results::notify_login_by_token_success(
    cmd_plexa_login_by_token_resp& reply) {
  sync_dispatcher::login_by_token_reply r;
  r.result = reply.status();
  r.fields = fields_of(reply.account, reply.final_value);
  // The id, the total space and final_value travel twice, inside `fields` and again beside it, so
  // a change to one mapping has to be made in both. The used space travels only here, since
  // fields_of leaves out second_value.
  r.account_id = static_cast<int64_t>(reply.account.account_id);
  r.total_space = static_cast<int64_t>(reply.account.first_value);
  r.used_space = static_cast<int64_t>(reply.account.second_value);
  r.accounts = reply.merge_list;
  r.trailing_value = reply.final_value;
  dispatcher()->notify_login_by_token_success(r);
}

void engine_command_results::notify_login_by_token_failed(
    int32_t code,
    cmd_plexa_login_by_token_resp*) {
  dispatcher()->notify_login_failed(code);
}

void engine_command_results::notify_active_site_success(
    cmd_plexa_active_site_resp& reply) {
  dispatcher()->notify_active_site_success(fields_of(reply.account, 0));
}

void engine_command_results::notify_active_site_failed(
    int32_t code,
    cmd_plexa_active_site_resp*) {
  dispatcher()->notify_active_site_failed(code);
}

void engine_command_results::notify_get_tree_success(
    cmd_plexa_get_tree_resp& reply,
    int32_t tag,
    const std::u16string& display_path,
    uint8_t first_flag,
    uint8_t second_flag) {
  // The converted tree lives only until this method returns, so a pointer to it must not be kept
  // past the call.
  tree_reply tree = tree_reply_from(reply);
  dispatcher()->notify_get_tree_success(tree, tag, display_path, first_flag,
                                        second_flag);
}

void engine_command_results::notify_get_tree_failed(
    int32_t code,
    cmd_plexa_get_tree_resp& reply,
    int32_t tag) {
  dispatcher()->notify_get_tree_failed(code, tree_reply_from(reply), tag);
}

void engine_command_results::notify_commit_success(
    cmd_plexa_commit_resp& reply) {
  dispatcher()->notify_commit_success(reply.path_results,
                                      reply.number_pairs);
}

void engine_command_results::notify_commit_failed(int32_t code,
                                                  cmd_plexa_commit_resp* reply,
                                                  const cmd_plexa_commit&) {
  // Without a reply the status goes over as 0, so the dispatcher cannot tell a missing reply from
  // one whose status is 0; `code` has to carry the difference.
  dispatcher()->notify_commit_failed(code, reply ? reply->status() : 0);
}

void engine_command_results::notify_ping_success(cmd_plexa_ping_resp& reply) {
  dispatcher()->notify_ping_success(ping_reply_from(reply));
}

void engine_command_results::notify_ping_failed(int32_t code,
                                                cmd_plexa_ping_resp* reply) {
  // A missing reply stays visible to the dispatcher as a null pointer, instead of being replaced
  // by an empty ping_reply.
  if (!reply) {
    dispatcher()->notify_ping_failed(code, nullptr);
    return;
  }
  const ping_reply converted = ping_reply_from(*reply);
  // The pointer refers to a local and is valid only during this call.
  dispatcher()->notify_ping_failed(code, &converted);
}

void engine_command_results::notify_merge_account_result(
    cmd_plexa_merge_account_resp& reply) {
  dispatcher()->notify_merge_account_result(fields_of(reply.account, 0));
}

void engine_command_results::notify_merge_account_failed(
    int32_t code,
    cmd_plexa_merge_account_resp*) {
  dispatcher()->notify_merge_account_failed(code);
}

void engine_command_results::notify_adjust_account_result(
    cmd_plexa_adjust_merge_account_resp& reply,
    uint8_t choice) {
  dispatcher()->notify_adjust_account_result(fields_of(reply.account, 0),
                                             reply.status(), choice);
}

void engine_command_results::notify_adjust_account_failed(int32_t code,
                                                          uint64_t account_id,
                                                          uint8_t choice) {
  dispatcher()->notify_adjust_account_failed(
      code, static_cast<int64_t>(account_id), choice);
}

void engine_command_results::notify_apply_token_success(
    std::unique_ptr<Access_Token_Info> info) {
  // Without token info the dispatcher is not called at all, unlike notify_verify_account_success,
  // which then sends an empty record.
  if (!info)
    return;
  auto record = std::make_unique<access_token_record>();
  record->access_token = info->access_token;
  record->refresh_token = info->refresh_token;
  // Both tokens are copied by now, so the rest of the reply can be freed before the dispatcher
  // runs; `info` must not be read below this line.
  info.reset();
  dispatcher()->apply_access_token(std::move(record));
}

void engine_command_results::notify_apply_token_failed(
    int32_t kind,
    std::unique_ptr<Access_Token_Info> info) {
  // Only the two values the dispatcher reads cross over; the rest of the
  // reply (tokens of a half-failed grant included) goes with `info`.
  auto failure = std::make_unique<sync_dispatcher::access_token_failure>();
  // A null `info` still produces a failure object, with its fields as constructed, so the
  // dispatcher gets a non-null pointer either way.
  if (info) {
    failure->error_code = info->error_code;
    failure->captcha_url = info->check_code_url;
  }
  info.reset();
  dispatcher()->notify_access_token_failed(kind, std::move(failure));
}

void engine_command_results::notify_verify_account_success(
    std::unique_ptr<Access_Token_Info> info,
    uint64_t account_id,
    uint8_t mode) {
  auto record = std::make_unique<access_token_record>();
  if (info) {
    record->access_token = info->access_token;
    record->refresh_token = info->refresh_token;
  }
  info.reset();
  // The 64-bit id crosses as two 32-bit halves, the low one first: 0x0000000500000007 goes over as
  // 7, then 5. Swapping them would still compile but give another account's id.
  dispatcher()->notify_verify_account_result(
      std::move(record), static_cast<uint32_t>(account_id),
      static_cast<uint32_t>(account_id >> 32), mode);
}

void engine_command_results::notify_verify_account_failed(
    int32_t kind,
    std::unique_ptr<Access_Token_Info> info,
    uint8_t mode) {
  // This overload takes `kind` first and receives the whole Access_Token_Info, not a reduced
  // record; ownership leaves this method with the move.
  dispatcher()->notify_verify_account_result(kind, std::move(info), mode);
}

void engine_command_results::PostATipAsync(int32_t kind,
                                           const std::string& name,
                                           const std::string& text) {
  // Both texts arrive as UTF-8 and are converted to UTF-16 for the dispatcher, while `kind` passes
  // unchanged.
  dispatcher()->PostATipAsync(kind, platform::utf8_to_utf16(name),
                              platform::utf8_to_utf16(text));
}

}  // namespace engine
