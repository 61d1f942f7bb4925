// The selective-sync window: the layout reader, the window base, the folder
// tree and its filling, and the window on the account model's fixture (the
// real panel switcher and user manager, a recording engine), offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/common/check.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/user.h"
#include "client/qui/qdgui/layout_reader.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/qdgui/sel_sync_ctrl.h"
#include "client/qui/qdgui/window_impl_base.h"
#include "client/qui/sel_sync/qd_select_sync_panel.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Without ZEMBRA_SOURCE_DIR the path falls back to the working directory, so the tests then find
// the skin only when started from the root of the source tree.
std::string SourceTreeDir() {
  const char* dir = std::getenv("ZEMBRA_SOURCE_DIR");
  return dir ? dir : ".";
}

// The skin's loose files: the sources', or a folder of the test's.
void UseSkinFolder(const std::string& folder) {
  // A bundle may already be live here: the window fixture points it at the shipped skin, and the
  // layout test then switches to its own folder once per case. Resetting first means the new
  // folder is set on a bundle made for it.
  CQDResourceBundle::ResetForTesting();
  CQDResourceBundle::InitSharedInstance();
  SetSkinFolder(utf8_to_utf16(folder));
}

// Passes the length apart from the pointer, so the empty text reaches the reader as zero bytes
// behind a valid pointer. The reader has to refuse that as malformed.
bool Read(const std::string& text, LayoutNode* root, std::string* error) {
  return ReadLayout(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                    root, error);
}

// ---- The layout reader ----

TEST(LayoutReader, ReadsTheDialectAndRefusesWhatItDoesNotKnow) {
  // The Window element adds one level to the kMaxLayoutDepth containers, so the nesting goes one
  // past the limit. Every tag is closed, which leaves the depth as the only reason to refuse this
  // text.
  std::string deep = "<Window>";
  for (int i = 0; i < kMaxLayoutDepth; ++i)
    deep += "<Container>";
  for (int i = 0; i < kMaxLayoutDepth; ++i)
    deep += "</Container>";
  deep += "</Window>";
  // The spaces alone use up kMaxLayoutBytes and the two tags add 17 bytes, so the text is just
  // over the limit. It is otherwise well formed, and the error has to name the size.
  std::string big = "<Window>" + std::string(kMaxLayoutBytes, ' ') + "</Window>";
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // null: read
  } cases[] = {
      {"the window's own layout",
       "<?xml version=\"1.0\"?><!-- c --><Window size=\"4,5\">"
       "<VerticalLayout><Label name=\"a\" text=\"x\"/><FadeButton/>"
       "</VerticalLayout></Window>",
       nullptr},
      {"names without regard to case", "<window><button/></window>", nullptr},
      {"an unknown element", "<Window><Script/></Window>", "unknown element"},
      {"a root other than Window", "<Label/>", "the root is not"},
      {"text between elements", "<Window>hello</Window>", "text outside"},
      {"nesting too deep", deep, "nesting deeper"},
      {"too large", big, "layout larger"},
      {"a document type", "<!DOCTYPE Window [<!ENTITY e \"x\">]><Window/>",
       "document type"},
      {"malformed", "<Window><Label></Window>", "malformed"},
      {"empty", "", "malformed"},
  };
  for (const Case& c : cases) {
    LayoutNode root;
    std::string error;
    const bool ok = Read(c.text, &root, &error);
    // A row without an expected error must be read, a row with one must be refused. The reader's
    // own message is printed in both cases, so an unexpected refusal explains itself.
    EXPECT_EQ(ok, c.error == nullptr) << c.what << ": " << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      // A refused layout must not hand back half a tree. In the malformed case the reader has
      // already met a Label before it reaches the wrong closing tag, yet the root has to come back
      // without children.
      EXPECT_TRUE(root.children.empty()) << c.what;
    }
  }
  LayoutNode root;
  std::string error;
  // Reads the first row once more to look at its tree, so that row has to stay first in the table.
  // The XML declaration and the comment must not become nodes: the root has exactly one child, the
  // VerticalLayout.
  ASSERT_TRUE(Read(cases[0].text, &root, &error)) << error;
  EXPECT_EQ(root.Get("size"), "4,5");
  ASSERT_EQ(root.children.size(), 1u);
  ASSERT_EQ(root.children[0].children.size(), 2u);
  EXPECT_EQ(root.children[0].children[0].Get("name"), "a");
  EXPECT_EQ(root.children[0].children[1].element, "FadeButton");
}

