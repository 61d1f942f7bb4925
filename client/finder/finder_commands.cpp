// The browser's commands: the ids the context menu offers, what each does
// (mostly through the active file view), and the statistics each reports.
// The menu records which ids it showed enabled (CommandUpdater); a pick
// runs Finder::ExecuteCommand.
#include <QWidget>

#include <sys/stat.h>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/download_service.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/views/finder_pieces.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace {

// Turns a command id into one action on the active file view, the desktop, the engine or the web
// site. An id reaches ExecuteCommand either directly or through ExecuteCommandIfEnabled, which
// first asks the command updater. ExecuteCommand then tests in a fixed order: the enabled state,
// the blocked flag, the Open With map, and last the switch, whose default hands unlisted ids to
// the view's own context menu. The view is fetched anew for each command and may be null, so the
// cases test it or the selection read from it. Path helpers at the top split local paths for links
// and web locations.
zembra_task_statistic* Stats() {
  return zembra_task_statistic::GetInstance();
}

// Yields "/docs" for "/docs/a.txt" and an empty string when there is no slash. A trailing slash
// counts as a separator, so "/docs/" gives "/docs" here and an empty name in CommandNameOf.
std::u16string CommandParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  // For "/docs" the slash is at 0 and substr(0, 0) would be empty, which OpenWebLocation refuses;
  // the root is therefore returned as "/".
  return slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

