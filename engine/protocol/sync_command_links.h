// What the sync-server command handlers report to. (What they count goes to
// the statistics records, engine/statistics/.)
//
// The handlers never reach the engine's coordinator, update agent, import
// manager or network command object by name: those implement the small
// interfaces below and install themselves with set_sync_command_links(), and
// a test installs recording ones. A handler reads the links when it reports,
// so an outcome that arrives while a receiver is missing is dropped.
//
// The objects handed to a receiver by reference or pointer (replies,
// requests) are the handler's and valid only during the call.
//
// Thread-safety: the links may be set and read from any thread. Receivers
// are called on the sync thread, except authcode_results, which is called on
// the frame thread (the authorisation-code handlers live there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class cmd_plexa_active_site_resp;
class cmd_plexa_adjust_merge_account_resp;
class cmd_plexa_authcode_resp;
class cmd_plexa_commit;
class cmd_plexa_commit_resp;
class cmd_plexa_get_tree_resp;
class cmd_plexa_login_by_token_resp;
class cmd_plexa_merge_account_resp;
class cmd_plexa_ping_resp;
class cmd_plexa_set_cfg_info_resp;
class cmd_plexa_update_resp;
class cmd_plexa_usb_import_resp;

// The sync dispatcher. A "reply or none" is null when the request failed
// before a reply decoded.
class sync_dispatcher_results {
 public:
  virtual void notify_login_by_token_success(
      cmd_plexa_login_by_token_resp& reply) = 0;
  virtual void notify_login_by_token_failed(
      int32_t code,
      cmd_plexa_login_by_token_resp* reply) = 0;
  virtual void notify_active_site_success(
      cmd_plexa_active_site_resp& reply) = 0;
  virtual void notify_active_site_failed(int32_t code,
                                         cmd_plexa_active_site_resp* reply) = 0;
  // `tag` is the purpose the request was queued with; the display path and
  // flags are those it was queued with (a depth-one listing's).
  virtual void notify_get_tree_success(cmd_plexa_get_tree_resp& reply,
                                       int32_t tag,
                                       const std::u16string& display_path,
                                       uint8_t first_flag,
                                       uint8_t second_flag) = 0;
  virtual void notify_get_tree_failed(int32_t code,
                                      cmd_plexa_get_tree_resp& reply,
                                      int32_t tag) = 0;
  virtual void notify_commit_success(cmd_plexa_commit_resp& reply) = 0;
  virtual void notify_commit_failed(int32_t code,
                                    cmd_plexa_commit_resp* reply,
                                    const cmd_plexa_commit& request) = 0;
  virtual void notify_ping_success(cmd_plexa_ping_resp& reply) = 0;
  virtual void notify_ping_failed(int32_t code, cmd_plexa_ping_resp* reply) = 0;
  virtual void notify_merge_account_result(
      cmd_plexa_merge_account_resp& reply) = 0;
  virtual void notify_merge_account_failed(
      int32_t code,
      cmd_plexa_merge_account_resp* reply) = 0;
  virtual void notify_adjust_account_result(
      cmd_plexa_adjust_merge_account_resp& reply,
      uint8_t choice) = 0;
  virtual void notify_adjust_account_failed(int32_t code,
                                            uint64_t account_id,
                                            uint8_t choice) = 0;

 protected:
  ~sync_dispatcher_results() = default;
};

// The update agent.
class update_agent_results {
 public:
  virtual void on_update_success(cmd_plexa_update_resp& reply) = 0;
  virtual void on_update_failed(int32_t code, cmd_plexa_update_resp* reply) = 0;

 protected:
  ~update_agent_results() = default;
};

// The photo-import manager; `status` is the reply's (0 for transport
// failures).
class usb_import_results {
 public:
  virtual void on_usb_import_success(cmd_plexa_usb_import_resp& reply) = 0;
  virtual void NotifyUpdateUsbInfoFailed(int32_t code, uint16_t status) = 0;
  virtual void on_set_cfg_info_success(cmd_plexa_set_cfg_info_resp& reply) = 0;
  virtual void NotifySetSvrCfgInfoFailed(int32_t code, uint16_t status) = 0;

 protected:
  ~usb_import_results() = default;
};

// The network command object (frame thread).
class network_command_results {
 public:
  virtual void notify_authcode_success(cmd_plexa_authcode_resp& reply,
                                       int32_t index) = 0;
  virtual void notify_authcode_failed(int32_t code,
                                      cmd_plexa_authcode_resp* reply,
                                      int32_t index) = 0;
  virtual void clear_keepalive_pending() = 0;

 protected:
  ~network_command_results() = default;
};

// A null member is a receiver the engine does not have.
struct sync_command_links {
  sync_dispatcher_results* dispatcher = nullptr;
  update_agent_results* updates = nullptr;
  usb_import_results* usb_import = nullptr;
  network_command_results* network = nullptr;
  // The install channel text; the registry's (read_channel_from_registry)
  // when unset.
  std::function<std::string()> channel;
};

void set_sync_command_links(const sync_command_links& links);
sync_command_links get_sync_command_links();
// The channel text as the links give it.
std::string sync_channel_text();

}  // namespace engine
