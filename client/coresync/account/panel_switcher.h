// The panel table of the account model. The model asks for a panel by id
// (0-14) and page; PanelSwitcher::Show creates the panel when it is not open,
// binds it to the page and shows it where it was last seen, or closes it
// with page 0. Panels 0-4 (login, registration, choose sync folder, change
// sync folder, change password) form the wizard group: one open at a time,
// and panel 0's pages map to the panel of the group (MapWizardPage). Panel 7
// is the selective-sync window, a window of its own kind (SelSyncWindow),
// modal to the panel that opened it.
//
// A controller holds a plain pointer to its open panel (the panel's window
// owns the panel), the panel's last position and, for panel 7, the owner
// window. The switcher is every panel's PanelObserver and the selective-sync
// window's closed-listener, and lets the owning controller forget a closed
// panel.
//
// Panels are made through a factory: the sign-in wizard's panels come from
// CreateWizardPanel (client/qui/views/wizard_reg_and_login/), the settings
// panel (5) from CreateSetupPanel (client/qui/views/setup_panel/), the account
// panels from CreateAccountPanel; an id without a panel is logged. Panel 7 is
// QDSelectSyncPanel. Tests install their own.
//
// Thread-safety: the UI thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "client/coresync/account/user_info.h"
#include "client/qui/views/view_base.h"

// The selective-sync window as the switcher drives it.
class SelSyncWindow {
 public:
  class ClosedListener {
   public:
    virtual void OnSelSyncWindowClosed(SelSyncWindow* window) = 0;

   protected:
    virtual ~ClosedListener() = default;
  };
  // Creates the native window with `owner` (null: none) as its owner,
  // centred on it, and the big icon when it is not empty.
  virtual void Create(ClosedListener* listener,
                      qui::ViewBase* owner,
                      const std::string& icon) = 0;
  // Asks the window to close with result 1 (the window reports it later).
  virtual void Close(int result) = 0;
  // Show with focus and bring to the foreground.
  virtual void ShowForeground() = 0;
  virtual void Bind(const std::u16string& notice,
                    std::shared_ptr<SelSyncFolderList> folders) = 0;

 protected:
  virtual ~SelSyncWindow() = default;
};

// Makes the panel class of `panel_id` (0-6, 8-14) with its parent.
using PanelFactory = qui::ViewBase* (*)(int panel_id, qui::ViewBase* parent);
using SelSyncWindowFactory = SelSyncWindow* (*)();
// Tests: the factories (null: the running client's).
void SetPanelFactoriesForTesting(PanelFactory panels,
                                 SelSyncWindowFactory sel_sync);

class PanelController {
 public:
  explicit PanelController(int panel_id) : panel_id_(panel_id) {}
  virtual ~PanelController() = default;

  virtual void Show(int page);
  virtual bool OnPanelClosed(void* closing);
  virtual void* GetView();
  virtual void SetParent(qui::ViewBase* parent);
  virtual void Activate();
  virtual bool GetPosition(int* x, int* y, bool* centred);
  virtual bool SetPosition(int x, int y, bool centred);

  qui::ViewBase* view() const { return view_; }

 private:
  int panel_id_;
  qui::ViewBase* view_ = nullptr;
  int x_ = 0;
  int y_ = 0;
  bool centred_ = true;
  qui::ViewBase* parent_ = nullptr;
};

class SelSyncPanelController : public PanelController {
 public:
  explicit SelSyncPanelController(const std::string& icon)
      : PanelController(7), icon_(icon) {}

  void Show(int page) override;
  bool OnPanelClosed(void* closing) override;
  void* GetView() override { return window_; }
  void SetParent(qui::ViewBase* parent) override { parent_ = parent; }
  void Activate() override;
  bool GetPosition(int*, int*, bool*) override { return false; }
  bool SetPosition(int, int, bool) override { return false; }

  SelSyncWindow* window() const { return window_; }
  qui::ViewBase* parent() const { return parent_; }

 private:
  SelSyncWindow* window_ = nullptr;
  std::string icon_;
  qui::ViewBase* parent_ = nullptr;
};

class PanelSwitcher : public SelSyncWindow::ClosedListener,
                      public qui::PanelObserver {
 public:
  static constexpr int kPanels = 15;

  PanelSwitcher();
  ~PanelSwitcher() override;

  int Show(int panel_id, int page);
  bool CloseAll();
  void SetParent(int panel_id, qui::ViewBase* parent);
  int Activate(int panel_id);
  void Refresh(int panel_id, int flags);
  void OnPanelClosed(qui::ViewBase* panel) override { Closed(panel); }
  void OnSelSyncWindowClosed(SelSyncWindow* window) override { Closed(window); }

  PanelController* controller(int panel_id) const {
    return controllers_[panel_id].get();
  }
  // Binds the selective-sync window to the current account's pending choice
  // and hands it the folder list.
  void BindSelSyncWindow();

  // The wizard mapping of panel 0's pages: the panel and page shown.
  static void MapWizardPage(int page, int* panel, int* shown_page);

 private:
  void Closed(void* closing);

  std::array<std::unique_ptr<PanelController>, kPanels> controllers_;
  std::string main_icon_;
};
