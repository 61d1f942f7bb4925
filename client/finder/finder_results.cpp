// The engine's answers to the browser's cloud operations, the sharing flow,
// the server form of local paths and the signed link that shows an item on
// the web site.
#include <QWidget>

#include <cstring>

#include "client/common/check.h"
#include "client/common/shell_trace.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_window.h"
#include "client/finder/views/finder_pieces.h"
#include "client/qui/views/info_panels/info_panel_share_wizard.h"
#include "client/qui/views/info_panels/info_panel_smart_phone_wizard.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "common/crypto/md5.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace {

// Finishes what the browser's commands start: it shows the outcome of engine operations, runs the
// sharing flow and opens items on the web site. A result handler closes its progress panel, looks
// for the active view and turns a non-zero code into a message, chosen by code and by kind of
// operation. Sharing goes from ShareSelection to CreateShareLink, which stores the server path in
// pending_share_path_, and ends in OnShareLinkResult, which takes it out again. Sharing and web
// links both depend on ToServerPath, which maps a path in the sync folder to the server's form.
constexpr int kPanelIcon = 38212;

// The answers' texts by string id, with the Chinese texts for a program
// that loaded no pack.
constexpr int kRetryText = 17750;
constexpr int kNetworkText = 17751;
constexpr int kTooLongText = 17752;
constexpr int kTooLongFailedText = 17753;
constexpr int kGoneRenameText = 17754;
constexpr int kGoneFailedText = 17755;
constexpr int kSameNameText = 17756;
constexpr int kDuplicateText = 17757;
constexpr int kSharedMoveText = 17758;
constexpr int kBadCharsText = 17759;
constexpr int kErrorTitleText = 17760;
constexpr int kGoneText = 17761;
constexpr int kIntoSubfolderText = 17762;
constexpr int kIntoItselfText = 17763;
constexpr int kSuffixLimitText = 17764;
constexpr int kSpaceFullText = 17765;

struct BuiltinText {
  int id;
  const char16_t* text;
};
// One row for each text constant above. An id without a row still resolves in AnswerText, but with
// no built-in text behind it.
constexpr BuiltinText kBuiltinTexts[] = {
    {kRetryText, u"操作失败，请重试..."},
    {kNetworkText, u"由于网络原因，操作失败，请重试…"},
    {kTooLongText, u"文件名超过256字符"},
    {kTooLongFailedText, u"文件名超过256字符，操作失败"},
    {kGoneRenameText, u"文件已不存在，重命名失败"},
    {kGoneFailedText, u"文件已不存在，操作失败"},
    {kSameNameText, u"此位置已存在同名文件（夹）"},
    {kDuplicateText, u"文件名重复，操作失败"},
    {kSharedMoveText, u"共享文件夹之间不能互相移动，移动失败"},
    // Two blanks before the bar, as the product shows it.
    {kBadCharsText, u"文件名不允许使用以下字符 \\ / : * ? <>  |"},
    {kErrorTitleText, u"操作提示(%1)"},
    {kGoneText, u"文件已不存在"},
    {kIntoSubfolderText, u"不可以将文件夹移动到其子文件夹"},
    {kIntoItselfText, u"不可以将文件夹移动到自身"},
    // The product's text, with the ligature U+FB01 twice.
    {kSuffixLimitText,
     u"同名文件导致后缀数字超过999，目前只允许"
     u"\uFB01lename(1)~\uFB01lename(999)"},
    {kSpaceFullText, u"您的Zembra空间不足，操作失败"},
};

// The text of `id` in the loaded pack's language.
std::u16string AnswerText(int id) {
  for (const BuiltinText& t : kBuiltinTexts) {
    if (t.id == id)
      return qui::LocalizedStringOr(id, t.text);
  }
  return qui::LocalizedString(id);
}

void Report(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

std::u16string Text(int id) {
  return GetLocalizedString(id);
}

// A path directly below the root keeps "/" as its parent, since OpenWebLocation refuses an empty
// folder.
std::u16string ResultParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  return slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Only a to z change and the length stays the same. ToServerPath relies on that: it measures the
// prefix on the folded text and cuts the unfolded path at that position.
std::u16string FoldAscii(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return s;
}

}  // namespace

// ---- Error messages ----

std::u16string Finder::OperationErrorTitle(int32_t code) {
  return qui::FormatText(AnswerText(kErrorTitleText),
                         {platform::utf8_to_utf16(std::to_string(code))});
}

