/*
 * Joins interfaces and function tables that the model layer calls to the concrete browser, panel,
 * tray and bubble classes. InstallClientLinks hands each link object or function pointer to its
 * installer, and from then on a model call enters through the link and is passed on to the window
 * code. The link classes keep no browser or form pointer between calls: they look the target up
 * each time and do nothing, or answer false or empty, when it isn't there. CornerBubble is the
 * exception, as it holds one live window and passes clicks and closing back to its receiver.
 * InstallKitHooks works separately, redirecting two hooks of the UI kit.
 */
#include "client/app/client_links.h"

#include <QImage>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "client/coresync/account/account_handlers_link.h"
#include "client/coresync/account/account_panels_link.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/incremental_tips_handler.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/tray_window.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/update/update_handler.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_link.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_pieces.h"
#include "client/finder/views/finder_view.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile_manager.h"
#include "client/qui/sel_sync/qd_select_sync_panel.h"
#include "client/qui/views/account_active/account_panels.h"
#include "client/qui/views/account_transfer/account_transfer_view.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/forced_update_panels/update_progress_window.h"
#include "client/qui/views/import_photos_panels/device_found_panel_view.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/outside_chain/outside_chain_view.h"
#include "client/qui/views/outside_chain/share_panels.h"
#include "client/qui/views/setup_panel/setup_view.h"
#include "client/qui/views/status_icon/status_tray_win.h"
#include "client/qui/views/styled_tips.h"
#include "client/qui/views/sync_complete_shutdown/sync_complete_shutdown_panel.h"
#include "client/qui/views/tips/incremental_tips.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_view.h"
#include "platform/log/log.h"

namespace {

// The browser's answers to the model (client/coresync/finder_link.h).
class BrowserLink : public FinderLink {
 public:
  void OpenDefault() override { Finder::OpenDefault(); }
  bool OpenSystemExplorerOrFinder() override {
    return Finder::OpenSystemExplorerOrFinder();
  }
  bool CanShowDeviceNotice() override { return Finder::CanShowDeviceNotice(); }
  bool NavigateToLocalPath(const std::u16string& path,
                           bool show_in_system) override {
    return Finder::NavigateToLocalPath(path, show_in_system);
  }
  bool RevealLocalPath(const std::u16string& path) override {
    return Finder::RevealLocalPath(path);
  }
  bool RevealLocalPaths(const std::vector<std::u16string>& paths) override {
    return Finder::RevealLocalPaths(paths);
  }
  void OpenWebLocation(const std::u16string& folder,
                       const std::u16string& name) override {
    Finder::OpenWebLocation(folder, name);
  }
  bool ToServerPath(const std::u16string& local,
                    std::u16string* out) override {
    return Finder::ToServerPath(local, out);
  }
  bool CloseAllForExit() override { return Finder::CloseAllForExit(); }
  void RefreshActiveView() override { Finder::RefreshActiveView(); }
  void RecheckActiveFolder() override { Finder::RecheckActiveFolder(); }
  void RefreshAccountInfo() override { Finder::RefreshAccountInfo(); }
  void ShowBanner() override { Finder::ShowBanner(); }
  void OnSyncStarted(const std::u16string& sync_folder) override {
    Finder::OnSyncStarted(sync_folder);
  }
  std::shared_ptr<FinderEvents> EventsReceiver() override {
    return FinderEventsReceiver();
  }
  size_t Count() override { return FinderList::Count(); }
  // A browser can exist without a window, so both are tested. Just the first browser in the list
  // is asked, and a lock that gives null counts as not open.
  bool IsBrowserWindowOpen() override {
    const std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
    return finder && finder->window();
  }
  // The bytes are dropped silently when no browser is there to take them. The locked pointer keeps
  // the browser alive until the forwarded call returns.
  void ForwardToPreview(const std::u16string& path,
                        const std::vector<uint8_t>& bytes) override {
    if (std::shared_ptr<Finder> finder = FinderList::GetFirst().lock())
      finder->ForwardToPreview(path, bytes);
  }
  // The path is written in both cases and is emptied when there is no view, so a caller never
  // keeps a stale folder. The return value tells "no view" apart from a view whose current path is
  // empty. The out pointer must not be null.
  bool GetActiveFolder(std::u16string* path) override {
    FinderIconViewContents* view = ActiveView();
    *path = view ? view->GetCurrentPath() : std::u16string();
    return view != nullptr;
  }
  // Without an active view the request is dropped, and the caller isn't told.
  void NavigateActiveView(const std::u16string& path, int how) override {
    if (FinderIconViewContents* view = ActiveView())
      view->NavigateToPath(path, how);
  }
  void ShowFileSearchInOpenBrowser() override {
    FinderMainView::ShowFileSearchInOpenBrowser();
  }
  void ShowInExplorer(const std::u16string& path) override {
    finder_shell::ShowInExplorer(path);
  }
  // The leading :: picks the free function. Without it the name would find this method, which
  // would then call itself without end.
  void RescanUsbDevicesOnce() override { ::RescanUsbDevicesOnce(); }
  QImage ThemeImage(int id) override { return qui::ThemeImage(id); }
  bool IsCloudItemsVisible() override {
    return FolderDataProvider::GetInstance()->IsCloudItemsVisible();
  }

