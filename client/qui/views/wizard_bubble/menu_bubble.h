// The browser toolbar's drop-down menu: a bubble window (WizardBubble)
// under the toolbar button that opened it, holding a list of 166 x 34 menu
// lines (MenuBubbleView). The chosen line's id reaches the selection
// target after the bubble has closed.
//
//   auto* menu = new MenuBubble(toolbar, toolbar);    // deletes itself
//   menu->AddItem({0, qui::ThemeImage(36840), qui::LocalizedString(12522)});
//   menu->AddItem({1, qui::ThemeImage(36841), qui::LocalizedString(12523)});
//   menu->SetOwnerRect(button_on_screen);
//   menu->Show(toolbar_widget, button_on_screen);
//   ...                 // later: target->OnMenuSelected(menu, 1)
//
// The bubble fades in over 300 ms, does not fade out, is not topmost, and
// is shown activated. When its window loses the activation while the
// pointer is outside `owner_rect_` it closes: a click elsewhere closes it,
// a click on the toolbar button that opened it does not (the toolbar
// handles that button itself). Its closing listener hears every close
// once.
//
// The lines: press or drag with the left or middle button makes the line
// under the pointer hot (and, with the left button, pressed); moving
// tracks the hot line, leaving the view clears it; a release over a line
// chooses it when it is the left or the middle button alone (never the
// right one); a release over no line clears the pressed line.
// MenuBubble::Selected closes the bubble and posts the target's
// OnMenuSelected to the UI loop, so the choice is acted on after the
// window has closed, never inside Selected.
//
// Misuse is a failed check ("!owner_rect.IsEmpty()",
// "!item_info_vec.empty()", "child_count()",
// "is_disabling || (line < static_cast<size_t>(child_count()))").
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <string>
#include <vector>

#include "client/qui/views/menu/menu_bubble_item_view.h"
#include "client/qui/views/wizard_bubble/wizard_bubble.h"

class MenuBubble;

// One line of the menu: reported id, icon (may be null), text.
struct MenuItemInfo {
  int id = 0;
  QImage image;
  std::u16string text;
};

// Told which line was chosen, after the bubble closed. `menu` names the
// menu only: its window is closed by then.
class MenuBubbleTarget {
 public:
  virtual void OnMenuSelected(MenuBubble* menu, int id) = 0;

 protected:
  virtual ~MenuBubbleTarget() = default;
};

// Told once when the bubble closes.
class MenuBubbleClosingListener {
 public:
  virtual void OnMenuBubbleClosing(MenuBubble* menu) = 0;

 protected:
  virtual ~MenuBubbleClosingListener() = default;
};

// What the list asks of its menu.
class MenuBubbleViewDelegate {
 public:
  virtual void Selected(int id) = 0;

 protected:
  virtual ~MenuBubbleViewDelegate() = default;
};

class MenuBubbleView : public QWidget, public MenuBubbleItemDelegate {
 public:
  static constexpr int kLineWidth = 166;
  static constexpr int kLineHeight = MenuBubbleItemView::kHeight;

  explicit MenuBubbleView(MenuBubbleViewDelegate* delegate);

  // Not empty (failed check otherwise); one line per item, in order.
  void SetItems(const std::vector<MenuItemInfo>& items);
  void SetHotLine(int line);
  void SetPressedLine(int line);
  // The index of the first line containing `point`, -1 for none.
  int LineAt(QPoint point) const;

  int hot_line() const { return hot_line_; }
  int pressed_line() const { return pressed_line_; }
  int line_count() const { return static_cast<int>(lines_.size()); }
  MenuBubbleItemView* line(int index) const { return lines_[index]; }

  QSize sizeHint() const override;

  // MenuBubbleItemDelegate.
  bool IsPressed(int key) const override { return key == pressed_line_; }
  bool IsHot(int key) const override { return key == hot_line_; }
  void SetHot(int key) override { SetHotLine(key); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void RepaintLine(int line);
  void PressOrDrag(QMouseEvent* event);

  MenuBubbleViewDelegate* delegate_;
  std::vector<MenuItemInfo> items_;
  std::vector<MenuBubbleItemView*> lines_;
  int pressed_line_ = -1;
  int hot_line_ = -1;
};

class MenuBubble : public WizardBubble,
                   public WizardBubbleDelegate,
                   public MenuBubbleViewDelegate {
 public:
  MenuBubble(MenuBubbleTarget* target, MenuBubbleClosingListener* listener);
  ~MenuBubble() override;

  void AddItem(const MenuItemInfo& item);
  // The screen rectangle of the toolbar button that opened the menu; not
  // empty (failed check otherwise).
  void SetOwnerRect(const QRect& owner_rect);
  // Makes the list and shows the bubble below `anchor` (screen
  // coordinates), arrow location 0.
  void Show(QWidget* parent, const QRect& anchor);

  const std::vector<MenuItemInfo>& items() const { return items_; }
  const QRect& owner_rect() const { return owner_rect_; }
  MenuBubbleView* view() const { return view_; }

  // MenuBubbleViewDelegate: closes the bubble, then (posted) tells the
  // target.
  void Selected(int id) override;

  // WizardBubble.
  bool CanActivate() const override { return true; }

  // WizardBubbleDelegate.
  bool FadeInOnShow() override { return true; }
  bool FadeOutOnClose() override { return false; }
  bool IsAlwaysOnTop() override { return false; }
  void BubbleClosing(WizardBubble* bubble) override;

 protected:
  void OnDeactivated() override;

 private:
  MenuBubbleTarget* target_;
  // Set when the target is a QObject: a target gone before the posted
  // choice runs is not called.
  QPointer<QObject> target_guard_;
  bool target_is_object_ = false;
  MenuBubbleClosingListener* listener_;
  std::vector<MenuItemInfo> items_;
  QRect owner_rect_;
  MenuBubbleView* view_ = nullptr;
};