TEST(LayoutReader, NumbersAndColours) {
  int v[4];
  // Spaces around the numbers are accepted, but the count must match exactly: asked for four, the
  // parser refuses three, five, or an empty field between two commas.
  EXPECT_TRUE(ParseInts("1, 2,3 ,-4", 4, v));
  EXPECT_EQ(v[3], -4);
  for (const char* bad : {"1,2,3", "1,2,3,4,5", "1,,3,4", "a,b,c,d", ""})
    EXPECT_FALSE(ParseInts(bad, 4, v)) << bad;
  uint32_t c = 0;
  EXPECT_TRUE(ParseColor("#FF2D7DD2", &c));
  EXPECT_EQ(c, 0xFF2D7DD2u);
  // Six digits carry no alpha, so the colour is made opaque: #102030 becomes 0xFF102030. Eight
  // digits have the alpha first, and any other length, such as the seven digits below, is refused.
  EXPECT_TRUE(ParseColor("#102030", &c));
  EXPECT_EQ(c, 0xFF102030u);
  for (const char* bad : {"FF2D7DD2", "#FF2D7DD", "#GG0000", ""})
    EXPECT_FALSE(ParseColor(bad, &c)) << bad;
}

// ---- The window base ----

TEST(WindowImplBase, HitTest) {
  using Hit = WindowImplBase::Hit;
  const QSize size(400, 300);
  // Both rectangles hold four margins (left, top, right, bottom), not areas. The size box is 4
  // pixels wide on every side, so in a window 400 wide x = 398 counts as the right edge. The
  // caption is 30 high: y = 10 is in it, y = 30 is already client area.
  const QRect box(QPoint(4, 4), QPoint(4, 4));
  const QRect caption(QPoint(0, 0), QPoint(0, 30));
  struct Case {
    QPoint at;
    // The class name of the control under the point, empty for none. Buttons and options take the
    // press themselves (client), whatever the case of the name, while a label leaves its place
    // part of the caption.
    const char* control;
    bool maximized;
    Hit hit;
  } cases[] = {
      {{1, 1}, "", false, Hit::kTopLeft},
      {{200, 1}, "", false, Hit::kTop},
      {{398, 2}, "", false, Hit::kTopRight},
      {{1, 150}, "", false, Hit::kLeft},
      {{399, 150}, "", false, Hit::kRight},
      {{1, 299}, "", false, Hit::kBottomLeft},
      {{200, 298}, "", false, Hit::kBottom},
      {{399, 299}, "", false, Hit::kBottomRight},
      {{200, 10}, "", false, Hit::kCaption},
      {{200, 10}, "LabelUI", false, Hit::kCaption},
      {{200, 10}, "ButtonUI", false, Hit::kClient},
      {{200, 10}, "fadebuttonui", false, Hit::kClient},
      {{200, 10}, "OptionUI", false, Hit::kClient},
      {{200, 30}, "", false, Hit::kClient},
      {{200, 1}, "", true, Hit::kCaption},  // maximised: no size box
      {{200, 150}, "", false, Hit::kClient},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowImplBase::HitTest(c.at, size, box, caption, c.control,
                                      c.maximized),
              c.hit)
        << c.at.x() << "," << c.at.y() << " " << c.control;
  }
}

// ---- The folder tree ----

struct Entry {
  // In a whole list, id and parent link the entries to each other. In an answer for a single
  // folder the tests leave both at 0, since there only the name and the check mark matter.
  int64_t id, parent;
  const char* name;
  bool checked;
};

SelSyncFolderList ListOf(std::initializer_list<Entry> entries) {
  SelSyncFolderList list;
  for (const Entry& e : entries)
    list.push_back({e.id, e.parent, utf8_to_utf16(e.name), e.checked});
  return list;
}

