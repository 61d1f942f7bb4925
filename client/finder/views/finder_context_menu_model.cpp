/*
 * Builds one right-click menu from the view's current selection. Build counts the selected paths,
 * queries a fresh shell helper, reads the selection bits and then appends rows in a fixed order,
 * guarded by tests on that count and those bits. Record sends enabled states to the browser's
 * command updater, while clicks, enabled queries and shortcuts go to the finder view. Submenus
 * forward to the model that owns them, so the whole tree answers through one object. Shell rows
 * carry ids of helper_, so it has to live as long as they can be picked.
 */
#include "client/finder/views/finder_context_menu_model.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>

#include <sys/stat.h>

#include "client/coresync/account/user_mgr.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/finder.h"
#include "client/finder/shell_context_menu.h"
#include "client/finder/views/finder_frame.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "platform/text/utf.h"

namespace {

ShellMenuHelperFactory g_helper_factory = nullptr;

// The caller owns the result; Build puts it into helper_.
ShellMenuHelper* MakeHelper() {
  return g_helper_factory ? g_helper_factory() : CreateShellMenuHelper();
}

// stat follows symbolic links, so a link whose target is gone counts as missing, as does a path
// that cannot be reached for lack of permission.
bool Exists(const std::u16string& path) {
  struct stat st {};
  return !path.empty() &&
         ::stat(platform::utf16_to_utf8(path).c_str(), &st) == 0;
}

std::u16string Text(int id) {
  return GetLocalizedString(id);
}

}  // namespace

// Takes effect at the next Build, where the helper is made; a model already built keeps the one it
// has.
void SetShellMenuHelperFactoryForTesting(ShellMenuHelperFactory factory) {
  g_helper_factory = factory;
}

// ---- ForwardingSubmenuModel ----

ForwardingSubmenuModel::ForwardingSubmenuModel(FinderContextMenuModel* parent)
    : SimpleMenuModel(this), parent_(parent) {}

bool ForwardingSubmenuModel::IsCommandIdChecked(int id) const {
  return parent_ && parent_->IsCommandIdChecked(id);
}

// Without a parent an item counts as enabled, whereas the checked and shortcut queries answer
// false.
bool ForwardingSubmenuModel::IsCommandIdEnabled(int id) const {
  return !parent_ || parent_->IsCommandIdEnabled(id);
}

bool ForwardingSubmenuModel::GetAcceleratorForCommandId(
    int id,
    QKeySequence* out) const {
  return parent_ && parent_->GetAcceleratorForCommandId(id, out);
}

void ForwardingSubmenuModel::ExecuteCommand(int id) {
  if (parent_)
    parent_->ExecuteCommand(id);
}

// ---- FinderContextMenuModel ----

FinderContextMenuModel::FinderContextMenuModel(FinderIconViewContents* view)
    : SimpleMenuModel(this),
      view_(view),
      frame_(view ? view->frame() : nullptr),
      finder_view_(frame_ ? frame_->finder_view() : nullptr) {
  // Has to come after the three pointers are set, since Build reads view_ and reaches the command
  // updater through frame_.
  Build();
}

FinderContextMenuModel::~FinderContextMenuModel() = default;

// The vector owns the submenu and the caller gets a plain pointer, valid until the next Build
// clears that vector. Growth of the vector moves only the owning pointers, so submenus already
// attached stay where they are.
SimpleMenuModel* FinderContextMenuModel::NewSubmenu(
    std::vector<std::unique_ptr<SimpleMenuModel>>* owner) {
  owner->push_back(std::make_unique<ForwardingSubmenuModel>(this));
  return owner->back().get();
}

// Does nothing when there is no frame, browser or updater, so the model can also be built without
// them.
void FinderContextMenuModel::Record(int id, bool enabled) {
  Finder* finder = frame_ ? frame_->GetFinder() : nullptr;
  if (CommandUpdater* updater = finder ? finder->command_updater() : nullptr)
    updater->UpdateCommandEnabled(id, enabled);
}

