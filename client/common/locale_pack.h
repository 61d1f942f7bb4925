// The client's locale string pack: the texts of the user interface by
// numeric id, from "locales/<locale>.strings" beside the client library (the
// format of common/utils/string_pack.h, shared with the plugins).
//
//   if (!LoadLocalePack(folder + "/locales", "zh-CN")) ...   // start-up
//   std::u16string name = GetLocalizedString(10069);          // any thread
//
// The start-up loads the pack of the preference "intl.app_locale" once,
// before any window exists; a later load replaces it.
//
// Thread-safety: the pack is guarded by a lock; any thread may read.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// Loads "<folder>/<locale>.strings". The locale must be a plain name
// (letters, digits, '-' and '_'); false, with the previous pack kept, when
// it is not or the file cannot be read.
bool LoadLocalePack(const std::string& folder, const std::string& locale);

// The locale of the loaded pack; empty before one was loaded.
std::string LoadedLocale();

// The text of `id` in the loaded pack; empty when unknown or none loaded.
std::u16string LocalePackString(int id);

// Forgets the pack (tests).
void ResetLocalePackForTesting();

// A locale-pack text through the installed source (the pack directly when
// none is installed; the UI kit's hooks install one, qui::SetHooks).
std::u16string LocalizedString(int id);
// The same, or `fallback` (the Chinese text the pack holds) when the
// program has no pack loaded or the pack lacks `id`: no window shows an
// empty label.
std::u16string LocalizedStringOr(int id, std::u16string_view fallback);
// `text` with "%1", "%2", ... replaced by the arguments in order.
std::u16string FormatText(std::u16string text,
                          std::initializer_list<std::u16string> arguments);
// The source LocalizedString asks first; empty: the pack. Set on the UI
// thread before other threads read texts.
void SetLocalizedStringSource(std::function<std::u16string(int id)> source);
