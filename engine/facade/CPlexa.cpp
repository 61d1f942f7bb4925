// The engine object's life cycle and the methods of its table that post
// bound tasks or answer at once. The frame messages, waitable tasks and
// speed limits are in CPlexa_dispatch.cpp, the cloud-file requests in
// CPlexa_cloud_files.cpp, the raise operations in CPlexa_events.cpp.
#include "engine/facade/CPlexa.h"

#include <algorithm>

#include "common/com_utility/setter.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/core/ct_data.h"
#include "engine/database/file_journal_entry.h"
#include "engine/facade/plexa_links.h"
#include "engine/facade/plexa_messages.h"
#include "engine/facade/plexa_tasks.h"
#include "engine/network/io_thread.h"
#include "platform/base/location.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

using namespace facade;

namespace {

// The recent-files list of the dispatcher holds at most this many.
constexpr size_t kRecentFilesMax = 10;

}  // namespace

// ---- Conversions shared by the methods ----

namespace facade {

std::atomic<int> plexa_payload::live_{0};

// A code missing from this list answers false, so a new message that carries a payload has to be
// added here as well.
bool carries_payload(uint32_t code) {
  switch (code) {
    case kMsgAcceptShare:
    case kMsgInviteShare:
    case kMsgSendPhoneCode:
    case kMsgRegisterPhone:
    case kMsgAccountDetails:
    case kMsgSendPhoneSMS:
    case kMsgCreateShareLink:
    case kMsgCloseShareLink:
    case kMsgMoveCloudFiles:
    case kMsgRenameCloudFile:
    case kMsgSearchFile:
    case kMsgDeleteCloudFiles:
    case kMsgCopyCloudFiles:
    case kMsgAddCloudDir:
      return true;
    default:
      return false;
  }
}

// Null becomes an empty string, so callers can pass optional texts straight through. The result is
// a copy of its own and stays valid when the client's buffer is gone.
std::u16string text_of(const char16_t* text) {
  return text ? std::u16string(text) : std::u16string();
}

std::string utf8_of(const char16_t* text) {
  return text ? platform::utf16_to_utf8(text) : std::string();
}

// Copies the texts themselves, so a posted task does not depend on the client's array. A null list
// or a null array gives an empty vector; a null entry inside the array becomes an empty string,
// which keeps the count and the positions of the others.
std::vector<std::u16string> copy_list(const plexa_text_list* list) {
  std::vector<std::u16string> out;
  if (!list || !list->texts)
    return out;
  out.reserve(list->count);
  for (uint32_t i = 0; i < list->count; ++i)
    out.push_back(text_of(list->texts[i]));
  return out;
}

// Each field comes as a length and a pointer, so the bytes need no terminator. A null device gives
// a default record instead of an error, and the login methods post it like any other.
device_record copy_device(const Msg_System_Base_Info* device) {
  device_record out;
  if (!device)
    return out;
  auto text = [](uint32_t length, const char* bytes) {
    // Both tests matter: building a std::string from a null pointer with a length is undefined,
    // and a length of 0 has nothing to copy.
    return bytes && length ? std::string(bytes, length) : std::string();
  };
  out.resolution = text(device->resolution_length, device->resolution);
  out.mac = text(device->mac_length, device->mac);
  out.client_version =
      text(device->client_version_length, device->client_version);
  out.os_version = text(device->os_version_length, device->os_version);
  return out;
}

// No error is passed on from here: callers detect a path without a server counterpart by testing
// empty() on the result.
server_path server_path_of(const std::u16string& local) {
  server_path out;
  local_to_server_path(local_path(local), &out);
  return out;
}

// Filters only: the entries kept are the local paths as given, in their order and with duplicates,
// not the server paths they map to.
std::vector<std::u16string> with_server_path(
    const std::vector<std::u16string>& paths) {
  std::vector<std::u16string> out;
  for (const std::u16string& p : paths) {
    if (!server_path_of(p).empty())
      out.push_back(p);
  }
  return out;
}

}  // namespace facade

// ---- Life cycle ----

CPlexa::CPlexa() : at_exit_(std::make_unique<platform::at_exit_list>()) {}

CPlexa::~CPlexa() {
  // Every engine singleton goes first, while the rest of the object and the
  // message handler still stand.
  at_exit_.reset();
  // Does nothing when Uninitialize or the plugin has already unregistered the sink.
  unregister_message_sink();
}