void FinderContextMenuModel::Build() {
  Clear();
  shell_submenus_.clear();
  other_submenus_.clear();
  // The hook may still be the previous helper_, which the reset further down destroys.
  set_native_hook(nullptr);
  zembra_task_statistic::GetInstance()->ReportEvent("E1078", "");

  const std::vector<std::u16string> paths =
      view_ ? view_->GetSelectedItems() : std::vector<std::u16string>();
  const size_t n = paths.size();
  helper_.reset(MakeHelper());
  ShellMenuRecords shell_items;
  ShellMenuRecords open_with;
  if (n > 0) {
    // The shell is given just the paths that exist locally, while n keeps counting the whole
    // selection. With three selected and one missing, the shell sees two files but the rows below
    // still follow n == 3.
    std::vector<std::u16string> on_disk;
    for (const auto& p : paths) {
      if (Exists(p))
        on_disk.push_back(p);
    }
    helper_->SetFiles(on_disk);
    ShellMenuRecord one;
    helper_->Query(&shell_items, &one, &open_with);
  } else if (view_ && helper_->QueryBackground(view_->GetCurrentPath())) {
    // With nothing selected the helper is queried for the folder itself, and it becomes the menu's
    // native hook only if that query succeeds.
    set_native_hook(helper_.get());
  }

  const uint32_t s = view_ ? view_->GetSelectionState() : 0;
  const bool srch = view_ && view_->IsSearchResults();
  UserInfo info;
  const bool a = UserMgr::GetUserInfo(&info) && info.sel_sync_flag;
  // Looks at the first path alone; the rows below use e only where n == 1, so it then speaks for
  // the whole selection.
  const bool e = n > 0 && Exists(paths[0]);
  auto has = [s](uint32_t bits) { return (s & bits) != 0; };
  // Adds to the top menu only; submenu rows add themselves to their own model and call Record
  // separately.
  auto add = [&](int id, int text, bool enabled) {
    AddItem(id, Text(text));
    Record(id, enabled);
  };

  if (n == 0) {  // 1: sort
    SimpleMenuModel* sort = NewSubmenu(&other_submenus_);
    // Pairs of command id and text id. These rows share radio group 1 and the two order rows below
    // form group 2, so one of each can be checked at a time; IsCommandIdChecked decides which.
    const int group1[][2] = {{53410, 12817}, {53411, 12818}, {53412, 12819},
                             {53413, 12820}, {53424, 12832}};
    for (const auto& r : group1) {
      sort->AddRadioItem(r[0], Text(r[1]), 1);
      Record(r[0], true);
    }
    if (srch) {
      sort->AddRadioItem(53418, Text(12824), 1);
      Record(53418, true);
    }
    sort->AddSeparator();
    sort->AddRadioItem(53414, Text(12821), 2);
    Record(53414, true);
    sort->AddRadioItem(53415, Text(12822), 2);
    Record(53415, true);
    AddSubMenu(53409, Text(12816), sort);
    Record(53409, true);
  }
  if (n == 1 && srch) {  // 2
    add(53417, 12823, true);
    AddSeparator();
  }
  if (n == 0)  // 3
    add(53404, 12811, true);
  if (n == 1 && (has(0x40000) || (has(0x80000) && (e || has(0x10000)))))
    add(53401, 12801, true);  // 4
  // Remembered for the separator decision at rows 15 and 16.
  bool row5 = false;
  // Bit 0x2 decides whether the row appears and bit 0x10000 whether it is enabled, so it can be
  // shown greyed out.
  if (n >= 1 && !has(0x2)) {  // 5
    add(53425, 12835, has(0x10000));
    row5 = true;
  }
  if ((n == 0 && !srch && has(0x4000000)) || (n == 1 && has(0x2)))  // 6
    add(53407, 12814, n == 1 ? e && !has(0x1) : !has(0x200));
  if (n == 1 || (n == 0 && !srch))  // 7
    add(53419, 12825, n == 1 ? !has(0x400000) : true);
  if (n == 1 && !open_with.empty()) {  // 8
    AddSeparator();
    if (Finder* finder = frame_ ? frame_->GetFinder() : nullptr)
      finder->SetOpenWithCommands(*helper_);
    AddShellRecords(this, open_with);
  }
  if (n == 1 && has(0x40000)) {  // 9
    AddSeparator();
    add(53402, 12831, true);
  }
  if (n == 1 && has(0x80000)) {  // 10
    AddSeparator();
    add(53421, 12827, !has(0x10) && !has(0x40));
  }
  if (n == 1 && has(0x40000) && has(0x2)) {  // 11
    AddSeparator();
    add(53426, 12836, a && !has(0x40));
  }
  if (n == 1 && has(0x40000) && has(0x1)) {  // 12
    AddSeparator();
    add(53427, 12837, a && !has(0x10) && !e);
  }
  bool row13 = false;
  // Search results and selections with bit 0x80 or 0x1 get no shell entries, even if the helper
  // returned some.
  if (n >= 1 && !shell_items.empty() && !srch && !has(0x80) && !has(0x1)) {
    if (n == 1)  // 13
      AddSeparator();
    AddShellRecords(this, shell_items);
    row13 = true;
  }
  if (n == 1 && has(0x2)) {  // 14: a link on the desktop
    AddSeparator();
    add(53408, 12815, e);
  }
  bool row15 = false;
  if (n >= 1) {  // 15, 16
    // For several items, rows 5 and 13 are the only ones that can come before this point. If
    // neither was added the menu is still empty, and a separator would be its first line.
    if (n == 1 || row13 || row5)
      AddSeparator();
    add(53020, 12805, !has(0x80) && !has(0x10));
    add(53021, 12806, !has(0x80) && !has(0x10));
    row15 = true;
  }
  if (n == 0 || (n == 1 && has(0x40000))) {  // 17
    // For a single item this row joins the group of rows 15 and 16; on the background those are
    // absent, so it starts a group of its own.
    if (!row15)
      AddSeparator();
    const bool can_paste = view_ && view_->CanPaste();
    // CanPaste is required in both cases. On the background, a state of 0x100 alone disables the
    // row, while 0x4000100 enables it again.
    add(53022, 12807,
        can_paste && (n == 1 ? e || !has(0x2)
                             : !has(0x100) || has(0x4000000)));
  }
  // Bit 0x200000 alone greys this row out; together with 0x2000000 (0x2200000) it stays enabled.
  if (n >= 1)  // 18
    add(53027, 12808, !(has(0x200000) && !has(0x2000000)));
  // has() tests for any of the given bits, so one of the three is enough to disable the row.
  if (n == 1)  // 19
    add(53023, 12809, !has(0x200000 | 0x20 | 0x10));
  if (n == 0 && !srch) {  // 20: new documents
    AddSeparator();
    SimpleMenuModel* docs = NewSubmenu(&other_submenus_);
    docs->AddItem(53429, Text(12839));
    Record(53429, true);
    docs->AddSeparator();
    const int rows[][2] = {
        {53430, 12840}, {54001, 16083}, {54002, 16084}, {54003, 16085}};
    for (const auto& r : rows) {
      docs->AddItem(r[0], Text(r[1]));
      Record(r[0], true);
    }
    AddSubMenu(53428, Text(12838), docs);
    Record(53428, true);
  }
  if (n == 0) {  // 21
    AddSeparator();
    add(53405, 12812, true);
  }
  if ((n == 0 && has(0x100)) || (n == 1 && !has(0x1))) {  // 22
    AddSeparator();
    add(53416, 12810, n == 0 ? has(0x4000000) : e);
  }
}

