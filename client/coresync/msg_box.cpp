/*
 * Takes notices, turns them into actions, tray tips or corner bubbles, and handles the clicks on
 * them. ShowMsg first lets RunAction consume a message whose caption names an action, then lets
 * ApplyCode drop it or fill in its page and click flags, and finally queues an item and runs
 * DoNextStep. The queue owns the items, newest first; `current_tip_` and `current_bubble_` are
 * plain pointers into it and must never outlive their item. Items call back into the box through
 * `box_` when they are clicked or closed, and the box reaches the file windows through Browser().
 */
#include "client/coresync/msg_box.h"

#include <utility>

#include "client/common/check.h"
#include "client/common/client_constants.h"
#include "client/common/lazy_instance.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/balloon_click_receiver.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/explorer_selector.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/share_file_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/tray_link.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_link.h"
#include "interfaces/plexa.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<MsgBox> g_box;
NoticeBubbleMaker g_bubble_maker = nullptr;
MsgBoxBrowser* g_test_browser = nullptr;
// Empty means the application folder.
std::string g_notifier_folder;

std::u16string MsgParentOf(const std::u16string& path) {
  // "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
  const size_t slash = path.find_last_of(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  return slash == 0 ? u"/" : path.substr(0, slash);
}

std::u16string MsgNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool MsgExists(const std::u16string& path) {
  return !path.empty() && platform::path_exists(platform::utf16_to_utf8(path));
}

// Tip pages reach the desktop's browser only as web addresses.
bool MsgIsWebAddress(const std::u16string& url) {
  return url.rfind(u"http://", 0) == 0 || url.rfind(u"https://", 0) == 0;
}

void MsgOpenWebPage(const std::u16string& url, bool needs_session) {
  if (!MsgIsWebAddress(url)) {
    ZLOG_INFO("MsgBox: not a web address, not opened");
    return;
  }
  WebHelper::OpenPage(WebPageRequest(url), needs_session);
}

std::u16string MsgCut(const std::u16string& text, size_t most) {
  // The dots come on top of the limit: with `most` 250, a text of 251 units becomes 253, while one
  // of 250 stays whole.
  std::u16string cut(text, 0, most);
  if (text.size() > most)
    cut += u"...";
  return cut;
}

// Kind 1: the notification program, started with one argument (the
// picture and the notifications service's text), when it is there.
class NotifyProcessMsg : public MsgItem {
 public:
  bool Show() override {
    std::string folder = g_notifier_folder;
    if (folder.empty())
      ZembraPathProvider(zembra::APP_FOLDER, &folder);
    const std::string program = folder + "/ZembraNotify";
    // Built here and captured by value: the item lives on ShowMsg's stack and is gone before the
    // posted task need run.
    const std::string argument =
        "|pic_path = " + folder + "/Resources/Images/ZembraNotify.png" +
        platform::utf16_to_utf8(client_globals().notifier_config);
    // The start is PROCESS_LAUNCHER's work; a missing program or a failed
    // start loses the notice.
    ZembraThread::PostTask(
        ZembraThread::PROCESS_LAUNCHER, FROM_HERE_NAMED("MsgBox::ShowMsg"),
        [program, argument] {
          if (!platform::path_exists(program))
            return;
          std::string error;
          // The program's path is passed as its own first argument, so the text arrives as the
          // second.
          if (platform::spawn_process(program, {program, argument},
                                      platform::spawn_options(), &error) < 0)
            ZLOG_INFO(error);
        });
    shown = true;
    return true;
  }
  void Hide() override {}
};

// A tray notice. The tray is handed a plain pointer to the item as click receiver, so both Hide
// and the destructor withdraw it; otherwise a click could reach a deleted item.
class TrayTipMsg : public MsgItem, public BalloonClickReceiver {
 public:
  ~TrayTipMsg() override { Forget(); }
  bool Show() override {
    GetTrayLink()->ShowBalloon(MsgCut(title, 60), MsgCut(_text, 250),
                               duration, this);
    shown = true;
    return true;
  }
  void Hide() override { Forget(); }
  void OnBalloonClicked() override { box_->OnTrayTipClicked(this); }

 private:
  // The tray holds this receiver until the next balloon.
  void Forget() { GetTrayLink()->ForgetBalloonReceiver(this); }
};

class BubbleMsg : public MsgItem, public NoticeBubbleReceiver {
 public:
  // An open bubble closes without telling.
  ~BubbleMsg() override = default;
  bool Show() override {
    int flag = 0;
    if (code == 6 || code == 7 || code == 51)
      flag = 1;
    else
      ZDCHECK(code == 8);
    if (code == 51)
      zembra_task_statistic::GetInstance()->ReportEvent("E1129", "");
    // Without a maker `bubble_` stays null, yet the item still counts as shown, so that the queue
    // does not try it again on each pass.
    if (g_bubble_maker)
      bubble_ = g_bubble_maker(title, _text, flag, this);
    else
      ZLOG_WARNING("not joined: the notice's corner bubble");
    shown = true;
    return true;
  }
  void Hide() override {
    if (bubble_)
      bubble_->Close();  // tells OnNoticeBubbleClosed
  }
  void OnNoticeBubbleClicked() override { box_->OnBubbleClicked(this); }
  void OnNoticeBubbleClosed() override { box_->OnBubbleClosed(this); }

 private:
  // Owned by the item: removing the item from the queue destroys its bubble too.
  std::unique_ptr<NoticeBubble> bubble_;
};

}  // namespace

