// Where the engine object's requests go: its own frame messages and their
// handler, the waitable tasks, the two speed limits and the hand-over of
// pending cloud deletes.
//
// Messages. A method builds its payload on the heap and posts it with its
// code to the object's own message sink; from then on the message owns the
// payload. The handler runs the request on the frame thread and frees the
// payload; a message the frame drops (the sink was unregistered with it
// still queued) frees its payload in discard_message. A post the frame
// refuses frees the payload at once, so no path leaks one.
//
// Speed limits are KiB per second from the client, -1 for none. The byte
// figure is computed in 64 bits and kept between the floor (20480 bytes per
// second for downloads, 10240 for uploads) and the largest limit the speed
// limits can hold below "unlimited" (0xFFFFFFFE); any other negative value
// is refused.
#include <algorithm>

#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/dll_utility.h"
#include "common/dll_factory/setting.h"
#include "engine/database/install_values.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/plexa_links.h"
#include "engine/facade/plexa_messages.h"
#include "engine/facade/plexa_tasks.h"
#include "interfaces/framework.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

using namespace facade;

namespace {

constexpr int64_t kDownloadFloor = 20480;
constexpr int64_t kUploadFloor = 10240;
// One below kUnlimited, so a huge finite limit cannot turn into "no limit" when it is narrowed to
// 32 bits for the frame message.
constexpr int64_t kLimitCeiling = 0xFFFFFFFE;
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

// The integer has to go back to plexa_payload* first, because that is the pointer type
// post_payload turned into a number; the static_cast then steps down to the record. Nothing checks
// T at run time, so each case in OnMessage must name the record type that was posted with its
// code.
template <class T>
T& payload(uintptr_t p1) {
  return *static_cast<T*>(reinterpret_cast<plexa_payload*>(p1));
}

// Builds the frame client's proxy description from the caller's fixed-layout record. The texts are
// taken by their length fields and not by a terminator.
frame_client::proxy_info proxy_of(const proxy_record& r) {
  auto text = [](const char* bytes, uint32_t length) {
    // Caps the stored length, so a record that claims 5000 bytes is still read for 256 at most.
    return std::string(bytes, std::min<uint32_t>(length, 256));
  };
  frame_client::proxy_info p;
  p.type = static_cast<int32_t>(r.type);
  p.host = text(r.host, r.host_length);
  // Keeps the low 16 bits, the range of a port number: 0x10000 + 3128 becomes 3128.
  p.port = static_cast<int32_t>(r.port & 0xFFFF);
  p.user = text(r.user, r.user_length);
  p.password = text(r.password, r.password_length);
  return p;
}

// The folder and its missing parents; false when it is not a folder then.
bool make_folder(const std::u16string& folder) {
  // The empty name is turned away first, so make_dir_chain is not called without a path.
  return !folder.empty() &&
         platform::make_dir_chain(platform::utf16_to_utf8(folder));
}

}  // namespace

// ---- Speed limits ----

// The limit in bytes per second for a client's KiB per second (-1 stays -1).
static int64_t speed_limit_bytes(int32_t kib_per_second, int64_t floor) {
  // The "no limit" mark must skip the arithmetic: -1 * 1024 would be -1024, and the clamp would
  // raise that to the floor, the slowest speed instead of none.
  if (kib_per_second == -1)
    return -1;
  // Widening before the multiplication matters: 4194304 KiB is 4294967296 bytes, which is 0 in 32
  // bits, but here it is clamped to 4294967294. At the low end a download limit of 5 gives 5120
  // and is raised to 20480, and 0 ends at the floor too, so it does not mean "unlimited".
  return std::clamp<int64_t>(int64_t{kib_per_second} * 1024, floor,
                             kLimitCeiling);
}

