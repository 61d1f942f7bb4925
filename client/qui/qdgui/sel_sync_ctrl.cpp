/*
 * Shows the folders as a tree with three-state marks and reports which of them are unchecked.
 * SetFolders builds the whole tree through FillTree; a later press on a folder's expand button
 * records it in pending_ and sends its path to the request handler, and AddChildFolders puts the
 * answer under that folder. The state image kept in each item is what the logic reads, while Qt's
 * check state only draws it. Marks change through SetCheckState, which pushes the state down to
 * the descendants and then works out the folders above.
 */
#include "client/qui/qdgui/sel_sync_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <utility>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace {

// Holds the state image. An item without it reads as 0, which means no check mark.
constexpr int kStateRole = Qt::UserRole + 1;
// Set once a folder's sub-folders have been asked for, or supplied with the whole tree, so that
// they are not requested again.
constexpr int kExpandedBeforeRole = Qt::UserRole + 2;
// How far an ancestor walk goes before it gives up on a broken tree.
constexpr int kMaxWalk = 10000;
// The root's text: locale-pack text 17612 ("我的Zembra").
constexpr int kRootNameText = 17612;

QIcon FolderIcon() {
  const QImage image = qui::ThemeImage(35596);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

SelSyncCtrl::SelSyncCtrl(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("SelSyncCtrl");
  setGeometry(10, 80, 390, 350);
  setHeaderHidden(true);
  setColumnCount(1);
  setExpandsOnDoubleClick(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::StyledPanel);
  setIconSize(QSize(16, 16));
  setFont(qui::BaseFont());
  // The column grows to its widest name instead of being stretched to the view, which is what lets
  // the horizontal scroll bar appear for long names.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
  show();
}

SelSyncCtrl::~SelSyncCtrl() = default;

int SelSyncCtrl::StateImage(const QTreeWidgetItem* item) {
  return item ? item->data(0, kStateRole).toInt() : 0;
}

// Writes both roles together so that the drawn mark cannot drift from the stored state. State 0
// stores an empty value, and Qt then draws no check box.
void SelSyncCtrl::SetStateImage(QTreeWidgetItem* item, int state) {
  if (!item)
    return;
  item->setData(0, kStateRole, state);
  switch (state) {
    case 1:
      item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
      break;
    case 2:
      item->setData(0, Qt::CheckStateRole, Qt::PartiallyChecked);
      break;
    case 3:
      item->setData(0, Qt::CheckStateRole, Qt::Checked);
      break;
    default:
      item->setData(0, Qt::CheckStateRole, QVariant());
  }
}

// Gives 0 unchecked, 1 partly checked, 2 checked, and -1 for no mark or a null item.
int SelSyncCtrl::GetCheckState(const QTreeWidgetItem* item) const {
  return StateImage(item) - 1;
}

QTreeWidgetItem* SelSyncCtrl::NewItem(QTreeWidgetItem* parent,
                                      const std::u16string& name) {
  auto* item = new QTreeWidgetItem();
  const QString text = qui::ToQString(name);
  item->setText(0, text);
  item->setIcon(0, FolderIcon());
  // Without ItemIsUserCheckable Qt does not flip the mark by itself; mousePressEvent does it,
  // together with the related folders.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // Shows an expand button until the sub-folders are known.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  SetStateImage(item, 2);
  // Sorted by text among its siblings.
  int at = 0;
  // Goes past equal names too, so a newcomer lands after them: "ALPHA" added to "alpha", "Beta"
  // goes to index 1.
  while (at < parent->childCount() &&
         parent->child(at)->text(0).compare(text, Qt::CaseInsensitive) <= 0)
    ++at;
  parent->insertChild(at, item);
  return item;
}

void SelSyncCtrl::SetInitialCheckState(QTreeWidgetItem* item, bool checked) {
  // A folder cannot start checked beneath an unchecked parent, so the parent's mark has to be set
  // before its children's.
  if (checked && item->parent() && StateImage(item->parent()) == 1)
    checked = false;
  SetStateImage(item, checked ? 3 : 1);
}

bool SelSyncCtrl::FillTree(SelSyncFolderList* folders) {
  // Ids serve as indexes into `nodes`, and slot 0 is the root's, so the list has to start with the
  // root.
  if (folders->empty() || (*folders)[0].id != 0)
    return false;
  const int64_t n = static_cast<int64_t>(folders->size());
  struct Node {
    QTreeWidgetItem* item = nullptr;
    int state = 0;
    int64_t parent_id = 0;
  };
  std::vector<Node> nodes(folders->size());

  auto* root_item = new QTreeWidgetItem();
  root_item->setText(
      0, qui::ToQString(qui::LocalizedStringOr(kRootNameText, u"我的Zembra")));
  root_item->setIcon(0, FolderIcon());
  root_item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  addTopLevelItem(root_item);
  setCurrentItem(root_item);
  SetInitialCheckState(root_item, true);

  // Puts parents ahead of their children. As an accepted id is above its parent's id, folder 5
  // under 2 sorts by 2, ahead of folder 7 under 5, which sorts by 5. The root entry stays first.
  std::stable_sort(folders->begin() + 1, folders->end(),
                   [](const SelSyncFolderItem& a, const SelSyncFolderItem& b) {
                     return a.parent_id < b.parent_id;
                   });
  nodes[0].item = root_item;
  nodes[0].state = 3;

  bool any_checked = false;
  for (size_t i = 1; i < folders->size(); ++i) {
    const SelSyncFolderItem& entry = (*folders)[i];
    if (entry.checked)
      any_checked = true;
    // A list from the server: ids outside it name nothing here.
    if (entry.id < 0 || entry.id >= n || entry.parent_id < 0 ||
        entry.parent_id >= n)
      continue;
    // Demanding an id above the parent's rules out cycles, and the null check drops entries whose
    // parent was itself dropped.
    if (entry.id <= entry.parent_id || !nodes[entry.parent_id].item)
      continue;
    QTreeWidgetItem* item = NewItem(nodes[entry.parent_id].item, entry.name);
    Node& node = nodes[entry.id];
    node.item = item;
    node.state = entry.checked ? 3 : 0;
    node.parent_id = entry.parent_id;
    SetInitialCheckState(item, entry.checked);

    // A folder above an unchecked one shows as partly checked.
    int carried = node.state;
    int64_t at = entry.parent_id;
    for (int step = 0; step < kMaxWalk; ++step) {
      Node& ancestor = nodes[at];
      bool changed = false;
      if ((carried == 0 || carried == 1) && ancestor.state == 3) {
        SetStateImage(ancestor.item, 2);
        changed = true;
      }
      // Tells the next folder up what lies below it: 1 once this folder was turned partly checked,
      // otherwise this folder's own state.
      carried = changed ? 1 : ancestor.state;
      if (ancestor.parent_id == 0)
        break;
      at = ancestor.parent_id;
    }
  }
  // With no checked sub-folder in the list, the root gives up the checked mark it started with.
  if (!any_checked)
    SetStateImage(root_item, 1);
  return true;
}

bool SelSyncCtrl::InsertChildFolders(QTreeWidgetItem* parent,
                                     const SelSyncFolderList& folders) {
  if (!parent)
    return false;
  if (folders.empty()) {
    // A parent that already has children keeps its button under this policy; only a childless one
    // loses it.
    parent->setChildIndicatorPolicy(
        QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return false;
  }
  std::vector<QString> existing;
  for (int i = 0; i < parent->childCount(); ++i)
    existing.push_back(parent->child(i)->text(0));
  for (const SelSyncFolderItem& entry : folders) {
    const QString name = qui::ToQString(entry.name);
    // Folders already shown keep their mark and their sub-folders. Names are compared exactly,
    // including case.
    if (std::find(existing.begin(), existing.end(), name) != existing.end())
      continue;
    QTreeWidgetItem* item = NewItem(parent, entry.name);
    SetInitialCheckState(item, entry.checked);
  }
  return true;
}

void SelSyncCtrl::SetFolders(SelSyncFolderList folders) {
  clear();
  // clear() deletes the items, so the old pointer would dangle.
  pending_ = nullptr;
  FillTree(&folders);
  // A list that FillTree rejects leaves the tree empty, without a root.
  if (QTreeWidgetItem* first = root()) {
    first->setData(0, kExpandedBeforeRole, true);
    first->setExpanded(true);
  }
}

void SelSyncCtrl::AddChildFolders(const SelSyncFolderList& folders) {
  if (!ZDCHECK(pending_))
    return;
  InsertChildFolders(pending_, folders);
  pending_->setExpanded(true);
}

std::u16string SelSyncCtrl::GetItemPath(const QTreeWidgetItem* item) const {
  std::u16string path;
  // Climbs from the item and stops before the root, whose name is not part of the path. For B
  // under A it builds "/B", then "/A/B"; a null item gives an empty path.
  for (int step = 0; item && item->parent() && step < kMaxWalk; ++step) {
    // Appends: GCC 12 at -O3 misreads u"/" + name (docs/build.md).
    std::u16string above(u"/");
    above += qui::FromQString(item->text(0));
    above += path;
    path = std::move(above);
    item = item->parent();
  }
  return path;
}

void SelSyncCtrl::GetUncheckedPaths(std::vector<std::u16string>* out) const {
  // Depth first, with an explicit stack: trees from the server may be deep.
  std::vector<const QTreeWidgetItem*> stack;
  for (int i = topLevelItemCount() - 1; i >= 0; --i)
    stack.push_back(topLevelItem(i));
  while (!stack.empty()) {
    const QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    // The root is never reported. The walk goes on below an unchecked folder, so an unchecked A
    // holding an unchecked B yields both "/A" and "/A/B".
    if (StateImage(item) == 1 && item->parent())
      out->push_back(GetItemPath(item));
    // Pushed last to first, so that they are popped in the order shown.
    for (int i = item->childCount() - 1; i >= 0; --i)
      stack.push_back(item->child(i));
  }
}

QTreeWidgetItem* SelSyncCtrl::FindItem(const std::u16string& path) const {
  QTreeWidgetItem* item = root();
  size_t at = 0;
  while (item && at < path.size()) {
    if (path[at] != u'/')
      return nullptr;
    // With no further '/', find gives npos and min turns it into the path's end. For "/A/B" the
    // ends are 2 and 4, and the names "A" and "B".
    const size_t end = std::min(path.find(u'/', at + 1), path.size());
    const QString name = qui::ToQString(path.substr(at + 1, end - at - 1));
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && !next; ++i) {
      if (item->child(i)->text(0) == name)
        next = item->child(i);
    }
    item = next;
    at = end;
  }
  return item;
}

void SelSyncCtrl::ApplyToDescendants(QTreeWidgetItem* item, int state) {
  std::vector<QTreeWidgetItem*> stack;
  for (int i = 0; i < item->childCount(); ++i)
    stack.push_back(item->child(i));
  while (!stack.empty()) {
    QTreeWidgetItem* child = stack.back();
    stack.pop_back();
    // An item without a mark stays without one, but its children are still visited.
    if (StateImage(child) != 0)
      SetStateImage(child, state);
    for (int i = 0; i < child->childCount(); ++i)
      stack.push_back(child->child(i));
  }
}

// Climbs from `item`, whose new state is `state`, comparing siblings at each level. Siblings
// without a mark are ignored.
void SelSyncCtrl::RecomputeAncestors(QTreeWidgetItem* item, int state) {
  for (int step = 0; item && step < kMaxWalk; ++step) {
    QTreeWidgetItem* parent = item->parent();
    if (!parent)
      return;
    bool mixed = false;
    for (int i = 0; i < parent->childCount() && !mixed; ++i) {
      const QTreeWidgetItem* sibling = parent->child(i);
      const int image = StateImage(sibling);
      // A partly checked sibling (2) differs from both 1 and 3, so it makes the parent mixed as
      // well.
      mixed = sibling != item && image != 0 && image != state;
    }
    if (mixed) {
      // Once one level is mixed, each marked folder above it is partly checked too, so no more
      // siblings need comparing.
      for (QTreeWidgetItem* a = parent; a; a = a->parent()) {
        if (StateImage(a) != 0)
          SetStateImage(a, 2);
      }
      return;
    }
    const int image = StateImage(parent);
    if (image != 0) {
      // Checking the last unchecked child makes the parent checked. Unchecking the last checked
      // child leaves the parent partly checked, not unchecked; a parent already unchecked stays
      // so.
      if (state == 3)
        SetStateImage(parent, 3);
      else if (image != 1)
        SetStateImage(parent, 2);
    }
    item = parent;
  }
}

void SelSyncCtrl::SetCheckState(QTreeWidgetItem* item,
                                int state,
                                bool children) {
  if (!item)
    return;
  SetStateImage(item, state);
  // Partly checked, or no mark, concerns this item alone and spreads neither down nor up.
  if (state != 1 && state != 3)
    return;
  if (children)
    ApplyToDescendants(item, state);
  RecomputeAncestors(item, state);
}

QRect SelSyncCtrl::CheckRect(const QTreeWidgetItem* item) const {
  if (!item)
    return QRect();
  QStyleOptionViewItem option;
  option.initFrom(viewport());
  option.rect = visualItemRect(item);
  // The style places the mark by what else the item shows, so the option has to describe the mark,
  // icon and text as they are drawn. Otherwise the hit area would be off.
  option.features |= QStyleOptionViewItem::HasCheckIndicator |
                     QStyleOptionViewItem::HasDecoration |
                     QStyleOptionViewItem::HasDisplay;
  option.decorationSize = iconSize();
  option.text = item->text(0);
  option.icon = item->icon(0);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator,
                                 &option, this);
}

