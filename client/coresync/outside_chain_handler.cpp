/*
 * Opens public-link windows and carries each engine answer back to the window that asked. The
 * answers carry no path, so creating_ and closing_ remember which path each pending request
 * belongs to, and the result methods look the window up in views_ by that name. ShowOutsideChain
 * registers a window and starts its link; CloseLink starts a cancellation. Each result method
 * empties its string at the end, which is what lets the next request of that kind start.
 */
#include "client/coresync/outside_chain_handler.h"

#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/coresync/download_service.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<OutsideChainHandler> g_chain_handler;
OutsideChainWindowMaker g_chain_window_maker = nullptr;

IPlexa2* ChainEngine() {
  DownloadService* service = DownloadService::GetInstance();
  return service ? service->plexa2() : nullptr;
}

const char16_t* ChainWide(const std::u16string& text) {
  return text.c_str();
}

}  // namespace

void InstallOutsideChainWindows(OutsideChainWindowMaker maker) {
  g_chain_window_maker = maker;
}

OutsideChainHandler* OutsideChainHandler::GetInstance() {
  return g_chain_handler.Get([] { return new OutsideChainHandler(); });
}

void OutsideChainHandler::DeleteForTesting() {
  g_chain_handler.Delete();
}

OutsideChainHandler::OutsideChainHandler() = default;

OutsideChainHandler::~OutsideChainHandler() {
  // The windows close without telling a handler that is going.
  std::map<std::u16string, OutsideChainWindow*> views;
  // The map is emptied before the loop, so an OnViewClosed call made during CloseWindow would find
  // nothing to erase and could not invalidate the iterator in use.
  views.swap(views_);
  for (auto& entry : views)
    entry.second->CloseWindow();
  creating_.clear();
  closing_.clear();
}

OutsideChainWindow* OutsideChainHandler::ViewOf(
    const std::u16string& path) const {
  auto it = views_.find(path);
  return it == views_.end() ? nullptr : it->second;
}

void OutsideChainHandler::ShowOutsideChain(QWidget* parent,
                                           const std::u16string& path) {
  ShellStep("OutsideChainHandler::Show(" + platform::utf16_to_utf8(path) + ")");
  // A path that already has a window is only raised; no second link request goes to the engine.
  if (OutsideChainWindow* open = ViewOf(path)) {
    open->Raise();
    return;
  }
  if (!g_chain_window_maker) {
    ZLOG_WARNING("not joined: the public-link window");
    return;
  }
  OutsideChainWindow* view = g_chain_window_maker(parent, this);
  view->SetFilePath(path);
  // Registered before CreateLink, because answers reach a window only through this map.
  views_[path] = view;
  CreateLink(view, path, parent != nullptr);
  view->Open(!parent);
}

void OutsideChainHandler::CreateLink(OutsideChainWindow* view,
                                     const std::u16string& path,
                                     bool has_parent) {
  // One creation at a time: a second path is refused with a message, not queued, since an answer
  // could not be told apart from the first one's.
  if (!creating_.empty()) {
    view->SetState(3, LocalizedString(15507));
    return;
  }
  view->SetState(1, std::u16string());
  if (IPlexa2* engine = ChainEngine())
    engine->CreateShareSingleFileExternal(has_parent ? 1 : 0, 2, ChainWide(path));
  creating_ = path;
}

void OutsideChainHandler::CloseLink(OutsideChainWindow* view) {
  if (!ZDCHECK_MSG(view, "chain_view"))
    return;
  // Cancellation has its own slot, so it can run while a creation is still pending.
  if (!closing_.empty()) {
    view->SetState(6, LocalizedString(15507));
    return;
  }
  view->SetState(5, std::u16string());
  if (IPlexa2* engine = ChainEngine())
    engine->CloseShareSingleFileExternal(view->has_parent() ? 1 : 0, 2,
                                         ChainWide(view->share_key()));
  // This name must equal the window's key in views_, or OnCloseLinkResult will not find the
  // window.
  closing_ = view->file_name();
}

void OutsideChainHandler::OnCreateLinkResult(int32_t error,
                                             const std::u16string& link,
                                             const std::u16string& share_key,
                                             int32_t status,
                                             const std::u16string& message) {
  ZDCHECK(!creating_.empty());
  // The window may have been closed meanwhile; the answer is then dropped. A window reopened for
  // the same path receives it instead.
  if (OutsideChainWindow* view = ViewOf(creating_)) {
    if (error != 0) {
      view->SetState(3, error == 1 ? message : std::u16string());
    } else {
      // Statuses 1 and 2 both deliver a link, but only 2 ends in state 0 and stores the share key
      // that CloseLink later sends. Statuses 3 and 4 blank the link.
      switch (status) {
        case 1:
          view->SetLink(link);
          view->SetState(3, LocalizedString(15500));
          break;
        case 2:
          view->SetLink(link);
          view->SetShareKey(share_key);
          view->SetState(0, std::u16string());
          break;
        case 3:
          view->SetLink(std::u16string());
          view->SetState(3, LocalizedString(15501));
          break;
        case 4:
          view->SetLink(std::u16string());
          view->SetState(3, std::u16string());
          break;
        default:
          ZNOTREACHED("");
          break;
      }
    }
  }
  // Cleared even when no window was found; otherwise CreateLink would refuse every later path.
  creating_.clear();
}

void OutsideChainHandler::OnCloseLinkResult(int32_t result) {
  ZDCHECK(!closing_.empty());
  if (OutsideChainWindow* view = ViewOf(closing_))
    view->SetState(result != 0 ? 6 : 4, std::u16string());
  closing_.clear();
}

void OutsideChainHandler::OnViewClosed(OutsideChainWindow* view) {
  for (auto it = views_.begin(); it != views_.end(); ++it) {
    if (it->second == view) {
      // The erase invalidates the iterator, so the loop must end here.
      views_.erase(it);
      return;
    }
  }
}
