// The selective-sync window (panel 7 of the panel switcher): the folder
// tree of the account's cloud folders, where the user unchecks the folders
// that stay off this computer. Its layout is "selectsync_panel.xml" of the
// skin, with the controls "sstitle", "sstip", "ssenterbtn", "sscancelbtn"
// and "closebtn".
//
// Bind fills it from the account's pending choice: the first list rebuilds
// the tree, the answer to an expand inserts sub-folders. Confirming sends
// the unchecked folders' paths (command 25, 6), cancelling or the close
// button command 25, 5; expanding a folder the first time asks for its
// sub-folders (25, 8). Esc closes the window without a command.
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>
#include <string>

#include "client/coresync/account/panel_switcher.h"
#include "client/qui/qdgui/window_impl_base.h"

class SelSyncCtrl;

class QDSelectSyncPanel : public WindowImplBase, public SelSyncWindow {
 public:
  QDSelectSyncPanel();
  ~QDSelectSyncPanel() override;

  // SelSyncWindow:
  void Create(ClosedListener* listener,
              SwitcherPanel* owner,
              const std::string& icon) override;
  void Close(int result) override { WindowImplBase::Close(result); }
  void ShowForeground() override;
  void Bind(const std::u16string& notice,
            std::shared_ptr<SelSyncFolderList> folders) override;

  SelSyncCtrl* tree() const { return tree_; }

 protected:
  std::string GetSkinFile() override { return "selectsync_panel.xml"; }
  void InitWindow() override;
  void Notify(const std::string& type, QWidget* sender) override;
  void OnFinalMessage() override;

 private:
  ClosedListener* closed_listener_ = nullptr;
  SelSyncCtrl* tree_ = nullptr;
  QWidget* tip_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* enter_ = nullptr;
};
