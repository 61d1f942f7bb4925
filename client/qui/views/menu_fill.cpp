/*
 * Turns a menu model into live QMenu entries, recursing into submenus with their own models and
 * delegates, and connects each plain entry's pick back to the model or its delegate.
 */
#include "client/qui/views/menu_fill.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "client/common/menu_model.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"

void FillMenu(QMenu* menu, SimpleMenuModel* model) {
  qui::style::StyleMenu(menu);
  MenuDelegate* delegate = model->delegate();
  for (const auto& item : model->items()) {
    if (item.type == SimpleMenuModel::Type::kSeparator) {
      menu->addSeparator();
    } else if (item.submenu) {
      QMenu* sub = menu->addMenu(item.icon, qui::ToQString(item.label));
      FillMenu(sub, item.submenu);
    } else {
      QAction* action = menu->addAction(item.icon, qui::ToQString(item.label));
      // Enabled, checked and shortcut are read once, here; a later change in the delegate does not
      // reach the action. Without a delegate the entries are enabled.
      action->setEnabled(!delegate || delegate->IsCommandIdEnabled(item.id));
      if (item.type == SimpleMenuModel::Type::kRadio) {
        action->setCheckable(true);
        action->setChecked(delegate && delegate->IsCommandIdChecked(item.id));
      }
      QKeySequence keys;
      if (delegate && delegate->GetAcceleratorForCommandId(item.id, &keys))
        action->setShortcut(keys);
      const int id = item.id;
      const bool native = item.native_submenu != nullptr;
      // With the menu as context, Qt drops the connection when the menu dies; the captured model
      // and delegate are raw pointers.
      QObject::connect(action, &QAction::triggered, menu,
                       [model, delegate, id, native] {
                         if (native)
                           model->RunForeignCommand(id);
                         else if (delegate)
                           delegate->ExecuteCommand(id);
                       });
    }
  }
}