// Each cast selects the base whose table the caller asked for, so the casts must stay explicit. An
// unknown id gives null. No reference is added here.
void* CPlexa::query_more(REFIID iid) {
  if (iid == IPlexa::iid)
    return static_cast<IPlexa*>(this);
  if (iid == IPlexa1::iid)
    return static_cast<IPlexa1*>(this);
  return nullptr;
}

// The test makes repeated calls harmless: Uninitialize and the destructor both come through here,
// and the second must not unregister again.
void CPlexa::unregister_message_sink() {
  if (!is_unregistered())
    unregister();
}

void CPlexa::thread_hooks::on_start() {
  get_plexa_links().dispatcher_start();
}

void CPlexa::thread_hooks::on_stop() {
  plexa_links& links = get_plexa_links();
  // The hash pool stops first, so the dispatcher is still there while the pool winds down.
  links.hash_pool_stop();
  links.dispatcher_stop();
}

HRESULT CPlexa::Initialize() {
  // The hooks go in before the threads start; installed later, on_start could be missed and the
  // dispatcher would not be started.
  set_sync_thread_hooks(&hooks_);
  if (!start_engine_threads()) {
    ZLOG_ERROR("CPlexa::Initialize: the engine's threads did not start");
    return E_FAIL;
  }
  initialized_ = true;
  return S_OK;
}

HRESULT CPlexa::Uninitialize() {
  // The threads stop while the hooks are still installed, because on_stop is what stops the hash
  // pool and the dispatcher.
  stop_engine_threads();
  if (initialized_)
    set_sync_thread_hooks(nullptr);
  initialized_ = false;
  unregister_message_sink();
  return S_OK;
}

// Asks the links, not initialized_, so a successful Initialize does not by itself open the methods
// that test this. They answer S_FALSE until then, which the SUCCEEDED macro accepts: a client has
// to compare with S_OK to know that its call was taken.
bool CPlexa::started() {
  return get_plexa_links().is_started();
}

// ---- Events ----

HRESULT CPlexa::AddEventSink(IPlexaEvents* sink) {
  return Advise(sink);
}

HRESULT CPlexa::RemoveEventSink(IPlexaEvents* sink) {
  return Unadvise(sink);
}

// ---- Account and login ----

HRESULT CPlexa::GetWebSessionInfo(IStringSetter* ua, IStringSetter* upsec) {
  // This test comes before the pointer checks, so null arguments give S_FALSE, not E_POINTER,
  // while the engine is not started.
  if (!started())
    return S_FALSE;
  if (!ua || !upsec)
    return E_POINTER;
  plexa_links& links = get_plexa_links();
  std::string ua_text, upsec_text;
  // A failed read may have left something in the string; clearing it ensures that the client gets
  // an empty text instead.
  if (!links.get_ua(&ua_text))
    ua_text.clear();
  const bool have_upsec = links.get_upsec(&upsec_text);
  if (!have_upsec)
    upsec_text.clear();
  ua->Set(static_cast<uint32_t>(ua_text.size()), ua_text.data());
  upsec->Set(static_cast<uint32_t>(upsec_text.size()), upsec_text.data());
  // Only the second text decides the result. A missing first one shows just as an empty string,
  // and both setters have been called in either case.
  return have_upsec ? S_OK : S_FALSE;
}

HRESULT CPlexa::AutoLogin(uint32_t account_length,
                          const char* account,
                          uint32_t refresh_token_length,
                          const char* refresh_token,
                          const Msg_System_Base_Info* device) {
  if (!started())
    return S_FALSE;
  std::string name =
      account && account_length ? std::string(account, account_length) : "";
  std::string token = refresh_token && refresh_token_length
                          ? std::string(refresh_token, refresh_token_length)
                          : "";
  plexa_links* links = &get_plexa_links();
  // The arguments are copied on the calling thread, while the client's pointers are still valid,
  // and the task holds the links pointer rather than this, so it does not need the engine object.
  // S_OK means that the request was taken, not that the login succeeded.
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::AutoLogin"),
      [links, name = std::move(name), token = std::move(token),
       dev = copy_device(device)] { links->auto_login(name, token, dev); });
  return S_OK;
}

