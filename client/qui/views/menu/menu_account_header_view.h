// MenuAccountHeaderView: the block a menu shows above its items while a
// user is signed in (215 x 69): the avatar, the account name (a link to the
// e-mail verification page while the account is not verified, with a
// warning mark), and the used space: a bar with "used/total" and the
// percentage on it.
//
//   auto* header = new MenuAccountHeaderView(submenu);   // reads the account
//
// The percentage: "0%" for a total of 0; else the whole percent and one
// truncated tenth ("12.3%" for 0.1234). The name link opens
// "/html/jump.html?jump=verifyEmail" on the web site, reports "E1042"
// (page "P102", view "V1010") and closes the whole menu.
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

namespace qui {
class CustomProgressBar;
}
class QLabel;

class MenuAccountHeaderView : public QWidget {
 public:
  static constexpr int kWidth = 215;
  static constexpr int kHeight = 69;

  explicit MenuAccountHeaderView(QWidget* owner);

  // "12.3%", "0%".
  static std::u16string PercentText(int64_t used, int64_t total);
  // "1.5 MB/2.0 GB".
  static std::u16string SpaceText(int64_t used, int64_t total);

  bool verified() const { return verified_; }
  QWidget* name_link() const;
  qui::CustomProgressBar* space_bar() const { return space_bar_; }
  QLabel* space_label() const { return space_label_; }
  QLabel* percent_label() const { return percent_label_; }

  // The name link was pressed (the link's listener).
  void LinkClicked(QWidget* source);

  QSize sizeHint() const override { return QSize(kWidth, kHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class NameLink;
  void Layout();

  QWidget* owner_;
  std::u16string name_;
  bool verified_ = false;
  NameLink* name_link_ = nullptr;
  qui::CustomProgressBar* space_bar_ = nullptr;
  QLabel* space_label_ = nullptr;
  QLabel* percent_label_ = nullptr;
};