// Calls itself for nested records, filling each submenu before attaching it. Submenus at every
// depth are kept in shell_submenus_, so they live until the next Build.
void FinderContextMenuModel::AddShellRecords(SimpleMenuModel* target,
                                             const ShellMenuRecords& records) {
  for (const ShellMenuRecord& r : records) {
    // Children are tested first, so a record that has them becomes a submenu even if it is also
    // marked as a separator.
    if (!r.children.empty()) {
      SimpleMenuModel* sub = NewSubmenu(&shell_submenus_);
      AddShellRecords(sub, r.children);
      target->AddSubMenu(r.id, r.label, sub);
      Record(r.id, true);
    } else if (r.separator) {
      target->AddSeparator();
    } else {
      target->AddItem(r.id, r.label, r.native_submenu);
      Record(r.id, true);
      // Icons are set by position, so the row just added is looked up by its id; if it is not
      // found, the row stays without an icon.
      const int index = target->IndexOfCommandId(r.id);
      if (index < 0)
        continue;
      // The checked bitmap wins over the unchecked one, and the record's own icon is used only
      // when both are null.
      const QImage& bitmap =
          !r.checked_bitmap.isNull() ? r.checked_bitmap : r.unchecked_bitmap;
      if (!bitmap.isNull())
        target->SetIcon(index, QIcon(QPixmap::fromImage(bitmap)));
      else if (r.icon.width() > 0 && r.icon.height() > 0)
        target->SetIcon(index, QIcon(QPixmap::fromImage(r.icon)));
    }
  }
}