HRESULT CPlexa::Login(const char16_t* user_name,
                      const char16_t* password,
                      const char16_t* captcha,
                      const Msg_System_Base_Info* device) {
  if (!started())
    return S_FALSE;
  plexa_links* links = &get_plexa_links();
  // Null texts are not refused: they reach login as empty UTF-8 strings.
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::Login"),
      [links, user = utf8_of(user_name), pw = utf8_of(password),
       code = utf8_of(captcha),
       dev = copy_device(device)] { links->login(user, pw, code, dev); });
  return S_OK;
}

HRESULT CPlexa::ReportGlintSyncStatData(ICtData* record, int32_t flag) {
  if (!started())
    return S_FALSE;
  ct_data copy;
  copy.attach(record);
  plexa_links* links = &get_plexa_links();
  // The task captures the ct_data, not the raw record pointer.
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::ReportGlintSyncStatData"),
      [links, copy, flag] { links->report_client_record(copy, flag); });
  return S_OK;
}

HRESULT CPlexa::SendMergeHID(uint64_t first, uint64_t second) {
  if (!started())
    return S_FALSE;
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::SendMergeHID"), [links, first, second] {
        // Each 64-bit value is passed as its low half, then its high half: 0x0000000100000002
        // becomes 2 and then 1. Swapping the order would name another account.
        links->merge_account(
            static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
            static_cast<uint32_t>(second), static_cast<uint32_t>(second >> 32));
      });
  return S_OK;
}

HRESULT CPlexa::SendAccountActiveHID(uint64_t value) {
  // Zero is accepted and ignored, with nothing posted. Unlike the login calls, this method does
  // not ask started().
  if (value == 0)
    return S_OK;
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::SendAccountActiveHID"),
                        [links, value] { links->active_site(value); });
  return S_OK;
}

HRESULT CPlexa::WakeLogin(int32_t flag) {
  // Only a flag of 0 posts the task; other values answer S_OK and do nothing.
  if (flag != 0)
    return S_OK;
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::WakeLogin"),
                        [links] { links->wake_login(); });
  return S_OK;
}

HRESULT CPlexa::AdjustMergeAccount(const char16_t* user_name,
                                   const char16_t* password,
                                   const char16_t* third,
                                   const Msg_System_Base_Info* device,
                                   uint64_t value,
                                   uint32_t flag) {
  if (!started())
    return S_FALSE;
  plexa_links* links = &get_plexa_links();
  // Only the lowest byte of flag gets through: 0x1FF arrives as 0xFF, and 0x100 as 0.
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::AdjustMergeAccount"),
      [links, user = utf8_of(user_name), pw = utf8_of(password),
       text = utf8_of(third), dev = copy_device(device), value,
       byte = static_cast<uint8_t>(flag & 0xFF)] {
        links->verify_account(user, pw, text, dev, value, byte);
      });
  return S_OK;
}

// ---- State read at once ----

