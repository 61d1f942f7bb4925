// The extensions' own texts (menu entries, the property page), taken from
// the product's locale packs when the module is built (locales/*.strings;
// the module runs inside the file manager, far from the client's folder):
// the same texts as the client's, in the user interface's language
// (common/utils/ui_locale.h: the user's choice in the client, else the
// desktop's language), chosen once per process.
//
//   const std::string label = shell::Text(shell::kMenuViewOnWebText);
//
// Thread-safety: any thread (the choice is made once, under a once-flag).
#pragma once

#include <string>

namespace shell {

// Locale-pack ids of the texts.
inline constexpr int kPageTitleText = 17660;
inline constexpr int kPageAccountText = 17661;
inline constexpr int kPageUsedText = 17662;
inline constexpr int kPageFreeText = 17663;
inline constexpr int kPageTotalText = 17664;
inline constexpr int kPagePercentText = 17665;
inline constexpr int kPageSyncFolderText = 17666;
inline constexpr int kNotStartedText = 17667;
inline constexpr int kMenuViewOnWebText = 17670;
inline constexpr int kMenuViewOnWebHelpText = 17671;
inline constexpr int kMenuGetLinkText = 17672;
inline constexpr int kMenuShareFolderText = 17673;
inline constexpr int kMenuShareFolderHelpText = 17674;
inline constexpr int kMenuUploadText = 17675;
inline constexpr int kMenuUploadHelpText = 17676;

// The text of `id` (UTF-8) in the chosen language; empty for an id the
// table does not hold.
std::string Text(int id);
// The text in a given shipped locale ("en-US", "zh-CN", "zh-TW").
std::string TextIn(const std::string& locale, int id);
// The language the texts are in.
std::string TextLocale();
// Tests fix the language ("" goes back to the user's).
void SetTextLocaleForTesting(const std::string& locale);

}  // namespace shell
