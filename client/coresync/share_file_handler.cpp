/*
 * Takes the engine's answers and the user's clicks about shared folders and turns them into item
 * states, window calls and further engine requests. A delivered list goes through FillMessageList
 * into items_ and the list window; a click goes through SendShareAction, and the engine's answer
 * comes back through OnShareAccept to SetShareItem, which settles the item and sends the next
 * queued one. pending_share_id_ links a request to its answer, since the answer carries a code and
 * no id. Invitations going out take a separate path, from OnClickShareDir through InviteShare to
 * OnShareInvite. InstallShareWindows has to run before a window can open.
 */
#include "client/coresync/share_file_handler.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/common/lazy_instance.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/web_helper.h"
#include "interfaces/plexa.h"
#include "platform/base/clock.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<ShareFileHandler> g_share_handler;
ShareWindows g_share_windows;
// Set when a list window has just been made, so that FillMessageList gives known pending
// invitations a row in the new, empty window. It is cleared after each fill; otherwise later lists
// would add those rows again.
bool g_show_known_invitations = false;
std::u16string g_last_sharing_icon;

// Null while there is no download service, so callers look it up and check it for each request
// instead of keeping the pointer.
IPlexa2* ShareEngine() {
  DownloadService* service = DownloadService::GetInstance();
  return service ? service->plexa2() : nullptr;
}

bool ShareActivated() {
  UserInfo info;
  return UserMgr::GetUserInfo(&info) &&
         (info.email_activated || info.phone_activated);
}

// Fills the one field it changes in an otherwise default UserInfo. The number passed goes with the
// field: 6 with share_flag_1 here, 7 with share_flag_2 in ShareSetListShown. OnShareInvite reads
// share_flag_1 back.
void ShareSetInviteShown(bool shown) {
  UserInfo flag;
  flag.share_flag_1 = shown;
  UserMgr::SetUserState(flag, 6);
}

void ShareSetListShown(bool shown) {
  UserInfo flag;
  flag.share_flag_2 = shown;
  UserMgr::SetUserState(flag, 7);
}

std::u16string ShareText(int id) {
  return GetLocalizedString(id);
}

std::u16string ShareNumber(int64_t n) {
  return platform::utf8_to_utf16(std::to_string(n));
}

// "/a/./b/../c/" -> "/a/c"; empty for a relative path.
std::u16string ShareNormalised(const std::u16string& path) {
  if (path.empty() || path[0] != u'/')
    return std::u16string();
  std::vector<std::u16string> parts;
  size_t start = 1;
  // The bound includes path.size(), so a trailing slash yields one last empty part, which is
  // skipped. As start becomes end + 1, the loop ends after the part that reaches the end of the
  // path.
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos)
      end = path.size();
    const std::u16string part = path.substr(start, end - start);
    if (part == u"..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a" and the result
      // cannot climb above the root.
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out;
  for (const auto& p : parts)
    out += u"/" + p;
  return out.empty() ? u"/" : out;
}

}  // namespace

void InstallShareWindows(const ShareWindows& windows) {
  g_share_windows = windows;
}

ShareFileHandler* ShareFileHandler::GetInstance() {
  return g_share_handler.Get([] { return new ShareFileHandler(); });
}

// The two globals are reset by hand because they live outside the instance. The installed windows
// stay installed.
void ShareFileHandler::DeleteForTesting() {
  g_share_handler.Delete();
  g_show_known_invitations = false;
  g_last_sharing_icon.clear();
}

ShareFileHandler::ShareFileHandler() = default;

ShareFileHandler::~ShareFileHandler() {
  // The members are nulled before the windows are told to close, so a close notice arriving during
  // CloseWindow matches neither pointer and OnInviteClosed or OnListClosed changes nothing. The
  // retry and delete timers are stopped because their callbacks hold this.
  ShareInviteWindow* file = file_panel_;
  ShareListWindow* list = list_panel_;
  file_panel_ = nullptr;
  list_panel_ = nullptr;
  if (file)
    file->CloseWindow();
  if (list)
    list->CloseWindow();
  retry_timer_.stop();
  delete_timer_.stop();
  list_retry_timer_.stop();
  delete_queue_.clear();
  items_.clear();
}

// ---- The invitations to this account ----

void ShareFileHandler::RequestShareList() {
  if (ShareActivated()) {
    if (IPlexa2* engine = ShareEngine())
      engine->GetShareList();
    return;
  }
  // Tag 0 brings the answer to this box back to OnMessageBoxClosed, which opens the verification
  // page when the result is 1.
  ShowBox(nullptr, 10407, 10169, 49, this, 0);
}

