/*
 * Builds a drop-down menu that may carry an account header, asking the delegate once, in the
 * constructor, and reserving the header's space through the contents margins; the factory is
 * shared state that only affects menus created after it is set.
 */
#include "client/qui/views/menu/header_submenu_view.h"

#include <algorithm>

#include "client/qui/views/kit_style.h"

namespace {

AccountHeaderFactory& HeaderFactory() {
  static AccountHeaderFactory factory;
  return factory;
}

}  // namespace

void SetAccountHeaderFactory(AccountHeaderFactory factory) {
  // An empty factory brings back MakeAccountHeader for menus made from now on.
  HeaderFactory() = std::move(factory);
}

HeaderSubmenuView::HeaderSubmenuView(QWidget* parent,
                                     const MenuHeaderDelegate* delegate)
    : QMenu(parent) {
  qui::style::StyleMenu(this);  // the kit's menus, with a header or not
  if (!delegate || !delegate->WantsMenuHeader())
    return;
  const AccountHeaderFactory& factory = HeaderFactory();
  header_ = factory ? factory(this) : MakeAccountHeader(this);
  if (!header_)
    return;
  // The header is the menu's first child; the items start below it.
  header_->setParent(this);
  header_->setGeometry(0, 0, kHeaderWidth, kHeaderHeight);
  // Qt hides a widget that gets a new parent, so it needs showing again.
  header_->show();
  setContentsMargins(0, kHeaderHeight, 0, 0);
}

QSize HeaderSubmenuView::sizeHint() const {
  QSize size = QMenu::sizeHint();
  if (header_)
    size.setWidth(std::max(size.width(), kHeaderWidth));
  return size;
}

void HeaderSubmenuView::resizeEvent(QResizeEvent* event) {
  QMenu::resizeEvent(event);
  if (header_)
    header_->setGeometry(0, 0, kHeaderWidth, kHeaderHeight);
}