// Shared body of both setters. It stores the figure, has the sync thread take a speed sample and
// posts the figure to the frame thread, which applies it in OnMessage.
HRESULT CPlexa::set_speed_limit(int32_t kib_per_second, bool download) {
  // Refused before anything is stored or posted, so a bad value leaves the previous limit in
  // force.
  if (kib_per_second < -1)
    return E_INVALIDARG;
  const int64_t bytes = speed_limit_bytes(
      kib_per_second, download ? kDownloadFloor : kUploadFloor);
  // Without a settings object the limit is still applied through the message below, but it is not
  // stored.
  if (dll_factory::setting* settings = dll_factory::setting::GetInstance())
    settings->SetInt64(setting_name::kEnv,
                       download ? setting_name::kUserDownloadSpeedLimit
                                : setting_name::kUserUploadSpeedLimit,
                       bytes);
  // The task runs later on the sync thread and keeps this bare pointer, so the links object has to
  // outlive the queued task.
  plexa_links* links = &get_plexa_links();
  if (download)
    sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::SetDownloadSpeedLimit"),
                          [links] { links->sample_download_speed(true); });
  else
    sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::SetUploadSpeedLimit"),
                          [links] { links->sample_upload_speed(true); });
  // The stored form of "no limit" is -1, while the message carries it as 0xFFFFFFFF, since the
  // frame side takes an unsigned 32-bit figure.
  post_value(download ? kMsgDownloadSpeedLimit : kMsgUploadSpeedLimit,
             bytes < 0 ? kUnlimited : static_cast<uint32_t>(bytes));
  return S_OK;
}

HRESULT CPlexa::SetDownloadSpeedLimit(int32_t kib_per_second) {
  return set_speed_limit(kib_per_second, true);
}

HRESULT CPlexa::SetUploadSpeedLimit(int32_t kib_per_second) {
  return set_speed_limit(kib_per_second, false);
}

// ---- Posting frame messages ----

void CPlexa::post_payload(uint32_t code,
                          std::unique_ptr<facade::plexa_payload> record) {
  // Ownership moves to the message only when the post succeeds. On both other ways out the
  // unique_ptr still holds the record and frees it. Callers are not told, so they return S_OK even
  // when nothing was queued.
  if (is_unregistered())
    return;  // the record goes with the unique_ptr
  // Once the post succeeded the frame thread may already have run the message and freed the
  // record, so it must not be read here any more; release() just gives up the pointer.
  if (SUCCEEDED(
          post_message(code, reinterpret_cast<uintptr_t>(record.get()), 0)))
    record.release();
}

// For messages whose p1 is a plain number. There is nothing to free when the post is refused, so
// its result is dropped.
void CPlexa::post_value(uint32_t code, uintptr_t value) {
  if (!is_unregistered())
    post_message(code, value, 0);
}

HRESULT CPlexa::GetWebLoginUrl() {
  // Before the engine has started no message is queued, and S_FALSE tells the caller that the
  // request was not taken.
  if (!started())
    return S_FALSE;
  post_value(kMsgGetWebLoginUrl, 0);
  return S_OK;
}

HRESULT CPlexa::StopTasksForQuit() {
  post_value(kMsgStopTasksForQuit, 0);
  return S_OK;
}

HRESULT CPlexa::SetHttpsEnabled(int32_t flag) {
  if (!started())
    return S_FALSE;
  // The flag goes through uint32_t so that a negative value is not sign-extended to pointer width.
  // The handler just tests for zero, so -1 enables HTTPS as 1 does.
  post_value(kMsgSetHttpsEnabled, static_cast<uint32_t>(flag));
  return S_OK;
}

HRESULT CPlexa::GetShareList() {
  post_value(kMsgGetShareList, 0);
  return S_OK;
}

HRESULT CPlexa::AcceptShare(uint64_t namespace_id, int32_t action) {
  auto r = std::make_unique<share_accept_record>();
  r->namespace_id = namespace_id;
  r->action = action;
  post_payload(kMsgAcceptShare, std::move(r));
  return S_OK;
}

HRESULT CPlexa::InviteShare(const char16_t* folder,
                            const char16_t* text,
                            const plexa_text_list* users) {
  auto r = std::make_unique<share_invite_record>();
  r->folder = text_of(folder);
  r->text = text_of(text);
  r->users = copy_list(users);
  post_payload(kMsgInviteShare, std::move(r));
  return S_OK;
}

HRESULT CPlexa::SendPhoneCode(const char16_t* phone) {
  auto r = std::make_unique<text_record>();
  r->text = utf8_of(phone);
  post_payload(kMsgSendPhoneCode, std::move(r));
  return S_OK;
}

