// The share guides of the file browser:
//
// - InfoPanelShareWizard: the guide of one shared folder. State 1 is an
//   introduction with a start button; state 2 (kGetLink) shows the share
//   link with a copy button and a link to the web page of the share's
//   members; state 3 names the share's creator.
// - InfoPanelShareWizard::ShowShareError: the message panel of a failed
//   share, its title and text chosen by the error code.
// - InfoPanelShareGuide: a fixed guide (title, text, picture).
//
//   auto* wizard = InfoPanelShareWizard::Create(browser_widget, u"/team");
//   wizard->SetShowState(InfoPanelShareWizard::kGetLink);
//   wizard->SetLink(link, share_id);
//   wizard->Show();
//
// The members page carries the folder's path (percent-escaped UTF-8), the
// share's full 64-bit id and the MD5 of the path's UTF-8 bytes.
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_custom_view.h"

class QLineEdit;
class InfoPanelMessageBox;

class InfoPanelShareWizard : public InfoPanelCustomView,
                             public qui::ButtonListener {
 public:
  static constexpr int kIntro = 1;
  static constexpr int kGetLink = 2;
  static constexpr int kCreator = 3;

  static InfoPanelShareWizard* Create(QWidget* parent,
                                      const std::u16string& folder);
  // The error panel of `code`, shown over `parent`'s window.
  static InfoPanelMessageBox* ShowShareError(QWidget* parent, int32_t code);
  // The title of the guide of `folder`: string 12601 and the folder's last
  // component (over 15 characters: its first 15 and "...") quoted.
  static std::u16string TitleFor(const std::u16string& folder);
  // The members page's parameter text for a folder and a share id.
  static std::u16string MembersQuery(const std::u16string& folder,
                                     int64_t share_id);

  void SetShowState(int state);
  void SetLink(const std::u16string& share_link, int64_t share_id);
  void SetCreator(const std::u16string& creator);
  void Show();

  int show_state() const { return show_state_; }
  int64_t share_id() const { return share_id_; }
  QLineEdit* link_field() const { return link_field_; }
  qui::CustomTextButton* start_button() const { return start_button_; }
  qui::CustomTextButton* copy_button() const { return copy_button_; }
  qui::CustomLink* members_link() const { return members_link_; }

  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  InfoPanelShareWizard(QWidget* parent, const std::u16string& folder);
  void Layout();
  void OpenMembersPage();

  int show_state_ = 0;
  std::u16string share_link_;
  int64_t share_id_ = 0;
  std::u16string file_path_;
  std::u16string creator_;
  qui::CustomTextButton* start_button_ = nullptr;
  qui::CustomTextButton* copy_button_ = nullptr;
  qui::CustomLink* members_link_ = nullptr;
  QLineEdit* link_field_ = nullptr;
};

class InfoPanelShareGuide : public InfoPanelCustomView {
 public:
  explicit InfoPanelShareGuide(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
