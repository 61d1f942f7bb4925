// The install facts (the watch over the outside updater program is the
// app's: client/app/updater_watch.h).
//
// The installer records the channel and the version in the machine-wide
// install key ("SOFTWARE\Zembra Network\Zembra" of the HKLM hive of
// platform/registry, else its "Wow6432Node" twin). The running version is
// the recorded one, else the launcher's own version note ("zembra" beside
// the running program, platform/fs/file_version.h).
//
// Thread-safety: any thread.
#pragma once

#include <string>
#include <string_view>

// "10001" when neither key opens; else the key's "Channel" (empty when
// missing).
std::u16string GetInstallChannel();
// The named value of the install key; empty when the name is empty, no key
// opens, the value is missing or longer than 31 characters.
std::u16string ReadInstallValue(const std::u16string& name);
// The recorded "Version", else the launcher's version as four numbers
// joined by '.'; empty when neither is there.
std::u16string GetProductVersion();
std::u16string GetProductVersionIn(const std::string& launcher_folder);
// A product version text split at '.' (else at ','): its four parts joined
// by '.', or empty when it does not have exactly four.
std::u16string NormalizeProductVersion(std::u16string_view text);