HRESULT CPlexa::RegisterPhone(const char16_t* phone,
                              const char16_t* password,
                              const char16_t* code) {
  auto r = std::make_unique<register_phone_record>();
  r->phone = utf8_of(phone);
  // Digested before queuing, so the waiting record holds the digest of the UTF-8 text and not the
  // password itself.
  r->password_digest = dll_factory::md5_digest_of(utf8_of(password));
  r->code = utf8_of(code);
  post_payload(kMsgRegisterPhone, std::move(r));
  return S_OK;
}

HRESULT CPlexa::GetAccountDetails(uint64_t user_id) {
  auto r = std::make_unique<account_details_record>();
  r->user_id = user_id;
  post_payload(kMsgAccountDetails, std::move(r));
  return S_OK;
}

HRESULT CPlexa::SetProxyInfo(const proxy_record* proxy,
                             int32_t use_system_proxy) {
  if (!proxy)
    return E_POINTER;
  // The proxy is set on the calling thread before the message is posted, so when the frame thread
  // reconnects the transfers the new proxy is already in place. The message itself needs no
  // payload.
  frame_client::set_proxy_info(proxy_of(*proxy), use_system_proxy != 0);
  post_value(kMsgSetProxyInfo, 0);
  return S_OK;
}

HRESULT CPlexa::SendPhoneSMS(const char16_t* phone,
                             int32_t business_type,
                             const char16_t* text) {
  auto r = std::make_unique<sms_record>();
  r->phone = utf8_of(phone);
  r->business_type = business_type;
  r->text = utf8_of(text);
  post_payload(kMsgSendPhoneSMS, std::move(r));
  return S_OK;
}

// One entry for two requests: in OnMessage a nonzero selector leads to the single-file share and
// zero to the folder link, which takes the path alone and ignores value.
HRESULT CPlexa::CreateShareSingleFileExternal(int32_t value,
                                              uintptr_t selector,
                                              const char16_t* path) {
  auto r = std::make_unique<link_record>();
  r->path = text_of(path);
  r->value = value;
  // Compared at full width and not cast to a smaller integer, because a selector such as 0x10000
  // has all its low 16 bits clear and must still count as set.
  r->selector = selector != 0;
  post_payload(kMsgCreateShareLink, std::move(r));
  return S_OK;
}

HRESULT CPlexa::CloseShareSingleFileExternal(int32_t link_handle,
                                             uintptr_t selector,
                                             const char16_t* link_id) {
  auto r = std::make_unique<close_link_record>();
  r->link_id = utf8_of(link_id);
  r->link_handle = link_handle;
  r->selector = selector != 0;
  post_payload(kMsgCloseShareLink, std::move(r));
  return S_OK;
}

HRESULT CPlexa::GetLoginCaptcha() {
  post_value(kMsgGetLoginCaptcha, 0);
  return S_OK;
}

// ---- The message handler (frame thread) ----

void CPlexa::handle_message(uint32_t code, uintptr_t p1, uintptr_t p2) {
  // Takes ownership before the request runs, so the payload is freed however OnMessage is left.
  // carries_payload has to agree with the posting side: a code that carries a number must answer
  // false, or a speed limit of 30720 would be deleted as if it were an address.
  std::unique_ptr<plexa_payload> owned(
      carries_payload(code) ? reinterpret_cast<plexa_payload*>(p1) : nullptr);
  OnMessage(code, p1, p2);
}

// Counterpart of handle_message for a message that never runs. It deletes through the base type,
// so plexa_payload needs a virtual destructor for the records' own strings and lists to be
// released.
void CPlexa::discard_message(uint32_t code, uintptr_t p1, uintptr_t) {
  if (carries_payload(code))
    delete reinterpret_cast<plexa_payload*>(p1);
}

