// Draws a menu's model (client/common/menu_model.h) into a QMenu.
//
//   QMenu menu;
//   FillMenu(&menu, &model);
//   menu.exec(at);
//
// Thread-safety: the UI thread.
#pragma once

class QMenu;
class SimpleMenuModel;

// Fills `menu` with the entries of `model` (submenus included), drawn in
// the kit's menu style: each entry's enabled and checked state and
// shortcut from the model's delegate; a pick runs the delegate's command
// (RunForeignCommand for an entry of a native submenu). The model must
// outlive the menu.
void FillMenu(QMenu* menu, SimpleMenuModel* model);
