// engine_command_results: what the sync-server command handlers and the
// account requests report, handed to the sync dispatcher in its own terms
// (the reply records become the dispatcher's plain values).
//
// Joined: the sign-in by token, the active site, the merge and adjustment
// replies, the token request's outcome and the tips. The ping, get-tree and
// commit replies and the account verification have their receivers in the
// dispatcher's ping, tree and verification code; until those are joined
// here, those outcomes are dropped (docs/engine_assembly.md).
//
// Thread-safety: called on the sync thread (both interfaces say so).
#pragma once

#include "engine/protocol/sync_command_links.h"
#include "engine/web/web_links.h"

namespace engine {

class engine_command_results : public sync_dispatcher_results,
                               public dispatcher_results {
 public:
  // --- sync_dispatcher_results ---
  void notify_login_by_token_success(
      cmd_plexa_login_by_token_resp& reply) override;
  void notify_login_by_token_failed(
      int32_t code,
      cmd_plexa_login_by_token_resp* reply) override;
  void notify_active_site_success(cmd_plexa_active_site_resp& reply) override;
  void notify_active_site_failed(int32_t code,
                                 cmd_plexa_active_site_resp* reply) override;
  void notify_get_tree_success(cmd_plexa_get_tree_resp& reply,
                               int32_t tag,
                               const std::u16string& display_path,
                               uint8_t first_flag,
                               uint8_t second_flag) override;
  void notify_get_tree_failed(int32_t code,
                              cmd_plexa_get_tree_resp& reply,
                              int32_t tag) override;
  void notify_commit_success(cmd_plexa_commit_resp& reply) override;
  void notify_commit_failed(int32_t code,
                            cmd_plexa_commit_resp* reply,
                            const cmd_plexa_commit& request) override;
  void notify_ping_success(cmd_plexa_ping_resp& reply) override;
  void notify_ping_failed(int32_t code, cmd_plexa_ping_resp* reply) override;
  void notify_merge_account_result(
      cmd_plexa_merge_account_resp& reply) override;
  void notify_merge_account_failed(
      int32_t code,
      cmd_plexa_merge_account_resp* reply) override;
  void notify_adjust_account_result(cmd_plexa_adjust_merge_account_resp& reply,
                                    uint8_t choice) override;
  void notify_adjust_account_failed(int32_t code,
                                    uint64_t account_id,
                                    uint8_t choice) override;

  // --- dispatcher_results (account requests) ---
  void notify_apply_token_success(
      std::unique_ptr<Access_Token_Info> info) override;
  void notify_apply_token_failed(
      int32_t kind,
      std::unique_ptr<Access_Token_Info> info) override;
  void notify_verify_account_success(std::unique_ptr<Access_Token_Info> info,
                                     uint64_t account_id,
                                     uint8_t mode) override;
  void notify_verify_account_failed(int32_t kind,
                                    std::unique_ptr<Access_Token_Info> info,
                                    uint8_t mode) override;
  void PostATipAsync(int32_t kind,
                     const std::string& name,
                     const std::string& text) override;
};

}  // namespace engine