std::u16string CommandNameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is gone, or
// that can't be read, gives false just like a file.
bool IsFolderOnDisk(const std::u16string& path) {
  struct stat st {};
  return ::stat(platform::utf16_to_utf8(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Sort keys of the sort commands.
int SortKeyOf(int id) {
  // The keys do not follow the order of the ids: 53411 gives 3 and 53412 gives 2. An id added to
  // the sort cases of ExecuteCommand needs a key here too, or it sorts by 0.
  switch (id) {
    case 53410:
      return 1;
    case 53411:
      return 3;
    case 53412:
      return 2;
    case 53413:
      return 4;
    case 53424:
      return 5;
    case 53418:
      return 6;
    default:
      return 0;
  }
}

}  // namespace

// Ids outside this list stay unknown to the updater until something records them, and
// ExecuteCommandIfEnabled refuses them until then.
void Finder::InitCommandState() {
  for (int id : {53010, 53401, 53402, 53425, 53020, 53021, 53027, 53023})
    command_updater_.UpdateCommandEnabled(id, true);
}

// True means the id was passed on, not that anything happened: a blocked command, or one that
// finds no view, still gives true.
bool Finder::ExecuteCommandIfEnabled(int id) {
  if (!command_updater_.SupportsCommand(id) ||
      !command_updater_.IsCommandEnabled(id))
    return false;
  ExecuteCommand(id);
  return true;
}

void Finder::SetExtraCommands(const std::map<int, std::u16string>& commands) {
  if (&commands != &extra_commands_)
    extra_commands_ = commands;
}

// The new programs replace the whole earlier map, so ids of the previous menu no longer open
// anything through it.
void Finder::SetOpenWithCommands(const ShellMenuHelper& helper) {
  SetExtraCommands(helper.GetOpenWithCommands());
}

void Finder::Cut() {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->CutSelection();
}

void Finder::Copy() {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->CopySelection();
}

void Finder::Paste() {
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  // Only the first selected item decides. A folder there receives the paste, a file there means
  // nothing is pasted, and an empty list on either side pastes into the shown folder.
  const std::vector<std::u16string> paths = view->GetSelectedItems();
  const std::vector<FileItemInfo> items = view->GetSelectedItemInfos();
  if (paths.empty() || items.empty()) {
    view->PasteIntoShownFolder();
    return;
  }
  if (items.front().IsFolder())
    view->PasteInto(paths.front());
}

void Finder::ExecuteCommand(int id) {
  // 1. Only a programming error brings an unknown or disabled id here.
  if (!command_updater_.IsCommandEnabled(id)) {
    // There is no return after the report, so once Report comes back the id goes through the steps
    // below like any other.
    client_check::Report(__FILE__, __LINE__,
                         "command_updater_.IsCommandEnabled(id)",
                         "Invalid/disabled command " + std::to_string(id));
  }
  // 2. Blocked commands are only noted.
  if (commands_blocked_) {
    // One id is kept, and -1 means none. The check expects the previous one to have been taken
    // before another command is blocked. Open With ids are held back as well, because this test
    // precedes their lookup.
    ZDCHECK(last_blocked_command_id_ == -1);
    last_blocked_command_id_ = id;
    return;
  }
  FinderIconViewContents* view = GetActiveFileView();
  // 3. An Open With program of the menu.
  auto extra = extra_commands_.find(id);
  // The map is searched before the switch, so a program stored under an id hides a case of the
  // same number. The return applies without a view too; such an id never falls through to the
  // table.
  if (extra != extra_commands_.end()) {
    if (view)
      view->OpenWithProgram(extra->second);
    return;
  }
  // 4. The table. "With a selection": nothing without selected paths.
  const std::vector<std::u16string> selected =
      view ? view->GetSelectedItems() : std::vector<std::u16string>();
  // Most cases report before they look at the selection or the view, so these events count picks
  // and not successes: 53407 with nothing selected and no shown folder still sends E1080.
  auto report = [](const char* event) { Stats()->ReportEvent(event, ""); };
  switch (id) {
    case 53010:
    case 53409:
    case 53420:
    case 53422:
    case 53423:
    case 53428:
      return;
    case 53020:
      Copy();
      return;
    case 53021:
      Cut();
      return;
    case 53022:
      Paste();
      return;
    case 53023:
      if (view)
        view->RenameSelected();
      return;
    case 53026:
      // 53026 and 53429 both create a folder but are counted differently: this one as value 2 of
      // the menu statistic, the other as E1082 with a P111 field.
      Stats()->ReportEventValue("tavsync_finder_context_menu", 2);
      if (view)
        view->CreateNewFolder();
      return;
    case 53027:
      if (view)
        view->DeleteSelected(true);
      return;
    case 53033:
      Stats()->ReportEventValue("tavsync_finder_context_menu", 3);
      if (view)
        view->CreateNewTextDocument();
      return;
    case 53401:
      if (view)
        view->OpenSelected();
      return;
    case 53402: {
      // ShareSelection treats an empty selection as a wish to share the shown folder, so the
      // command has to stop here when nothing is selected.
      if (selected.empty())
        return;
      // The task holds only a weak pointer: if the browser closes before the UI loop gets to it,
      // lock() gives null and nothing is shared. ShareSelection reads the selection again when it
      // runs, so it acts on what is selected then.
      std::weak_ptr<Finder> self = weak_from_this();
      ZembraThread::PostTask(ZembraThread::UI,
                             FROM_HERE_NAMED("Finder::ShareSelection"), [self] {
                               if (auto finder = self.lock())
                                 finder->ShareSelection();
                             });
      return;
    }
    case 53404:
      if (view)
        view->Refresh(true);
      return;
    case 53405:
      if (view)
        view->SelectAll(true);
      return;
    case 53406:
    case 54000:
      // The chooser takes the path as one argument: no quoting to do.
      if (!selected.empty())
        finder_shell::OpenWithChooser(selected.front());
      return;
    case 53407: {
      report("E1080");
      // The first selected path wins, then the shown folder; with neither the path is empty and
      // the command ends.
      const std::u16string path = !selected.empty()
                                      ? selected.front()
                                      : (view ? view->GetCurrentPath() : u"");
      if (path.empty())
        return;
      // The disk decides, not the item's stored attributes. A path that no longer exists is no
      // folder and goes to ShowInExplorer.
      if (IsFolderOnDisk(path))
        finder_shell::OpenFolder(path);
      else
        finder_shell::ShowInExplorer(path);
      return;
    }
    case 53408:
      report("E1087");
      if (!selected.empty())
        finder_shell::CreateDesktopLink(selected.front(),
                                        CommandNameOf(selected.front()));
      return;
    case 53410:
    case 53411:
    case 53412:
    case 53413:
    case 53418:
    case 53424:
      report("E1079");
      if (view)
        view->SortItems(SortKeyOf(id), view->sort_order());
      return;
    // A direction command passes the present key back and changes only the order: with key 6,
    // 53414 asks for SortItems(6, 0) and 53415 for SortItems(6, 1).
    case 53414:
    case 53415:
      report("E1079");
      if (view)
        view->SortItems(view->sort_key(), id == 53414 ? 0 : 1);
      return;
    case 53416: {
      report("E1083");
      const std::u16string path = !selected.empty()
                                      ? selected.front()
                                      : (view ? view->GetCurrentPath() : u"");
      if (!path.empty())
        finder_shell::ShowProperties(path);
      return;
    }
    case 53417:
      if (!selected.empty())
        RevealLocalPaths(selected);
      return;
    case 53419:
      report("E1081");
      // Without a selection the shown folder is opened with an empty name; otherwise the web page
      // gets the item's parent and its name, such as "/docs" and "a.txt".
      if (selected.empty()) {
        const std::u16string folder = view ? view->GetCurrentPath() : u"";
        if (ZDCHECK(!folder.empty()))
          OpenWebLocation(folder, std::u16string());
      } else {
        OpenWebLocation(CommandParentOf(selected.front()),
                        CommandNameOf(selected.front()));
      }
      return;
    case 53421: {
      if (selected.empty())
        return;
      std::u16string server_path;
      // A path outside the sync folder has no server form; ToServerPath then returns false and no
      // window opens.
      if (ToServerPath(selected.front(), &server_path))
        OutsideChainHandler::GetInstance()->ShowOutsideChain(
            view ? view->GetWidget() : nullptr, server_path);
      return;
    }
    case 53425:
      report("E1094");
      StartDownloadToChosenFolder();
      return;
    case 53426: {
      report("E1084");
      if (selected.empty())
        return;
      platform::com_ptr<IPlexa2> engine(
          DownloadService::GetInstance()->plexa2());
      if (!engine)
        return;
      // These pointers borrow the characters of the strings in selected, so that vector must stay
      // unchanged until the engine call returns. The loop variable has to remain a reference,
      // since pointers into a copy would dangle.
      std::vector<const char16_t*> texts;
      for (const std::u16string& p : selected)
        texts.push_back(p.c_str());
      const plexa_text_list list{static_cast<uint32_t>(texts.size()),
                                 texts.data()};
      engine->ConvertToCloudFile(&list, 0);
      return;
    }
    case 53427:
      report("E1085");
      if (!selected.empty() && view)
        view->ConvertToSynced(selected);
      return;
    case 53429:
      // The field must be set before the event is reported: both are expected in a single record,
      // "P111=V1048 E1082".
      Stats()->SetUserFields("P111", "V1048");
      report("E1082");
      if (view)
        view->CreateNewFolder();
      return;
    case 53430:
      Stats()->SetUserFields("P111", "V1049");
      report("E1082");
      if (view)
        view->CreateNewFromTemplate(
            qui::LocalizedStringOr(17784, u"新建文本文档.txt"));
      return;
    case 54001:
    case 54002:
    case 54003: {
      // The id is the index: 54002 gives 1, hence V1051 and text 16087. The three case labels keep
      // it within 0 to 2, so another label needs another entry here.
      static const char* const kViews[] = {"V1050", "V1051", "V1052"};
      Stats()->SetUserFields("P111", kViews[id - 54001]);
      report("E1082");
      if (view)
        view->CreateNewFromTemplate(GetLocalizedString(16086 + id - 54001));
      return;
    }
    default:
      // An entry of the shell's own context menu.
      if (!view)
        return;
      // An archive entry is counted as E1086 and then run like the other shell entries; the rest
      // of them run without an event.
      if (view->IsArchiveMenuItem(id))
        report("E1086");
      view->ExecuteContextMenuCommand(id);
      return;
  }
}
