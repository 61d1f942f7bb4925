/*
 * Builds the settings window and switches between its pages. The constructor makes hidden tabs and
 * the three bottom buttons but no page; Bind picks tabs and pages from its flags, so it has to run
 * before a page can show. A tab press goes through ButtonPressed to SelectTab and ShowPage. Edits
 * reach the panel through EnableApply, and the Apply button's enabled state then tells OK whether
 * there is anything for ApplyAllPages to do.
 */
#include "client/qui/views/setup_panel/setup_view.h"

#include <QPainter>

#include "client/qui/views/kit.h"
#include "client/qui/views/setup_panel/network_pages.h"
#include "client/qui/views/setup_panel/normal_page_view.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "platform/log/log.h"

namespace {

constexpr int kTabWidth = 118;
constexpr int kTabHeight = 32;
constexpr int kButtonRow = 40;
// Tab texts and their page ids, in the column's order.
constexpr int kTabText[4] = {10247, 10228, 10163, 10222};
constexpr char16_t const* kTabChinese[4] = {u"常规", u"网络", u"高级",
                                            u"代理"};
constexpr int kTabPage[4] = {SetupView::kGeneralPage, SetupView::kNetworkPage,
                             SetupView::kAdvancedPage, SetupView::kProxyPage};
// Follows the column's order, not the order of the bits: advanced (0x8) stands before proxy (0x4).
// The kTab arrays are read with one shared index, so they must change together.
constexpr int kTabFlag[4] = {SetupView::kGeneralTab, SetupView::kNetworkTab,
                             SetupView::kAdvancedTab, SetupView::kProxyTab};

class SolidView : public QWidget {
 public:
  SolidView(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(color_));
  }

 private:
  QRgb color_;
};

}  // namespace

// ---- SetupView ----

SetupView::SetupView(QWidget* owner)
    : FramedPanelView(owner, kWidth, kHeight, false) {
  SetPanelSize(kWidth, kHeight, 31);
  widget_->setWindowTitle(qui::ToQString(qui::LocalizedStringOr(10268, u"设置")));
  content_ = new SolidView(0xFF999999, this);
  tab_column_ = new SolidView(0xFFF0F0F0, content_);
  for (int i = 0; i < 4; ++i) {
    auto* tab = MakeSkinTextButton(
        this, qui::LocalizedStringOr(kTabText[i], kTabChinese[i]),
        {39701, 39702, 39703}, 0xFF000000, tab_column_);
    tab->SetRadioGroup(1);
    tab->SetCheckedBackground(qui::ThemeImage(39703));
    // Layout gives a hidden tab no row; Bind shows the tabs its flags name.
    tab->hide();
    tabs_[i] = tab;
  }
  ok_ = MakeSkinTextButton(this, qui::LocalizedStringOr(10265, u"确定"),
                           {37300, 37301, 37302, 37303}, 0xFF000000, this);
  cancel_ = MakeSkinTextButton(this, qui::LocalizedStringOr(10266, u"取消"),
                               {37300, 37301, 37302, 37303}, 0xFF000000, this);
  apply_ = MakeSkinTextButton(this, qui::LocalizedStringOr(10267, u"应用"),
                              {37300, 37301, 37302, 37303}, 0xFF000000, this);
  apply_->SetEnabled(false);
  Layout();
}

SetupView::~SetupView() = default;

qui::ViewBase* CreateSetupPanel(qui::ViewBase* parent) {
  return new SetupView(parent);
}

void SetupView::Layout() {
  const int w = kWidth;
  const int h = kHeight;
  // The grey of content_ shows wherever its children leave a pixel free. The column is 118 wide
  // and pages start at 119; both are 414 high in a content 415 high. That draws the rule beside
  // the tabs and the one above the buttons.
  content_->setGeometry(0, 0, w, h - kButtonRow);
  tab_column_->setGeometry(0, 0, kTabWidth, h - kButtonRow - 1);
  int y = 0;
  for (auto* tab : tabs_) {
    // isHidden tells of an explicit hide, so this works before the window is on screen, when
    // isVisible is false for every tab. With flags 11 the rows start at 0, 32 and 64; with flags 4
    // the proxy tab moves up to 0.
    if (tab->isHidden())
      continue;
    tab->setGeometry(0, y, kTabWidth, kTabHeight);
    y += kTabHeight;
  }
  for (int i = 0; i < 4; ++i)
    if (SetupPageView* page = PageOf(kTabPage[i]))
      page->setGeometry(kTabWidth + 1, 0, w - kTabWidth - 1,
                        h - kButtonRow - 1);
  ok_->setGeometry(385, 421, 72, 27);
  cancel_->setGeometry(467, 421, 72, 27);
  apply_->setGeometry(549, 421, 72, 27);
}

void SetupView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

