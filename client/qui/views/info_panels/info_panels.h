// The ready-made information panels (InfoPanelCustomView) and the wait
// pop-up:
//
//   InfoPanelMessageBox      300 x 142, a text (base font), OK and the
//                            close button, a title bar
//   InfoPanelSelectDownload  368 x 198, a text (medium font), OK only
//   InfoPanelTextTip         label width + 20 x 20, one grey line, no
//                            button, no title bar
//   InfoPanelWait            126 x 34, frameless, one centred line
//
// The OK button (string 12632) sits at (W - 91, H - 48, 70 x 27); the text
// of the message box and the select-download panel fills
// (20, 52, W - 40, H - 48), left-aligned, wrapped at any character.
// Texts are shown as plain text whatever they hold.
//
//   auto* wait = new InfoPanelWait(owner);
//   wait->ShowPanel();          // "请稍候" (string 12633) without a text
//   ...
//   wait->ClosePanel();
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_custom_view.h"

class QLabel;

// A text and an OK button; OK and the close button close the panel.
class InfoPanelMessageBox : public InfoPanelCustomView,
                            public qui::ButtonListener {
 public:
  explicit InfoPanelMessageBox(QWidget* owner);

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  qui::LocalTextButton* ok_button() const { return ok_button_; }

  QSize GetPreferredSize() const override { return QSize(300, 142); }
  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::u16string text_;
  qui::LocalTextButton* ok_button_ = nullptr;
};

// Shows a message box over `owner` (null: centred on the screen) with
// `title`, the theme image `icon_id` and `text`; the panel owns itself once
// shown. The shell's step record names it ("InfoPanelMessageBox(title,
// icon, text)"), as it names the other steps the client takes.
InfoPanelMessageBox* ShowInfoMessageBox(QWidget* owner,
                                        const std::u16string& title,
                                        int icon_id,
                                        const std::u16string& text);

// What the select-download panel continues: the choose-sync-folder panel.
class SelectDownloadOwner {
 public:
  // Continues the wizard with the selective-sync window.
  virtual void SelectDownload() = 0;

 protected:
  virtual ~SelectDownloadOwner() = default;
};

// A text and an OK button that continues the choose-sync-folder wizard;
// no close button, so OK is the only way on (Alt+F4 closes it without
// continuing).
class InfoPanelSelectDownload : public InfoPanelCustomView,
                                public qui::ButtonListener {
 public:
  InfoPanelSelectDownload(QWidget* owner, SelectDownloadOwner* owner_panel);

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  qui::LocalTextButton* ok_button() const { return ok_button_; }

  QSize GetPreferredSize() const override { return QSize(368, 198); }
  bool HasCloseButton() const override { return false; }
  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SelectDownloadOwner* owner_panel_;
  std::u16string text_;
  qui::LocalTextButton* ok_button_ = nullptr;
};

// One grey line without title or close button ("操作中，请稍候..." while the
// browser copies, moves or deletes).
class InfoPanelTextTip : public InfoPanelCustomView {
 public:
  InfoPanelTextTip(QWidget* owner, const std::u16string& text);

  QLabel* label() const { return label_; }

  QSize GetPreferredSize() const override;
  bool HasCloseButton() const override { return false; }
  bool HasTitleBar() const override { return false; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_ = nullptr;
};

// A small frameless modal pop-up with one centred line of text, centred
// over its owner's window.
class InfoPanelWait : public QWidget, public qui::WidgetDelegate {
 public:
  explicit InfoPanelWait(QWidget* owner);

  void SetText(const std::u16string& text);
  // The text shown: the given one, or string 12633 without one.
  std::u16string ShownText() const;
  void ShowPanel();
  void ClosePanel();

  QSize sizeHint() const override { return QSize(126, 34); }
  qui::Widget* widget() const { return widget_; }

  // qui::WidgetDelegate.
  bool IsModal() const override { return true; }
  QWidget* GetContentsView() override { return this; }
  void WindowClosing() override { widget_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> parent_;
  qui::Widget* widget_ = nullptr;
  std::u16string text_;
};