void InstallNoticeBubbles(NoticeBubbleMaker maker) {
  g_bubble_maker = maker;
}

// ---- MsgBoxBrowser: the running client's browser ----

bool MsgBoxBrowser::OpenSystemExplorerOrFinder() {
  return GetFinderLink()->OpenSystemExplorerOrFinder();
}

void MsgBoxBrowser::NavigateToLocalPath(const std::u16string& path,
                                        bool select) {
  if (select)
    GetFinderLink()->RevealLocalPath(path);
  else
    GetFinderLink()->NavigateToLocalPath(path, false);
}

void MsgBoxBrowser::SelectLocalPaths(const std::vector<std::u16string>& paths) {
  GetFinderLink()->RevealLocalPaths(paths);
}

void MsgBoxBrowser::Open() {
  GetFinderLink()->OpenDefault();
}

void MsgBoxBrowser::OpenCloudFileWebPage(const std::u16string& path) {
  GetFinderLink()->OpenWebLocation(MsgParentOf(path), MsgNameOf(path));
}

std::u16string MsgBoxBrowser::LocalPathToServerPath(
    const std::u16string& path) {
  std::u16string server;
  GetFinderLink()->ToServerPath(path, &server);
  return server;
}

void MsgBoxBrowser::ShowOutsideChain(const std::u16string& server_path) {
  OutsideChainHandler::GetInstance()->ShowOutsideChain(nullptr, server_path);
}

void MsgBoxBrowser::RequestShareList() {
  ShareFileHandler::GetInstance()->RequestShareList();
}

// ---- MsgBox ----

MsgBox* MsgBox::GetInstance() {
  return g_box.Get([] { return new MsgBox(); });
}

MsgBox::MsgBox() = default;

MsgBox::~MsgBox() {
  *alive_ = false;
  // Both point at items the queue is about to delete.
  current_tip_ = nullptr;
  current_bubble_ = nullptr;
  // The bubbles close without telling a box that is going.
  queue_.clear();
}

void MsgBox::SetNotifierFolder(const std::string& folder) {
  g_notifier_folder = folder;
}

void MsgBox::SetBrowserForTesting(MsgBoxBrowser* browser) {
  g_test_browser = browser;
}

MsgBoxBrowser* MsgBox::Browser() {
  // Made on first use; a browser set by a test takes precedence for as long as it is set.
  static MsgBoxBrowser running;
  return g_test_browser ? g_test_browser : &running;
}

void MsgBox::DeleteForTesting() {
  g_box.Delete();
}

