// The client's message box in the product's style. It never blocks: the
// call returns at once and the chosen button reaches the caller later.
//
//   class Asker : public MessageBoxDelegate {
//     void OnMessageBoxClosed(int context, int result) override;  // 1, 2, ...
//   };
//   ZembraStyleMessageBox::ShowMessageBox(nullptr, text, u"", 0x31, &asker, 7);
//
// Flags follow the Windows message box. The low four bits choose the
// buttons (MessageBoxButtonSet), the next four the icon: 0x10 error (image
// 39214), 0x20 question (39218), 0x30 warning (39217), 0x40 and 0x80
// information (39215), anything else the product mark (39216). The result
// is the 1-based button; the close button and Esc give the set's cancel
// answer. Button texts come from the locale pack.
//
// The text wraps into lines of the UI font's line spacing; a text too tall
// for the box makes the box taller, up to the work area, and beyond that it
// scrolls: nothing of it is cut.
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/widget.h"

class QLabel;
class QScrollArea;

namespace qui {

class StyleClientView;
class ZembraStyleMessageBox;

// The styled message boxes that are open: a box enters when it is shown and
// leaves when it closes or is destroyed. The browser closes them all before
// the client quits (Finder::CloseAllForExit).
class OpenMessageBoxList {
 public:
  // Appends `box` unless it is listed; whether it appended.
  static bool Add(ZembraStyleMessageBox* box);
  // Removes `box`, keeping the others' order; whether it was listed.
  static bool Remove(ZembraStyleMessageBox* box);
  // The open boxes, oldest first.
  static std::vector<ZembraStyleMessageBox*> Snapshot();
};

class MessageBoxDelegate {
 public:
  virtual void OnMessageBoxClosed(int context, int result) = 0;

 protected:
  virtual ~MessageBoxDelegate() = default;
};

// The buttons of a flags value (its low four bits), as locale-pack ids in
// order, and the answer of the close button and of Esc.
//
// | bits | buttons                  | close, Esc       |
// | 0    | OK                       | 1 (Esc: nothing) |
// | 1    | OK, Cancel               | 2                |
// | 2    | Abort, Retry, Ignore     | 1 (Abort)        |
// | 3    | Yes, No, Cancel          | 3                |
// | 4    | Yes, No                  | 2                |
// | 5    | Retry, Cancel            | 2                |
// | 6    | Cancel, Try Again, Continue | 1 (Cancel)    |
//
// Any other value gives no buttons (the close button answers 0).
struct MessageBoxButtonSet {
  std::vector<int> label_ids;
  int close_answer = 0;
  int escape_answer = 0;  // 0: Esc does nothing
};
MessageBoxButtonSet ButtonSetForFlags(unsigned flags);
// The icon image of a flags value.
int MessageBoxIconForFlags(unsigned flags);

// Locale-pack ids of the box's texts.
inline constexpr int kMessageBoxOk = 17600;
inline constexpr int kMessageBoxCancel = 17601;
inline constexpr int kMessageBoxAbort = 17602;
inline constexpr int kMessageBoxRetry = 17603;
inline constexpr int kMessageBoxIgnore = 17604;
inline constexpr int kMessageBoxYes = 17605;
inline constexpr int kMessageBoxNo = 17606;
inline constexpr int kMessageBoxTryAgain = 17607;
inline constexpr int kMessageBoxContinue = 17608;
inline constexpr int kMessageBoxDefaultCaption = 17609;

// `Create` (labels of the caller's own): the close button answers the
// number of buttons, Esc presses the second button when there is one.
//
// The box's window size and text area for a text (measured with the UI
// font, wrapped at word boundaries and, in a word too long for the line,
// at any character).
struct MessageBoxMetrics {
  QSize window;
  int text_width = 0;
  // The whole text's height (lines times the font's line spacing) and the
  // part shown at once; they differ only when the text scrolls.
  int text_height = 0;
  int visible_height = 0;
  int line_count = 0;
  bool scrolls = false;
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
  const std::u16string& text() const { return text_; }
  int result() const { return result_; }
  Widget* widget() const { return widget_; }
  QRect icon_bounds() const;
  // Where the text is shown (the scrolling area when it scrolls).
  QRect text_bounds() const;
  bool text_scrolls() const { return scroll_ != nullptr; }
  const MessageBoxMetrics& metrics() const { return metrics_; }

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
                        int close_answer,
                        int escape_answer,
                        MessageBoxDelegate* delegate,
                        int context);
  static int Open(QWidget* parent,
                  const std::u16string& text,
                  const std::u16string& caption,
                  const std::vector<std::u16string>& labels,
                  int icon_id,
                  int close_answer,
                  int escape_answer,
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
  QScrollArea* scroll_ = nullptr;
  std::vector<CustomTextButton*> buttons_;
  std::vector<std::u16string> labels_;
  std::u16string caption_;
  std::u16string text_;
  int icon_id_;
  MessageBoxMetrics metrics_;
  int result_;
  // The answers of the close button and of Esc (0: Esc does nothing).
  int close_answer_ = 0;
  int escape_answer_ = 0;
  MessageBoxDelegate* delegate_;
  int context_;
};

}  // namespace qui
