// The process's last status JSON of the engine (the account record's
// `status_json`, handed on by the tray's status tick and by the browser's
// status receiver) and its remaining-time reader, which the shutdown-after-
// sync handler samples.
//
//   SetLastStatusJson(info.status_json);
//   int64_t seconds = 0;
//   GetSyncTimeRemaining(&seconds);   // 0 unless the JSON says otherwise
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <string>

void SetLastStatusJson(const std::u16string& text);
const std::u16string& GetLastStatusJson();
// Sets *seconds to 0, then, when the last status JSON parses as an object
// holding a non-empty "sync_time_remaining" object, to its "time_int64"
// (an integer, or a text of decimal digits). Returns *seconds.
int64_t GetSyncTimeRemaining(int64_t* seconds);
