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
// panel. The switcher is every panel's observer and the selective-sync
// window's closed-listener, and lets the owning controller forget a closed
// panel.
//
// The switcher sees a panel as a SwitcherPanel and the selective-sync window
// as a SelSyncWindow; both are made by the windows the app installs
// (InstallPanelWindows, client/app/client_links.cpp: the sign-in wizard's
// panels, the settings panel, the account panels, QDSelectSyncPanel). Until
// then a panel to make is "not joined": logged, and nothing opens. Tests
// install their own (SetPanelFactoriesForTesting).
//
//   InstallPanelWindows({&MakePanel, &MakeSelSyncWindow});  // at start-up
//   g_panel_switcher->Show(0, 2);  // the login panel, page 1
//
// Thread-safety: the UI thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "client/coresync/account/user_info.h"

// A panel as the switcher drives it: bound to a page, shown at a place,
// closed only through ClosePanel; it tells its observer when its window has
// closed (the observer may then ask its position, not after).
class SwitcherPanel {
 public:
  class Observer {
   public:
    virtual void OnPanelClosed(SwitcherPanel* panel) = 0;

   protected:
    virtual ~Observer() = default;
  };
  virtual void SetObserver(Observer* observer) = 0;
  virtual void Bind(int page) = 0;
  virtual void Refresh(int flags) = 0;
  virtual void ShowAt(int x, int y, bool centred) = 0;
  virtual void GetPosition(int* x, int* y) = 0;
  virtual void Activate() = 0;
  virtual void ClosePanel() = 0;
  // False while a window it opened waits for an answer (modal).
  virtual void SetEnabled(bool enabled) = 0;

 protected:
  virtual ~SwitcherPanel() = default;
};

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
                      SwitcherPanel* owner,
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

// Makes the panel of `panel_id` (0-6, 8-14) with its parent (null: none);
// null when there is no such panel.
using PanelFactory = SwitcherPanel* (*)(int panel_id, SwitcherPanel* parent);
using SelSyncWindowFactory = SelSyncWindow* (*)();
struct PanelWindows {
  PanelFactory panels = nullptr;
  SelSyncWindowFactory sel_sync = nullptr;
};
// `windows` make the panels from now on (empty: not joined again).
void InstallPanelWindows(PanelWindows windows);
// Tests: the factories used before the installed ones (null: the installed
// one).
void SetPanelFactoriesForTesting(PanelFactory panels,
                                 SelSyncWindowFactory sel_sync);

class PanelController {
 public:
  explicit PanelController(int panel_id) : panel_id_(panel_id) {}
  virtual ~PanelController() = default;

  virtual void Show(int page);
  virtual bool OnPanelClosed(void* closing);
  virtual void* GetView();
  virtual void SetParent(SwitcherPanel* parent);
  virtual void Activate();
  virtual bool GetPosition(int* x, int* y, bool* centred);
  virtual bool SetPosition(int x, int y, bool centred);

  SwitcherPanel* view() const { return view_; }

 private:
  int panel_id_;
  SwitcherPanel* view_ = nullptr;
  int x_ = 0;
  int y_ = 0;
  bool centred_ = true;
  SwitcherPanel* parent_ = nullptr;
};

class SelSyncPanelController : public PanelController {
 public:
  explicit SelSyncPanelController(const std::string& icon)
      : PanelController(7), icon_(icon) {}

  void Show(int page) override;
  bool OnPanelClosed(void* closing) override;
  void* GetView() override { return window_; }
  void SetParent(SwitcherPanel* parent) override { parent_ = parent; }
  void Activate() override;
  bool GetPosition(int*, int*, bool*) override { return false; }
  bool SetPosition(int, int, bool) override { return false; }

  SelSyncWindow* window() const { return window_; }
  SwitcherPanel* parent() const { return parent_; }

 private:
  SelSyncWindow* window_ = nullptr;
  std::string icon_;
  SwitcherPanel* parent_ = nullptr;
};

class PanelSwitcher : public SelSyncWindow::ClosedListener,
                      public SwitcherPanel::Observer {
 public:
  static constexpr int kPanels = 15;

  PanelSwitcher();
  ~PanelSwitcher() override;

  int Show(int panel_id, int page);
  bool CloseAll();
  void SetParent(int panel_id, SwitcherPanel* parent);
  int Activate(int panel_id);
  void Refresh(int panel_id, int flags);
  void OnPanelClosed(SwitcherPanel* panel) override { Closed(panel); }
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
