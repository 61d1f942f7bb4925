// The connection pages of the settings panel:
//
//   NetworkPageView  (page 32)  upload and download limits, the proxy
//   ProxyPageView    (page 16)  the proxy, the HTTPS switch; the only page
//                               before the sync started (tab flags 4)
//   AdvancedPageView (page 128) the selective-sync button, the HTTPS switch
//
// The proxy fields show the shadow copy of the last custom proxy typed
// ("setting.proxy_*_shadow"), so that a custom proxy comes back after the
// user switched to no proxy; the proxy page's type radios follow the proxy
// in use ("setting.proxy_type"). Apply hands everything to
// UserMgr::ApplySetting: 8 and 9 the limits (empty box: 0, no limit), 10
// the proxy in use, 11 the shadow copy, 7 the HTTPS switch. A port counts
// only from 1 to 65534; a custom proxy without a host or a valid port is
// refused by codes 10 and 11 (the proxy in use stays as it was).
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/setup_panel/setup_page_view.h"

class QLabel;
struct ProxyConfig;

// The proxy section shared by the network and proxy pages.
class ProxyPageBase : public SetupPageView,
                      public qui::ButtonListener,
                      public qui::EditSingleLineListener {
 public:
  void ButtonPressed(QWidget* sender) override;
  void OnTextChanged(qui::EditSingleLine*, const std::u16string&) override {
    SetChanged(true);
  }
  void OnEditKey(qui::EditSingleLine*, int) override {}

  qui::CustomRadioButton* no_proxy() const { return no_proxy_; }
  qui::CustomRadioButton* system_proxy() const { return system_proxy_; }
  qui::CustomRadioButton* custom_proxy() const { return custom_proxy_; }
  qui::CustomRadioButton* http() const { return http_; }
  qui::CustomRadioButton* socks5() const { return socks5_; }
  qui::EditSingleLine* host() const { return host_; }
  qui::EditSingleLine* port() const { return port_; }
  qui::CustomCheckbox* auth() const { return auth_; }
  qui::EditSingleLine* user() const { return user_; }
  qui::EditSingleLine* password() const { return password_; }
  QLabel* type_label() const { return type_label_; }
  QLabel* user_label() const { return user_label_; }

  // The port box's number when it is 1 to 65534, else 0.
  static int PortOf(const std::u16string& text);

 protected:
  // `scheme_group` and `type_group`: the radio groups; `follow_in_use`:
  // the type radios show "setting.proxy_type" instead of the shadow type.
  ProxyPageBase(SetupPageHost* panel, int scheme_group, int type_group,
                bool follow_in_use);

  // Builds the section from `top`; answers the y below it.
  int BuildProxySection(int top);
  void EnableCustomFields(bool on);
  void EnableAuthFields(bool on);
  // The statistics of the scheme radios, then codes 10 and 11.
  void ReportSchemeEvents();
  void ApplyProxy();

 private:
  int scheme_group_;
  int type_group_;
  bool follow_in_use_;
  qui::CustomRadioButton* no_proxy_ = nullptr;
  qui::CustomRadioButton* system_proxy_ = nullptr;
  qui::CustomRadioButton* custom_proxy_ = nullptr;
  QLabel* type_label_ = nullptr;
  qui::CustomRadioButton* http_ = nullptr;
  qui::CustomRadioButton* socks5_ = nullptr;
  QLabel* host_label_ = nullptr;
  qui::EditSingleLine* host_ = nullptr;
  QLabel* port_label_ = nullptr;
  qui::EditSingleLine* port_ = nullptr;
  qui::CustomCheckbox* auth_ = nullptr;
  QLabel* user_label_ = nullptr;
  qui::EditSingleLine* user_ = nullptr;
  QLabel* password_label_ = nullptr;
  qui::EditSingleLine* password_ = nullptr;
};

class NetworkPageView : public ProxyPageBase {
 public:
  explicit NetworkPageView(SetupPageHost* panel);
  void Apply() override;

  qui::EditSingleLine* upload_limit() const { return upload_; }
  qui::EditSingleLine* download_limit() const { return download_; }

  // A stored limit as the box shows it: clamped to 0..999999.
  static std::u16string LimitText(int stored);

 private:
  qui::EditSingleLine* upload_ = nullptr;
  qui::EditSingleLine* download_ = nullptr;
  std::u16string upload_at_start_;
  std::u16string download_at_start_;
};

// The HTTPS section of the proxy and advanced pages.
struct HttpsSection {
  qui::CustomCheckbox* box = nullptr;
  qui::CustomLink* help = nullptr;
  // Builds it into `page` from `top`; answers the y below it.
  int Build(QWidget* page, qui::ButtonListener* listener, int top);
  // "E1062" when checked (every Apply, changed or not).
  void ReportChecked();
  // Code 7 with the box.
  void ApplySwitch();
};

class ProxyPageView : public ProxyPageBase {
 public:
  explicit ProxyPageView(SetupPageHost* panel);
  void Apply() override;
  void ButtonPressed(QWidget* sender) override;

  qui::CustomCheckbox* https() const { return https_.box; }

 private:
  HttpsSection https_;
};

class AdvancedPageView : public SetupPageView, public qui::ButtonListener {
 public:
  explicit AdvancedPageView(SetupPageHost* panel);
  void Apply() override;
  void ButtonPressed(QWidget* sender) override;

  qui::CustomTextButton* sel_sync_button() const { return sel_sync_; }
  qui::CustomCheckbox* https() const { return https_.box; }

 private:
  qui::CustomTextButton* sel_sync_ = nullptr;
  HttpsSection https_;
};

// The help site's page of the HTTPS switch, opened by its help link.
void OpenHttpsHelp();
