// The in-place rename box of the file browser: a borderless window over an
// item's name holding one text field with the current name. It keeps the
// nine characters file names may not contain out of the name (a hint
// bubble tells the user), grows with the text and ends on Enter (commit),
// Escape (cancel), loss of focus or a wheel turn (commit).
//
//   auto* editor = new qui::FileNameEditor(view, /*multi_line=*/false);
//   editor->set_parent_window(view->window());
//   editor->Show(item, name_rect, u"report.docx");
//   ... view->OnEditingEnded(editor) forgets it and deletes it later
//
// The file view is the editor's delegate: it answers whether the name is to
// be selected, performs the rename and deletes the editor (deleteLater: the
// end may come from the editor's own key handling). The item is the
// browser's item view, reached through FileNameEditorItem.
//
// Thread-safety: the UI thread.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QRect>

#include <functional>
#include <string>

namespace qui {

class FileNameEditor;

// What the editor needs of the item whose name it edits.
class FileNameEditorItem {
 public:
  // The item's view; its parent is the file view's contents, whose parent
  // is the viewport of the scroll view.
  virtual QWidget* ItemView() = 0;
  // The folder the item lies in (its length limits the name's).
  virtual std::u16string FolderPath() const = 0;
  virtual bool IsFolder() const = 0;
  // Sets the item's label.
  virtual void SetName(const std::u16string& name) = 0;
  // Ends the item's rename state with its label as it was.
  virtual void NotifyCancelTextfield() = 0;

 protected:
  virtual ~FileNameEditorItem() = default;
};

class FileNameEditorDelegate {
 public:
  // Once at the end of every edit; the view forgets the editor and deletes
  // it (later).
  virtual void OnEditingEnded(FileNameEditor* editor) = 0;
  // False leaves the caret and selection as the field set them.
  virtual bool ShouldSelectName(FileNameEditorItem* item) = 0;
  // Renames the item's file to `new_name` (the old name is the item's);
  // false when no request was made.
  virtual bool RenameItem(FileNameEditorItem* item,
                          const std::u16string& new_name) = 0;

 protected:
  virtual ~FileNameEditorDelegate() = default;
};

// The hint bubble listing the characters a name may not contain.
class InvalidCharTip {
 public:
  class ClosingListener {
   public:
    virtual void OnTipClosing(InvalidCharTip* tip) = 0;

   protected:
    virtual ~ClosingListener() = default;
  };

  virtual ~InvalidCharTip() = default;
  // Closes by itself after `delay` (the bubble's unit).
  virtual void SetDelay(int delay) = 0;
  virtual void Show(QWidget* parent, const QRect& anchor_screen_rect) = 0;
  virtual void Hide() = 0;
};

// Makes the hint bubble (null: none). The client installs its
// FileNameTipBubble at start-up (InstallFileNameTipBubble); without a
// factory no bubble is shown. Tests install a recording double.
using InvalidCharTipFactory =
    std::function<InvalidCharTip*(InvalidCharTip::ClosingListener*)>;
void SetInvalidCharTipFactory(InvalidCharTipFactory factory);

class FileNameEditor : public QLineEdit,
                       public InvalidCharTip::ClosingListener {
 public:
  static constexpr int kInitialWidth = 105;
  static constexpr int kMinMultiLineHeight = 20;
  static constexpr int kHorizontalMargin = 8;
  static constexpr int kMaxNameLength = 240;
  // Line spacing in twips (the value of current systems) and the divisor
  // from twips to pixels.
  static constexpr int kLineSpacingTwips = 280;
  static constexpr int kTwipsDivisor = 1444;
  static constexpr int kTipDelay = 5;
  // \ / : * ? " < > |
  static const std::u16string& ForbiddenChars();
  static bool IsForbidden(char16_t c);

  FileNameEditor(FileNameEditorDelegate* delegate, bool multi_line);
  ~FileNameEditor() override;

  void set_parent_window(QWidget* parent) { parent_ = parent; }
  void Show(FileNameEditorItem* item,
            const QRect& rect,
            const std::u16string& name);
  void EndEdit(bool commit);
  void UpdatePosition();
  void SetInputEnabled(bool enabled);
  QWidget* GetWidget() const { return widget_; }

  // The name's length limit for the item being edited (never below 0).
  int max_name_length() const { return max_name_length_; }
  const QRect& current_rect() const { return current_editor_rect_; }
  bool tip_shown() const { return tip_ != nullptr; }
  // The box's height in multi-line mode for `lines` lines at `dpi`.
  static int MultiLineHeight(int lines, int dpi);
  // Whether a paste had characters removed and the next key shows the tip.
  bool pasted_text_corrected() const { return pasted_text_corrected_; }

  // InvalidCharTip::ClosingListener.
  void OnTipClosing(InvalidCharTip* tip) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Text an input method commits (the desktop's usual way of typing) does
  // not come as key presses: a refused character there shows the hint at
  // once too, and the rest is inserted.
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class NameValidator;

  // True when the key was swallowed.
  bool HandleKeyEvent(QKeyEvent* event);
  void ContentsChanged(const QString& text);
  void SelectNameWithoutExtension();
  QRect CalcEditorRect(const QString& text);
  void MoveWidgetTo(const QRect& rect);
  void ShowInvalidCharTip(bool show);
  int LineCount(const QString& text) const;

  bool pasted_text_corrected_ = false;
  FileNameEditorItem* item_ = nullptr;
  QRect editor_rect_;
  std::u16string old_name_;
  InvalidCharTip* tip_ = nullptr;
  bool finishing_ = false;
  QPointer<QWidget> widget_;
  FileNameEditorDelegate* delegate_;
  QRect current_editor_rect_;
  const bool multi_line_;
  QWidget* parent_ = nullptr;
  int max_name_length_ = kMaxNameLength;
  NameValidator* validator_;
};

}  // namespace qui
