// The client's message box in the product's style. It never blocks: the
// call returns at once and the chosen button reaches the caller later.
//
//   class Asker : public MessageBoxDelegate {
//     void OnMessageBoxClosed(int context, int result) override;  // 1, 2, ...
//   };
//   ZembraStyleMessageBox::ShowMessageBox(nullptr, text, u"", 0x31, &asker, 7);
//
// Flags follow the Windows message box: 0 one button "确定", 1 "确定" and
// "取消"; 0x10, 0x30, 0x80 choose the icon. The result is the 1-based button,
// or the number of buttons for the close button and Esc.
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/widget.h"

class QLabel;

namespace qui {

class StyleClientView;

class MessageBoxDelegate {
 public:
  virtual void OnMessageBoxClosed(int context, int result) = 0;

 protected:
  virtual ~MessageBoxDelegate() = default;
};

// The box's window size and text area for a text (pure; measured with the
// base font, wrapped at any character).
struct MessageBoxMetrics {
  QSize window;
  int text_width = 0;
  int text_height = 0;
};
MessageBoxMetrics MeasureMessageBox(const std::u16string& text);

class ZembraStyleMessageBox : public QWidget,
                              public WidgetDelegate,
                              public ButtonListener {
 public:
  static int ShowMessageBox(QWidget* parent,
                            const std::u16string& text,
                            const std::u16string& caption,
                            unsigned flags,
                            MessageBoxDelegate* delegate,
                            int context);
  static int Create(QWidget* parent,
                    const std::u16string& text,
                    const std::u16string& caption,
                    const std::vector<std::u16string>& button_labels,
                    int icon_id,
                    MessageBoxDelegate* delegate,
                    int context);
  // The boxes open now, oldest first; the browser closes them when it ends.
  static std::vector<ZembraStyleMessageBox*> OpenBoxes();
  // The box shown last (tests, screenshots).
  static ZembraStyleMessageBox* last_shown();

  virtual int ShowCentered();
  virtual void Close();
  bool SetTitle(const std::u16string& caption);

  const std::vector<CustomTextButton*>& buttons() const { return buttons_; }
  ImageButton* close_button() const { return close_button_; }
  int icon_id() const { return icon_id_; }
  int result() const { return result_; }
  Widget* widget() const { return widget_; }
  QRect icon_bounds() const;
  QRect text_bounds() const;

  // WidgetDelegate.
  bool IsModal() const override { return true; }
  bool CanClose() override;
  void WindowClosing() override;
  QWidget* GetContentsView() override { return this; }
  NonClientFrameView* CreateNonClientFrameView(Widget* widget) override;

  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ZembraStyleMessageBox(const std::u16string& text,
                        const std::u16string& caption,
                        const std::vector<std::u16string>& labels,
                        int icon_id,
                        MessageBoxDelegate* delegate,
                        int context);
  ~ZembraStyleMessageBox() override;
  void Build(QWidget* parent);
  void Layout();

  Widget* widget_ = nullptr;
  std::unique_ptr<StyleClientView> client_view_;
  QLabel* title_icon_ = nullptr;
  QLabel* title_label_ = nullptr;
  ImageButton* close_button_ = nullptr;
  QLabel* icon_view_ = nullptr;
  QWidget* message_label_ = nullptr;
  std::vector<CustomTextButton*> buttons_;
  std::vector<std::u16string> labels_;
  std::u16string caption_;
  std::u16string text_;
  int icon_id_;
  int text_width_ = 0;
  int text_height_ = 0;
  int result_;
  MessageBoxDelegate* delegate_;
  int context_;
};

}  // namespace qui
