/*
 * Receives the events of the engine, the photo import and the notifications service and turns them
 * into work on the UI thread. An event copies the strings and lists it needs, posts a task and
 * returns, so the task does not depend on the sender's memory. Account events become numbered
 * UserMgr commands, browser results go through a weak receiver that may be gone by then, and
 * others call a handler singleton. Icon changes are gathered under a lock and flushed by a
 * repeating delayed task. DownloadService::Init calls the makers returned at the end and attaches
 * the sinks.
 */
#include "client/coresync/event_sinks.h"

#include "client/coresync/account/account_panels_link.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_details_panel_handler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "client/common/check.h"
#include "client/common/client_constants.h"
#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/flash_icon_handler.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/incremental_tips_handler.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/msg_box_message.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/share_file_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_link.h"
#include "client/coresync/finder_notices.h"
#include "interfaces/plexa_banners.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace {

// The new object is held by a com_ptr until detach hands its one reference to the caller, who must
// release it. On failure *out is null, except when out itself is null.
template <class Sink>
HRESULT CreateSink(Sink** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  platform::com_ptr<Sink> sink = platform::make_com_object<Sink>();
  if (!sink)
    return E_OUTOFMEMORY;
  *out = sink.detach();
  return S_OK;
}

// Events of the account model become its commands on UI; what they carry
// is copied before the event returns.
void PostCommand(unsigned command,
                 int64_t arg = 0,
                 int64_t data = 0,
                 CommandData payload = CommandData()) {
  // The defaults let an event send a bare number, as OnDBCorrupt does with 31. A payload is moved
  // along, so the event gives up its copy.
  UserMgr::CommandAsync(command, arg, data, std::move(payload));
}

void PostUserState(UserInfo state, int which) {
  // The callers fill only part of the record: 1 goes with the byte counts, 2 with the activation
  // fields. The shared pointer lets the task be copied without copying the record's strings.
  auto held = std::make_shared<UserInfo>(std::move(state));
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("SyncEventsNotify::SetUserState"),
      [held, which] { UserMgr::SetUserState(*held, which); });
}

std::u16string CopyBstr(BSTR text) {
  // A null BSTR is a valid empty string. SysStringLen gives the stored length, so characters after
  // an embedded zero are kept.
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

std::string CopyNarrow(uint32_t length, const char* text) {
  // The length decides, so the text needs no terminating zero and may contain zero bytes.
  return text ? std::string(text, length) : std::string();
}

// The event may return before the task runs, so a task given here has to own what it captures. A
// captured BSTR or engine list would dangle.
template <class Task>
void Post(const char* location, Task task) {
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE_NAMED(location),
                         std::move(task));
}

std::string U8(const std::u16string& t) {
  return platform::utf16_to_utf8(t);
}


void PostMessage(const char* location, MsgBoxMessage message) {
  Post(location, [message = std::move(message)] { ShowNotice(message); });
}

// Set on the UI thread when the first such notice is dropped. Only the test reset clears it, so a
// process drops at most one notice and shows any later one, even with the same text.
std::atomic<bool> g_registration_notice_consumed{false};

// A message about the sync folder that right after a registration only
// repeats what the registration panel said: the first one is not shown.
bool IsRegistrationNotice(const std::u16string& caption,
                          const std::u16string& text) {
  UserStrategy strategy;
  // When the account state can't be read or no registration just happened, the message is an
  // ordinary one and gets shown.
  if (!UserMgr::GetStrategyState(&strategy) || !strategy.just_registered)
    return false;
  // Both localized texts must occur, each anywhere within its string. A matching caption over a
  // different message is still shown.
  return caption.find(GetLocalizedString(10820)) != std::u16string::npos &&
         text.find(GetLocalizedString(10080)) != std::u16string::npos;
}

// The notification pop-up program: the message box's kind-1 message, which
// starts it with "|pic_path = <picture>" and the notifications service's
// text as its one argument (nothing when the program is not there).
void StartNotifier() {
  MsgBoxMessage m;
  m.kind = 1;
  m._text = client_globals().notifier_config;
  MsgBox::GetInstance()->ShowMsg(m);
}

// A completed transfer may make the incremental figures due.
void AskIncrementalData() {
  ShellStep("IncrementalTipsHandler::GetIncrementalData(false)");
  IncrementalTipsHandler::GetInstance()->GetIncrementalData(false);
}

}  // namespace

// ---- SyncEventsNotify ----

bool RegistrationNoticeConsumed() {
  return g_registration_notice_consumed.load();
}

void ResetRegistrationNoticeForTesting() {
  g_registration_notice_consumed = false;
}

void SetNotifierFolderForTesting(const std::string& folder) {
  MsgBox::SetNotifierFolder(folder);
}

HRESULT SyncEventsNotify::Create(SyncEventsNotify** out) {
  return CreateSink(out);
}