void ShareFileHandler::OnShareList(
    int32_t error,
    std::unique_ptr<std::vector<ShareRecord>> list) {
  if (error != 0) {
    // Asked again a few times, the pauses doubling; then the error window.
    if (list_retries_ >= kListRetries) {
      list_retries_ = 0;
      ShowErrorWindow(18020);
      return;
    }
    // With 0, 1 and 2 retries behind it the pause is 2000, 4000 and 8000 ms. A fourth error in a
    // row finds list_retries_ at 3, resets it and shows the error window, so a later request
    // starts with the full number of retries.
    const uint64_t pause = kFirstListRetryMs << list_retries_;
    ++list_retries_;
    list_retry_timer_.start(FROM_HERE, pause, [] {
      if (IPlexa2* engine = ShareEngine())
        engine->GetShareList();
    });
    return;
  }
  list_retries_ = 0;
  if (!ZDCHECK_MSG(list, "share_list"))
    return;
  const bool activated = ShareActivated();
  if (activated && !list->empty()) {
    ShareSetListShown(true);
    // An open window is used again. When none could be made, the items are still recorded by
    // FillMessageList, just without rows.
    if (!list_panel_ && g_share_windows.make_list) {
      g_show_known_invitations = true;
      list_panel_ = g_share_windows.make_list(this);
    }
    if (list_panel_)
      list_panel_->ShowCentred();
    else
      ZLOG_WARNING("not joined: the share invitations' window");
    FillMessageList(list.get());
    return;
  }
  // Reached with an empty list or an account that is not activated; the text tells the two apart.
  ShowErrorWindow(activated ? 13900 : 13901);
}

void ShareFileHandler::ShowErrorWindow(int text_id) {
  if (g_share_windows.show_error)
    g_share_windows.show_error(ShareText(text_id));
  else
    ZLOG_WARNING("not joined: the share error window");
}

void ShareFileHandler::ShowBox(ShareInviteWindow* over,
                               int text_id,
                               int title_id,
                               int style,
                               ShareFileHandler* handler,
                               int tag) {
  if (g_share_windows.show_box)
    g_share_windows.show_box(over, ShareText(text_id), ShareText(title_id),
                             style, handler, tag);
  else
    ZLOG_WARNING("not joined: the share message box");
}

// Builds the row from the inviter, the invite count and the age. A creation time ahead of now gets
// the same closing text as an age under a minute. An age of 3725 s gives 1 hour and 2 minutes;
// above 86400 s the local calendar date is shown instead, so exactly one day still reads as 24
// hours.
std::u16string ShareFileHandler::RowMessage(const ShareRecord& r, int64_t now) {
  std::u16string text = ShareText(10307) + r.inviter_name;
  if (r.invite_count == 1)
    text += ShareText(10308);
  else
    text += ShareText(10309) + ShareNumber(r.invite_count) + ShareText(10310);
  const int64_t created = r.create_time;
  if (created > now)
    return text + ShareText(10311);
  const int64_t age = now - created;
  if (age > 86400) {
    const time_t t = static_cast<time_t>(created);
    struct tm local;
    localtime_r(&t, &local);
    return text + ShareNumber(local.tm_year + 1900) + u"-" +
           ShareNumber(local.tm_mon + 1) + u"-" + ShareNumber(local.tm_mday);
  }
  const int64_t hours = age / 3600;
  const int64_t minutes = (age % 3600) / 60;
  if (hours)
    text += ShareNumber(hours) + ShareText(10312);
  if (minutes)
    text += ShareNumber(minutes) + ShareText(10313);
  return text + ((hours || minutes) ? ShareText(10314) : ShareText(10311));
}

void ShareFileHandler::FillMessageList(std::vector<ShareRecord>* list) {
  const int64_t now = platform::current_clock().wall_time_us() / 1000000;
  // Newest first; the stable sort keeps the engine's order among invitations created in the same
  // second.
  std::stable_sort(list->begin(), list->end(),
                   [](const ShareRecord& a, const ShareRecord& b) {
                     return a.create_time > b.create_time;
                   });
  for (const ShareRecord& r : *list) {
    auto known = items_.find(r.share_id);
    // A known invitation is skipped so that its state and chosen action survive a fresh list. The
    // exception is one still pending when the window is new: it needs a row again, and being
    // replaced by a default item loses nothing, as its state is 1 either way.
    if (known != items_.end() &&
        !(known->second.state == 1 && g_show_known_invitations))
      continue;
    const size_t slash = r.server_path.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos
                                    ? r.server_path
                                    : r.server_path.substr(slash + 1);
    if (list_panel_)
      list_panel_->AddItem(r.share_id, name, RowMessage(r, now), 0, 0);
    ShareItem item;
    item.record = r;
    items_[r.share_id] = item;
  }
  g_show_known_invitations = false;
}

