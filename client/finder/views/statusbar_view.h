// StatusbarView: the 30-pixel bar along the bottom of the browser window.
// At the left the file view's selection text; at the right the engine's
// sync status (an icon, animated for the busy states, and its text) and a
// link that opens the transfer details window.
//
//   auto* bar = new StatusbarView(finder);   // the main view adds it
//   bar->setParent(main_view);  bar->Init();
//   bar->SetSelectionText(u"选中 2 个项目");
//   bar->UpdateSyncStatus(1, u"正在同步", true);
//
// Layout from the right: the link 10 pixels from the edge (when shown),
// then the status button, which spans the icon and its right-aligned text
// and starts 8 pixels left of the icon; the selection label from x 12,
// clipped at the button's left edge.
//
// Icons by status type: 0 36831, 1 36830 (animated), 2 36832, 3 36833,
// 5 36835 (animated), 6 36829; other types keep the icon shown.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

#include "client/qui/views/controls/buttons.h"

class BrowserLink;
class Finder;
class QLabel;

namespace qui {
class CustomThrobber;
}

// The status text: a borderless text button, right-aligned grey text; its
// preferred width always follows the current text.
class SyncStatusButton : public qui::TextButton {
 public:
  explicit SyncStatusButton(qui::ButtonListener* listener);
  const char* GetClassName() const override { return "SyncStatusButton"; }
  // The text's width, at least the widget's minimum width.
  QSize GetPreferredSize() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class StatusbarView : public QWidget, public qui::ButtonListener {
 public:
  static constexpr int kViewId = 1001;
  static constexpr int kHeight = 30;
  static constexpr int kStatusButtonTag = 53350;

  // `finder`: the browser's controller (kept, not owned; may be null).
  explicit StatusbarView(Finder* finder);
  ~StatusbarView() override;

  // Makes the children; nothing is laid out before.
  void Init();
  void SetSelectionText(const std::u16string& text);
  void UpdateSyncStatus(int type, const std::u16string& text, bool show_link);
  // The status button's bounds in the bar; empty before Init.
  QRect GetStatusButtonBounds() const;

  // (parent width, 30); (5, 30) without a parent.
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  void Layout();

  // The status icon's image id for `type`; 0 for types without one.
  static int IconIdOf(int type);
  static bool IsAnimatedType(int type);

  // qui::ButtonListener: presses of the status button do nothing.
  void ButtonPressed(QWidget* sender) override;
  // The details link: "E1089", then the transfer details window.
  void LinkClicked();

  qui::CustomThrobber* sync_throbber() const { return sync_throbber_; }
  QLabel* selection_label() const { return selection_label_; }
  SyncStatusButton* sync_status_button() const { return sync_status_button_; }
  BrowserLink* details_link() const { return details_link_; }
  int last_status_type() const { return last_status_type_; }
  // The image id the icon shows now.
  int icon_id() const { return icon_id_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SetIcon(int id);

  Finder* finder_;
  qui::CustomThrobber* sync_throbber_ = nullptr;
  QLabel* selection_label_ = nullptr;
  SyncStatusButton* sync_status_button_ = nullptr;
  BrowserLink* details_link_ = nullptr;
  int last_status_type_ = -1;
  int icon_id_ = 0;
  QImage frames_;
};
