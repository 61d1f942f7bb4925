// The base of the information panels: small modal windows that the code
// opens over one of its own windows (a wizard panel, the file browser) to
// tell the user something, ask for one confirmation or show that something
// is under way. They are opened, shown and closed directly by their users,
// never through the account manager's panel command.
//
//   auto* box = new InfoPanelMessageBox(owner_view);   // owned by its window
//   box->SetTitle(title);
//   box->SetIcon(qui::ThemeImage(38212));
//   box->SetText(text);
//   box->ShowPanel();                                  // once
//
// ShowPanel makes the window (InfoPanelFrameView around the panel's
// preferred size), modal to the owner's window and its ancestors (which
// take no input while it is open), centred over the owner's window, titled
// with the panel's title, at the panel's opacity, and shows it. Without an
// owner it is centred on the work area and modal to nothing. The panel
// belongs to its window: closing the window (OK, the close button,
// ClosePanel, Alt+F4) deletes the panel, after the panel activated its
// owner again. An owner that goes first takes the panel's window with it.
//
// Painting: the icon at x 20 centred in the 28-pixel title band, the title
// (bold, black) at x = icon width + 30; nothing of the title row without an
// icon or with ShouldPaintTitle false.
//
// Misuse is a failed check ("!title.empty()", "icon", "widget_",
// "info_panel_frame_view_") and the call does nothing.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <string>

#include "client/qui/views/widget.h"

class InfoPanelFrameView;

class InfoPanelCustomView : public QWidget, public qui::WidgetDelegate {
 public:
  static constexpr int kTitleBandHeight = 28;

  // `owner`: any widget of the owner window, or null.
  explicit InfoPanelCustomView(QWidget* owner);
  ~InfoPanelCustomView() override;

  void SetTitle(const std::u16string& title);
  void SetIcon(const QImage& image);
  void ShowPanel();
  void ClosePanel();
  void SetCloseButtonVisible(bool visible);

  // Hooks of the panels.
  virtual bool HasCloseButton() const { return true; }
  virtual bool HasTitleBar() const { return true; }
  virtual int GetOpacity() const { return 255; }
  virtual bool ShouldPaintTitle() const { return true; }
  virtual QSize GetPreferredSize() const { return QSize(450, 300); }
  // The control that holds the window's focus once it shows, or null.
  // Set when shown, not left to the activation: the window system may give
  // the activation to another window first (or, without a window manager,
  // never), and the window's first key press must still reach it.
  virtual QWidget* InitialFocusWidget() const { return nullptr; }

  QSize sizeHint() const override { return GetPreferredSize(); }

  // qui::WidgetDelegate.
  bool IsModal() const override { return true; }
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;
  void WindowClosing() override;

  qui::Widget* widget() const { return widget_; }
  InfoPanelFrameView* frame_view() const { return info_panel_frame_view_; }
  const std::u16string& title() const { return title_; }
  QWidget* owner() const { return parent_; }

  // The text fonts of the panels.
  static QFont MediumFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

  qui::Widget* widget_ = nullptr;
  QPointer<QWidget> parent_;
  QImage icon_;
  std::u16string title_;
  QFont title_font_;
  InfoPanelFrameView* info_panel_frame_view_ = nullptr;
};
