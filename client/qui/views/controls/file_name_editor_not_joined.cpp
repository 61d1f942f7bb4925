// Not joined: the rename box's hint bubble is the wizards' WizardBubble
// showing InvalidNameCharsView, which waits for the wizard and account
// panels. Until then no bubble is shown, and the first attempt says so in
// the log.
#include "client/qui/views/controls/file_name_editor.h"

#include "platform/log/log.h"

namespace qui {

InvalidCharTip* MakeNotJoinedInvalidCharTip(
    InvalidCharTip::ClosingListener* /*listener*/) {
  static bool told = false;
  if (!told) {
    told = true;
    ZLOG_WARNING(
        "rename box: the invalid-character bubble is not joined yet (it "
        "waits for the wizard panels)");
  }
  return nullptr;
}

}  // namespace qui