// kind is the operation that failed, as the result handlers pass it: 0 download, 1 new folder, 2
// rename, 3 delete, 4 move, 5 copy. The same code can read differently for each: 10716 is the
// suffix limit for a move but a duplicate name for a copy.
std::u16string Finder::OperationErrorText(int32_t code, int kind) {
  switch (kind) {
    case 1:
    case 2:
      switch (code) {
        case 10721:
        case 10722:
          return AnswerText(kTooLongText);
        case 10723:
          return AnswerText(kGoneRenameText);
        case 10724:
          return AnswerText(kSameNameText);
        case 10730:
        case 10731:
          // These two codes mean a name clash only for a rename; for a new folder they get the
          // network text.
          return AnswerText(kind == 2 ? kSameNameText : kNetworkText);
        case 10725:
          return AnswerText(kBadCharsText);
        default:
          return AnswerText(kNetworkText);
      }
    case 3:
      // A delete tells one code apart, the item being gone already; other codes ask the user to
      // try again.
      return AnswerText(code == 10723 ? kGoneText : kRetryText);
    case 4:
      switch (code) {
        case 10714:
          return AnswerText(kIntoSubfolderText);
        case 10715:
          return AnswerText(kIntoItselfText);
        case 10716:
          return AnswerText(kSuffixLimitText);
        case 10721:
        case 10722:
          return AnswerText(kTooLongFailedText);
        case 10723:
          return AnswerText(kGoneFailedText);
        case 10724:
        case 10730:
        case 10731:
          return AnswerText(kDuplicateText);
        case 14501:
          return AnswerText(kSharedMoveText);
        default:
          return AnswerText(kNetworkText);
      }
    case 5:
      switch (code) {
        case 10716:
          return AnswerText(kDuplicateText);
        case 10721:
        case 10722:
          return AnswerText(kTooLongFailedText);
        case 10723:
          return AnswerText(kGoneFailedText);
        case 10801:
          return AnswerText(kSpaceFullText);
        case 14501:
          return AnswerText(kSharedMoveText);
        default:
          return AnswerText(kNetworkText);
      }
    default:
      // Kind 0 ends up here, so a failed download shows the retry text for each code and only the
      // title tells them apart.
      return AnswerText(kRetryText);
  }
}

void Finder::ShowOperationError(QWidget* parent, int32_t code, int kind) {
  ZDCHECK(parent);
  ShowInfoMessageBox(parent, OperationErrorTitle(code), kPanelIcon,
                     OperationErrorText(code, kind));
}

// ---- Results of the engine ----

void Finder::OnCacheCloudFilesResult(int32_t code) {
  // The tip and the error box both depend on a view, so without one the answer is dropped.
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  if (code == 0)
    ShowTip(qui::LocalizedStringOr(17766,
                                   u"文件已经添加到下载队列，完成后立即打开"));
  else
    ShowOperationError(view->GetWidget(), code, 0);
}

void Finder::OnAddCloudDirResult(int32_t code) {
  // Closed before the view is looked for, so the wait panel goes away even when no view is left to
  // hear the result.
  CloseWaitPanel();
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  // The view learns the outcome either way, and before the message box appears.
  view->OnAddCloudDirDone(code == 0);
  if (code != 0)
    ShowOperationError(view->GetWidget(), code, 1);
}

void Finder::OnRenameCloudFileResult(int32_t code) {
  CloseOperationPanel();
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  if (code == 0) {
    // The rename is finished before the refresh, so the reload does not meet one still in
    // progress.
    view->FinishEngineRename(false, true);
    view->Refresh(true);
    view->RefreshItemViews();
    return;
  }
  // The reverse case: the old name is put back first, then the rename is finished as failed, and
  // the message comes last.
  view->RevertEngineRename();
  view->FinishEngineRename(false, false);
  ShowOperationError(view->GetWidget(), code, 2);
}

void Finder::OnDeleteCloudFilesResult(int32_t code) {
  CloseOperationPanel();
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  if (code == 0)
    view->ClearPendingOperationPath();
  else
    ShowOperationError(view->GetWidget(), code, 3);
}

// Success is silent here and for a copy: the panel closes and nothing else is shown. Only a
// non-zero code needs the view, as the parent of its message.
void Finder::OnMoveCloudFilesResult(int32_t code) {
  CloseOperationPanel();
  FinderIconViewContents* view = GetActiveFileView();
  if (view && code != 0)
    ShowOperationError(view->GetWidget(), code, 4);
}

