// The browser's "download to": the folder dialog and the engine's download
// of cloud items into the chosen folder.
//
// The dialog runs modally on the UI thread as a posted task (its own event
// loop keeps the browser painting), holding the controller only weakly
// while it is open: a browser closed meanwhile requests nothing. What the
// download needs (the selection, the engine) is read once the dialog has
// closed. A folder the user may not write into gets the message "权限不够,
// 无法访问该路径" and no request.
#include <QDir>
#include <QPointer>
#include <QWidget>

#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/finder_pieces.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "interfaces/plexa.h"

namespace {

std::u16string NoAccessText() {
  return qui::LocalizedStringOr(18400, u"权限不够,无法访问该路径");
}

void CacheInto(const std::vector<std::u16string>& paths,
               const std::u16string& folder) {
  DownloadService* service = DownloadService::GetInstance();
  platform::com_ptr<IPlexa2> engine(service ? service->plexa2() : nullptr);
  if (!engine || paths.empty())
    return;
  std::vector<const char16_t*> texts;
  for (const std::u16string& p : paths)
    texts.push_back(p.c_str());
  const plexa_text_list list{static_cast<uint32_t>(texts.size()),
                             texts.data()};
  engine->CacheCloudFiles(&list, folder.c_str());
}

bool IsNoChoice(const std::u16string& folder) {
  return folder.empty() || folder == Finder::kNoFolderChosen;
}

}  // namespace

std::u16string Finder::ChooseFolder(const std::u16string& hint,
                                    bool whole_desktop,
                                    QWidget* parent) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || info.sync_dir.empty())
    return kNoFolderChosen;
  FolderChoice choice;
  choice.title = GetLocalizedString(13419);
  choice.prompt = GetLocalizedString(hint.empty() ? 13421 : 13420);
  choice.start_folder =
      whole_desktop ? QDir::homePath().toStdU16String() : info.sync_dir;
  std::u16string chosen =
      ChooseFolderDialog(parent ? parent : ActiveWidget(), choice);
  if (chosen.empty())
    return kNoFolderChosen;
  while (chosen.size() > 1 && chosen.back() == u'/')
    chosen.pop_back();
  if (!whole_desktop && chosen != info.sync_dir) {
    const std::u16string prefix = info.sync_dir + u"/";
    if (chosen.rfind(prefix, 0) == 0)
      chosen = chosen.substr(prefix.size());
  }
  return chosen;
}

void Finder::StartDownloadToChosenFolder() {
  std::weak_ptr<Finder> self = weak_from_this();
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("OpenModalDlgThread::Run"), [self] {
                           OpenSelectPathWin(self);
                           if (auto f = self.lock())
                             f->ExecuteCommand(53010);
                         });
}

void Finder::OpenSelectPathWin(std::weak_ptr<Finder> weak) {
  std::u16string folder;
  {
    std::shared_ptr<Finder> finder = weak.lock();
    if (!finder)
      return;
    // Not held while the dialog is open.
    Finder* raw = finder.get();
    finder.reset();
    folder = raw->ChooseFolder(std::u16string(), true, nullptr);
  }
  if (IsNoChoice(folder))
    return;
  std::shared_ptr<Finder> finder = weak.lock();
  if (!finder)
    return;  // the browser closed while the dialog was open
  if (!IsWritableFolder(folder)) {
    ZembraThread::PostTask(
        ZembraThread::UI, FROM_HERE_NAMED("Finder::OpenSelectPathWin"),
        [weak] {
          if (auto f = weak.lock())
            qui::ZembraStyleMessageBox::ShowMessageBox(
                f->ActiveWidget(), NoAccessText(), u"Zembra", 0x30, nullptr,
                0);
        });
    return;
  }
  FinderIconViewContents* view = finder->GetActiveFileView();
  if (view)
    CacheInto(view->GetSelectedItems(), folder);
}

void Finder::DownloadItemToChosenFolder(const std::u16string& path,
                                        QWidget* parent) {
  std::weak_ptr<Finder> self = weak_from_this();
  QPointer<QWidget> owner(parent);
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("OpenModalDlgThread::Run"),
                         [self, path, owner] {
                           DownloadPathToChosenFolder(self, path, owner.data());
                         });
}

void Finder::DownloadPathToChosenFolder(std::weak_ptr<Finder> weak,
                                        const std::u16string& path,
                                        QWidget* parent) {
  std::u16string folder;
  {
    std::shared_ptr<Finder> finder = weak.lock();
    if (!finder)
      return;
    Finder* raw = finder.get();
    finder.reset();
    folder = raw->ChooseFolder(std::u16string(), true, parent);
  }
  if (IsNoChoice(folder) || weak.expired())
    return;
  if (!IsWritableFolder(folder)) {
    finder_shell::SystemMessageBox(NoAccessText(), u"Zembra",
                                   finder_shell::kMbOk);
    return;
  }
  CacheInto({path}, folder);
}