void MsgBox::ShowMsg(const MsgBoxMessage& message) {
  if (message.kind == 1) {
    NotifyProcessMsg notifier;
    notifier.Show();
    return;
  }
  if (message.kind != 2) {
    ZNOTREACHED("");
    return;
  }
  // RunAction and ApplyCode work on a copy, since ApplyCode rewrites the texts, the address and
  // the flags.
  MsgBoxMessage m = message;
  if (RunAction(m))
    return;
  bool never_shown = false;
  if (!ApplyCode(&m, &never_shown))
    return;
  std::unique_ptr<MsgItem> item;
  // The item's kind is not the message's: a message of kind 2 becomes a bubble (3) or a tray tip
  // (2). Code 7 with minor code 0 is a bubble; the same code with another minor code is a tray
  // tip.
  if ((m.code == 6 || m.code == 7 || m.code == 8 || m.code == 51) &&
      m.minor_code == 0) {
    item = std::make_unique<BubbleMsg>();
    item->kind = 3;
    item->duration = -1;
    item->title = m.caption;
    item->_text = m._text;
    item->code = m.code;
    item->sub_code = m.minor_code;
    item->url = m.detail_text;
    // A bubble keeps only the first path, a tray tip all of them.
    if (!m.extra_texts.empty())
      item->paths = {m.extra_texts.front()};
    item->open_url = m.flags[0];
    item->url_signed = m.flags[1];
  } else {
    item = std::make_unique<TrayTipMsg>();
    item->kind = 2;
    item->duration = kTrayTipMs;
    item->title = m.caption;
    item->_text = m._text;
    item->code = m.code;
    item->sub_code = m.minor_code;
    item->url = m.detail_text;
    item->paths = m.extra_texts;
    item->open_url = m.flags[0];
    item->url_signed = m.flags[1];
    item->open_first_path = m.flags[2];
    item->select_first_path = m.flags[3];
  }
  // A tip queued as shown (sync tips off) is never displayed.
  item->shown = never_shown;
  // Must be set before DoNextStep, because showing the item makes it clickable and the click
  // handlers go through `box_`.
  item->box_ = this;
  Insert(std::move(item));
  DoNextStep();
}

// Returns true when the message was an action and is used up, even if the action had nothing to
// do; false sends it on to be shown.
bool MsgBox::RunAction(const MsgBoxMessage& m) {
  const std::u16string& title = m.caption;
  const std::u16string& arg = m._text;
  if (title == u"st_count") {
    // The argument is a digit, one separator that is not checked, and a text used only with '2':
    // "2|abc" passes on the bits 2 and the text "abc". A malformed argument is swallowed, not
    // shown as a tip.
    if (arg.size() < 2 || (arg[0] != u'1' && arg[0] != u'2'))
      return true;
    UserInfo notice;
    notice.message_bits = arg[0] == u'1' ? 1 : 2;
    if (arg[0] == u'2' && arg.size() > 2)
      notice.message_text = arg.substr(2);
    UserMgr::SetUserState(notice, 8);
    return true;
  }
  const std::u16string suffix(kActionSuffix);
  // The length test keeps the subtraction from wrapping, and a title that is the suffix alone is
  // no action.
  if (title.size() <= suffix.size() ||
      title.compare(title.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  // Only the suffix is cut, so the names compared below keep their trailing underscore.
  const std::u16string name = title.substr(0, title.size() - suffix.size());
  MsgBoxBrowser* browser = Browser();
  if (name == u"SEETOWEB_") {
    if (MsgExists(arg))
      browser->OpenCloudFileWebPage(arg);
  } else if (name == u"GETLINK_") {
    const std::u16string server = browser->LocalPathToServerPath(arg);
    // A path outside the sync folder has no cloud file to link.
    if (server.empty())
      ZLOG_INFO("MsgBox: a public link asked for outside the sync folder");
    else
      browser->ShowOutsideChain(server);
  } else if (name == u"UPLOAD_") {
    zembra_task_statistic::GetInstance()->SetUserFields("P107", "V1026");
    zembra_task_statistic::GetInstance()->ReportEvent("E1118", "");
  } else if (name == u"SPACE_LACK_") {
    UserMgr::Command(32, 0, 0);
  } else if (name == u"CLEAR_CACHE_OK_") {
    UserMgr::Command(35, 0, 0);
  } else if (name == u"UPDATE_VIP_") {
    UserMgr::Command(39, 0, 0);
  } else if (name == u"DERUV__RESULT_") {
    UserMgr::Command(38, arg.empty() ? 0 : 1, 0);
  }
  // FILEEXPRESS_, SEEHISTORY_ and any other action: nothing.
  return true;
}

// Returns false when the notice is not to be queued. `*never_shown` queues it as already shown
// instead, so DoNextStep passes over it. A nonzero minor code leaves the message as it was sent.
bool MsgBox::ApplyCode(MsgBoxMessage* m, bool* never_shown) {
  if (m->minor_code != 0)
    return true;
  const WebSites& sites = WebSites::Get();
  switch (m->code) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (ApplySetting(27, 0, false))
        return false;
      *never_shown = !g_sync_tips_enabled;
      // ShowMsg copies this flag to `open_first_path`: a click opens the first path.
      m->flags[2] = true;
      return true;
    case 4:
    case 5:
      *never_shown = !g_sync_tips_enabled;
      return true;
    case 9:
      m->flags[2] = true;
      return true;
    case 6:
      // The address alone makes the bubble's click open the page, as OnBubbleClicked tests only
      // whether `url` is empty; `flags[0]` matters to tray tips.
      m->detail_text = sites.www + u"/html/jump.html?jump=nospace";
      m->flags[0] = true;
      return true;
    case 7:
      // An address sent along would be opened by OnBubbleClicked after the sync folder, so it is
      // removed.
      m->detail_text.clear();
      m->flags[0] = false;
      return true;
    case 11:
    case 15:
      // These codes show nothing themselves; they take down a bubble of code 6 or 7 that is still
      // open and leave other bubbles alone.
      if (current_bubble_ &&
          (current_bubble_->code == 6 || current_bubble_->code == 7))
        current_bubble_->Hide();
      return false;
    case 12: {
      const std::u16string first =
          m->extra_texts.empty() ? std::u16string() : m->extra_texts.front();
      // The notice is about the first path, so it is dropped when there is none or the file is
      // gone.
      if (!MsgExists(first))
        return false;
      const std::u16string name = MsgNameOf(first);
      // The name leads both texts: "/s/a.doc" gives "a.doc" followed by text 13400.
      m->caption = name + GetLocalizedString(13400);
      m->_text = name + GetLocalizedString(13401);
      m->detail_text = sites.help + u"/ihelp/pc/27.html";
      m->flags[0] = true;
      return true;
    }
    case 13:
      ApplySetting(6, 1, true);
      m->detail_text = sites.help + u"/ihelp/comm-pc/33.html";
      m->flags[0] = true;
      return true;
    case 16:
      m->detail_text = sites.help + u"/ihelp/comm-pc/34.html";
      m->flags[0] = true;
      return true;
    case 50:
      // Becomes `select_first_path`: the click reveals the file in its folder rather than opening
      // the path.
      m->flags[3] = true;
      return true;
    case 51:
      // The address stays the one the sender gave.
      m->flags[0] = true;
      return true;
    case 102:
      m->detail_text = sites.forum;
      m->flags[0] = true;
      return true;
    case 300:
      ZDCHECK(!m->_text.empty());
      return true;
    default:
      return true;
  }
}

void MsgBox::Insert(std::unique_ptr<MsgItem> item) {
  queue_.insert(queue_.begin(), std::move(item));
  // Walks from the oldest item at the back and removes until the bound holds. The two current
  // items are skipped, since `current_tip_` and `current_bubble_` would dangle. An item still
  // waiting to be shown can be removed too.
  for (size_t i = queue_.size(); queue_.size() > kMaxQueue && i-- > 0;) {
    MsgItem* m = queue_[i].get();
    if (m == current_tip_ || m == current_bubble_)
      continue;
    queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(i));
  }
}

