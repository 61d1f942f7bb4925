/*
 * Connects the folder tree, the skin's labels and buttons, and the account's command channel.
 * Create builds the layout, places the window relative to its opener and shows it; InitWindow,
 * called during that build, creates the tree and looks up the controls that Bind later fills. The
 * user's choice leaves as a UserMgr command sent just before the window closes. Confirming stays
 * disabled until Bind has delivered folders.
 */
#include "client/qui/sel_sync/qd_select_sync_panel.h"

#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/qdgui/sel_sync_ctrl.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/view_base.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"

namespace {

void SetText(QWidget* control, const std::u16string& text) {
  // Null and controls other than labels are silently ignored.
  if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(qui::ToQString(text));
}

bool SameNoCase(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

QDSelectSyncPanel::QDSelectSyncPanel() {
  setObjectName("QDSelectSyncPanel");
}

QDSelectSyncPanel::~QDSelectSyncPanel() = default;

void QDSelectSyncPanel::Create(ClosedListener* listener,
                               SwitcherPanel* owner_panel,
                               const std::string& icon) {
  closed_listener_ = listener;
  QWidget* owner = SwitcherPanelView::ViewOf(owner_panel);
  setWindowTitle("Zembra");
  // The string only decides whether an icon is set; the picture itself is the application icon.
  if (!icon.empty())
    setWindowIcon(qui::AppIcon());
  // Must come before the centring below, which uses the size the layout gives the window.
  CreateWindowContent();
  // Centred on the window that opened it, else on the work area.
  const QRect over = owner && owner->window()
                         ? owner->window()->frameGeometry()
                         : qui::PrimaryWorkArea();
  QRect bounds(QPoint(0, 0), size());
  bounds.moveCenter(over.center());
  move(bounds.topLeft());
  // Owned by the window that opened it (that window waits for it): the
  // window manager keeps it above its owner.
  QWidget* owner_window = owner ? owner->window() : nullptr;
  if (owner_window && owner_window->windowHandle()) {
    // Forces the native window into existence; until then windowHandle() is null and no transient
    // parent could be set before show().
    winId();
    if (QWindow* handle = windowHandle())
      handle->setTransientParent(owner_window->windowHandle());
  }
  show();
}

void QDSelectSyncPanel::ShowForeground() {
  qui::ForceForegroundWindow(this);
}

void QDSelectSyncPanel::InitWindow() {
  tree_ = new SelSyncCtrl(this);
  // The handler captures nothing, so it does not depend on the panel's lifetime.
  tree_->SetRequestHandler([](const std::u16string& path) {
    UserMgr::Command(25, 8, 0, CommandData::Path(path));
  });
  tip_ = FindControl("sstip");
  title_ = FindControl("sstitle");
  enter_ = FindControl("ssenterbtn");
  // Confirming before Bind would send exclusions taken from a tree that has no folders yet.
  if (enter_)
    enter_->setEnabled(false);
  // The tree is created in code and not by the layout, so it would otherwise appear alone in the
  // empty window.
  if (!layout_loaded())
    tree_->hide();  // no layout: the window stays empty
}

void QDSelectSyncPanel::Bind(const std::u16string& notice,
                             std::shared_ptr<SelSyncFolderList> folders) {
  SelSyncState state;
  if (!UserMgr::GetSelSyncState(&state)) {
    ZDCHECK(0);
    return;
  }
  if (!tree_ || !tip_ || !title_ || !enter_) {
    ZDCHECK(0);
    return;
  }
  SetText(title_, qui::LocalizedStringOr(17611, u"选择性下载"));
  SetText(tip_, u"  " + notice);
  // A sub-folder answer is added even when the list is null, which counts as empty. Otherwise null
  // leaves the tree and the confirm button as they were, though both labels are already updated.
  if (state.subfolder_request) {
    tree_->AddChildFolders(folders ? *folders : SelSyncFolderList());
  } else if (folders) {
    tree_->SetFolders(*folders);
  } else {
    return;
  }
  folders.reset();
  enter_->setEnabled(true);
}

// Both ways out close with result 1, so the result does not tell confirming from cancelling; the
// command sent does.
void QDSelectSyncPanel::Notify(const std::string& type, QWidget* sender) {
  if (type != "click" || !sender)
    return;
  const QString name = sender->objectName();
  if (SameNoCase(name, "closebtn") || SameNoCase(name, "sscancelbtn")) {
    UserMgr::Command(25, 5, 0);
    Close(1);
  } else if (SameNoCase(name, "ssenterbtn")) {
    if (!tree_)
      return;
    std::vector<std::u16string> unchecked;
    tree_->GetUncheckedPaths(&unchecked);
    CommandData data;
    data.excluded =
        std::make_unique<std::vector<std::u16string>>(std::move(unchecked));
    UserMgr::Command(25, 6, 0, std::move(data));
    Close(1);
  }
}

void QDSelectSyncPanel::OnFinalMessage() {
  WindowImplBase::OnFinalMessage();
  // The constructor gives the base no listener, so this one carries the notice. The pointer passed
  // is still valid because deletion is deferred.
  if (closed_listener_)
    closed_listener_->OnSelSyncWindowClosed(this);
}
