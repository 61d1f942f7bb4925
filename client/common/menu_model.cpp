/*
 * Builds a menu's entries in order. Each Add call fills an Item, leaving unset fields at their
 * defaults, and appends it to one list, so an entry's index is the number of entries before it;
 * SetIcon and IndexOfCommandId work with that index.
 */
#include "client/common/menu_model.h"

#include <utility>

void SimpleMenuModel::AddItem(int id,
                              const std::u16string& label,
                              void* native) {
  Item item;
  item.id = id;
  item.label = label;
  item.native_submenu = native;
  items_.push_back(std::move(item));
}

void SimpleMenuModel::AddRadioItem(int id,
                                   const std::u16string& label,
                                   int group) {
  Item item;
  item.type = Type::kRadio;
  item.id = id;
  item.label = label;
  item.group = group;
  items_.push_back(std::move(item));
}

void SimpleMenuModel::AddSeparator() {
  Item item;
  item.type = Type::kSeparator;
  // IndexOfCommandId skips separators by type, so looking up -1 does not find this entry.
  item.id = -1;
  items_.push_back(std::move(item));
}

void SimpleMenuModel::AddSubMenu(int id,
                                 const std::u16string& label,
                                 SimpleMenuModel* sub) {
  Item item;
  item.type = Type::kSubmenu;
  item.id = id;
  item.label = label;
  item.submenu = sub;
  items_.push_back(std::move(item));
}

void SimpleMenuModel::SetIcon(size_t index, const QIcon& icon) {
  if (index < items_.size())
    items_[index].icon = icon;
}

// When an id is repeated, the entry added first is returned.
int SimpleMenuModel::IndexOfCommandId(int id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].type != Type::kSeparator && items_[i].id == id)
      return static_cast<int>(i);
  }
  return -1;
}