void Finder::OnCopyCloudFilesResult(int32_t code) {
  CloseOperationPanel();
  FinderIconViewContents* view = GetActiveFileView();
  if (view && code != 0)
    ShowOperationError(view->GetWidget(), code, 5);
}

void Finder::ApplyPastedItems(const std::vector<std::u16string>& items) {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->ApplyPastedItems(items);
}

void Finder::OnSearchFileResult(int32_t error) {
  // Uses a system message box and no view, so a failed search is reported even when no file view
  // is active. Zero shows nothing.
  if (error != 0)
    finder_shell::SystemMessageBox(
        qui::LocalizedStringOr(17767, u"此文件搜索失败或是不存在"),
        qui::LocalizedStringOr(17768, u"搜索失败"), finder_shell::kMbOk);
}

void Finder::OnPhoneSmsResult(int32_t code) {
  // 0 gives text 12650, 3 gives 12652 and other codes 12651.
  const int id = code == 0 ? 12650 : code == 3 ? 12652 : 12651;
  if (window_)
    window_->ShowTip(Text(id), true);
}

void Finder::OnIconsChanged(const std::set<std::u16string>& paths) {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->OnIconsChanged(paths);
}

// ---- Sharing ----

void Finder::ShareSelection() {
  // The number of selected items picks the branch: none shares the shown folder, one shares that
  // item, two or more end with a message. E1071 is reported once a view is found, before it is
  // known whether anything can be shared.
  FinderIconViewContents* view = GetActiveFileView();
  if (!view) {
    client_check::Report(__FILE__, __LINE__, "GetIconView()", "");
    return;
  }
  Report("E1071");
  QWidget* widget = view->GetWidget();
  const int n = view->GetSelectedCount();
  if (n == 0) {  // A: the shown folder
    // Search results are not a folder that could be shared, so the user gets a message instead.
    if (view->IsSearchResults()) {
      ShowInfoMessageBox(widget, Text(12637), kPanelIcon, Text(12716));
      return;
    }
    std::u16string server_path;
    // The return value is not needed: ToServerPath clears its output first, so an empty string
    // means the path has no server form.
    ToServerPath(view->GetCurrentPath(), &server_path);
    if (!ZDCHECK(!server_path.empty()))
      return;
    // "/" is the sync folder itself, which gets a message and no link.
    if (server_path == u"/")
      ShowInfoMessageBox(widget, Text(12637), kPanelIcon, Text(12711));
    else
      CreateShareLink(server_path);
    return;
  }
  if (n >= 2) {  // D
    ShowInfoMessageBox(widget, Text(12637), kPanelIcon, Text(12713));
    return;
  }
  const std::vector<std::u16string> paths = view->GetSelectedItems();
  const std::vector<FileItemInfo> items = view->GetSelectedItemInfos();
  // The count and the two lists come from separate calls on the view, so front() is used only
  // after both lists are known to hold something.
  if (paths.empty() || items.empty())
    return;
  std::u16string server_path;
  if (!ZDCHECK(ToServerPath(paths.front(), &server_path)))
    return;
  // A folder needs an answer from the engine and continues in OnShareLinkResult; a file goes
  // straight to the public-link window.
  if (items.front().IsFolder())  // C
    CreateShareLink(server_path);
  else  // B: the public link of one file
    OutsideChainHandler::GetInstance()->ShowOutsideChain(widget, server_path);
}

void Finder::CreateShareLink(const std::u16string& server_path) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  // One activated contact, email or phone, is enough. With neither, a guide bubble is shown and no
  // request is sent.
  if (!info.email_activated && !info.phone_activated) {
    if (window_)
      window_->ShowGuideBubble(true, 1, std::u16string());
    return;
  }
  ZDCHECK(!info_panel_wait_);
  CloseWaitPanel();
  ShowWaitPanel(std::u16string());
  // Stored before the engine is asked, so an answer finds the path of its request however soon it
  // arrives.
  pending_share_path_ = server_path;
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  if (engine)
    engine->CreateShareSingleFileExternal(1, 0, server_path.c_str());
  if (window_)
    window_->ShowGuideBubble(false, 2, std::u16string());
}

