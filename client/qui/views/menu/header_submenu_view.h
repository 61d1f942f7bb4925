// The drop-down menu of the client's menu items: a plain menu, or, when the
// menu's delegate asks for it, a menu with the account header (215 x 69,
// the signed-in account and its space use) above its items.
//
//   class TrayMenu : public MenuHeaderDelegate {
//     bool WantsMenuHeader() const override { return false; }
//   };
//   auto* submenu = new HeaderSubmenuView(parent, &tray_menu);
//   submenu->addAction(...);
//
// With a header the items start 69 pixels lower, the menu is 69 pixels
// taller and at least 215 wide; without one it is a plain menu. Menus a
// tray host draws itself (exported over D-Bus) show no custom view, so the
// tray asks for no header.
//
// The header view is the browser's account header (MenuAccountHeaderView)
// unless a test installed another factory.
//
// Thread-safety: the UI thread.
#pragma once

#include <QMenu>

#include <functional>

// The client's menu delegate question about the header.
class MenuHeaderDelegate {
 public:
  virtual bool WantsMenuHeader() const = 0;

 protected:
  virtual ~MenuHeaderDelegate() = default;
};

class HeaderSubmenuView : public QMenu {
 public:
  static constexpr int kHeaderWidth = 215;
  static constexpr int kHeaderHeight = 69;

  HeaderSubmenuView(QWidget* parent, const MenuHeaderDelegate* delegate);

  QWidget* header() const { return header_; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* header_ = nullptr;
};

// Makes the account header for `submenu` (null: none).
using AccountHeaderFactory = std::function<QWidget*(HeaderSubmenuView*)>;
void SetAccountHeaderFactory(AccountHeaderFactory factory);
// The account header (menu_account_header_view.cpp).
QWidget* MakeAccountHeader(HeaderSubmenuView* submenu);