HRESULT CPlexa::GetSyncRootPath(BSTR* out) {
  if (!started())
    return S_FALSE;
  if (!out)
    return E_POINTER;
  std::u16string root;
  // An empty path counts as none, so S_OK comes only with a path that has text.
  if (!get_plexa_links().get_zembra_path(&root) || root.empty())
    return S_FALSE;
  // The caller owns the new string and frees it with SysFreeString. The out parameter is written
  // only on success.
  BSTR copy = SysAllocStringLen(root.data(), static_cast<UINT>(root.size()));
  if (!copy)
    return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

HRESULT CPlexa::GetSyncFileList(const sync_file_list** list, BSTR* text) {
  if (!started())
    return S_FALSE;
  if (!list || !text)
    return E_POINTER;
  // The list handed out is this object's own storage, so the next call overwrites it. The client
  // must finish with it or copy it before calling again, and must not free it.
  sync_files_.clear();
  std::u16string status;
  get_plexa_links().copy_sync_file_state(&sync_files_, &status);
  sync_files_view_.count = static_cast<uint32_t>(sync_files_.size());
  sync_files_view_.items = sync_files_.empty() ? nullptr : sync_files_.data();
  // Allocated before either out parameter is written, so a failure here leaves both untouched. The
  // caller frees this string, unlike the list.
  BSTR copy =
      SysAllocStringLen(status.data(), static_cast<UINT>(status.size()));
  if (!copy)
    return E_OUTOFMEMORY;
  *list = &sync_files_view_;
  *text = copy;
  return S_OK;
}

HRESULT CPlexa::GetRecentSyncFiles(recent_sync_files* record) {
  if (!record)
    return S_FALSE;
  std::vector<recent_sync_file> recent;
  get_plexa_links().copy_recent_files(&recent);
  // Never more than the caller made room for, whatever the list holds.
  size_t n = std::min(recent.size(), kRecentFilesMax);
  // With 15 recent files and a capacity of 4, the first limit gives 10 and this one 4. A null
  // entries pointer gives 0, so the copy below does not touch it.
  n = record->entries ? std::min<size_t>(n, record->capacity) : 0;
  std::copy_n(recent.begin(), n, record->entries);
  record->count = static_cast<uint32_t>(n);
  return S_OK;
}

// Operation 1 reads the state at once and operation 2 clears; other values do nothing and still
// answer S_OK.
HRESULT CPlexa::CacheFileOpt(int32_t operation,
                             int64_t* first,
                             int64_t* second) {
  plexa_links* links = &get_plexa_links();
  if (operation == 1) {
    // Either out pointer may be null when the client wants only the other value.
    if (first)
      *first = links->deleted_cache_clearing() ? 1 : 0;
    if (second)
      *second = links->deleted_cache_size() + links->cloud_cache_size();
  } else if (operation == 2) {
    // The clearing runs later on the sync thread, so a query with operation 1 right after this
    // call can still report the old size.
    sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::CacheFileOpt"),
                          [links] { links->clear_deleted_cache(); });
    sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::CacheFileOpt"),
                          [links] { links->clear_cloud_cache(); });
  }
  return S_OK;
}

HRESULT CPlexa::HasSelSyncExclusion(const char16_t* path) {
  server_path server = server_path_of(text_of(path));
  if (server.empty())
    return E_FAIL;
  plexa_links& links = get_plexa_links();
  // True when the path contains an excluded folder or is itself ignored; the path is always judged
  // as a folder here. E_FAIL therefore means "no" as well as "no server path".
  return links.contains_excluded_folder(server) ||
                 links.is_ignored_by_selective_sync(server, true)
             ? S_OK
             : E_FAIL;
}

HRESULT CPlexa::IsSelSyncIgnored(const char16_t* path, int32_t is_folder) {
  server_path server = server_path_of(text_of(path));
  if (server.empty())
    return E_FAIL;
  // The answer travels in the HRESULT: E_FAIL is also the ordinary "not ignored", so it should not
  // be handled as an error.
  return get_plexa_links().is_ignored_by_selective_sync(server, is_folder != 0)
             ? S_OK
             : E_FAIL;
}

HRESULT CPlexa::GetPathSyncState(const char16_t* path, int32_t* state) {
  if (!state)
    return E_POINTER;
  file_journal_entry entry;
  if (!comp_tree::GetInstance()->get_entry(local_path(text_of(path)), &entry)) {
    *state = 0;
    return E_FAIL;
  }
  // The local side decides unless its dir is 255; then the updated side does. So local 255 with
  // updated 1 is asked about as a folder, and local 0 with updated 1 as a file.
  const bool folder_for_selsync =
      entry.local.dir != 255 ? entry.local.dir == 1 : entry.updated.dir == 1;
  const bool excluded = get_plexa_links().is_ignored_by_selective_sync(
      entry.path, folder_for_selsync);
  // A wider test than the one above: updated.dir of 1 is enough. An entry with local 0 and updated
  // 1 is looked up as a file but reported as a folder.
  const bool folder = entry.is_dir() || entry.updated.dir == 1;
  // States: 1 is an ignored folder, 2 a folder that is not ignored, 3 an ignored file, 4 a file
  // that is not. 0 goes with E_FAIL, when the tree has no entry.
  if (excluded)
    *state = folder ? 1 : 3;
  else
    *state = folder ? 2 : 4;
  return S_OK;
}

HRESULT CPlexa::HasSelSyncIgnoreList() {
  return get_plexa_links().has_selective_sync_ignore_list() ? S_OK : E_FAIL;
}

HRESULT CPlexa::CancelUploadPath(const char16_t* path) {
  server_path server = server_path_of(text_of(path));
  // Runs at once on the calling thread, with no task posted. A path without a server counterpart
  // is skipped, and the client still gets S_OK.
  if (!server.empty())
    get_plexa_links().remove_upload_path(server, true);
  return S_OK;
}

