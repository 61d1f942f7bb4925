#include "client/coresync/account/account_handlers_link.h"

#include "platform/log/log.h"

namespace {

// No handlers are joined: every call is logged and does nothing.
class HandlersNotJoined : public AccountHandlersLink {
 public:
  void StopImport() override { Say("the photo import's StopImport"); }
  void OpenSignedInPage(const std::u16string&) override {
    Say("the web pages' OpenSignedInPage");
  }

 private:
  static void Say(const char* call) {
    ZLOG_WARNING(std::string("not joined: ").append(call));
  }
};

AccountHandlersLink* g_handlers_link = nullptr;  // UI thread

}  // namespace

void InstallAccountHandlersLink(AccountHandlersLink* link) {
  g_handlers_link = link;
}

AccountHandlersLink* GetAccountHandlersLink() {
  // Made on the first call and never deleted, so a fallback pointer already handed out stays
  // valid.
  static HandlersNotJoined* not_joined = new HandlersNotJoined();
  return g_handlers_link ? g_handlers_link : not_joined;
}