// Sends the action at once when the item can be sent and nothing is in flight; otherwise marks it
// queued for SetShareItem to pick up. The action is stored first because the queue and the retry
// timer later read it from the item. False means the id is unknown.
bool ShareFileHandler::SendShareAction(int64_t share_id, int action) {
  auto it = items_.find(share_id);
  if (!ZDCHECK_MSG(it != items_.end(), "ite != share_items_map_.end()"))
    return false;
  ShareItem& item = it->second;
  item.action = static_cast<uint8_t>(action);
  if ((item.state == 1 || item.state == 2 || item.state == 5) &&
      pending_share_id_ == 0) {
    item.state = 3;
    pending_share_id_ = share_id;
    if (IPlexa2* engine = ShareEngine())
      engine->AcceptShare(static_cast<uint64_t>(share_id), action);
    return true;
  }
  item.state = 2;
  return true;
}

void ShareFileHandler::OnShareAccept(int32_t code) {
  // Reduces the engine's code to three results: 0 done, 1 for codes 13 and 14, which can be tried
  // again, and 2 for other failures.
  SetShareItem(code == 0 ? 0 : (code == 13 || code == 14) ? 1 : 2);
}

// Settles the request in flight, then starts the next. A refusal that fails in whatever way waits
// for the retry timer, since its row is already gone. An accept with the list open is left to the
// user through SetItemStatus; with the list closed, result 1 is retried and other results drop the
// item.
void ShareFileHandler::SetShareItem(int result) {
  auto it = items_.find(pending_share_id_);
  if (it != items_.end()) {
    bool failed = false;
    if (it->second.action == kRefuse) {
      if (result == 0)
        items_.erase(it);
      else
        failed = true;
    } else if (list_panel_) {
      // SetItemStatus may erase the item, which leaves the iterator invalid. It is not used again
      // on this path because failed stays false.
      SetItemStatus(it->first, result);
    } else if (result == 1) {
      failed = true;
    } else {
      items_.erase(it);
    }
    if (failed) {
      if (!retry_timer_.is_running())
        retry_timer_.start(FROM_HERE, kRetryMs, [this] { RetryFailedItems(); });
      it->second.state = 5;
    }
  }
  // Must be cleared before the next send; with an id still pending, SendShareAction would only
  // queue the item again.
  pending_share_id_ = 0;
  const int64_t next = FindFirstQueued();
  if (next != 0)
    SendShareAction(next, items_[next].action);
}

// Applies an accept's result to the open list. Result 0 removes the row and the item, 1 makes the
// item pending again so that the user can click once more, and other values mark the row and
// remove it after a delay.
bool ShareFileHandler::SetItemStatus(int64_t share_id, int status) {
  auto it = items_.find(share_id);
  const bool found =
      ZDCHECK_MSG(it != items_.end(), "ite != share_items_map_.end()");
  if (found) {
    if (status == 0) {
      if (list_panel_)
        list_panel_->RemoveItem(share_id);
      items_.erase(it);
    } else if (status == 1) {
      it->second.state = 1;
      if (list_panel_)
        list_panel_->SetItemState(share_id, 3);
    } else {
      if (list_panel_)
        list_panel_->SetItemState(share_id, 4);
      delete_queue_.push_back(share_id);
      // One timer serves the whole queue. If items fail at 0 s and 1 s, the second does not
      // restart it: the first row goes at 2 s, TimerDelListItem starts the timer again, and the
      // second goes at 4 s.
      if (!delete_timer_.is_running())
        delete_timer_.start(FROM_HERE, kDeleteMs,
                            [this] { TimerDelListItem(); });
    }
  }
  CloseListIfEmpty(true);
  return found;
}

void ShareFileHandler::TimerDelListItem() {
  if (delete_queue_.empty())
    return;
  const int64_t id = delete_queue_.front();
  if (list_panel_)
    list_panel_->RemoveItem(id);
  items_.erase(id);
  CloseListIfEmpty(true);
  delete_queue_.pop_front();
  if (!delete_queue_.empty())
    delete_timer_.start(FROM_HERE, kDeleteMs, [this] { TimerDelListItem(); });
  else
    delete_timer_.stop();
}

