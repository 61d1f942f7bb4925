/*
 * Turns the current account's 100-byte VIP record into the numbers, flags and texts shown to the
 * user. The functions ending in Of work on a record passed to them, while the Get functions read
 * the current account's and fall back to 0, false, an empty text or a fixed mask when there is
 * none. SetInfo replaces the record as a whole. Update asks the engine for the account details and
 * shares g_details_requested with the rest of the client, so that one request is made at a time.
 */
#include "client/coresync/account/user_vip.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/common/check.h"
#include "client/common/locale_pack.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace UserVip {

namespace {

// The pointer reaches into the current User and dies with it, so it is fetched anew for each call
// and not kept.
const VipInfo* Current() {
  return g_current_user ? &g_current_user->info.vip : nullptr;
}

}  // namespace

// The array size in the parameter is not enforced by the language: the caller must supply 100
// readable bytes. Without a current account they are dropped.
void SetInfo(const uint8_t bytes[100]) {
  if (g_current_user)
    std::memcpy(g_current_user->info.vip.bytes, bytes, 100);
}

int64_t GetPoints() {
  const VipInfo* v = Current();
  return v ? v->Int64At(VipInfo::kPoints) : 0;
}

// A level above 4 counts as none: 4 stays 4, 5 gives 0. The text functions below read the raw
// field and test its range themselves.
int32_t LevelOf(const VipInfo& vip) {
  const int32_t level = vip.Int32At(VipInfo::kLevel);
  return level > 4 ? 0 : level;
}

int32_t GetLevel() {
  const VipInfo* v = Current();
  return v ? LevelOf(*v) : 0;
}

int32_t GetExtraValue() {
  const VipInfo* v = Current();
  return v ? v->Int32At(VipInfo::kExtra) : 0;
}

// Any nonzero field sets its bit. A record with only kMember and kFlags60 set gives 0x1 | 0x10 =
// 0x11.
uint32_t GetFlags() {
  const VipInfo* v = Current();
  if (!v)
    return 0;
  uint32_t flags = 0;
  if (v->Int32At(VipInfo::kMember))
    flags |= 0x1;
  if (v->Int32At(VipInfo::kAnnual))
    flags |= 0x2;
  if (v->Int32At(VipInfo::kExtra))
    flags |= 0x4;
  if (v->Int32At(VipInfo::kFlags56))
    flags |= 0x8;
  if (v->Int32At(VipInfo::kFlags60))
    flags |= 0x10;
  return flags;
}

// -1 has all bits set and -17 all but 0x10, so the two fields decide about that single bit. No
// account counts as neither being set.
int32_t GetItemMask() {
  const VipInfo* v = Current();
  if (!v)
    return -17;
  return v->Int32At(VipInfo::kFlags60) || v->Int32At(VipInfo::kFlags64) ? -1
                                                                        : -17;
}

bool GetLoginExtra() {
  return g_current_user && g_current_user->info.login_extra;
}

// The limit is now + 2,592,000 seconds. An expiry already past also gives true; one exactly 30
// days ahead gives false.
bool ExpiresWithin30Days(int64_t now) {
  const VipInfo* v = Current();
  return v && v->Int64At(VipInfo::kExpiry) < now + 30LL * 24 * 3600;
}

// A level of 1 to 4 without membership means it has lapsed, and a text replaces the date.
// Otherwise the date is in local time without padding, as in 2024-3-5, or empty if the time cannot
// be converted.
std::u16string ExpiryTextOf(const VipInfo& vip) {
  const int32_t level = vip.Int32At(VipInfo::kLevel);
  if (vip.Int32At(VipInfo::kMember) == 0 && level >= 1 && level <= 4)
    return LocalizedStringOr(17692, u"已到期");
  const time_t when = static_cast<time_t>(vip.Int64At(VipInfo::kExpiry));
  struct tm local {};
  if (!localtime_r(&when, &local))
    return std::u16string();
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return platform::utf8_to_utf16(text);
}

std::u16string GetExpiryText() {
  const VipInfo* v = Current();
  return v ? ExpiryTextOf(*v) : std::u16string();
}

// The order of the tests matters. A lapsed member gives 3 even if kAnnual is still set, and annual
// (1) wins over plain membership (2). The check at the end is reached with no membership, no
// annual flag and a level outside 0 to 4.
int GrowthStateOf(const VipInfo& vip) {
  const int32_t member = vip.Int32At(VipInfo::kMember);
  const int32_t level = vip.Int32At(VipInfo::kLevel);
  if (member == 0 && level == 0)
    return 0;
  if (member == 0 && level >= 1 && level <= 4)
    return 3;
  if (vip.Int32At(VipInfo::kAnnual) != 0)
    return 1;
  if (member != 0)
    return 2;
  ZDCHECK(0);
  return 0;
}

int GetGrowthState() {
  const VipInfo* v = Current();
  return v ? GrowthStateOf(*v) : 0;
}

std::u16string GrowthTextOf(int state) {
  switch (state) {
    case 1:
      return LocalizedStringOr(17693, u"加速成长中");
    case 2:
      return LocalizedStringOr(17694, u"成为年费会员独享15点/天成长加速。");
    case 3:
      return LocalizedStringOr(17695, u"成长下降中");
    default:
      return std::u16string();
  }
}

std::u16string GetGrowthText() {
  return GrowthTextOf(GetGrowthState());
}

// Both limits are themselves accepted; a value beyond them is reported and shown as a bare "0".
std::u16string DailyPointsTextOf(const VipInfo& vip) {
  const int32_t points = vip.Int32At(VipInfo::kDailyPoints);
  if (points < -100000 || points > 100000) {
    ZDCHECK(0);
    return u"0";
  }
  return FormatText(LocalizedStringOr(17696, u"%1点/天"),
                         {platform::utf8_to_utf16(std::to_string(points))});
}

std::u16string GetDailyPointsText() {
  const VipInfo* v = Current();
  return v ? DailyPointsTextOf(*v) : std::u16string();
}

// kThresholds[level - 1] is the total needed for the next level. At level 2 with 1500 points the
// gap is 1800 - 1500 = 300, and the text names VIP3.
std::u16string UpgradeTextOf(const VipInfo& vip) {
  const int32_t level = vip.Int32At(VipInfo::kLevel);
  if (level >= 1 && level <= 3) {
    static const int kThresholds[] = {600, 1800, 3600};
    const int32_t points =
        static_cast<int32_t>(vip.Int64At(VipInfo::kPoints) & 0xFFFFFFFF);
    const int gap = kThresholds[level - 1] - points;
    if (gap < 1)
      ZDCHECK(0);
    return FormatText(
        LocalizedStringOr(17697, u"还要%1点就可以升级到VIP%2"),
        {platform::utf8_to_utf16(std::to_string(gap)),
         platform::utf8_to_utf16(std::to_string(level + 1))});
  }
  if (level == 4)
    return LocalizedStringOr(17698, u"已达最高级别VIP4");
  return std::u16string();
}

std::u16string GetUpgradeText() {
  const VipInfo* v = Current();
  return v ? UpgradeTextOf(*v) : std::u16string();
}

// The flag is set only once a request has gone out. A call made too early, without an engine or a
// signed-in account, leaves it clear, so a later call can still ask.
void Update() {
  if (g_details_requested)
    return;
  IPlexa2* engine = DownloadService::GetInstance()->plexa2();
  if (!engine || !g_current_user || g_current_user->info.user_id == 0 ||
      !g_current_user->info.signed_in)
    return;
  engine->GetAccountDetails(
      static_cast<uint64_t>(g_current_user->info.user_id));
  g_details_requested = true;
}

}  // namespace UserVip