HRESULT CPlexa::CancelDownloadFiles(const char16_t* path) {
  server_path server = server_path_of(text_of(path));
  if (server.empty())
    return S_OK;
  plexa_links* links = &get_plexa_links();
  // The icon is refreshed on the calling thread, before the posted cancel has necessarily run.
  // Each task below holds its own copy of the server path.
  links->refresh_path_icon(server);
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::CancelDownloadFiles"),
                        [links, server] { links->cancel_download(server); });
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::CancelDownloadFiles"),
      [links, server] { links->clear_pending_download(server); });
  return S_OK;
}

HRESULT CPlexa::Reserved73() {
  return S_OK;
}

// ---- Bound tasks of the sync and history threads ----

HRESULT CPlexa::GetOperatrionHistory(::tagOPERATRION_HISTORY_SET* set) {
  if (!set)
    return S_FALSE;
  plexa_links* links = &get_plexa_links();
  // Runs on the history thread, not the sync thread. The set is not copied, unlike the texts in
  // other methods: the task gets the client's pointer, which has to stay valid until the task has
  // used it.
  history_db_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::GetOperatrionHistory"),
      [links, set] { links->notify_operation_history(set); });
  return S_OK;
}

HRESULT CPlexa::ClearOperationHistory() {
  plexa_links* links = &get_plexa_links();
  history_db_thread::PostTask(FROM_HERE_NAMED("CPlexa::ClearOperationHistory"),
                              [links] { links->clear_history(); });
  return S_OK;
}

HRESULT CPlexa::PauseSync() {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::PauseSync"),
                        [links] { links->pause_sync(true); });
  return S_OK;
}

HRESULT CPlexa::ResumeSync() {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::ResumeSync"),
                        [links] { links->resume_sync(); });
  return S_OK;
}

HRESULT CPlexa::GetSelSyncList(uint32_t mode) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::GetSelSyncList"),
                        [links, mode] { links->get_sel_sync_list(mode); });
  return S_OK;
}

HRESULT CPlexa::GetSelSyncPathList(const char16_t* folder, uint32_t mode) {
  plexa_links* links = &get_plexa_links();
  // The folder text is copied while the lambda is made, since the client's pointer may be gone
  // when the task runs.
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::GetSelSyncPathList"),
                        [links, f = text_of(folder), mode] {
                          links->get_sel_sync_path_list(f, mode);
                        });
  return S_OK;
}

HRESULT CPlexa::SetSelSync(const plexa_text_list* folders, int32_t value) {
  plexa_links* links = &get_plexa_links();
  // The lambda is mutable so that the list can be moved out; otherwise the captured vector would
  // be const and std::move would copy it. The move leaves the capture spent, so the task is good
  // for one run.
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::SetSelSync"),
                        [links, list = copy_list(folders), value]() mutable {
                          links->set_sel_sync(value, std::move(list));
                        });
  return S_OK;
}

HRESULT CPlexa::StartDevUzid(int32_t flag) {
  plexa_links* links = &get_plexa_links();
  // Only a flag of exactly 1 gives true. Other values, 2 for instance, still post the task, with
  // false.
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::StartDevUzid"),
                        [links, on = flag == 1] { links->start_lan_sync(on); });
  return S_OK;
}

HRESULT CPlexa::StopDevUzid() {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::StopDevUzid"),
                        [links] { links->stop_lan_sync(); });
  return S_OK;
}

HRESULT CPlexa::GetBannerInfo() {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::GetBannerInfo"),
                        [links] { links->post_banner_request(); });
  return S_OK;
}

HRESULT CPlexa::GetThumbnail(const char16_t* path, int32_t type) {
  plexa_links* links = &get_plexa_links();
  // The path is mapped on the calling thread, and the task carries only the server path. An empty
  // result is posted too, unlike in CancelDownloadFiles.
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::GetThumbnail"),
                        [links, server = server_path_of(text_of(path)), type] {
                          links->get_stored_thumbnail(server, type);
                        });
  return S_OK;
}

HRESULT CPlexa::SetDeRuv() {
  // Goes to the network command object as a message, not to the sync thread as a task, and passes
  // no data along.
  io_thread::PostMessage(118, 0, nullptr);
  return S_OK;
}

}  // namespace engine