// Sends one failed item per tick, the one with the lowest id. With two failed items the first tick
// sends one and keeps the timer, and the next tick sends the other and stops it. An item that
// fails again starts the timer anew in SetShareItem.
void ShareFileHandler::RetryFailedItems() {
  int count = 0;
  int64_t first = 0;
  for (const auto& entry : items_) {
    if (entry.second.state != 5)
      continue;
    if (count++ == 0)
      first = entry.first;
  }
  if (first != 0)
    SendShareAction(first, items_[first].action);
  if (count <= 1)
    retry_timer_.stop();
}

void ShareFileHandler::CloseListIfEmpty(bool only_if_empty) {
  if (list_panel_ && (!only_if_empty || list_panel_->row_count() == 0))
    list_panel_->CloseWindow();
}

// Goes by ascending share id, not by the order of the clicks. 0 means nothing is queued, just as
// pending_share_id_ uses 0 for nothing in flight.
int64_t ShareFileHandler::FindFirstQueued() const {
  for (const auto& entry : items_) {
    if (entry.second.state == 2)
      return entry.first;
  }
  return 0;
}

void ShareFileHandler::OnAcceptClicked(int64_t share_id) {
  auto it = items_.find(share_id);
  // Only a pending item reacts, so a second click on one already queued or sending does nothing.
  if (it == items_.end() || it->second.state != 1)
    return;
  if (!SendShareAction(share_id, kAccept) && list_panel_)
    list_panel_->RemoveItem(share_id);
}

void ShareFileHandler::OnRefuseClicked(int64_t share_id) {
  auto it = items_.find(share_id);
  if (it == items_.end() || it->second.state != 1)
    return;
  // The row goes at once, before the engine has answered; the item stays in items_ so that a
  // failed refusal can be retried without a row.
  if (list_panel_)
    list_panel_->RemoveItem(share_id);
  SendShareAction(share_id, kRefuse);
  CloseListIfEmpty(true);
}

void ShareFileHandler::OnAcceptAllClicked() {
  // The ids are collected before sending because each send changes states. With nothing in flight
  // the first goes out and the others are queued; SetShareItem then works through them one answer
  // at a time.
  std::vector<int64_t> pending;
  for (const auto& entry : items_) {
    if (entry.second.state == 1)
      pending.push_back(entry.first);
  }
  for (int64_t id : pending)
    SendShareAction(id, kAccept);
}

void ShareFileHandler::OnRefuseAllClicked() {
  std::vector<int64_t> pending;
  for (const auto& entry : items_) {
    if (entry.second.state == 1)
      pending.push_back(entry.first);
  }
  for (int64_t id : pending) {
    SendShareAction(id, kRefuse);
    if (list_panel_)
      list_panel_->RemoveItem(id);
  }
  CloseListIfEmpty(true);
}

// ---- Invitations this account sends ----

void ShareFileHandler::OnClickShareDir(const std::u16string& path,
                                       int32_t code) {
  ShareSetInviteShown(true);
  if (code >= 1 && code <= 3) {
    const int texts[3] = {12706, 12714, 12715};
    ShowBox(nullptr, texts[code - 1], 12637, 48, nullptr, 0);
    return;
  }
  if (code != 0)
    return;
  // At most one invite window exists: one that is already open is only raised. make_invite has to
  // return a window, as it is centred right away.
  if (!file_panel_) {
    if (!g_share_windows.make_invite) {
      ZLOG_WARNING("not joined: the share invite window");
      return;
    }
    file_panel_ = g_share_windows.make_invite(path, this);
    file_panel_->Centre();
  }
  file_panel_->Raise();
}

// Splits the accounts at ";" or its full-width form, trims blanks and skips empty entries, so "a;
// ;b" gives two entries to check. The first invalid entry ends the call with 2, before the limit
// is looked at; 100 accounts pass and 101 return 0.
int ShareFileHandler::InviteShare(const std::u16string& folder,
                                  const std::u16string& message,
                                  const std::u16string& accounts) {
  std::vector<std::u16string> valid;
  size_t start = 0;
  while (start <= accounts.size()) {
    size_t end = accounts.find_first_of(u";\uFF1B", start);
    if (end == std::u16string::npos)
      end = accounts.size();
    std::u16string entry = accounts.substr(start, end - start);
    const std::u16string blanks = u" \t\r\n";
    const size_t first = entry.find_first_not_of(blanks);
    if (first != std::u16string::npos) {
      entry = entry.substr(first, entry.find_last_not_of(blanks) - first + 1);
      if (!IsValidEmail(entry) && !IsValidMobileNumber(entry))
        return 2;
      valid.push_back(entry);
    }
    start = end + 1;
  }
  if (valid.empty())
    return 2;
  if (valid.size() > 100)
    return 0;
  std::vector<std::string> utf8;
  for (const auto& v : valid)
    utf8.push_back(platform::utf16_to_utf8(v));
  PostInvite(folder, message, utf8);
  return 1;
}