bool FinderContextMenuModel::IsCommandIdChecked(int id) const {
  if (!view_)
    return false;
  const int k = view_->sort_key();
  const int o = view_->sort_order();
  // The ids do not run in the order of the sort keys: 53411 stands for key 3 and 53412 for key 2.
  switch (id) {
    case 53410: return k == 1;
    case 53411: return k == 3;
    case 53412: return k == 2;
    case 53413: return k == 4;
    case 53424: return k == 5;
    case 53418: return k == 6;
    case 53414: return o == 0;
    case 53415: return o == 1;
    default: return false;
  }
}

bool FinderContextMenuModel::IsCommandIdEnabled(int id) const {
  MenuDelegate* d = finder_view_ ? finder_view_->menu_delegate() : nullptr;
  return !d || d->IsCommandIdEnabled(id);
}

bool FinderContextMenuModel::GetAcceleratorForCommandId(
    int id,
    QKeySequence* out) const {
  return finder_view_ && finder_view_->GetAccelerator(id, out);
}

void FinderContextMenuModel::ExecuteCommand(int id) {
  if (MenuDelegate* d = finder_view_ ? finder_view_->menu_delegate() : nullptr)
    d->ExecuteCommand(id);
}

std::u16string FinderContextMenuModel::NewItemNameFor(
    const std::u16string& label) {
  if (label.empty())
    return u"新建";
  // Without a bracket find returns npos and substr keeps the whole label. A label that starts with
  // the bracket, such as "(&T)", leaves nothing and gives just "新建".
  const std::u16string cut = label.substr(0, label.find(u'('));
  // Only the first character decides on the space: an ASCII start gets one, anything else is
  // joined directly.
  if (!cut.empty() && cut[0] < 0x80)
    return u"新建 " + cut;
  return u"新建" + cut;
}

void FinderContextMenuModel::RunForeignCommand(int id) {
  if (!helper_)
    return;
  // An empty selection means the id may be a new-document entry, so the view is told the expected
  // name; with a selection its name is left alone.
  if (view_ && view_->GetSelectedItems().empty()) {
    // The label of `id` among the shell's new-document entries: the first
    // submenu ends the walk at its level and the search goes on inside it.
    std::u16string label;
    const ShellMenuRecords* level = &helper_->GetNewMenuRecords();
    bool found = false;
    while (level && !found) {
      const ShellMenuRecords* next = nullptr;
      for (const ShellMenuRecord& r : *level) {
        if (r.separator)
          continue;
        if (!r.children.empty()) {
          next = &r.children;
          break;
        }
        if (r.id == id) {
          label = r.label;
          found = true;
          break;
        }
      }
      level = next;
    }
    // Set before the command runs, so the view already has the name when the shell creates the
    // item. If no entry matched, the label is empty and the name is "新建".
    view_->set_new_item_name(NewItemNameFor(label));
  }
  helper_->InvokeCommand(id, 0);
}
