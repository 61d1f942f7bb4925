// The process-wide record of the open sign-in related panels, through which
// the account manager, the engine event handlers and the captcha dispatch
// find which of them is open.
//
//   class WizardLoginView : public qui::PanelViewBase {
//     ...
//     ScopedActivePanel entry_{ActivePanels::kLoginPanel, this};
//   };
//   if (auto* login = ActivePanels::GetInstance()->Get<WizardLoginView>(
//           ActivePanels::kLoginPanel)) ...
//
// A panel stores itself in its entry when it is constructed and clears the
// entry in its destructor (ScopedActivePanel does both). A clear takes
// effect only while the entry still names that panel: a window is deleted
// after it closed (deferred), so a new panel of the same kind may already
// have taken the entry when the old one goes.
//
// The entries, each set by the panel it names, and who reads them:
//   kCaptchaPopup         the captcha dispatch (which makes it); the
//                         sign-in command, which closes it
//   kLoginPanel           the captcha dispatch
//   kChangePasswordPanel  the captcha dispatch; the sign-in command
//   kTransferLoginForm    the captcha dispatch; the transfer sign-in result
//   kBindConfirmPanel     the captcha dispatch
//   kTransferPanel        the transfer sign-in form's destructor
//
// Thread-safety: made once on first use from any thread; set and read on
// the UI thread only. It lives until the process ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/coresync/account/account_panels_link.h"

class QWidget;

// A sign-in surface the captcha pop-up repeats the sign-in for: the account
// and password its boxes hold (TAB, CR and LF removed).
class LoginInputSource {
 public:
  virtual void GetLoginInput(std::u16string* account,
                             std::u16string* password) const = 0;

 protected:
  virtual ~LoginInputSource() = default;
};

class ActivePanels {
 public:
  enum Entry {
    kCaptchaPopup,
    kLoginPanel,
    kChangePasswordPanel,
    kTransferLoginForm,
    kBindConfirmPanel,
    kTransferPanel,
    kEntryCount,
  };

  static ActivePanels* GetInstance();

  // The captcha dispatch (the engine's OnGetCaptchaResult, on the UI
  // thread): the sign-in panel (taken out of its busy page, 102), else the
  // change-password panel gets the pop-up; else the transfer sign-in form,
  // else the bind-confirm panel handles it; else it is dropped.
  void OnCaptchaResult(CaptchaResultList results);
  // The open pop-up gets `results`; without one a pop-up is made over
  // `owner_window` for `source`, shown and brought to the front.
  void ShowCaptcha(QWidget* owner_window,
                   LoginInputSource* source,
                   CaptchaResultList results);
  // Closes the captcha pop-up when one is open (the account manager, as a
  // sign-in with a captcha starts).
  void CloseCaptcha();

  void Set(Entry entry, QWidget* panel);
  // Clears `entry` when it still holds `panel`.
  void Clear(Entry entry, QWidget* panel);
  QWidget* Get(Entry entry) const;
  template <typename Panel>
  Panel* Get(Entry entry) const {
    return static_cast<Panel*>(Get(entry));
  }

 private:
  ActivePanels() = default;

  std::array<QWidget*, kEntryCount> panels_{};
};

// Holds a panel's entry for the panel's life: a member of the panel.
class ScopedActivePanel {
 public:
  ScopedActivePanel(ActivePanels::Entry entry, QWidget* panel);
  ScopedActivePanel(const ScopedActivePanel&) = delete;
  ScopedActivePanel& operator=(const ScopedActivePanel&) = delete;
  ~ScopedActivePanel();

 private:
  ActivePanels::Entry entry_;
  QWidget* panel_;
};