void Finder::OnShareLinkResult(const ShareLinkAnswer& answer) {
  // Comes before every return below, so no answer leaves the wait panel open.
  CloseWaitPanel();
  if (answer.result == -1) {
    ZDCHECK(false);
    return;
  }
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  // The answer belongs to the request that was sent, whatever the view
  // shows or selects by now.
  std::u16string server_path;
  // The swap also empties the stored path, so it serves a single answer; a later one without a new
  // request takes the fallback below.
  server_path.swap(pending_share_path_);
  if (server_path.empty()) {
    const std::vector<std::u16string> paths = view->GetSelectedItems();
    if (paths.size() > 1) {
      ZDCHECK(false);
      return;
    }
    // With no stored path, the one selected item is used, or the shown folder when nothing is
    // selected.
    ToServerPath(paths.empty() ? view->GetCurrentPath() : paths.front(),
                 &server_path);
    if (!ZDCHECK(!server_path.empty()))
      return;
  }
  QWidget* widget = view->GetWidget();
  // Writes a trace line only. The page number tells the outcomes apart: 0 an error, 2 a link, 3 an
  // answer that names the creator.
  auto step = [&](int page, int32_t result, const std::u16string& text,
                  int64_t id, int64_t second) {
    ShellStep("InfoPanelShareWizard(" + platform::utf16_to_utf8(server_path) +
              ", page " + std::to_string(page) + ", " + std::to_string(result) +
              ", " + platform::utf16_to_utf8(text) + ", " + std::to_string(id) +
              ", " + std::to_string(second) + ")");
  };
  // The order matters: a non-zero result wins over the rest of the answer, then a link, and an
  // answer with neither shows the creator page.
  if (answer.result != 0) {
    step(0, answer.result, std::u16string(), 0, 0);
    InfoPanelShareWizard::ShowShareError(widget, answer.result);
  } else if (!answer.link.empty()) {
    step(2, 0, answer.link, answer.share_id, answer.second);
    InfoPanelShareWizard* wizard =
        InfoPanelShareWizard::Create(widget, server_path);
    // The state and its data are set before Show, so the wizard opens on the right page.
    wizard->SetShowState(InfoPanelShareWizard::kGetLink);
    wizard->SetLink(answer.link, answer.share_id);
    wizard->Show();
  } else {
    step(3, 0, answer.creator, 0, 0);
    InfoPanelShareWizard* wizard =
        InfoPanelShareWizard::Create(widget, server_path);
    wizard->SetShowState(InfoPanelShareWizard::kCreator);
    wizard->SetCreator(answer.creator);
    wizard->Show();
  }
}

// ---- Server paths and web links ----

bool Finder::ToServerPath(const std::u16string& local, std::u16string* out) {
  // Cleared before any check, so false always leaves an empty string; several callers test that
  // instead of the return value.
  out->clear();
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  std::u16string root = info.sync_dir;
  // The result of GetUserInfo is not looked at. An empty sync folder is what stops the conversion
  // here.
  if (!ZDCHECK(!root.empty()))
    return false;
  // Drops trailing separators, since one is added again for the prefix. The size test keeps a root
  // of "/" from becoming empty.
  while (root.size() > 1 && root.back() == u'/')
    root.pop_back();
  std::u16string path = local;
  if (path.size() > 1 && path.back() == u'/')
    path.pop_back();
  // The sync folder matches at a separator only, letter case folded as the
  // journal folds it.
  const std::u16string folded_root = FoldAscii(root);
  const std::u16string folded = FoldAscii(path);
  // The sync folder itself has no separator after it and would fail the prefix test, so it is
  // answered first.
  if (folded == folded_root) {
    *out = u"/";
    return true;
  }
  // With root "/home/u/Sync" the prefix has 13 characters, so "/home/u/sync/docs/a.txt" becomes
  // "/docs/a.txt" with its own letter case kept. "/home/u/Sync2" does not match, thanks to the
  // separator. A root of "/" already ends in one and must not get a second.
  const std::u16string prefix = root == u"/" ? u"/" : folded_root + u"/";
  // compare stops at the end of a path shorter than the prefix and reports a difference, so no
  // length check is needed.
  if (folded.compare(0, prefix.size(), prefix) != 0)
    return false;
  *out = u"/" + path.substr(prefix.size());
  return true;
}