// Every item as "path=state" in tree order; the root as "".
std::vector<std::string> States(const SelSyncCtrl& tree) {
  // Walks the tree with a stack of its own. Children are pushed last to first, so they come off in
  // display order and each folder stands before its sub-folders. The state images are 1 for
  // unchecked, 2 for partly checked and 3 for checked.
  std::vector<std::string> out;
  std::vector<QTreeWidgetItem*> stack;
  for (int i = tree.topLevelItemCount() - 1; i >= 0; --i)
    stack.push_back(tree.topLevelItem(i));
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    out.push_back(utf16_to_utf8(tree.GetItemPath(item)) + "=" +
                  std::to_string(SelSyncCtrl::StateImage(item)));
    for (int i = item->childCount() - 1; i >= 0; --i)
      stack.push_back(item->child(i));
  }
  return out;
}

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() {
    // Qt needs the application object before the first widget is made, so this has to stay ahead
    // of the host.
    client_test::EnsureApplication();
    host_ = std::make_unique<QWidget>();
    host_->resize(410, 480);
    // The host is the tree's Qt parent and deletes it, so tree_ is a plain pointer that must not
    // outlive host_.
    tree_ = new SelSyncCtrl(host_.get());
    // The handler only notes the path and answers nothing. A test that wants sub-folders to arrive
    // passes them in itself with AddChildFolders.
    tree_->SetRequestHandler(
        [this](const std::u16string& p) { asked_.push_back(utf16_to_utf8(p)); });
    host_->show();
  }
  QWidget* vp() { return tree_->viewport(); }
  void ClickAt(QPoint at) { QTest::mouseClick(vp(), Qt::LeftButton, {}, at); }
  // The scroll comes before CheckRect because a row's place depends on the scroll position, and
  // the click has to land inside the viewport. The empty path means the root. A failed ASSERT
  // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void ClickCheck(const char* path) {
    QTreeWidgetItem* item = tree_->FindItem(utf8_to_utf16(path));
    ASSERT_NE(item, nullptr) << path;
    tree_->scrollToItem(item);
    ClickAt(tree_->CheckRect(item).center());
  }
  void ClickExpand(const char* path) {
    QTreeWidgetItem* item = tree_->FindItem(utf8_to_utf16(path));
    ASSERT_NE(item, nullptr) << path;
    ClickAt(tree_->ExpandRect(item).center());
  }

  std::unique_ptr<QWidget> host_;
  SelSyncCtrl* tree_;
  std::vector<std::string> asked_;
};

TEST_F(TreeTest, FillTreeFromWholeLists) {
  // The marks shown are worked out from the whole list, not copied from each entry. In the
  // skipped-parent row, folder 1 names the higher id 2 as its parent and is dropped, 2 goes with
  // its dropped parent, 3 names itself, and only 4 is left as "/D=3". In the row about ids outside
  // the list there are six entries, so neither the id 7 nor the parent 9 can refer to one.
  struct Case {
    const char* what;
    SelSyncFolderList list;
    bool result;
    std::vector<std::string> states;
  } cases[] = {
      {"A checked over unchecked B: A partly, the root checked",
       ListOf({{0, 0, "r", true}, {1, 0, "A", true}, {2, 1, "B", false}}),
       true,
       {"=3", "/A=2", "/A/B=1"}},
      {"A unchecked beside C checked: the root partly",
       ListOf({{0, 0, "r", true}, {1, 0, "A", false}, {2, 0, "C", true}}),
       true,
       {"=2", "/A=1", "/C=3"}},
      {"A alone unchecked: nothing checked, the root unchecked",
       ListOf({{0, 0, "r", true}, {1, 0, "A", false}}),
       true,
       {"=1", "/A=1"}},
      {"every folder unchecked",
       ListOf({{0, 0, "r", false}, {1, 0, "A", false}, {2, 1, "B", false}}),
       true,
       {"=1", "/A=1", "/A/B=1"}},
      {"a checked folder under an unchecked one shows unchecked",
       ListOf({{0, 0, "r", true}, {1, 0, "A", false}, {2, 1, "B", true}}),
       true,
       {"=2", "/A=1", "/A/B=1"}},
      {"sorted by name, parents before children whatever the list's order",
       ListOf({{0, 0, "r", true}, {2, 1, "x", true}, {1, 0, "b", true},
               {3, 0, "a", true}}),
       true,
       {"=3", "/a=3", "/b=3", "/b/x=3"}},
      {"a parent id not below its own id, and a skipped parent",
       ListOf({{0, 0, "r", true}, {1, 2, "A", true}, {2, 1, "B", true},
               {3, 3, "C", true}, {4, 0, "D", true}}),
       true,
       {"=3", "/D=3"}},
      {"ids outside the list are not shown",
       ListOf({{0, 0, "r", true}, {7, 0, "far", true}, {2, -1, "neg", true},
               {3, 9, "orphan", true}, {-5, 0, "minus", true},
               {1, 0, "A", true}}),
       true,
       {"=3", "/A=3"}},
      {"a first id other than 0 builds nothing",
       ListOf({{5, 0, "r", true}, {6, 5, "A", true}}),
       false,
       {}},
      {"an empty list builds nothing", {}, false, {}},
  };
  for (Case& c : cases) {
    // The tree is emptied before each row, so for the lists that build nothing the expected empty
    // result cannot be mixed up with the folders of the row before.
    tree_->clear();
    // FillTree takes a pointer to a list it may change, so it gets a copy and the table stays as
    // written.
    SelSyncFolderList list = c.list;
    EXPECT_EQ(tree_->FillTree(&list), c.result) << c.what;
    EXPECT_EQ(States(*tree_), c.states) << c.what;
  }
  // The root's text, not the first entry's.
  tree_->clear();
  SelSyncFolderList list = ListOf({{0, 0, "r", true}});
  ASSERT_TRUE(tree_->FillTree(&list));
  EXPECT_EQ(utf16_to_utf8(qui::FromQString(tree_->root()->text(0))),
            "我的Zembra");
}