// Runs one request and owns nothing. The payload references below are valid just until
// handle_message returns, so a request that goes on after this call must not keep them.
void CPlexa::OnMessage(uint32_t code, uintptr_t p1, uintptr_t) {
  plexa_links& links = get_plexa_links();
  switch (code) {
    case kMsgGetWebLoginUrl:
      links.do_get_web_login_url();
      break;
    case kMsgStopTasksForQuit:
      links.stop_tasks_for_quit();
      break;
    case kMsgSetHttpsEnabled:
      links.set_https_enabled(p1 != 0);
      break;
    case kMsgGetShareList:
      links.do_get_shared_list();
      break;
    case kMsgAcceptShare: {
      auto& r = payload<share_accept_record>(p1);
      links.do_share_accept(r.namespace_id, r.action);
      break;
    }
    case kMsgInviteShare: {
      auto& r = payload<share_invite_record>(p1);
      links.do_share_invite(r.folder, r.text, r.users);
      break;
    }
    case kMsgSendPhoneCode:
      links.do_send_phone_code(payload<text_record>(p1).text);
      break;
    case kMsgRegisterPhone: {
      auto& r = payload<register_phone_record>(p1);
      links.do_register_phone(r.phone, r.password_digest, r.code);
      break;
    }
    case kMsgAccountDetails:
      links.do_account_details(payload<account_details_record>(p1).user_id);
      break;
    case kMsgSetProxyInfo:
      links.reconnect_transfers();
      break;
    case kMsgUploadSpeedLimit:
      // The narrowing loses nothing, because set_speed_limit posted a uint32_t; 0xFFFFFFFF arrives
      // here as "no limit".
      set_upload_speed_limit(static_cast<uint32_t>(p1));
      break;
    case kMsgDownloadSpeedLimit:
      set_download_speed_limit(static_cast<uint32_t>(p1));
      break;
    case kMsgSendPhoneSMS: {
      auto& r = payload<sms_record>(p1);
      links.do_send_phone_sms(r.phone, r.business_type, r.text);
      break;
    }
    case kMsgCreateShareLink: {
      auto& r = payload<link_record>(p1);
      if (r.selector)
        links.create_share_single_file_external(r.path, r.value);
      else
        links.do_share_folder_link(r.path);
      break;
    }
    case kMsgCloseShareLink: {
      auto& r = payload<close_link_record>(p1);
      links.close_share_single_file_external(r.link_id, r.link_handle,
                                             r.selector);
      break;
    }
    case kMsgMoveCloudFiles: {
      auto& r = payload<node_list_record>(p1);
      links.do_move_node(r.paths, r.destination);
      break;
    }
    case kMsgRenameCloudFile: {
      auto& r = payload<rename_record>(p1);
      links.do_rename_node(r.path, r.new_name);
      break;
    }
    case kMsgSearchFile: {
      auto& r = payload<search_record>(p1);
      links.do_search_node(r.keywords, r.folder);
      break;
    }
    case kMsgDeleteCloudFiles:
      links.do_delete_node(payload<path_list_record>(p1).paths);
      break;
    case kMsgCopyCloudFiles: {
      auto& r = payload<node_list_record>(p1);
      links.do_copy_node(r.paths, r.destination);
      break;
    }
    case kMsgAddCloudDir:
      links.do_add_cloud_dir(payload<text_record>(p1).text);
      break;
    case kMsgGetLoginCaptcha:
      links.do_get_login_captcha(std::string(), 0);
      break;
    // Codes not listed here fall through without effect.
    default:
      break;
  }
}

// ---- Waitable tasks ----

HRESULT CPlexa::SetConfigPath(const char16_t* folder) {
  std::u16string f = text_of(folder);
  // When the folder cannot be made no task is run, so the configuration in use stays as it was.
  if (!make_folder(f))
    return S_FALSE;
  sync_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::SetConfigPath"),
      std::make_unique<CWTinit_cfg>(&get_plexa_links(), f));
  return S_OK;
}

HRESULT CPlexa::SetSyncDBPath(const char16_t* folder) {
  std::u16string f = text_of(folder);
  if (!make_folder(f))
    return S_FALSE;
  plexa_links* links = &get_plexa_links();
  // Two databases live in the same folder but belong to different threads, so each is opened by a
  // task on its own thread, the sync database first.
  sync_thread::RunWaitableTask(FROM_HERE_NAMED("CPlexa::SetSyncDBPath"),
                               std::make_unique<CWTinit_sync_db>(links, f));
  history_db_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::SetSyncDBPath"),
      std::make_unique<CWTinit_history_db>(links, f));
  return S_OK;
}