// One pass over the queue from the newest item. It shows at most one tray tip, which replaces the
// current one at once, and at most one ordinary bubble; items left over keep `shown` false and
// wait for a later pass.
void MsgBox::DoNextStep() {
  bool tip_shown = false;
  bool bubble_shown = false;
  // Indexes: showing a bubble may close another, which changes nothing
  // in the queue itself.
  for (size_t i = 0; i < queue_.size(); ++i) {
    MsgItem* m = queue_[i].get();
    if (!m || m->shown)
      continue;
    if (m->kind == 2) {
      if (tip_shown)
        continue;
      if (current_tip_)
        current_tip_->Hide();
      current_tip_ = m;
      m->Show();
      tip_busy_ = true;
      tip_shown = true;
    } else if (m->kind == 3) {
      // Code 8 does not wait for `bubble_busy_` and replaces whatever bubble is open; two unshown
      // ones in the same pass are shown one after the other.
      if (m->code == 8 && m->sub_code == 0) {
        ShowBubble(m);
        bubble_shown = true;
        continue;
      }
      if (bubble_shown)
        continue;
      // A bubble shown a short while ago keeps its place. The whole pass ends here, so unshown
      // items further back wait as well.
      if (bubble_busy_)
        return;
      ShowBubble(m);
      bubble_shown = true;
    }
  }
}

void MsgBox::ShowBubble(MsgItem* item) {
  // Closing the old bubble can come back through OnBubbleClosed, which clears `bubble_busy_`; the
  // flag for the new bubble is therefore set after this.
  if (current_bubble_)
    current_bubble_->Hide();
  current_bubble_ = item;
  item->Show();
  bubble_busy_ = true;
  // The task may run after the box is deleted, so it holds a weak pointer that lapses with the box
  // instead of `this`. It only clears the flag; a waiting bubble appears on the next pass.
  std::weak_ptr<bool> alive = alive_;
  ZembraThread::PostDelayedTask(
      ZembraThread::UI, FROM_HERE_NAMED("MsgBox::MsgStrategy::DoNextStep"),
      [alive] {
        if (alive.lock() && g_box.Peek())
          g_box.Peek()->bubble_busy_ = false;
      },
      kBubbleBusyMs);
}

