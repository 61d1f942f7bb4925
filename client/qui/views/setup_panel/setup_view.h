// The settings panel (panel 5 of the account manager): a column of tab
// buttons on the left, one settings page on the right, OK, Cancel and
// Apply at the bottom. It is opened only through UserMgr::Command (22, 5,
// tab flags); the flags say which pages exist:
//
//   flags 4    the proxy tab and page alone (before the sync started)
//   flags 11   general (0x1), network (0x2) and advanced (0x8) tabs,
//              the general page on show
//
//   632 x 455 under the 30-pixel frame; pages at (119, 0, 513, 414)
//   OK (385, 421), Cancel (467, 421), Apply (549, 421), each 72 x 27
//
// A page is a SetupPageView: Apply hands its values to
// UserMgr::ApplySetting; a change on a page enables the panel's Apply
// button; Apply applies only the pages whose changed flag is set and keeps
// the flags. Bind builds a new set of pages from the stored values; the
// pages of an earlier bind are deleted. The account manager's commands 23,
// 24 and 35 reach Notify (through ViewBase::Refresh).
//
// Closing (Cancel, the frame's close, page 0) closes the window without
// quitting the client; the general page first closes the move flow's
// chooser or message box that may be open.
//
// Thread-safety: the UI thread.
#pragma once

#include <array>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/setup_panel/setup_page_view.h"
#include "client/qui/views/setup_panel/setup_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class NormalPageView;
class NetworkPageView;
class AdvancedPageView;
class ProxyPageView;

class SetupView : public FramedPanelView<SetupPanelFrameView>,
                  public qui::ButtonListener,
                  public SetupPageHost {
 public:
  static constexpr int kWidth = 632;
  static constexpr int kHeight = 455;
  // Page ids, also the current page.
  static constexpr int kGeneralPage = 64;
  static constexpr int kNetworkPage = 32;
  static constexpr int kAdvancedPage = 128;
  static constexpr int kProxyPage = 16;
  // Tab flags of command 22.
  static constexpr int kGeneralTab = 0x1;
  static constexpr int kNetworkTab = 0x2;
  static constexpr int kProxyTab = 0x4;
  static constexpr int kAdvancedTab = 0x8;
  // Notify bits.
  static constexpr int kImportFolderChanged = 0x1;
  static constexpr int kImportStateChanged = 0x40;
  static constexpr int kImportAvailable = 0x100;
  static constexpr int kCacheCleared = 0x200;

  explicit SetupView(QWidget* owner);
  ~SetupView() override;

  // ViewBase.
  void Bind(int tab_flags) override;
  void Refresh(int flags) override { Notify(flags); }
  void ClosePanel() override;
  bool CloseDelegateOnClose() override;

  void Notify(int flags);
  void ButtonPressed(QWidget* sender) override;
  // SetupPageHost.
  void EnableApply() override;
  QWidget* PageDialogParent() const override { return GetWidget(); }

  NormalPageView* general_page() const { return general_page_; }
  NetworkPageView* network_page() const { return network_page_; }
  AdvancedPageView* advanced_page() const { return advanced_page_; }
  ProxyPageView* proxy_page() const { return proxy_page_; }
  // The tabs: general, network, advanced, proxy.
  qui::CustomTextButton* tab(int index) const { return tabs_[index]; }
  qui::CustomTextButton* ok_button() const { return ok_; }
  qui::CustomTextButton* cancel_button() const { return cancel_; }
  qui::CustomTextButton* apply_button() const { return apply_; }
  int current_page() const { return current_page_; }
  bool photo_import() const { return photo_import_; }
  QWidget* content() const override { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyAllPages();
  void ShowPage(int page_id);
  // The selected look on tab `index` (0-3) alone.
  void SelectTab(int index);
  SetupPageView* PageOf(int page_id) const;
  void DeletePages();
  void Layout();
  // Closes the move flow's dialog, at most once per close.
  void CloseOwnedDialogs();

  QWidget* content_ = nullptr;
  QWidget* tab_column_ = nullptr;
  std::array<qui::CustomTextButton*, 4> tabs_{};
  qui::CustomTextButton* ok_ = nullptr;
  qui::CustomTextButton* cancel_ = nullptr;
  qui::CustomTextButton* apply_ = nullptr;
  // Children of content_; a bind deletes the earlier set.
  NormalPageView* general_page_ = nullptr;
  NetworkPageView* network_page_ = nullptr;
  AdvancedPageView* advanced_page_ = nullptr;
  ProxyPageView* proxy_page_ = nullptr;
  bool photo_import_ = false;
  int current_page_ = 0;
};

// The settings panel for the panel switcher (panel 5).
qui::ViewBase* CreateSetupPanel(qui::ViewBase* parent);