HRESULT CPlexa::SetLinkPath(const char16_t* sync_root) {
  if (!started())
    return S_FALSE;
  std::u16string root = text_of(sync_root);
  // Trailing slashes are cut so that one folder has one spelling: "/home/u//" becomes "/home/u".
  // The size test keeps a lone "/" and also stops back() from being called on an empty string.
  while (root.size() > 1 && root.back() == u'/')
    root.pop_back();
  sync_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::SetLinkPath"),
      std::make_unique<CWTSetLinkpathTask>(&get_plexa_links(), root));
  return S_OK;
}

HRESULT CPlexa::ResetFileInfo() {
  sync_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::ResetFileInfo"),
      std::make_unique<CWTreset_file_info>(&get_plexa_links()));
  return S_OK;
}

// The number picks what to close: 0 the preference database, 1 the sync and history databases
// together, each on its own thread. Other values close nothing and give S_FALSE.
HRESULT CPlexa::CloseDB(int32_t which) {
  plexa_links* links = &get_plexa_links();
  if (which == 0) {
    sync_thread::RunWaitableTask(FROM_HERE_NAMED("CPlexa::CloseDB"),
                                 std::make_unique<CWTclose_pref_db>(links));
    return S_OK;
  }
  if (which == 1) {
    sync_thread::RunWaitableTask(FROM_HERE_NAMED("CPlexa::CloseDB"),
                                 std::make_unique<CWTclose_sync_db>(links));
    history_db_thread::RunWaitableTask(
        FROM_HERE_NAMED("CPlexa::CloseDB"),
        std::make_unique<CWTclose_his_db>(links));
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CPlexa::UnlinkEx() {
  sync_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::UnlinkEx"),
      std::make_unique<CWTUpdateShadowPassword>(&get_plexa_links()));
  return S_OK;
}

HRESULT CPlexa::StartSync() {
  sync_thread::RunWaitableTask(
      FROM_HERE_NAMED("CPlexa::StartSync"),
      std::make_unique<CWTstart_file_ctrl>(&get_plexa_links()));
  return S_OK;
}

HRESULT CPlexa::ReloadSelSyncConfig(const char16_t* path) {
  sync_thread::RunWaitableTask(FROM_HERE_NAMED("CPlexa::ReloadSelSyncConfig"),
                               std::make_unique<CWTreload_selsync_config>(
                                   &get_plexa_links(), text_of(path)));
  return S_OK;
}

HRESULT CPlexa::HaveUploadTask() {
  plexa_links* links = &get_plexa_links();
  sync_thread::RunWaitableTask(FROM_HERE_NAMED("CPlexa::HaveUploadTask"),
                               std::make_unique<CWTHaveUploadingTask>(links));
  // The answer is read from the links after the task has been waited for, so the order of these
  // two steps matters. E_FAIL here means "no upload pending", not that the query failed.
  return links->upload_pending() ? S_OK : E_FAIL;
}

// ---- Pending cloud deletes (sync thread) ----

void CPlexa::PostPendingCloudDeletes() {
  auto r = std::make_unique<path_list_record>();
  // Paths without a server path drop out here, so a list that was not empty can still end up
  // empty; that is why the test below looks at the result and not at the source list.
  r->paths = with_server_path(get_plexa_links().pending_delete_list());
  if (r->paths.empty()) {
    // With nothing to send there will be no request to wait for, so the event is raised right here
    // on the calling thread.
    Fire_OnDeleteCloudFiles(0);
    return;
  }
  post_payload(kMsgDeleteCloudFiles, std::move(r));
}

void CPlexa::OnCommittedDeletes(std::set<server_path> committed) {
  std::set<server_path>* waiting = get_plexa_links().pending_delete_set();
  // A set that is already empty must end here. Otherwise every later commit would pass the test at
  // the end and post the pending list again.
  if (!waiting || waiting->empty())
    return;
  // Erases from the links' own set, so progress is kept between calls. With {/a, /b} waiting, a
  // commit of {/a, /x} leaves {/b}, and the unknown /x is ignored.
  for (const server_path& p : committed)
    waiting->erase(p);
  // The next list goes out when the last awaited path is committed: a following commit of {/b}
  // empties the set and posts it.
  if (waiting->empty())
    PostPendingCloudDeletes();
}

}  // namespace engine
