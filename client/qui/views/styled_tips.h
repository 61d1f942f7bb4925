// Notices at the bottom-right corner of the screen, above the taskbar: the
// framed product-style tip (ZembraStyleTips, with a text and click callback
// in ZembraStyleTextTips) and the frameless message window bubble.
//
//   auto* tip = new ZembraStyleTextTips(observer);   // owned by its window
//   tip->SetText(text);
//   tip->SetClickCallback([] { ... });
//   tip->Show();
//   MessageWindowView* w = ShowMessageWindow(title, text, 0, 2, delegate);
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/widget.h"

class QLabel;

namespace qui {

class ZembraStyleTips;
class ZembraStyleTipsObserver {
 public:
  virtual void OnTipsClosed(ZembraStyleTips* view) = 0;

 protected:
  virtual ~ZembraStyleTipsObserver() = default;
};

class ZembraStyleTips : public QWidget,
                        public WidgetDelegate,
                        public ButtonListener {
 public:
  explicit ZembraStyleTips(ZembraStyleTipsObserver* observer);

  void Show();
  virtual void Close();
  bool SetTitle(const std::u16string& text);
  Widget* widget() const { return widget_; }
  ImageButton* close_button() const { return close_button_; }

  QSize sizeHint() const override { return QSize(250, 182); }
  bool IsModal() const override { return true; }
  bool CanResize() const override { return false; }
  void WindowClosing() override;
  QWidget* GetContentsView() override { return this; }
  NonClientFrameView* CreateNonClientFrameView(Widget* widget) override;
  void ButtonPressed(QWidget* sender) override;

 protected:
  Widget* widget_ = nullptr;

 private:
  ZembraStyleTipsObserver* observer_;
  QLabel* title_icon_ = nullptr;
  QLabel* title_label_ = nullptr;
  ImageButton* close_button_ = nullptr;
};

class ZembraStyleTextTips : public ZembraStyleTips {
 public:
  explicit ZembraStyleTextTips(ZembraStyleTipsObserver* observer);
  void SetText(const std::u16string& text);
  void SetClickCallback(std::function<void()> callback);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::u16string text_;
  std::function<void()> callback_;
};

class MessageWindowView;
class MessageWindowDelegate {
 public:
  virtual void OnMessageWindowClicked(MessageWindowView* view) = 0;
  virtual void OnMessageWindowClosed(MessageWindowView* view) = 0;

 protected:
  virtual ~MessageWindowDelegate() = default;
};

class MessageWindowView : public QWidget,
                          public WidgetDelegate,
                          public ButtonListener {
 public:
  MessageWindowView(int style, MessageWindowDelegate* delegate);

  QSize sizeHint() const override { return QSize(240, 160); }
  QWidget* GetContentsView() override { return this; }
  void ButtonPressed(QWidget* sender) override;
  void Close();
  // Null: the clicks and the close reach no one (its owner is going).
  void set_delegate(MessageWindowDelegate* delegate) { delegate_ = delegate; }

  int style() const { return style_; }
  ImageButton* close_button() const { return close_button_; }
  LocalTextButton* first_button() const { return first_button_; }
  LocalTextButton* second_button() const { return second_button_; }
  Widget* widget() const { return widget_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend MessageWindowView* ShowMessageWindow(const std::u16string&,
                                              const std::u16string&,
                                              int,
                                              int,
                                              MessageWindowDelegate*);
  void Layout();

  int style_;
  MessageWindowDelegate* delegate_;
  std::u16string title_;
  std::u16string text_;
  ImageButton* close_button_ = nullptr;
  LocalTextButton* first_button_ = nullptr;
  LocalTextButton* second_button_ = nullptr;
  Widget* widget_ = nullptr;
};

MessageWindowView* ShowMessageWindow(const std::u16string& title,
                                     const std::u16string& text,
                                     int ignored,
                                     int style,
                                     MessageWindowDelegate* delegate);

// The corner message bubble of the message box: the message window at the
// work area's corner (4 px inside), frameless, on top, without a taskbar
// button. `flag` 0 shows icon 38600, any other 38601; 2 adds the two link
// buttons and turns off the click on the whole bubble. A left click calls
// the receiver's click and closes the bubble; every close calls its closed.
using CornerMessageBubble = MessageWindowView;
inline CornerMessageBubble* ShowCornerMessageBubble(
    const std::u16string& title,
    const std::u16string& text,
    int flag,
    MessageWindowDelegate* receiver) {
  return ShowMessageWindow(title, text, 0, flag, receiver);
}

}  // namespace qui