void ShareFileHandler::PostInvite(const std::u16string& folder,
                                  const std::u16string& message,
                                  const std::vector<std::string>& accounts) {
  IPlexa2* engine = ShareEngine();
  if (!engine)
    return;
  std::vector<std::u16string> wide;
  for (const auto& a : accounts)
    wide.push_back(platform::utf8_to_utf16(a));
  // The pointers are taken once wide is complete, because adding to it could move its strings.
  // They are valid only until this method returns.
  std::vector<const char16_t*> texts;
  for (const auto& w : wide)
    texts.push_back(w.c_str());
  const plexa_text_list list{static_cast<uint32_t>(texts.size()),
                             texts.data()};
  engine->InviteShare(folder.c_str(), message.c_str(), &list);
}

// An answer is ignored when share_flag_1 is not set. Codes 13 and 14 hand 1 to the invite window
// and open no box, code 0 hands it 0 and opens the box with tag 2, and other codes open the box
// with tag 1 without touching the window's state.
void ShareFileHandler::OnShareInvite(int32_t code) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || !info.share_flag_1)
    return;
  int result = 0;
  if (code == 13 || code == 14) {
    result = 1;
  } else if (code != 0) {
    ShowBox(nullptr, 10305, 10169, 49, this, 1);
    return;
  }
  if (ZDCHECK_MSG(file_panel_, "sync_file_panel_"))
    file_panel_->SetResultState(result);
  if (result == 0)
    ShowBox(file_panel_, 10306, 10169, 128, this, 2);
}

// The tag says which ShowBox call the box came from: 0 from RequestShareList, 1 and 2 from
// OnShareInvite. Result 1 opens a web page for tags 0 and 1; tags 1 and 2 close the invite window
// whatever the result.
void ShareFileHandler::OnMessageBoxClosed(int tag, int result) {
  switch (tag) {
    case 0:
      if (result == 1)
        WebHelper::OpenPage(
            WebPageRequest(WebSites::Get().www +
                           u"/html/jump.html?jump=verifyEmail"),
            true);
      return;
    case 1:
      if (result == 1)
        OpenUrlInDefaultBrowser(WebSites::Get().help + u"/ihelp/6/50.html");
      if (file_panel_)
        file_panel_->CloseWindow();
      return;
    case 2:
      if (ZDCHECK_MSG(file_panel_, "sync_file_panel_"))
        file_panel_->CloseWindow();
      ShareSetInviteShown(false);
      return;
    default:
      ZNOTREACHED("");
  }
}

void ShareFileHandler::OnInviteClosed(ShareInviteWindow* window) {
  // The pointer is compared so that a late notice from an earlier window does not clear the
  // current one.
  if (window == file_panel_) {
    file_panel_ = nullptr;
    ShareSetInviteShown(false);
  }
}

void ShareFileHandler::OnListClosed(ShareListWindow* window) {
  if (window == list_panel_) {
    list_panel_ = nullptr;
    ShareSetListShown(false);
  }
}

// ---- The shared folder's icon ----

void ShareFileHandler::RebuildSharingIcon(const std::u16string& path) {
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  const std::u16string folder = ShareNormalised(path);
  const std::u16string root = ShareNormalised(info.sync_dir);
  // Both paths are normalised first, so ".." cannot make an outside folder look like an inside
  // one. The slash added to the root keeps "/a/bc" from counting as part of "/a/b". A relative or
  // empty path normalises to nothing and is ignored.
  if (folder.empty() || root.empty() ||
      (folder != root && folder.compare(0, root.size() + 1, root + u"/") != 0)) {
    ZLOG_INFO("ShareFileHandler: a shared-folder icon outside the sync folder "
              "is ignored");
    return;
  }
  // Nothing is written into the sync folder (it would be synced): the
  // request is recorded only.
  g_last_sharing_icon = folder;
  ZLOG_INFO("ShareFileHandler: shared-folder icon for " +
            platform::utf16_to_utf8(folder));
}

std::u16string ShareFileHandler::LastSharingIconForTesting() {
  return g_last_sharing_icon;
}
