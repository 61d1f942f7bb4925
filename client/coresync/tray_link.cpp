#include "client/coresync/tray_link.h"

#include "platform/log/log.h"

namespace {

// No tray is joined: every call is logged and acts as when the tray has no
// icon.
class TrayNotJoined : public TrayLink {
 public:
  void SetToolTip(const std::u16string&) override { Say("SetToolTip"); }
  void ShowBalloon(const std::u16string&,
                   const std::u16string&,
                   int,
                   BalloonClickReceiver*) override {
    Say("ShowBalloon");
  }
  void ForgetBalloonReceiver(BalloonClickReceiver*) override {
    Say("ForgetBalloonReceiver");
  }

 private:
  static void Say(const char* call) {
    ZLOG_WARNING(std::string("not joined: the tray's ").append(call));
  }
};

TrayLink* g_tray_link = nullptr;  // UI thread

}  // namespace

void InstallTrayLink(TrayLink* link) {
  g_tray_link = link;
}

TrayLink* GetTrayLink() {
  static TrayNotJoined* not_joined = new TrayNotJoined();
  return g_tray_link ? g_tray_link : not_joined;
}
