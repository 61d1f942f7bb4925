// engine_dispatcher_links: the account's merge and verification commands,
// and the start steps of the dispatcher that set up the engine's filters.
#include "engine/assembly/engine_dispatcher_links.h"

#include "engine/database/file_name_filter.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/records/dispatcher_records.h"

namespace engine {

namespace {

// io_thread's message codes.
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

void engine_dispatcher_links::post_verify_account(
    std::unique_ptr<verify_account_request> request,
    std::unique_ptr<login_extra> device) {
  if (!request || !device)
    return;
  if (FAILED(io_thread::PostMessage(kVerifyAccount,
                                    reinterpret_cast<uintptr_t>(request.get()),
                                    device.get())))
    return;  // both freed here
  request.release();
  device.release();
}

void engine_dispatcher_links::clear_verify_busy() {
  if (io_thread* io = held_io_thread())
    io->set_verify_busy(false);
}

void engine_dispatcher_links::post_release_verify_handler() {
  io_thread::PostMessage(kReleaseVerifyHandler, 0, nullptr);
}

void engine_dispatcher_links::fill_ignored_extensions() {
  engine::fill_ignored_extensions();
}

}  // namespace engine