// Works on UTF-8 bytes, so one character can give several escapes: "a b" becomes "a%20b" and "é"
// becomes "%C3%A9". The slash is not in the list, so paths keep theirs.
std::string Finder::EscapeQueryValue(const std::string& utf8) {
  static const char kSpecial[] = " \"#$%&'+;<=>?@[\\]^`{|}";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte has to be unsigned: as a negative char it would give wrong indexes into kHex and miss
  // the 0x7F test.
  for (unsigned char c : utf8) {
    // strchr also matches the terminating zero of kSpecial, but a zero byte is already caught by
    // the first test. "%" is in the list, so a name like "100%" turns into "100%25" and can't be
    // read as an escape.
    if (c < 0x20 || c >= 0x7F || std::strchr(kSpecial, c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::u16string Finder::WebLocationQuery(const std::u16string& server_path,
                                        const std::u16string& name) {
  const std::string path8 = platform::utf16_to_utf8(server_path);
  const std::string name8 = platform::utf16_to_utf8(name);
  md5_context md5;
  // The digest covers the raw UTF-8 text, path then name with nothing between: "/docs" and "a.txt"
  // are signed as "/docsa.txt". Escaping happens later and only for the query, so signing the
  // escaped form would change SIGN for names with special characters.
  const std::string signed_text = path8 + name8;
  md5.update(signed_text.data(), signed_text.size());
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  static const char kHex[] = "0123456789abcdef";
  // Two lower-case hex digits for each of the 16 bytes, high half first, so 32 characters in all.
  // The escapes above use upper case, hence the separate table.
  std::string sign;
  for (uint8_t b : digest) {
    sign.push_back(kHex[b >> 4]);
    sign.push_back(kHex[b & 0xF]);
  }
  return platform::utf8_to_utf16(
      "&protocol=jumpto_file&ifjump=1&PLATFORM=pc&PARENTPATH=" +
      EscapeQueryValue(path8) + "&FILENAME=" + EscapeQueryValue(name8) +
      "&SIGN=" + sign);
}

void Finder::OpenWebLocation(const std::u16string& folder,
                             const std::u16string& name) {
  if (folder.empty()) {
    client_check::Report(__FILE__, __LINE__, "!cur_path.empty()", "");
    return;
  }
  std::u16string server_path;
  // An empty result covers both a folder outside the sync folder and a missing sync folder; either
  // is reported and no page opens.
  ToServerPath(folder, &server_path);
  if (server_path.empty()) {
    client_check::Report(__FILE__, __LINE__, "!server_path.empty()", "");
    return;
  }
  WebPageRequest request(WebSites::Get().www_secure +
                         u"/interface/client/clientInteract.php");
  request.suffix = WebLocationQuery(server_path, name);
  WebHelper::OpenPage(request, true);
}

// One selected item is shown within its parent folder. With none or several, the page shows a
// folder and no item is named.
void Finder::ShowCurrentOnWeb() {
  Report("E1069");
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  if (view->GetSelectedCount() == 1) {
    const std::vector<std::u16string> paths = view->GetSelectedItems();
    // The count came from another call, so the list is checked again before its first entry is
    // used.
    if (ZDCHECK(paths.size() == 1))
      OpenWebLocation(ResultParentOf(paths.front()), NameOf(paths.front()));
    return;
  }
  if (view->IsSearchResults()) {
    UserInfo info;
    UserMgr::GetUserInfo(&info);
    // Search results have no folder of their own, so the sync folder is opened, which ToServerPath
    // turns into "/".
    OpenWebLocation(info.sync_dir, std::u16string());
  } else {
    OpenWebLocation(view->GetCurrentPath(), std::u16string());
  }
}

void Finder::ShowShareGuide() {
  // Reported before the view is looked for, so the event is counted even when no panel can be
  // shown.
  Report("E1070");
  if (FinderIconViewContents* view = GetActiveFileView()) {
    ShellStep("ShareGuidePanel");
    (new InfoPanelShareGuide(view->GetWidget()))->ShowPanel();
  }
}

void Finder::ShowPhoneGuide(int page) {
  // Page 0 reports E1067 and any other page E1068.
  Report(page == 0 ? "E1067" : "E1068");
  if (FinderIconViewContents* view = GetActiveFileView()) {
    auto* guide = new InfoPanelSmartPhoneWizard(view->GetWidget());
    // The mode is set before the panel is shown, so it opens on the wanted page.
    guide->SetMode(page);
    guide->ShowPanel();
  }
}

void Finder::HideToolbarBubble() {
  // Passes false to hide, as CreateShareLink does after sending its request; without a window
  // nothing happens.
  if (window_)
    window_->ShowGuideBubble(false, 4, std::u16string());
}
