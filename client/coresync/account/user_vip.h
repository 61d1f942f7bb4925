// The read side of the account's VIP record: accessors and the ready-made
// texts of the title-bar VIP view and the VIP purchase panel, and the
// request that refreshes the record. All read the current account's record;
// without one they answer 0 or empty.
//
// Thread-safety: the UI thread only.
#pragma once

#include <cstdint>
#include <string>

struct VipInfo;

namespace UserVip {

void SetInfo(const uint8_t bytes[100]);
int64_t GetPoints();
int32_t GetLevel();
int32_t GetExtraValue();
uint32_t GetFlags();
int32_t GetItemMask();
bool GetLoginExtra();
// `now`: seconds since 1970.
bool ExpiresWithin30Days(int64_t now);
std::u16string GetExpiryText();
int GetGrowthState();
std::u16string GetGrowthText();
std::u16string GetDailyPointsText();
std::u16string GetUpgradeText();
// Asks the engine for the account details once at a time (command 19).
void Update();

// The same on a given record.
int32_t LevelOf(const VipInfo& vip);
std::u16string ExpiryTextOf(const VipInfo& vip);
int GrowthStateOf(const VipInfo& vip);
std::u16string GrowthTextOf(int state);
std::u16string DailyPointsTextOf(const VipInfo& vip);
std::u16string UpgradeTextOf(const VipInfo& vip);

}  // namespace UserVip