 private:
  // The browser is locked just for the length of this lookup, so the raw pointer returned doesn't
  // keep the browser or its view alive. Use it at once, as the two callers do, and don't store it.
  static FinderIconViewContents* ActiveView() {
    std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
    return finder ? finder->GetActiveFileView() : nullptr;
  }
};

// The sign-in panels' answers (client/coresync/account/account_panels_link.h).
class PanelsLink : public AccountPanelsLink {
 public:
  void OnCaptchaResult(CaptchaResultList results) override {
    ActivePanels::GetInstance()->OnCaptchaResult(std::move(results));
  }
  void CloseCaptcha() override { ActivePanels::GetInstance()->CloseCaptcha(); }
  void ResetVipBuyAutoRetries() override {
    WizardVipBuyView::ResetAutoRetries();
  }
  // False means that no transfer form was up and the result was shown nowhere, so the caller can
  // report it in another way.
  bool ShowTransferLoginResult() override {
    AccountTransferLoginView* form = TransferLoginForm();
    if (form)
      form->ShowResult();
    return form != nullptr;
  }
  void CloseTransferLoginForm() override {
    AccountTransferLoginView* form = TransferLoginForm();
    // A form may exist without being in a window, so the widget is tested as well before it is
    // closed.
    if (form && form->window_widget())
      form->window_widget()->Close();
  }

 private:
  // Gives null when the form isn't there, which both callers test. The template type must match
  // the panel kept under kTransferLoginForm.
  static AccountTransferLoginView* TransferLoginForm() {
    return ActivePanels::GetInstance()->Get<AccountTransferLoginView>(
        ActivePanels::kTransferLoginForm);
  }
};

// The handlers' answers to the account model
// (client/coresync/account/account_handlers_link.h).
class HandlersLink : public AccountHandlersLink {
 public:
  void StopImport() override {
    ImportPhotosMgr::GetInstance()->CloseDevicePanels();
    ImportPhotosMgr::GetInstance()->Stop();
  }
  void OpenSignedInPage(const std::u16string& page) override {
    WebHelper::OpenPage(WebPageRequest(WebHelper::SignedInPage(page)), true);
  }
};

// A notice's corner bubble (client/coresync/msg_box.h) on the kit's message
// window.
class CornerBubble : public NoticeBubble, public qui::MessageWindowDelegate {
 public:
  // The receiver isn't owned and is called without a null test, so it must be valid and outlive
  // the bubble.
  explicit CornerBubble(NoticeBubbleReceiver* receiver) : receiver_(receiver) {}
  ~CornerBubble() override {
    if (view_) {
      // The delegate is taken away before closing. Otherwise the close would call
      // OnMessageWindowClosed on an object in the middle of its destruction, and the receiver
      // would hear of a close it caused itself by dropping the bubble.
      view_->set_delegate(nullptr);
      view_->Close();
    }
  }
  // Unlike destruction, this close does reach the receiver. Once the window is gone view_ is null,
  // so a second call does nothing.
  void Close() override {
    if (view_)
      view_->Close();  // tells OnMessageWindowClosed
  }
  void OnMessageWindowClicked(qui::MessageWindowView*) override {
    receiver_->OnNoticeBubbleClicked();
  }
  void OnMessageWindowClosed(qui::MessageWindowView*) override {
    // Cleared before the receiver is told, because the receiver may destroy this bubble in reply.
    // The destructor then finds no window to close, and no member is touched after the call.
    view_ = nullptr;
    receiver_->OnNoticeBubbleClosed();
  }

  static std::unique_ptr<NoticeBubble> Make(const std::u16string& title,
                                            const std::u16string& text,
                                            int flag,
                                            NoticeBubbleReceiver* receiver) {
    // The bubble has to exist before its window, which takes it as delegate. view_ is filled in
    // only when the show call returns.
    auto bubble = std::make_unique<CornerBubble>(receiver);
    bubble->view_ =
        qui::ShowCornerMessageBubble(title, text, flag, bubble.get());
    return bubble;
  }

