// The account verification's failures, the cloud-space figures and uploads
// the storage service refused for want of space: each ends in a notice to
// the client. Sync thread.
#include <algorithm>
#include <string>
#include <utility>

#include "common/dll_factory/dll_utility.h"
#include "common/dll_factory/setting.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/web/access_token_handlers.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// The service's answers that ask for a captcha first.
constexpr int32_t kSyncDispatcherSpaceCaptchaNeeded = 20014;
constexpr int32_t kSyncDispatcherSpaceCaptchaWrong = 40010;
// Upload refused: the cloud space is used up.
constexpr int32_t kSpaceExhausted = 102;
constexpr uint32_t kSpaceTipPeriodMs = 30 * 60 * 1000;

}  // namespace

std::string sync_dispatcher::captcha_base_address() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return "http://127.0.0.1";
  const std::string host =
      s->GetString("plexa", "alipay_captcha_server", "127.0.0.1");
  return s->GetString("plexa", "captcha_base_address", "http://" + host);
}

void sync_dispatcher::notify_verify_account_result(
    int32_t code,
    std::unique_ptr<Access_Token_Info> reply,
    uint8_t request_mark) {
  links().clear_verify_busy();
  int32_t kind = 0;
  if (code == 20 && reply &&
      (reply->error_code == kSyncDispatcherSpaceCaptchaNeeded ||
       reply->error_code == kSyncDispatcherSpaceCaptchaWrong)) {
    std::string address = reply->check_code_url;
    const std::string base = captcha_base_address();
    const size_t at = base.empty() ? std::string::npos : address.find(base);
    if (at != std::string::npos)
      address.erase(at, base.size());
    links().post_captcha_fetch(std::move(address), reply->error_code);
  } else {
    const int32_t status =
        map_server_error(code == 20 && reply ? reply->error_code : code);
    if (facade_)
      facade_->Fire_OnAdjustAccountResult(status, account.user_id,
                                          request_mark);
    kind = (status == 2 || status == 13) ? 2 : 0;
  }
  report_login_result(kind);
  reply.reset();
  links().post_release_verify_handler();
}

bool sync_dispatcher::notify_net_disk_status_changed(int64_t total,
                                                     int64_t used,
                                                     bool raise_event) {
  account.used_space = used;
  account.total_space = total;
  // Only the figures go to the process-wide copy: the dispatcher's own record
  // may hold sign-in values it has not published yet.
  update_account_info([&](account_info& shared) {
    shared.used_space = used;
    shared.total_space = total;
  });
  links().store_space(used, total);
  // The figures come from the service: the difference is taken without
  // overflow, and an account over its quota has nothing to fill.
  links().set_upload_free_space(total > used ? static_cast<uint64_t>(total) -
                                                   static_cast<uint64_t>(used)
                                             : 0);
  compute_free_space();
  if (raise_event && facade_)
    facade_->Fire_OnNetDiskStatusChanged(used, total);
  publish_login_state();
  return true;
}

void sync_dispatcher::notify_upload_refused(int32_t code,
                                            const std::u16string& path) {
  if (code != kSpaceExhausted)
    return;
  compute_free_space();
  bool found = false;
  file_journal_entry entry;
  comp_tree::GetInstance()->update_entry(
      server_path(path),
      [&found](file_journal_entry& e, bool exists) {
        found = exists;
        if (!exists)
          return false;
        e.local.state = 3;
        return true;
      },
      &entry);
  if (!found)
    return;
  update_icon_state(entry, 4);
  show_space_tip(account.total_space, entry.local.size);
}

void sync_dispatcher::show_space_tip(int64_t total, int64_t file_size) {
  const uint32_t now = platform::tick_count();
  if (now - last_space_tip_tick < kSpaceTipPeriodMs)
    return;
  last_space_tip_tick = now;
  // A file of unknown size (-1) is outgrown by every queued upload.
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (!links().count_uploads_at_least(
          static_cast<uint64_t>(std::max<int64_t>(file_size, 0)), &count,
          &bytes) ||
      count == 0)
    return;
  std::u16string message = text(10083);
  message += dll_factory::format_size(
      static_cast<uint64_t>(std::max<int64_t>(total, 0)));
  message += u"，";
  message += text(10084);
  message += platform::utf8_to_utf16(std::to_string(count));
  message += text(10085);
  message += dll_factory::format_size(bytes);
  message += text(10086);
  message += text(10079);
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(6, 0, text(10823), message, u"");
}

}  // namespace engine