TEST_F(TreeTest, InsertChildFoldersAddsNewNamesAndAnEmptyAnswerDropsTheButton) {
  tree_->SetFolders(ListOf({{0, 0, "r", true}, {1, 0, "A", true},
                            {2, 1, "B", true}, {3, 0, "U", false}}));
  QTreeWidgetItem* a = tree_->FindItem(u"/A");
  ASSERT_NE(a, nullptr);
  // Names are compared with regard to case. "B" is already there and keeps its check mark although
  // the answer says unchecked, while "b" is new and is added unchecked. /A itself stays checked,
  // since an answer does not recompute the folder above it.
  EXPECT_TRUE(tree_->InsertChildFolders(
      a, ListOf({{0, 0, "B", false}, {0, 0, "C", true}, {0, 0, "b", false}})));
  EXPECT_EQ(States(*tree_),
            (std::vector<std::string>{"=2", "/A=3", "/A/B=3", "/A/b=1",
                                      "/A/C=3", "/U=1"}));
  // Under an unchecked folder a checked answer shows unchecked.
  QTreeWidgetItem* u = tree_->FindItem(u"/U");
  EXPECT_TRUE(tree_->InsertChildFolders(u, ListOf({{0, 0, "V", true}})));
  EXPECT_EQ(SelSyncCtrl::StateImage(tree_->FindItem(u"/U/V")), 1);
  QTreeWidgetItem* c = tree_->FindItem(u"/A/C");
  // /A/C came from an answer that says nothing about its own sub-folders, so it keeps an expand
  // button until an empty answer shows that there are none.
  EXPECT_EQ(c->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_FALSE(tree_->InsertChildFolders(c, {}));
  EXPECT_EQ(c->childIndicatorPolicy(),
            QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

TEST_F(TreeTest, ClicksOnCheckMarksSpreadDownAndUp) {
  tree_->SetFolders(ListOf({{0, 0, "r", true}, {1, 0, "A", true},
                            {2, 0, "Z", true}, {3, 1, "B", true},
                            {4, 1, "C", true}, {5, 2, "Only", true}}));
  // The tree opens only the root by itself. The check marks of the deeper folders can be clicked
  // only once their rows are on view.
  tree_->FindItem(u"/A")->setExpanded(true);
  tree_->FindItem(u"/Z")->setExpanded(true);
  // The steps build on one another: each one starts from the marks the step before left, so a step
  // cannot be moved or dropped without working out the later rows again.
  struct Step {
    const char* click;
    std::vector<std::string> states;
  } steps[] = {
      // One child of a checked parent: it and every ancestor partly.
      {"/A/B", {"=2", "/A=2", "/A/B=1", "/A/C=3", "/Z=3", "/Z/Only=3"}},
      // Checked again, its siblings all checked: the parent checked.
      {"/A/B", {"=3", "/A=3", "/A/B=3", "/A/C=3", "/Z=3", "/Z/Only=3"}},
      // The only child of a checked folder: the folder partly.
      {"/Z/Only", {"=2", "/A=3", "/A/B=3", "/A/C=3", "/Z=2", "/Z/Only=1"}},
      // A folder: all its sub-folders follow.
      {"/A", {"=2", "/A=1", "/A/B=1", "/A/C=1", "/Z=2", "/Z/Only=1"}},
      // A partly checked folder becomes unchecked; a parent that was not
      // unchecked shows partly checked.
      {"/Z", {"=2", "/A=1", "/A/B=1", "/A/C=1", "/Z=1", "/Z/Only=1"}},
      // The root: anything but unchecked becomes unchecked, then checked.
      {"", {"=1", "/A=1", "/A/B=1", "/A/C=1", "/Z=1", "/Z/Only=1"}},
      {"", {"=3", "/A=3", "/A/B=3", "/A/C=3", "/Z=3", "/Z/Only=3"}},
  };
  for (const Step& s : steps) {
    ASSERT_NO_FATAL_FAILURE(ClickCheck(s.click));
    EXPECT_EQ(States(*tree_), s.states) << "after " << s.click;
    EXPECT_EQ(tree_->currentItem(), tree_->FindItem(utf8_to_utf16(s.click)));
  }
  // From a fully checked tree this turns /A and the root partly checked. Only /A/B may then be
  // listed, because partly checked folders are not excluded themselves.
  ClickCheck("/A/B");
  std::vector<std::u16string> unchecked;
  tree_->GetUncheckedPaths(&unchecked);
  ASSERT_EQ(unchecked.size(), 1u);
  EXPECT_EQ(utf16_to_utf8(unchecked[0]), "/A/B");
  // GetCheckState counts differently from the state image: an unchecked folder is 0 here and 1
  // there.
  EXPECT_EQ(tree_->GetCheckState(tree_->FindItem(u"/A/B")), 0);
  // Clicks on check marks, even those that change a whole branch, must not ask for sub-folders;
  // only expanding does.
  EXPECT_TRUE(asked_.empty());
}

TEST_F(TreeTest, AFirstExpandAsksOnceAndTheTopLeftCornerIsIgnored) {
  tree_->SetFolders(ListOf({{0, 0, "r", true}, {1, 0, "A", true},
                            {2, 0, "B", true}}));
  ASSERT_TRUE(tree_->root()->isExpanded());
  ASSERT_NO_FATAL_FAILURE(ClickExpand("/A"));
  EXPECT_EQ(asked_, std::vector<std::string>{"/A"});
  // The asked folder is remembered until its answer comes. AddChildFolders gets no path, so this
  // is what tells it to put A1 under /A, and it expands the folder as well.
  EXPECT_EQ(tree_->pending_folder(), tree_->FindItem(u"/A"));
  tree_->AddChildFolders(ListOf({{0, 0, "A1", true}}));
  EXPECT_TRUE(tree_->FindItem(u"/A")->isExpanded());
  ASSERT_NE(tree_->FindItem(u"/A/A1"), nullptr);
  ClickExpand("/A");  // collapses
  EXPECT_FALSE(tree_->FindItem(u"/A")->isExpanded());
  ClickExpand("/A");  // expands again: nothing asked
  EXPECT_TRUE(tree_->FindItem(u"/A")->isExpanded());
  EXPECT_EQ(asked_, std::vector<std::string>{"/A"});
  // A double click neither expands nor collapses.
  QTreeWidgetItem* b = tree_->FindItem(u"/B");
  // The press falls on the middle of the row, away from the expand button, where a plain tree
  // widget would open or close a folder on a double click.
  QTest::mouseDClick(vp(), Qt::LeftButton, {},
                     tree_->visualItemRect(b).center());
  EXPECT_FALSE(b->isExpanded());

  // The root's expand button lies in the corner: a press there does
  // nothing, the same row a few pixels further right collapses it.
  const QRect root_button = tree_->ExpandRect(tree_->root());
  // The corner test below makes sense only if the root's expand button really reaches into the
  // corner, so a changed indentation or margin stops the test here.
  ASSERT_LE(root_button.left(), 9);
  // Both presses use the same y, held to at most 14, so x alone decides whether the root
  // collapses.
  const int y = std::min(root_button.center().y(), 14);
  ClickAt(QPoint(std::max(root_button.left(), 0) + 2, y));
  EXPECT_TRUE(tree_->root()->isExpanded());
  ClickAt(QPoint(10, y));
  EXPECT_FALSE(tree_->root()->isExpanded());
  EXPECT_EQ(asked_, std::vector<std::string>{"/A"});
}

// ---- The window ----

// A window of the test's own layout, for the base's behaviour.
class LayoutWindow : public WindowImplBase {
 public:
  explicit LayoutWindow(WindowClosedListener* l) : WindowImplBase(l) {}
  std::vector<std::string> notes;

 protected:
  std::string GetSkinFile() override { return "test_window.xml"; }
  void Notify(const std::string& type, QWidget* sender) override {
    notes.push_back(type + " " + sender->objectName().toStdString());
  }
};

// Counts the closing notices of both interfaces in one number, so a test that expects 1 also fails
// when a single close is reported twice.
class ClosedRecorder : public WindowClosedListener,
                       public SelSyncWindow::ClosedListener {
 public:
  void OnWindowClosed(WindowImplBase*) override { ++closed; }
  void OnSelSyncWindowClosed(SelSyncWindow*) override { ++closed; }
  int closed = 0;
};

// The account model's fixture with the real selective-sync window: panel 7
// is made by the switcher's own factory.
SwitcherPanel* MakeRecordingPanel(int id, SwitcherPanel*) {
  // The recorder is looked up when the panel is made, so it has to be in place before the switcher
  // is first asked for a panel.
  return new client_test::RecordingPanel(client_test::PanelRecorder::current,
                                         id);
}

class SelSyncWindowTest : public client_test::AccountTest {
 protected:
  SelSyncWindowTest() {
    SetPanelFactoriesForTesting(&MakeRecordingPanel, nullptr);
    g_panel_switcher = new PanelSwitcher();
    UseSkinFolder(SourceTreeDir() + "/client/resources/skin");
    // The shipped pack of the desktop's language: the window shows what a
    // user reads.
    ui_kit_test::LoadDesktopPack();
    // Notes only command 25, one line each: its argument, then the excluded folders in brackets,
    // then the path. An empty list still prints "[]", so confirming with nothing excluded differs
    // from a command without a list. Excluding two folders gives "25,6 [/A/B;/Docs;]".
    UserMgr::SetCommandObserverForTesting(
        [this](unsigned c, int64_t arg, int64_t, const CommandData& d) {
          if (c != 25)
            return;
          std::string line = "25," + std::to_string(arg);
          if (d.excluded) {
            line += " [";
            for (const auto& p : *d.excluded)
              line += utf16_to_utf8(p) + ";";
            line += "]";
          }
          if (d.path)
            line += " " + utf16_to_utf8(*d.path);
          commands_.push_back(line);
        });
  }
  ~SelSyncWindowTest() override {
    // The observer holds a pointer to this fixture, so it goes first: commands sent while the
    // windows settle must not reach it any more. The bundle is reset last, after closings still
    // under way have run.
    UserMgr::SetCommandObserverForTesting(nullptr);
    ui_kit_test::Settle();
    CQDResourceBundle::ResetForTesting();
  }
  // The dynamic_cast goes from the view interface to the real panel and gives null for a null
  // view. The tests read that null as "the window is closed and forgotten".
  QDSelectSyncPanel* Window() {
    return dynamic_cast<QDSelectSyncPanel*>(
        static_cast<SelSyncWindow*>(g_panel_switcher->controller(7)->GetView()));
  }
  QString Text(const char* name) {
    auto* label = qobject_cast<QLabel*>(Window()->FindControl(name));
    return label ? label->text() : QString("<none>");
  }
  void Click(const char* name) {
    QWidget* control = Window()->FindControl(name);
    ASSERT_NE(control, nullptr) << name;
    QTest::mouseClick(control, Qt::LeftButton);
    // A click may close the window, and the closing is finished through the event loop. Without
    // this the checks that follow could still see the old window.
    ui_kit_test::Settle();
  }
  // Opens the window from the settings panel and hands it the engine's
  // first list.
  void OpenWithList(SelSyncFolderList list) {
    g_panel_switcher->Show(5, 4);
    // The order is fixed: argument 2 opens the window, and only then can argument 4 hand it a
    // list. The list is moved into the command, which owns it from there on.
    UserMgr::Command(25, 2);
    ASSERT_NE(Window(), nullptr);
    CommandData d;
    d.folders = std::make_unique<SelSyncFolderList>(std::move(list));
    UserMgr::Command(25, 4, 0, std::move(d));
  }

  std::vector<std::string> commands_;
};

TEST_F(SelSyncWindowTest, OpensFromTheLayoutBindsAndConfirmsThroughTheEngine) {
  UserMgr::CreateUser(u"ann", false);
  g_panel_switcher->Show(5, 4);
  UserMgr::Command(25, 2);
  QDSelectSyncPanel* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Zembra");
  EXPECT_TRUE(w->layout_loaded());
  EXPECT_EQ(w->size(), QSize(410, 480));
  for (const char* name :
       {"sstip", "sstitle", "ssenterbtn", "sscancelbtn", "closebtn"})
    EXPECT_NE(w->FindControl(name), nullptr) << name;
  EXPECT_EQ(WindowImplBase::ControlClass(w->FindControl("closebtn")),
            "FadeButtonUI");
  ASSERT_NE(w->tree(), nullptr);
  EXPECT_EQ(w->tree()->geometry(), QRect(10, 80, 390, 350));
  // Bound without a list: only the texts; confirm stays disabled.
  EXPECT_EQ(Text("sstitle"), qui::ToQString(LocalePackString(17611)));
  EXPECT_EQ(Text("sstip"), qui::ToQString(u"  " + LocalePackString(10145)));
  // The buttons' texts from the pack, in the kit's style.
  EXPECT_EQ(qobject_cast<QPushButton*>(w->FindControl("ssenterbtn"))->text(),
            qui::ToQString(LocalePackString(17600)));
  EXPECT_EQ(qobject_cast<QPushButton*>(w->FindControl("sscancelbtn"))->text(),
            qui::ToQString(LocalePackString(17601)));
  EXPECT_EQ(w->FindControl("closebtn")->toolTip(),
            qui::ToQString(LocalePackString(17610)));
  EXPECT_FALSE(w->FindControl("ssenterbtn")->isEnabled());
  // Opening the window already asks the engine for the top folders, with an empty path for the
  // root. The notice text changes from 10145 to 10144 once the list is there.
  EXPECT_EQ(engine().calls.back(), "GetSelSyncPathList(, 2)");

  // The engine's list: the tree, confirm enabled.
  CommandData d;
  d.folders = std::make_unique<SelSyncFolderList>(
      ListOf({{0, 0, "r", true}, {1, 0, "A", true}, {2, 0, "Docs", false},
              {3, 1, "C", true}}));
  UserMgr::Command(25, 4, 0, std::move(d));
  EXPECT_EQ(Text("sstip"), qui::ToQString(u"  " + LocalePackString(10144)));
  EXPECT_TRUE(w->FindControl("ssenterbtn")->isEnabled());
  EXPECT_EQ(States(*w->tree()),
            (std::vector<std::string>{"=2", "/A=3", "/A/C=3", "/Docs=1"}));

  // Expanding /A asks the engine once; its answer lands under /A.
  SelSyncCtrl* tree = w->tree();
  QTreeWidgetItem* a = tree->FindItem(u"/A");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->ExpandRect(a).center());
  // The click travels from the tree as command 25 with argument 8 and the path, and the user
  // manager turns it into the engine call checked next.
  EXPECT_EQ(commands_.back(), "25,8 /A");
  EXPECT_EQ(engine().calls.back(), "GetSelSyncPathList(/A, 2)");
  CommandData sub;
  sub.folders = std::make_unique<SelSyncFolderList>(
      ListOf({{0, 0, "B", true}, {0, 0, "C", true}}));
  UserMgr::Command(25, 4, 0, std::move(sub));
  ASSERT_NE(tree->FindItem(u"/A/B"), nullptr);
  // The answer names C again, which the first list had already put under /A, so there are two
  // children and not three.
  EXPECT_EQ(a->childCount(), 2);
  // One call from opening the window and one from expanding /A.
  EXPECT_EQ(engine().Count("GetSelSyncPathList"), 2);
  ui_kit_test::Shoot("sel_sync_window", w);

  // Unchecking /A/B and confirming: (25, 6, [/A/B, /Docs]) to the engine.
  tree->scrollToItem(tree->FindItem(u"/A/B"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->CheckRect(tree->FindItem(u"/A/B")).center());
  // /A/C is still checked, so /A becomes partly checked and is itself left out of the list sent on
  // confirming.
  EXPECT_EQ(SelSyncCtrl::StateImage(a), 2);
  ui_kit_test::Shoot("sel_sync_window_partly_checked", w);
  commands_.clear();
  Click("ssenterbtn");
  ASSERT_FALSE(commands_.empty());
  // The first command is checked, not the last, because the switcher sends a 25,5 of its own when
  // the window closes.
  EXPECT_EQ(commands_[0], "25,6 [/A/B;/Docs;]");
  EXPECT_NE(std::find(engine().calls.begin(), engine().calls.end(),
                      "SetSelSync(2, /A/B, /Docs)"),
            engine().calls.end());
  EXPECT_EQ(Window(), nullptr);  // closed, and the switcher forgot it
  EXPECT_TRUE(panels_.Open(5)->enabled());
  EXPECT_EQ(user()->sel_sync.mode, 0);
}

TEST_F(SelSyncWindowTest, CancelCloseAndEscape) {
  UserMgr::CreateUser(u"ann", false);
  struct Case {
    const char* how;
    std::vector<std::string> commands;  // what the window itself sends
  } cases[] = {
      {"sscancelbtn", {"25,5"}},
      {"closebtn", {"25,5"}},
      {"ssenterbtn", {"25,6 []"}},  // every folder checked: an empty list
      {"Esc", {}},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(
        OpenWithList(ListOf({{0, 0, "r", true}, {1, 0, "A", true}})));
    QDSelectSyncPanel* w = Window();
    commands_.clear();
    if (std::string(c.how) == "Esc") {
      QTest::keyClick(w, Qt::Key_Return);  // Enter does nothing
      // Enter must not confirm, although the confirm button is enabled at this point: the same
      // window has to be still open.
      EXPECT_EQ(Window(), w);
      QTest::keyClick(w, Qt::Key_Escape);
      ui_kit_test::Settle();
    } else {
      ASSERT_NO_FATAL_FAILURE(Click(c.how));
    }
    EXPECT_EQ(Window(), nullptr) << c.how;
    // The switcher's own cancel follows every close (25, 5).
    std::vector<std::string> own(
        commands_.begin(),
        commands_.end() - (commands_.empty() ? 0 : 1));
    // The last command is the switcher's and is cut off before comparing. Cancel therefore records
    // "25,5" twice, once from the window and once from the switcher, while Esc records only the
    // switcher's. The guard for an empty list keeps the end from moving before the beginning.
    EXPECT_EQ(own, c.commands) << c.how;
    ASSERT_FALSE(commands_.empty());
    EXPECT_EQ(commands_.back(), "25,5") << c.how;
  }
}

TEST_F(SelSyncWindowTest, AFadeButtonInTheCaptionPressesWithoutDragging) {
  ClosedRecorder closed;
  auto* w = new QDSelectSyncPanel();
  w->Create(&closed, nullptr, "101");
  QWidget* close = w->FindControl("closebtn");
  ASSERT_NE(close, nullptr);
  const QPoint at = close->mapTo(w, close->rect().center());
  // Asks with an empty class name, so the answer depends on the place alone. It proves that the
  // button stands inside the caption; otherwise the later check that no drag begins would show
  // nothing.
  ASSERT_EQ(WindowImplBase::HitTest(at, w->size(), w->size_box(),
                                    w->caption(), "", false),
            WindowImplBase::Hit::kCaption);  // caption, were it not a button
  // A press on the caption's title drags the window.
  QWidget* title = w->FindControl("sstitle");
  QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(w->system_moves(), 1);
  EXPECT_TRUE(w->IsCursorInRect(0, 0, 20, 20));
  EXPECT_FALSE(w->IsCursorInRect(30, 30, 40, 40));
  commands_.clear();
  QTest::mouseClick(close, Qt::LeftButton);
  // The count is still the 1 from the title, so pressing the button began no drag.
  EXPECT_EQ(w->system_moves(), 1);
  // Only one 25,5 this time: the test made this window itself with its own listener, so the
  // switcher adds no cancel.
  EXPECT_EQ(commands_, std::vector<std::string>{"25,5"});
  ui_kit_test::Settle();
  EXPECT_EQ(closed.closed, 1);
}

TEST_F(SelSyncWindowTest, LayoutProblemsLeaveAnEmptyWindow) {
  // With a user present, the failed check in Bind can come only from the missing controls. The
  // case of no user has its own test below.
  UserMgr::CreateUser(u"ann", false);
  const std::string skin = home_.root + "/skin";
  fs::create_directories(skin);
  struct Case {
    const char* what;
    const char* layout;  // null: no file
    bool loaded;
  } cases[] = {
      {"one control missing",
       "<Window size=\"410,480\"><Label name=\"sstitle\"/>"
       "<Button name=\"ssenterbtn\"/><Button name=\"sscancelbtn\"/>"
       "<FadeButton name=\"closebtn\"/></Window>",
       true},
      {"an unknown element",
       "<Window><Label name=\"sstip\"/><Label name=\"sstitle\"/>"
       "<Button name=\"ssenterbtn\"/><Frame/></Window>",
       false},
      {"no layout file", nullptr, false},
  };
  for (const Case& c : cases) {
    // Takes away the layout of the case before, so the last case really finds no file. Removing a
    // file that does not exist is not an error.
    fs::remove(skin + "/selectsync_panel.xml");
    if (c.layout)
      std::ofstream(skin + "/selectsync_panel.xml") << c.layout;
    UseSkinFolder(skin);
    // Has to stand before Create, which is where a layout that cannot be read raises its check.
    // Being made anew in each round, it counts for one case only.
    client_check::ScopedCheckCapture checks;
    ClosedRecorder closed;
    auto* w = new QDSelectSyncPanel();
    w->Create(&closed, nullptr, "");
    EXPECT_EQ(w->layout_loaded(), c.loaded) << c.what;
    if (!c.loaded) {
      // Nothing of a refused layout is kept, not even the controls that stand before the unknown
      // element, such as sstitle.
      EXPECT_EQ(w->FindControl("sstitle"), nullptr) << c.what;
      EXPECT_EQ(checks.Count("Check failed: layout. "), 1) << c.what;
    }
    auto list = std::make_shared<SelSyncFolderList>(
        ListOf({{0, 0, "r", true}, {1, 0, "A", true}}));
    w->Bind(u"notice", list);
    // One missing control is enough: Bind raises a single check and leaves the tree empty, though
    // the list it was given is a good one.
    EXPECT_EQ(checks.Count("Check failed: 0. "), 1) << c.what;
    EXPECT_EQ(w->tree()->topLevelItemCount(), 0) << c.what;
    w->Close(1);
    ui_kit_test::Settle();
    EXPECT_EQ(closed.closed, 1) << c.what;
  }
}

TEST_F(SelSyncWindowTest, BindWithoutAUserIsACheck) {
  ClosedRecorder closed;
  auto* w = new QDSelectSyncPanel();
  w->Create(&closed, nullptr, "");
  client_check::ScopedCheckCapture checks;
  // The layout is the shipped one and the list can be shown, so the user, whom this test never
  // creates, is all that Bind lacks. It raises one check and fills nothing.
  w->Bind(u"x", std::make_shared<SelSyncFolderList>(
                    ListOf({{0, 0, "r", true}})));
  EXPECT_EQ(checks.Count("Check failed: 0. "), 1);
  EXPECT_EQ(w->tree()->topLevelItemCount(), 0);
  w->Close(1);
  ui_kit_test::Settle();
}

}  // namespace
