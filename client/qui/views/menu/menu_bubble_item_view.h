// MenuBubbleItemView: one 34-pixel line of a menu bubble: its icon centred
// on x 18 and its text from x 37, on the pressed (37700) or hot (37701)
// background the menu's item delegate says, else white. Moving over a line
// that is neither pressed nor hot makes it the hot one.
//
//   auto* line = new MenuBubbleItemView({id, icon, u"打开"}, key, delegate);
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

// The menu's side of its lines, each by its key (its position).
class MenuBubbleItemDelegate {
 public:
  virtual bool IsPressed(int key) const = 0;
  virtual bool IsHot(int key) const = 0;
  virtual void SetHot(int key) = 0;

 protected:
  virtual ~MenuBubbleItemDelegate() = default;
};

struct MenuBubbleItemInfo {
  int command_id = 0;
  QImage icon;
  std::u16string text;
};

class MenuBubbleItemView : public QWidget {
 public:
  static constexpr int kHeight = 34;

  MenuBubbleItemView(const MenuBubbleItemInfo& info,
                     int key,
                     MenuBubbleItemDelegate* delegate,
                     QWidget* parent = nullptr);

  const MenuBubbleItemInfo& GetItemInfo() const { return info_; }
  int key() const { return key_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  MenuBubbleItemInfo info_;
  const int key_;
  MenuBubbleItemDelegate* const delegate_;
};