// Null for an unknown id and for a page the current bind did not build, so callers test the
// result.
SetupPageView* SetupView::PageOf(int page_id) const {
  switch (page_id) {
    case kGeneralPage:
      return general_page_;
    case kNetworkPage:
      return network_page_;
    case kAdvancedPage:
      return advanced_page_;
    case kProxyPage:
      return proxy_page_;
  }
  return nullptr;
}

void SetupView::DeletePages() {
  if (general_page_)
    general_page_->CloseOwnedDialogs();
  delete general_page_;
  delete network_page_;
  delete advanced_page_;
  delete proxy_page_;
  // A bind builds only some of the pages; a pointer left standing here would let PageOf answer a
  // deleted one.
  general_page_ = nullptr;
  network_page_ = nullptr;
  advanced_page_ = nullptr;
  proxy_page_ = nullptr;
}

void SetupView::Bind(int tab_flags) {
  // A minimised panel is only restored: its pages and their unsaved edits stay, and tab_flags is
  // not looked at.
  if (widget_->isMinimized()) {
    widget_->showNormal();
    return;
  }
  AttachCloseDelegate(this);
  widget_->Activate();
  for (int i = 0; i < 4; ++i)
    tabs_[i]->setVisible((tab_flags & kTabFlag[i]) != 0);
  // A re-bind builds its pages anew from the stored values; the pages of
  // the earlier bind go (the page on show is always one of the new set).
  DeletePages();
  // Without this reset, a second bind to the same page id would end at ShowPage's first test and
  // leave the newly built page hidden.
  current_page_ = 0;
  if (tab_flags & kProxyTab) {
    SelectTab(3);
    proxy_page_ = new ProxyPageView(this);
    Layout();
    ShowPage(kProxyPage);
  } else {
    SelectTab(0);
    network_page_ = new NetworkPageView(this);
    general_page_ = new NormalPageView(this);
    advanced_page_ = new AdvancedPageView(this);
    Layout();
    ShowPage(kGeneralPage);
  }
  apply_->SetEnabled(false);
  Layout();
}

void SetupView::ShowPage(int page_id) {
  if (page_id == current_page_)
    return;
  for (int id : kTabPage) {
    SetupPageView* page = PageOf(id);
    if (!page)
      continue;
    if (id == page_id)
      page->show();
    else if (page->isVisible())
      page->hide();
  }
  current_page_ = page_id;
  Layout();
}

void SetupView::SelectTab(int index) {
  for (int i = 0; i < 4; ++i)
    tabs_[i]->SetChecked(i == index);
}

void SetupView::EnableApply() {
  if (!apply_->isEnabled())
    apply_->SetEnabled(true);
}

void SetupView::Notify(int flags) {
  // Flags 0x140 store true and pass it to the general page below; 0x40 alone stores and passes
  // false; 0x100 alone is stored without telling the page.
  photo_import_ = (flags & kImportAvailable) != 0;
  if (!general_page_)
    return;
  // A new import folder counts as an unsaved edit, so it turns Apply on.
  if (flags & kImportFolderChanged) {
    general_page_->Refresh();
    EnableApply();
  }
  if (flags & kCacheCleared)
    general_page_->RefreshCacheSize(true);
  if (flags & kImportStateChanged) {
    general_page_->SetPhotoImport(photo_import_);
    general_page_->UpdateImportButton();
  }
}

void SetupView::ApplyAllPages() {
  for (int id : {kGeneralPage, kNetworkPage, kAdvancedPage, kProxyPage}) {
    SetupPageView* page = PageOf(id);
    if (page && page->IsChanged())
      page->Apply();
  }
}

void SetupView::ButtonPressed(QWidget* sender) {
  for (int i = 0; i < 4; ++i) {
    if (sender != tabs_[i])
      continue;
    SelectTab(i);
    ShowPage(kTabPage[i]);
    return;
  }
  if (sender == ok_) {
    // Apply switches itself off after use, so OK pressed right after it only closes; the next edit
    // makes OK apply again.
    if (apply_->isEnabled())
      ApplyAllPages();
    ClosePanel();
  } else if (sender == cancel_) {
    ClosePanel();
  } else if (sender == apply_) {
    ApplyAllPages();
    apply_->SetEnabled(false);
  }
}

void SetupView::CloseOwnedDialogs() {
  if (general_page_)
    general_page_->CloseOwnedDialogs();
}

void SetupView::ClosePanel() {
  // The dialogs go before the window, which PageDialogParent hands out as their parent.
  CloseOwnedDialogs();
  FramedPanelView::ClosePanel();
}

bool SetupView::CloseDelegateOnClose() {
  // The frame's close button, Alt+F4: the settings panel closes without
  // quitting the client, after the move flow's dialog.
  CloseOwnedDialogs();
  return true;
}
