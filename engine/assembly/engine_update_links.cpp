/*
 * Passes the update agent's calls on in two directions: sending and cancelling go to the update
 * command, while results, failures and the question of skipping a folder go to the sync
 * dispatcher. No state is kept here between calls.
 */
#include "engine/assembly/engine_update_links.h"

#include <utility>

#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/dispatcher/tree_links.h"

namespace engine {

bool engine_update_links::send_update(
    const std::string& login_text,
    const std::vector<update_request_item>& items) {
  return send_update_command(login_text, items);
}

void engine_update_links::cancel_update() {
  cancel_update_command();
}

void engine_update_links::apply_update_result(
    update_agent*,
    const uint64_t*,
    const std::vector<std::string>& texts,
    update_folder_map& folders) {
  account_info account;
  get_account_info(&account);
  // The folder map is given up to the conversion as an rvalue, so the caller must not rely on its
  // contents afterwards.
  sync_dispatcher::GetInstance()->notify_tree_update(account.total_space,
                                                     account.used_space, texts,
                                                     tree_groups_from(std::move(folders)));
}

bool engine_update_links::is_update_folder_skipped(uint64_t folder_id) {
  return sync_dispatcher::GetInstance()->queued_tree_request_flag(folder_id);
}

void engine_update_links::on_update_failed(int32_t code) {
  sync_dispatcher::GetInstance()->on_update_command_failed(code);
}

}  // namespace engine