void SyncEventsNotify::SetBrowser(std::weak_ptr<FinderEvents> browser) {
  std::lock_guard<std::mutex> hold(browser_lock_);
  browser_ = std::move(browser);
}

std::weak_ptr<FinderEvents> SyncEventsNotify::Browser() const {
  // The weak pointer is copied under the lock, so the caller can test or lock it afterwards
  // without holding browser_lock_ while the browser runs.
  std::lock_guard<std::mutex> hold(browser_lock_);
  return browser_;
}

// The receiver is picked when the event arrives and locked when the task runs. A browser closed in
// between drops the call, one set in between does not get it, and the locked pointer keeps the
// browser alive for the length of the call.
template <class Call>
void SyncEventsNotify::PostToBrowser(const char* location, Call call) {
  Post(location, [browser = Browser(), call = std::move(call)] {
    if (std::shared_ptr<FinderEvents> finder = browser.lock())
      call(*finder);
  });
}

HRESULT SyncEventsNotify::OnQuitAfterTaskStopOk(int32_t) {
  // Posted rather than called here, so the session is ended from the UI thread and not from inside
  // the engine's own event.
  Post("OnQuitReady", [] { OnQuitReady(); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnLoginStatusChanged(int32_t state,
                                               BSTR,
                                               int32_t code,
                                               int32_t flag) {
  CommandData d;
  // The state travels as the command's argument, while code and flag share the payload's pair. The
  // event's text is not passed on.
  d.status = std::make_unique<std::pair<int32_t, int32_t>>(code, flag);
  PostCommand(17, state, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSyncStatusChanged(int32_t status,
                                              int32_t phase,
                                              BSTR json) {
  Post("SyncEventsNotify::OnSyncStatusChanged",
       [status, phase, j = CopyBstr(json)] {
         StatusTrayHandler::GetInstance()->OnSyncStatusChanged(status, phase,
                                                               j);
       });
  // The account model learns only whether the status is zero: status 3 is sent as 1 and status 0
  // as 0. The tray gets the full status, the phase and the text.
  PostCommand(24, status != 0 ? 1 : 0);
  return S_OK;
}

HRESULT SyncEventsNotify::OnNetDiskStatusChanged(int64_t used_bytes,
                                                 int64_t total_bytes) {
  UserInfo state;
  state.used_bytes = used_bytes;
  state.total_bytes = total_bytes;
  PostUserState(std::move(state), 1);
  return S_OK;
}

HRESULT SyncEventsNotify::OnUserDirectoryTreeChanged(int32_t code,
                                                     int32_t sub_code,
                                                     BSTR caption,
                                                     BSTR text,
                                                     BSTR extra) {
  // An item the sync leaves out or cannot bring: no title or message of the
  // engine's, the tray says it in the shared words.
  if (code == kPlexaNotSyncedNotice) {
    // For this code sub_code is the cause and extra is the item's path.
    Post("SyncEventsNotify::OnUserDirectoryTreeChanged",
         [cause = sub_code, path = CopyBstr(extra)] {
           StatusTrayHandler::GetInstance()->OnItemNotSynced(cause, path);
         });
    return S_OK;
  }
  MsgBoxMessage m;
  m.caption = CopyBstr(caption);
  m._text = CopyBstr(text);
  m.code = code;
  m.minor_code = sub_code;
  // Code 51 with sub-code 0 puts extra into the detail text and leaves one empty entry in
  // extra_texts. For any other pair, such as 51 with 2, extra becomes that entry itself. Either
  // way extra_texts has exactly one element.
  if (code == 51 && sub_code == 0) {
    m.detail_text = CopyBstr(extra);
    m.extra_texts = {std::u16string()};
  } else {
    m.extra_texts = {CopyBstr(extra)};
  }
  // The account is read on UI, where it lives.
  Post("SyncEventsNotify::OnUserDirectoryTreeChanged", [m = std::move(m)] {
    // The flag is tested first, so once a notice was dropped the account state and the localized
    // texts are no longer looked up for each message.
    if (!g_registration_notice_consumed.load() &&
        IsRegistrationNotice(m.caption, m._text)) {
      g_registration_notice_consumed = true;
      return;
    }
    ShowNotice(m);
  });
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetWebLoginUrl(int32_t result,
                                           uint32_t session_length,
                                           const char* session,
                                           int64_t user_id,
                                           uint32_t rid_length,
                                           const char* rid,
                                           uint32_t account_length,
                                           const char* account) {
  WebPageRequest answer;
  // The request type also serves as the answer here. Its kind keeps the default value, since the
  // event does not tell one.
  answer.result = result;
  answer.session_id = CopyNarrow(session_length, session);
  answer.user_id = user_id;
  answer.rid = CopyNarrow(rid_length, rid);
  answer.account = CopyNarrow(account_length, account);
  Post("SyncEventsNotify::OnGetWebLoginUrl",
       [answer = std::move(answer)] { WebHelper::OnGetWebLoginUrl(answer); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnUpdateInfoChanged(int32_t value,
                                              BSTR text,
                                              BSTR json,
                                              int32_t second,
                                              int32_t third) {
  UserInfo state;
  state.activation_state = value;
  state.activation_text_1 = CopyBstr(text);
  state.activation_text_2 = CopyBstr(json);
  state.email_activated = second != 0;
  state.phone_activated = third != 0;
  PostUserState(std::move(state), 2);
  return S_OK;
}

HRESULT SyncEventsNotify::OnFileUploadCompleted(transfer_result_list* list) {
  // A null or empty list means nothing was transferred, so no new figures are asked for.
  if (list && list->count != 0)
    Post("SyncEventsNotify::OnFileUploadCompleted", [] { AskIncrementalData(); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnFileDownloadCompleted(transfer_result_list* list) {
  if (list && list->count != 0)
    Post("SyncEventsNotify::OnFileDownloadCompleted",
         [] { AskIncrementalData(); });
  return S_OK;
}

// Icon-change batching: every change joins the pending set; the first one of
// an idle batch schedules a flush 1500 ms later. A flush that finds paths
// hands them to the browser and schedules the next; one that finds none
// ends the cycle, so a burst costs one task per 1500 ms, not one per change.
HRESULT SyncEventsNotify::OnIconChanged(BSTR local_path) {
  std::u16string path = CopyBstr(local_path);
  ShellStep("FlashIconHandler::AddIcon(" + platform::utf16_to_utf8(path) + ")");
  // The flash handler gets the path at once, outside the batch; only the browser's notice waits
  // for the flush.
  FlashIconHandler::GetInstance()->AddIcon(path);
  bool schedule = false;
  {
    std::lock_guard<std::mutex> hold(icons_lock_);
    pending_icons_.insert(std::move(path));
    // The flag is tested and set under the same lock as the insert, so of two changes arriving
    // together only one schedules a flush. Changes at 0, 200 and 900 ms go out as one set at about
    // 1500 ms, and the flush near 3000 ms finds nothing and ends the cycle.
    if (!flush_pending_) {
      flush_pending_ = true;
      schedule = true;
    }
  }
  // Done after the lock is released, so posting the task never holds up another change.
  if (schedule)
    ScheduleIconFlush();
  return S_OK;
}

void SyncEventsNotify::ScheduleIconFlush() {
  // The delayed task owns a reference to the sink, so the sink outlives the wait even if its other
  // holders let it go meanwhile.
  platform::com_ptr<SyncEventsNotify> self(this);
  ZembraThread::PostDelayedTask(
      ZembraThread::UI, FROM_HERE_NAMED("SyncEventsNotify::OnIconChangedTimer"),
      [self] { self->OnIconChangedTimer(); }, kIconFlushDelayMs);
}

void SyncEventsNotify::OnIconChangedTimer() {
  std::set<std::u16string> paths;
  {
    std::lock_guard<std::mutex> hold(icons_lock_);
    // The swap takes the whole batch in one step and leaves an empty set for new changes, so the
    // browser is called without the lock.
    paths.swap(pending_icons_);
    // Cleared under the same lock that found the set empty. A change arriving right after sees
    // false and schedules its own flush; clearing the flag later could leave that change waiting
    // with no flush due.
    if (paths.empty())
      flush_pending_ = false;
  }
  if (paths.empty())
    return;
  PostToBrowser(
      "Finder::OnIconsChanged",
      [paths = std::move(paths)](FinderEvents& f) { f.OnIconsChanged(paths); });
  // flush_pending_ is still true at this point, so changes that arrived since the swap have
  // scheduled nothing and depend on this next round.
  ScheduleIconFlush();
}

HRESULT SyncEventsNotify::OnRegisterAccountResult(int32_t result, BSTR) {
  PostCommand(6, result);
  return S_OK;
}

HRESULT SyncEventsNotify::OnDBCorrupt() {
  PostCommand(31);
  return S_OK;
}

HRESULT SyncEventsNotify::OnInvalidFileIgnored(BSTR name) {
  MsgBoxMessage m;
  m.code = 12;
  m.extra_texts = {CopyBstr(name)};
  PostMessage("SyncEventsNotify::OnInvalidFileIgnored", std::move(m));
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetSelSyncList(sel_sync_list* list) {
  CommandData d;
  d.folders = std::make_unique<SelSyncFolderList>();
  // A null list, or one without entries, skips the loop, and the command still goes out with an
  // empty folder list.
  for (uint32_t i = 0; list && list->entries && i < list->count; ++i) {
    const sel_sync_entry& e = list->entries[i];
    SelSyncFolderItem item;
    item.id = e.id;
    item.parent_id = e.parent_id;
    // A null name leaves the item's name empty; the item itself is kept.
    if (e.name)
      item.name.assign(e.name, e.name_length);
    item.checked = e.selected != 0;
    d.folders->push_back(std::move(item));
  }
  // Command 25 is shared by three events and its argument tells them apart: 4 comes with this
  // folder list, 7 from OnSetSelSync and 3 from OnIsSelSync.
  PostCommand(25, 4, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSetSelSync(int32_t result) {
  // The result goes in the data slot because the argument already holds the 7. The view refresh
  // that follows is posted for a failed result as well.
  PostCommand(25, 7, result);
  Post("Finder::RefreshActiveView", [] { GetFinderLink()->RefreshActiveView(); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnIsSelSync(int32_t one) {
  PostCommand(25, 3, one);
  Post("Finder::RefreshActiveView", [] { GetFinderLink()->RefreshActiveView(); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnRebuildSharingIcon(BSTR path) {
  Post("SyncEventsNotify::OnRebuildSharingIcon",
       [p = CopyBstr(path)] {
         ShellStep("ShareFileHandler::RebuildSharingIcon(" + U8(p) + ")");
         ShareFileHandler::RebuildSharingIcon(p);
       });
  return S_OK;
}

HRESULT SyncEventsNotify::OnTips(BSTR caption,
                                 BSTR text,
                                 int32_t show_ms,
                                 int32_t code,
                                 int32_t) {
  MsgBoxMessage m;
  m.caption = CopyBstr(caption);
  m._text = CopyBstr(text);
  m.show_time = show_ms;
  m.code = code;
  PostMessage("SyncEventsNotify::OnTips", std::move(m));
  return S_OK;
}

HRESULT SyncEventsNotify::OnRequestOpenWeb(int32_t kind, int32_t) {
  WebPageRequest request;
  request.kind = kind;
  Post("SyncEventsNotify::OnRequestOpenWeb",
       [request] { WebHelper::OpenPage(request, false); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnShareList(int32_t result,
                                      shared_folder_list* list) {
  // The engine's records live for the event only: copied here.
  std::shared_ptr<std::vector<ShareRecord>> records;
  // A null list stays null, while an empty one becomes an empty vector, so the handler can tell
  // the two apart.
  if (list) {
    records = std::make_shared<std::vector<ShareRecord>>();
    for (uint32_t i = 0; list->entries && i < list->count; ++i) {
      const shared_folder_entry& e = list->entries[i];
      ShareRecord r;
      if (e.path)
        r.server_path.assign(e.path, e.path_length);
      if (e.inviter)
        r.inviter_name.assign(e.inviter, e.inviter_length);
      r.share_id = e.namespace_id;
      r.create_time = e.create_time;
      r.invite_count = e.invite_count;
      records->push_back(std::move(r));
    }
  }
  Post("SyncEventsNotify::OnShareList", [result, records] {
    ShellStep("ShareFileHandler::OnShareList(" + std::to_string(result) +
              ", " + (records ? "list" : "null") + ")");
    // The task shares the vector but the handler takes a unique_ptr, so the records are copied
    // once more for the handler to own.
    ShareFileHandler::GetInstance()->OnShareList(
        result, records ? std::make_unique<std::vector<ShareRecord>>(*records)
                        : nullptr);
  });
  return S_OK;
}

HRESULT SyncEventsNotify::OnShareAccept(int32_t result) {
  Post("SyncEventsNotify::OnShareAccept",
       [result] {
         ShellStep("ShareFileHandler::OnShareAccept(" +
                   std::to_string(result) + ")");
         ShareFileHandler::GetInstance()->OnShareAccept(result);
       });
  return S_OK;
}

// Only the result code goes on to the handler; the invite's result record is not read.
HRESULT SyncEventsNotify::OnShareInvite(int32_t result, share_invite_result*) {
  Post("SyncEventsNotify::OnShareInvite",
       [result] {
         ShellStep("ShareFileHandler::OnShareInvite(" +
                   std::to_string(result) + ")");
         ShareFileHandler::GetInstance()->OnShareInvite(result);
       });
  return S_OK;
}

HRESULT SyncEventsNotify::OnClickShareDir(BSTR path, int32_t kind) {
  Post("SyncEventsNotify::OnClickShareDir", [p = CopyBstr(path), kind] {
    ShellStep("ShareFileHandler::OnClickShareDir(" + U8(p) + ", " +
              std::to_string(kind) + ")");
    ShareFileHandler::GetInstance()->OnClickShareDir(p, kind);
  });
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendPhoneCode(int32_t result) {
  PostCommand(8, result);
  return S_OK;
}

HRESULT SyncEventsNotify::OnAccountDetails(int32_t result,
                                           BSTR email,
                                           BSTR phone,
                                           int64_t user_id,
                                           int32_t email_state,
                                           int32_t phone_state,
                                           uint8_t* membership,
                                           BSTR nickname) {
  CommandData d;
  // The record is built only for result 0. Otherwise the payload's record stays null and command
  // 19 carries just the code.
  if (result == 0) {
    d.record = std::make_unique<UserInfo>();
    d.record->email = CopyBstr(email);
    d.record->phone = CopyBstr(phone);
    d.record->user_id = user_id;
    // The state must be above zero: 1 counts as activated, 0 and negative values do not.
    // OnUpdateInfoChanged takes any nonzero value instead.
    d.record->email_activated = email_state > 0;
    d.record->phone_activated = phone_state > 0;
    // No length comes with membership, so it must point to at least as many bytes as vip.bytes
    // holds. A null pointer leaves the record's VIP bytes as they were created.
    if (membership)
      std::memcpy(d.record->vip.bytes, membership, sizeof d.record->vip.bytes);
    d.record->account = CopyBstr(nickname);
  }
  // Reached for failed results too, after the copy is made. A null pointer is fine for free.
  std::free(membership);  // handed over by the engine
  PostCommand(19, result, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendPhoneSMSResult(int32_t result, BSTR text) {
  PostToBrowser("Finder::OnSendPhoneSMSResult",
                [result, t = CopyBstr(text)](FinderEvents& f) {
                  f.OnSendPhoneSMSResult(result, t);
                });
  return S_OK;
}

HRESULT SyncEventsNotify::OnCreateShareFolderInternalResult(int32_t,
                                                            int32_t result,
                                                            BSTR path,
                                                            int64_t id,
                                                            BSTR first,
                                                            BSTR second) {
  PostToBrowser("Finder::OnCreateShareFolderResult",
                [result, p = CopyBstr(path), id, a = CopyBstr(first),
                 b = CopyBstr(second)](FinderEvents& f) {
                  f.OnCreateShareFolderResult(result, p, id, a, b);
                });
  return S_OK;
}

HRESULT SyncEventsNotify::OnCreateShareSingleFileExternalResult(int32_t,
                                                                int32_t result,
                                                                BSTR first,
                                                                BSTR second,
                                                                int32_t kind,
                                                                BSTR third) {
  Post("OutsideChainHandler::OnCreateLinkResult",
       [result, a = CopyBstr(first), b = CopyBstr(second), kind,
        c = CopyBstr(third)] {
         ShellStep("OutsideChainHandler::OnCreateLinkResult(" +
                   std::to_string(result) + ", " + U8(a) + ", " + U8(b) +
                   ", " + std::to_string(kind) + ", " + U8(c) + ")");
         OutsideChainHandler::GetInstance()->OnCreateLinkResult(result, a, b,
                                                                kind, c);
       });
  return S_OK;
}

HRESULT SyncEventsNotify::OnCloseShareSingleFileExternalResult(int32_t,
                                                               int32_t result) {
  Post("OutsideChainHandler::OnCloseLinkResult",
       [result] {
         ShellStep("OutsideChainHandler::OnCloseLinkResult(" +
                   std::to_string(result) + ")");
         OutsideChainHandler::GetInstance()->OnCloseLinkResult(result);
       });
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetOperatrionHistory() {
  // The event brings no data, so the panel handler is told only that the history is ready.
  Post("SyncDetailsPanelHandler::OnOperationHistoryReady", [] {
    SyncDetailsPanelHandler::GetInstance()->OnOperationHistoryReady();
  });
  return S_OK;
}

namespace {

// The account model's copy of the engine's merge list.
std::vector<MergeAccount> CopyMergeList(const merge_account_list* list) {
  std::vector<MergeAccount> out;
  // Missing accounts give an empty list rather than an error. OnAdjustAccountInfo counts on that
  // when it picks kind 1.
  if (!list || !list->entries)
    return out;
  out.reserve(list->count);
  for (uint32_t i = 0; i < list->count; ++i) {
    const merge_account_entry& e = list->entries[i];
    MergeAccount account;
    // The 64-bit handle is split into a low and a high half: 0x0000000500000007 gives values[0] =
    // 7 and values[1] = 5. Whoever rebuilds the handle has to treat the low half as unsigned.
    account.values[0] = static_cast<int32_t>(e.handle & 0xFFFFFFFFu);
    account.values[1] = static_cast<int32_t>(e.handle >> 32);
    account.values[2] = static_cast<int32_t>(e.kind);
    for (int t = 0; t < 3; ++t) {
      // A null text leaves its slot empty, so the three texts keep their positions.
      if (e.texts[t])
        account.texts[t].assign(e.texts[t], e.text_sizes[t]);
    }
    out.push_back(std::move(account));
  }
  return out;
}

}  // namespace

HRESULT SyncEventsNotify::OnSendMergeInfo(merge_account_list* accounts) {
  CommandData d;
  // The payload's vector is set even when the engine sends no accounts; it is then empty, not
  // null.
  d.merge_accounts =
      std::make_unique<std::vector<MergeAccount>>(CopyMergeList(accounts));
  PostCommand(45, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnMergeAccountResult(int32_t, int64_t user_id) {
  CommandData d;
  d.user_id = std::make_unique<int64_t>(user_id);
  PostCommand(47, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendAccountActive(int32_t first, int32_t second) {
  // The activation id, split by the interface into two 32-bit halves.
  CommandData d;
  d.record = std::make_unique<UserInfo>();
  // The casts to uint32_t stop a negative low half from filling the high half with ones. With
  // first = -1 and second = 1 the id is 0x1FFFFFFFF, or 8589934591; with sign extension it would
  // come out as -1.
  d.record->activation_hid = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(second)) << 32) |
      static_cast<uint32_t>(first));
  PostCommand(43, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetCaptchaResult(captcha_reply* reply) {
  // A count of 0 may come without entries and is passed on as an empty result. A count above 0
  // with null entries is refused before anything is read.
  if (!reply || (reply->count && !reply->entries))
    return E_POINTER;
  // Copied for the UI thread, within bounds: a few pictures, and no
  // picture's bytes past what the pop-up would decode.
  constexpr uint32_t kMaxEntries = 8;
  CaptchaResultList results;
  // Entries past the eighth are left out, so a reply of 12 gives 8 results.
  for (uint32_t i = 0; i < std::min(reply->count, kMaxEntries); ++i) {
    const captcha_entry& e = reply->entries[i];
    CaptchaResultEntry copy;
    copy.code = e.code;
    // A picture that is missing or too large loses its bytes but not its entry: the code still
    // reaches the panel, and later entries keep their places.
    if (e.bytes && e.size <= kCaptchaMaxPictureBytes)
      copy.bytes.assign(reinterpret_cast<const char*>(e.bytes), e.size);
    results.push_back(std::move(copy));
  }
  Post("ActivePanels::OnCaptchaResult",
       [results = std::move(results)]() mutable {
         GetAccountPanelsLink()->OnCaptchaResult(std::move(results));
       });
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved37(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnDirResynced(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnDeleteCloudFiles(int32_t result) {
  PostToBrowser("Finder::OnDeleteCloudFiles",
                [result](FinderEvents& f) { f.OnDeleteCloudFiles(result); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnRenameCloudFile(int32_t result) {
  PostToBrowser("Finder::OnRenameCloudFile",
                [result](FinderEvents& f) { f.OnRenameCloudFile(result); });
  return S_OK;
}

namespace {

// The pasted items of a copy or move: a list of UTF-16 paths
// (plexa_text_list), copied only for a successful result.
std::unique_ptr<std::vector<std::u16string>> CopyPastedItems(int32_t result,
                                                             void* list) {
  auto* paths = static_cast<plexa_text_list*>(list);
  // Null means there is nothing to announce and the callers skip OnPastedItems. A successful empty
  // list gives an empty vector, so the browser is still called.
  if (result != 0 || !paths)
    return nullptr;
  auto out = std::make_unique<std::vector<std::u16string>>();
  // These texts carry no lengths and are read up to their terminating zero. A null one becomes an
  // empty string, which keeps the count equal to the engine's.
  for (uint32_t i = 0; i < paths->count; ++i)
    out->emplace_back(paths->texts[i] ? paths->texts[i] : u"");
  return out;
}

}  // namespace

HRESULT SyncEventsNotify::OnCopyCloudFiles(int32_t result, void* list) {
  // Posted ahead of the result, so the browser is given the pasted items before it hears that the
  // copy is done.
  if (auto items = CopyPastedItems(result, list))
    PostToBrowser(
        "Finder::OnPastedItems",
        [items = std::shared_ptr<std::vector<std::u16string>>(
             std::move(items))](FinderEvents& f) { f.OnPastedItems(*items); });
  PostToBrowser("Finder::OnCopyCloudFiles",
                [result](FinderEvents& f) { f.OnCopyCloudFiles(result); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnMoveCloudFiles(int32_t result, void* list) {
  // The same order as in OnCopyCloudFiles: items first, then the result. A failed move posts the
  // result alone.
  if (auto items = CopyPastedItems(result, list))
    PostToBrowser(
        "Finder::OnPastedItems",
        [items = std::shared_ptr<std::vector<std::u16string>>(
             std::move(items))](FinderEvents& f) { f.OnPastedItems(*items); });
  PostToBrowser("Finder::OnMoveCloudFiles",
                [result](FinderEvents& f) { f.OnMoveCloudFiles(result); });
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved43(void* pointer) {
  // The pointer is tested but not read; null is answered with E_FAIL.
  return pointer ? S_OK : E_FAIL;
}

HRESULT SyncEventsNotify::OnCacheCloudFiles(plexa_text_list*, int32_t result) {
  // Only the result is passed on; the list of paths is not read here.
  PostToBrowser("Finder::OnCacheCloudFiles",
                [result](FinderEvents& f) { f.OnCacheCloudFiles(result); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnUploadCloudFiles(plexa_text_list* paths) {
  std::free(paths);  // handed over by the engine
  return S_OK;
}

HRESULT SyncEventsNotify::OnAddCloudDir(BSTR, int32_t result) {
  PostToBrowser("Finder::OnAddCloudDir",
                [result](FinderEvents& f) { f.OnAddCloudDir(result); });
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved47(int32_t, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnSearchFile(search_result_list* results,
                                       int32_t code) {
  // A null list is refused and the browser hears nothing. Otherwise it gets the code alone,
  // without the rows.
  if (!results)
    return E_FAIL;
  PostToBrowser("Finder::OnSearchFile",
                [code](FinderEvents& f) { f.OnSearchFile(code); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnNotifySelectSync() {
  PostCommand(56);
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved50(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved51(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnOperationItems(operation_item_list* items,
                                           int32_t flags) {
  // Only for a receiver that is to react (bit 0x1); the rows are copied.
  if (!items || !(flags & 0x1) || Browser().expired())
    return S_OK;
  // Flags of 0x3 get this far while 0x2 was turned away above. A null items pointer leaves the
  // rows empty, and the browser is still called with the flags.
  std::vector<cloud_item> rows;
  if (items->items)
    rows.assign(items->items, items->items + items->count);
  // The expiry test above only saves a useless copy. PostToBrowser locks the receiver again when
  // the task runs, because the browser may close in the meantime.
  PostToBrowser("Finder::OnOperationItems",
                [rows = std::move(rows), flags](FinderEvents& f) {
                  f.OnOperationItems(rows, flags);
                });
  return S_OK;
}

HRESULT SyncEventsNotify::OnPushActivityRecords(activity_record_set*) {
  return S_OK;
}

HRESULT SyncEventsNotify::NotifyHaveActivitiesUpdate() {
  Post("FinderNotices::OnActivitiesUpdate", [] {
    ShellStep("FinderNotices::OnActivitiesUpdate");
    NotifyActivitiesUpdate();
  });
  return S_OK;
}

HRESULT SyncEventsNotify::OnAdjustAccountInfo(merge_account_list* accounts,
                                              int32_t first,
                                              int32_t second,
                                              int32_t user_id_low,
                                              int32_t user_id_high) {
  CommandData d;
  d.record = std::make_unique<UserInfo>();
  d.record->adjust_param_1 = first;
  d.record->adjust_param_2 = second;
  // The halves are joined as in OnSendAccountActive, with the low one widened without its sign:
  // low 5 and high 1 give 4294967301.
  d.record->user_id = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(user_id_high)) << 32) |
      static_cast<uint32_t>(user_id_low));
  d.record->merge_accounts = CopyMergeList(accounts);
  // Without accounts to move to, the account is bound (kind 1); with them,
  // it is moved (kind 0).
  d.record->adjust_kind = d.record->merge_accounts.empty() ? 1 : 0;
  PostCommand(50, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnAdjustAccountResult(int32_t result,
                                                int64_t user_id,
                                                int32_t kind) {
  CommandData d;
  d.record = std::make_unique<UserInfo>();
  d.record->user_id = user_id;
  // The kind comes from the engine here; OnAdjustAccountInfo works it out from the account list
  // instead.
  d.record->adjust_kind = kind;
  PostCommand(52, result, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetBannerInfo(banner_list* banners) {
  // Copied here: the engine's list lives only for the event.
  auto records = std::make_shared<std::vector<BannerRecord>>();
  // With a null or empty list the loop does not run, and the store is still called, with an empty
  // vector.
  for (uint32_t i = 0; banners && banners->entries && i < banners->count;
       ++i) {
    const banner_entry& b = banners->entries[i];
    // A null field becomes an empty string. The stored size is used for each field, so image data
    // with zero bytes in it is copied whole.
    auto field = [&b](banner_field f) {
      return b.data[f] ? std::string(b.data[f], b.sizes[f]) : std::string();
    };
    BannerRecord r;
    r.id = b.id;
    r.stoped_at = b.stoped_at;
    r.h5_url = field(kBannerUrl);
    r.name = field(kBannerName);
    r.position = field(kBannerPosition);
    r.image_url = field(kBannerImageUrl);
    r.image_data = field(kBannerImageData);
    r.image_type = field(kBannerImageType);
    records->push_back(std::move(r));
  }
  Post("BannerStore::SetBanners", [records] {
    // The event let go of its pointer when it returned, so the task can move the records out of
    // the shared vector instead of copying them.
    BannerStore::GetInstance()->SetBanners(std::move(*records));
  });
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetThumbnail(BSTR path,
                                         int32_t,
                                         const uint8_t* data,
                                         int32_t length) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // The length is signed, so it is tested before the pointer arithmetic. Null data, 0 or a
  // negative length gives an empty vector, and the receiver is still told about the path.
  if (data && length > 0)
    bytes->assign(data, data + length);
  Post("ThumbnailReceiver::OnThumbnail",
       [p = CopyBstr(path), bytes = std::move(bytes)]() mutable {
         ShellStep("ThumbnailReceiver::OnThumbnail(" +
                   platform::utf16_to_utf8(p) + ", " +
                   std::to_string(bytes->size()) + ")");
         ThumbnailRelay::GetInstance()->OnThumbnail(p, std::move(bytes));
       });
  return S_OK;
}

HRESULT SyncEventsNotify::OnConvertToleveldb(int32_t progress) {
  Post("StatusTrayHandler::OnConvertProgress",
       [progress] {
         StatusTrayHandler::GetInstance()->OnConvertToleveldb(progress);
       });
  return S_OK;
}

// ---- UsbImportEventsNotify ----

namespace {

// The manager's handler of one event; the hand-off is named in the step
// record.
using ImportHandler = void (ImportPhotosMgr::*)(const std::u16string&);

// Brings the five import events to the UI thread along one path: the text is copied, then the
// given member function is called on the manager. The call name is captured as a bare pointer, so
// it must outlive the task, as a string literal does.
HRESULT PostImport(const char* call, ImportHandler handler, BSTR text) {
  Post("UsbImportEventsNotify", [call, handler, t = CopyBstr(text)] {
    ShellStep(std::string("ImportPhotosMgr::") + call + "(" +
              platform::utf16_to_utf8(t) + ")");
    (ImportPhotosMgr::GetInstance()->*handler)(t);
  });
  return S_OK;
}

}  // namespace

HRESULT UsbImportEventsNotify::Create(UsbImportEventsNotify** out) {
  return CreateSink(out);
}

HRESULT UsbImportEventsNotify::OnUsbDeviceDetected(BSTR json) {
  // The name is used only in the step record and is not checked against the handler, so the two
  // have to be changed together.
  return PostImport("OnDeviceDetected", &ImportPhotosMgr::OnDeviceDetected, json);
}

HRESULT UsbImportEventsNotify::OnImportStart(BSTR json) {
  return PostImport("OpenImportingPanel", &ImportPhotosMgr::OpenImportingPanel, json);
}

HRESULT UsbImportEventsNotify::OnImportProgress(BSTR json) {
  return PostImport("SetImportingPanel", &ImportPhotosMgr::SetImportingPanel, json);
}

HRESULT UsbImportEventsNotify::OnImportComplete(BSTR json) {
  return PostImport("CloseImportingPanel", &ImportPhotosMgr::CloseImportingPanel, json);
}

HRESULT UsbImportEventsNotify::OnImportDirectoryChanged(BSTR cloud_path) {
  return PostImport("OnImportDirectoryChanged", &ImportPhotosMgr::OnImportDirectoryChanged, cloud_path);
}

// ---- NotifyObserver ----

HRESULT NotifyObserver::Create(NotifyObserver** out) {
  return CreateSink(out);
}

// The text becomes the notifier's argument tail and the pop-up program is
// started, both from UI: the text is UI's, and the program start is
// PROCESS_LAUNCHER's work, never the service's thread.
HRESULT NotifyObserver::OnNotificationsReady(BSTR text) {
  Post("NotifyObserver::OnNotificationsReady", [t = CopyBstr(text)] {
    // Set first because StartNotifier builds its message from this global. Both steps run in one
    // UI task, so the text of another notification cannot slip in between.
    client_globals().notifier_config = t;
    StartNotifier();  // the message box's kind-1 message
  });
  return S_OK;
}

HRESULT NotifyObserver::OnGetIncrementalData(int32_t code,
                                             int32_t upload,
                                             int32_t download) {
  // A nonzero code posts nothing, so the tips handler receives figures only from a successful
  // request.
  if (code == 0)
    Post("IncrementalTipsHandler::OnIncrementalData", [upload, download] {
      ShellStep("IncrementalTipsHandler::OnIncrementalData(" +
                std::to_string(upload) + ", " + std::to_string(download) +
                ")");
      IncrementalTipsHandler::GetInstance()->OnIncrementalData(upload,
                                                               download);
    });
  return S_OK;
}

namespace {

template <class Sink>
Sink* MadeSink() {
  Sink* sink = nullptr;
  ZDCHECK(SUCCEEDED(Sink::Create(&sink)));
  return sink;
}

// The receiver is asked for once, while Init makes the sink, and kept as a weak pointer. A
// different receiver takes effect only through another SetBrowser call.
IPlexaEvents* MakeEngineSink() {
  SyncEventsNotify* sink = MadeSink<SyncEventsNotify>();
  // The browser's results go to the open browser (none: dropped there).
  if (sink)
    sink->SetBrowser(GetFinderLink()->EventsReceiver());
  return sink;
}

IUsbImportEvents* MakeUsbImportSink() {
  return MadeSink<UsbImportEventsNotify>();
}

INotificationsEvents* MakeNotificationsSink() {
  return MadeSink<NotifyObserver>();
}

}  // namespace

EngineSinks ClientEngineSinks() {
  // The order follows the fields of EngineSinks: engine, photo import, notifications. Only
  // addresses are returned, so no sink exists until Init calls the makers.
  return {&MakeEngineSink, &MakeUsbImportSink, &MakeNotificationsSink};
}
