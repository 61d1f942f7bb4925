// The account box of the login panel: an EditText with a drop-down button,
// a list of earlier entries that completes what the user types, and a
// drop-down in which each entry can be chosen or deleted.
//
//   auto* box = new qui::Combox(0, listener, true);
//   box->SetController(this);        // told of deletions and button presses
//   box->AddItem(u"someone@example.com");
//
// The drop-down (ComboxList) is a pop-up window that owns itself; the box
// keeps a pointer to it, cleared when the window closes. It shows a list
// view of kind 1 whose rows are ComboxListItem views.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/list_view.h"

namespace qui {

class Combox;
class ComboxList;
class ListViewComboxContents;

class ComboxController {
 public:
  virtual void OnComboxItemDeleted(Combox* sender,
                                   const std::u16string& text) = 0;
  virtual void OnComboxButtonPressed(Combox* sender) = 0;

 protected:
  virtual ~ComboxController() = default;
};

// How the drop-down tells the box that a row was chosen (column 0) or
// deleted (column 1).
class ComboxItemClickHandler : public ListViewDelegate {
 public:
  virtual void OnItemClicked(int row, int column) = 0;
};

class Combox : public EditText, public ComboxItemClickHandler {
 public:
  static constexpr int kButtonWidth = 28;
  static constexpr int kButtonHeight = 27;
  static constexpr int kMaxVisibleRows = 6;
  static constexpr int kRowHeight = 29;

  Combox(int style, EditTextListener* listener, bool pure_views);
  ~Combox() override;

  void AddItem(const std::u16string& text);
  const std::vector<std::u16string>& GetItems() const { return item_vector_; }
  void SetController(ComboxController* controller);
  void ShowDropDown(bool open);
  void OnItemClicked(int row, int column) override;

  bool open() const { return open_; }
  bool hot() const { return hot_; }
  int selected_index() const { return selected_index_; }
  int saved_scroll() const { return saved_scroll_; }
  ComboxList* drop_down() const { return combox_list_; }
  QRect ButtonRect() const;
  // From the drop-down's window as it closes.
  void OnDropDownClosed(ComboxList* list);

  // TextfieldController.
  void ContentsChanged(EditTextfield* sender,
                       const std::u16string& new_contents) override;
  bool HandleKeyEvent(EditTextfield* sender, QKeyEvent* event) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hot_ = false;
  bool open_ = false;
  std::vector<std::u16string> item_vector_;
  ComboxList* combox_list_ = nullptr;
  int selected_index_ = 0;
  int saved_scroll_ = 0;
  bool suppress_completion_ = false;
  ComboxController* controller_ = nullptr;
};

// The drop-down's contents view: a blue frame around the list.
class ComboxListContentView : public QWidget {
 public:
  ComboxListContentView(Combox* combox, int select_index);
  ListView* list_view() const { return list_view_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ListView* list_view_;
  Combox* combox_;
  int select_index_;
};

// The drop-down window.
class ComboxList : public QWidget {
 public:
  explicit ComboxList(Combox* combox);

  void Show(int select_index);
  void Refresh();
  int GetScrollPosition() const;
  ListView* list_view() const {
    return combox_content_view_ ? combox_content_view_->list_view() : nullptr;
  }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Rows shown (1 to 6) and the window's bounds in screen coordinates.
  QRect Bounds() const;

  Combox* combox_;
  ComboxListContentView* combox_content_view_ = nullptr;
};

class ComboxListItem;

// Contents of kind 1: ComboxListItem rows, 29 pixels high, no extra row.
class ListViewComboxContents : public ListViewContents {
 public:
  ListViewComboxContents(ListHeaderView* header,
                         ComboxItemClickHandler* delegate);

  // A row's column was clicked: 0 chooses, 1 deletes the row.
  void OnItemColumnClicked(QWidget* sender, int column);

 protected:
  ListRowView* CreateRowView(const LvItem& item) override;

 private:
  ComboxItemClickHandler* delegate_;
};

class ComboxListItem : public ListRowView, public ButtonListener {
 public:
  static constexpr int kColumnCount = 2;
  static constexpr int kDeleteColumnWidth = 20;

  ComboxListItem(const LvItem& item,
                 ListViewComboxContents* contents,
                 ListHeaderView* header);

  void SetItem(const LvItem& item) override;
  void SetState(int state) override;
  const std::u16string& account() const { return account_; }
  ImageButton* delete_button() const { return delete_button_; }
  void ButtonPressed(QWidget* sender) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::u16string account_;
  ListViewComboxContents* contents_;
  ImageButton* delete_button_;
};

}  // namespace qui