QRect SelSyncCtrl::ExpandRect(const QTreeWidgetItem* item) const {
  if (!item)
    return QRect();
  const QRect r = visualItemRect(item);
  // The strip one indentation wide just left of the item: with left 40 and indentation 20 it
  // covers x 20 to 39.
  return QRect(r.left() - indentation(), r.top(), indentation(), r.height());
}

void SelSyncCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  QTreeWidgetItem* item = itemAt(at);
  // Read before the base class handles the press, since that may expand or collapse the item.
  const bool was_expanded = item && item->isExpanded();
  last_press_on_state_ = false;
  if (event->button() == Qt::LeftButton && item && StateImage(item) != 0 &&
      CheckRect(item).contains(at)) {
    last_press_on_state_ = true;
    // A partly checked folder becomes unchecked, as only state 1 turns into 3.
    SetCheckState(item, StateImage(item) == 1 ? 3 : 1, true);
    // The base class does not see a press on the mark, so the selection is moved here.
    setCurrentItem(item);
  }
  const bool on_button =
      event->button() == Qt::LeftButton && item && ExpandRect(item).contains(at);
  // The top-left corner is not the tree's (nor is the release that ends
  // a press there).
  corner_press_ = at.x() <= 9 && at.y() <= 14;
  if (!corner_press_ && !last_press_on_state_)
    QTreeWidget::mousePressEvent(event);
  if (!on_button)
    return;
  // Set before the handler runs, so an answer delivered from inside it finds its folder.
  pending_ = item;
  if (was_expanded || item->data(0, kExpandedBeforeRole).toBool())
    return;
  item->setData(0, kExpandedBeforeRole, true);
  if (request_)
    request_(GetItemPath(item));
}

void SelSyncCtrl::mouseReleaseEvent(QMouseEvent* event) {
  // The base class saw no press, so it gets no release either. last_press_on_state_ stays set
  // until the next press, which also covers the second release of a double click on the mark.
  if (corner_press_ || last_press_on_state_) {
    corner_press_ = false;
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

void SelSyncCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();  // a double click neither expands nor collapses
}

void SelSyncCtrl::keyPressEvent(QKeyEvent* event) {
  // Keeps the arrow keys from collapsing or expanding the root.
  if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) &&
      currentItem() && currentItem() == root()) {
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}