void MsgBox::OnTrayTipClicked(MsgItem* item) {
  if (g_panels_locked)
    return;
  MsgBoxBrowser* browser = Browser();
  const std::u16string first =
      item->paths.empty() ? std::u16string() : item->paths.front();
  // Unlike a bubble, a tray tip opens its address only with `open_url` set, and `url_signed` says
  // whether the page needs the session.
  if (item->open_url && !item->url.empty())
    MsgOpenWebPage(item->url, item->url_signed);
  if (item->code == 103 && item->sub_code == 0)
    UserMgr::Command(29, 1, 1);
  bool done = false;
  if (item->code == 300 && item->sub_code == 0) {
    const bool system = browser->OpenSystemExplorerOrFinder();
    if (!item->paths.empty()) {
      if (system) {
        // The system's file window has taken the click, so the path steps further down are
        // skipped.
        done = true;
      } else {
        const std::u16string folder = MsgParentOf(first);
        // Stays 0 without an engine, which leads to selecting the files. Only a state of 1 opens
        // the folder instead, and that folder is the first path's, even when the paths lie in
        // several.
        int32_t kind = 0;
        IPlexa2* engine = DownloadService::GetInstance()->plexa2();
        if (engine)
          engine->GetPathSyncState(
              reinterpret_cast<const char16_t*>(folder.c_str()), &kind);
        if (kind == 1)
          browser->NavigateToLocalPath(folder, false);
        else
          browser->SelectLocalPaths(item->paths);
      }
    } else if (!system) {
      browser->Open();
    }
  }
  if (!done) {
    // Selecting outranks opening: with both flags set, this step is skipped and only code 50 goes
    // on to reveal the file.
    if (item->open_first_path && !first.empty() && !item->select_first_path) {
      browser->NavigateToLocalPath(first, false);
      zembra_task_statistic::GetInstance()->ReportEventValue(
          "tavsync_finder_main", 3);
    }
    if (item->code == 50 && item->sub_code == 0 && item->select_first_path)
      browser->NavigateToLocalPath(first, true);
  }
  tip_busy_ = false;
}

// The code-specific steps run first and the address last, so one click can do both, as with code
// 51: the event is reported, then the page opens.
void MsgBox::OnBubbleClicked(MsgItem* item) {
  if (item->code == 8 && item->sub_code == 0)
    Browser()->RequestShareList();
  if (item->code == 7 && item->sub_code == 0) {
    UserInfo info;
    UserMgr::GetUserInfo(&info);
    // A sync folder path of two characters or fewer counts as unset, and a folder that no longer
    // exists is not opened.
    if (ZDCHECK_MSG(info.sync_dir.size() > 2,
                    "user_state.syncPath.size() > 2") &&
        MsgExists(info.sync_dir))
      show_in_explorer(get_explorer_selector(), info.sync_dir);
  }
  if (item->code == 51 && item->sub_code == 0)
    zembra_task_statistic::GetInstance()->ReportEvent("E1130", "");
  if (!item->url.empty())
    MsgOpenWebPage(item->url, true);
}

void MsgBox::OnBubbleClosed(MsgItem* item) {
  // The comparison matters when a replaced bubble reports late: the pointer to its successor must
  // stay.
  if (current_bubble_ == item)
    current_bubble_ = nullptr;
  // Closing ends the wait early, before the delayed task of ShowBubble would.
  bubble_busy_ = false;
}

// The message box takes the notice; the shell's step record names it.
void ShowNotice(const MsgBoxMessage& m) {
  std::string extra;
  // Each extra text gets its own brackets: "a" and "b" are recorded as "[a][b]".
  for (const auto& t : m.extra_texts)
    extra += "[" + platform::utf16_to_utf8(t) + "]";
  // Recorded before ShowMsg decides, so notices that it drops or turns into actions are in the
  // record too.
  ShellStep("MsgBox::Show(" + std::to_string(m.kind) + ", " +
            platform::utf16_to_utf8(m.caption) + ", " +
            platform::utf16_to_utf8(m._text) + ", " +
            std::to_string(m.show_time) + ", " + std::to_string(m.code) + ", " +
            std::to_string(m.minor_code) + ", " +
            platform::utf16_to_utf8(m.detail_text) + ", " + extra + ")");
  MsgBox::GetInstance()->ShowMsg(m);
}