 private:
  NoticeBubbleReceiver* receiver_;
  // The pointer doesn't own the window. QPointer turns null when the window is deleted elsewhere,
  // so the tests of view_ stay valid.
  QPointer<qui::MessageWindowView> view_;
};

// The panel switcher's panels (client/coresync/account/panel_switcher.h):
// the sign-in wizard's (0-4), the settings panel (5), the account panels.
SwitcherPanel* MakeSwitcherPanel(int panel_id, SwitcherPanel* parent) {
  // The makers are tried in turn until one gives a panel. For id 5 the wizard is asked first, then
  // the settings panel is made with the parent's view. An id such as 7 that the wizard doesn't
  // know skips the settings step and goes to the account panels.
  qui::ViewBase* panel = CreateWizardPanel(panel_id);
  if (!panel && panel_id == 5)
    panel = CreateSetupPanel(SwitcherPanelView::ViewOf(parent));
  if (!panel)
    panel = CreateAccountPanel(panel_id);
  // An id that no maker knows is logged and gives null, so the caller has to be ready for a null
  // panel.
  if (!panel) {
    ZLOG_WARNING("no panel " + std::to_string(panel_id));
    return nullptr;
  }
  ZLOG_INFO("panel " + std::to_string(panel_id) + " shown");
  return SwitcherPanelView::Wrap(panel);
}

// The window is returned as a raw pointer and nothing here keeps it, whereas MakeTrayWindow hands
// over ownership through its return type.
SelSyncWindow* MakeSelSyncWindow() {
  return new QDSelectSyncPanel();
}

std::unique_ptr<TrayWindow> MakeTrayWindow() {
  return std::make_unique<StatusTrayWin>();
}

// The transfer details window's keys, with its default bounds.
void RegisterDetailsWindowPrefs(PrefService* prefs) {
  // The bounds come from the window class, so this wrapper supplies them and leaves a function
  // that takes just the preference service, as the registrar list needs.
  RegisterDetailsListPrefs(prefs, SyncDetailsListPanel::DefaultBounds());
}

}  // namespace

void InstallClientLinks() {
  // The static makes the object on the first call only, so a repeated install passes the same
  // pointer again. It is never deleted, which keeps the link valid even while other statics are
  // destroyed at exit. The other two link objects follow the same pattern.
  static BrowserLink* browser = new BrowserLink();
  InstallFinderLink(browser);
  InstallEngineSinks(ClientEngineSinks());
  Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);
  static PanelsLink* panels = new PanelsLink();
  InstallAccountPanelsLink(panels);
  static HandlersLink* handlers = new HandlersLink();
  InstallAccountHandlersLink(handlers);
  // The tables here are filled by position, so their entries must keep the order of the struct's
  // fields.
  InstallPanelWindows({&MakeSwitcherPanel, &MakeSelSyncWindow});
  InstallTrayWindows({&MakeTrayWindow, &qui::ThemeImage});
  InstallOutsideChainWindows(&OutsideChainView::Make);
  InstallIncrementalTipsView(IncrementalTipsWindows::GetInstance());
  InstallUpdateProgressView(UpdateProgressDialog::GetInstance());
  InstallNoticeBubbles(&CornerBubble::Make);
  InstallShareWindows(QDShareMessageListPanel::Windows());
  InstallImportPhotosWindows(DeviceFoundPanelView::Windows());
  InstallSyncCompleteShutdownViews(SyncCompleteShutdownWindows::GetInstance());
  InstallSyncDetailsWindows(
      {&SyncDetailsListPanel::Make, &SyncDetailsListPanel::DefaultBounds});
  // Local state's keys of the profile manager, between table 1 and the
  // settings.
  SetProfileLocalStateRegistrar(&ProfileManager::RegisterPrefs);
  // A profile's keys of the browser, the transfer details window and the
  // incremental tips, in that order.
  SetUserPrefsRegistrars({&RegisterFinderPrefs, &RegisterDetailsWindowPrefs,
                          &IncrementalTipsHandler::RegisterPrefs});
}

void InstallKitHooks() {
  // The hooks in force are copied, two are replaced and the whole set is put back. Starting from
  // an empty Hooks would wipe those installed by others.
  qui::Hooks hooks = qui::GetHooks();
  // The reporter is looked up at each event and not captured, so installing the hook doesn't
  // create or pin it.
  hooks.analytics = [](const std::string& event) {
    zembra_task_statistic::GetInstance()->ReportEvent(event, "");
  };
  hooks.analytics_user_fields = [](const std::string& key,
                                   const std::string& value) {
    zembra_task_statistic::GetInstance()->SetUserFields(key, value);
  };
  qui::SetHooks(std::move(hooks));
}
