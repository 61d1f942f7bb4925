// engine_dispatcher_links: the account's merge and verification commands,
// and the start steps of the dispatcher that set up the engine's filters.
#include "engine/assembly/engine_dispatcher_links.h"

#include <utility>

#include "engine/database/file_name_filter.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/records/dispatcher_records.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/web/public_link_handlers.h"

namespace engine {

namespace {

// io_thread's message codes.
constexpr uint32_t kPublicLink = 116;
constexpr uint32_t kClosePublicLink = 117;
constexpr uint32_t kVerifyAccount = 135;
constexpr uint32_t kReleaseVerifyHandler = 138;

}  // namespace

bool engine_dispatcher_links::start_merge_account(uint64_t first_account,
                                                  uint64_t second_account) {
  return cmd_plexa_merge_account_handler::GetInstance()->start(first_account,
                                                               second_account);
}

bool engine_dispatcher_links::start_adjust_merge_account(
    uint64_t account_id,
    const std::string& access_token,
    const std::string& session_token,
    uint8_t flag) {
  return cmd_plexa_adjust_merge_account_handler::GetInstance()->start(
      account_id, access_token, session_token, flag);
}

// Ownership of both objects crosses with the message: the request travels in the integer argument,
// the device in the pointer argument. Until the post succeeds the two unique_ptrs still own them,
// so a null argument or a failed post leaves nothing behind.
void engine_dispatcher_links::post_verify_account(
    std::unique_ptr<verify_account_request> request,
    std::unique_ptr<login_extra> device) {
  if (!request || !device)
    return;
  if (FAILED(io_thread::PostMessage(kVerifyAccount,
                                    reinterpret_cast<uintptr_t>(request.get()),
                                    device.get())))
    return;  // both freed here
  // The message holds the pointers from here on. Its receiver may already be running, or done with
  // the objects, so they are let go without being read again.
  request.release();
  device.release();
}

void engine_dispatcher_links::clear_verify_busy() {
  // Set directly rather than by a message; with no io thread held there is no flag to clear and
  // nothing happens.
  if (io_thread* io = held_io_thread())
    io->set_verify_busy(false);
}

void engine_dispatcher_links::post_release_verify_handler() {
  // The message carries no payload, so a failed post leaves nothing to free.
  io_thread::PostMessage(kReleaseVerifyHandler, 0, nullptr);
}

void engine_dispatcher_links::post_captcha_fetch(std::string address,
                                                 int32_t error_code) {
  post_captcha_request(std::move(address), error_code);
}

void engine_dispatcher_links::post_public_link(
    std::unique_ptr<public_link_open_request> request) {
  // A null request posts nothing. When the post fails, release() is skipped and the request is
  // freed on return; the caller is not told either way.
  if (request &&
      SUCCEEDED(io_thread::PostMessage(kPublicLink, 0, request.get())))
    request.release();
}

void engine_dispatcher_links::post_close_share_link(
    const std::string& session_token,
    const std::string& link_id,
    int32_t link_handle) {
  account_info account;
  // The user id is read from the account at the time of the call, while the session token is the
  // one the caller passed.
  get_account_info(&account);
  auto request = std::make_unique<public_link_close_request>();
  request->user_id = static_cast<uint64_t>(account.user_id);
  request->sid = session_token;
  request->share_key = link_id;
  request->context = link_handle;
  if (SUCCEEDED(io_thread::PostMessage(kClosePublicLink, 0, request.get())))
    request.release();
}

void engine_dispatcher_links::record_start_facts() {
  init_statistics_identity();
}

void engine_dispatcher_links::fill_ignored_extensions() {
  // The engine:: prefix is needed: the bare name would find this member first and call itself
  // without end.
  engine::fill_ignored_extensions();
}

void engine_dispatcher_links::clear_login_statistics() {
  reset_login_counters();
}

}  // namespace engine
