// The binary contract of the engine's two interfaces: the slot of every
// method, written out by hand from the tables the client is built against,
// and the identifiers the engine object answers.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/facade/test/plexa_fixture.h"
#include "interfaces/plexa.h"

namespace engine {

namespace engine_test {

namespace {

// The slot of a virtual member function. On this ABI (Itanium C++, GCC on
// Linux) a pointer to a virtual member function holds 1 plus the byte
// offset of its entry in the virtual table.
template <class M>
size_t slot_of(M member) {
  // Mirrors the two words of a member function pointer, in memory order; only the first is used
  // for the slot.
  struct representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } r;
  // The copy below fills both words from the member, so a pointer of another size must stop the
  // build.
  static_assert(sizeof(member) == sizeof(r));
  std::memcpy(&r, &member, sizeof(r));
  // A non-virtual function would store its own address here, normally even. The check records a
  // failure and carries on, so the value returned after it means nothing.
  EXPECT_EQ(r.pointer & 1, 1u) << "not a virtual function";
  // With 8-byte pointers, slot 3 lies at byte 24 and is stored as 25: (25 - 1) / 8 gives 3.
  return (r.pointer - 1) / sizeof(void*);
}

// One table row: the slot written by hand, the name for the failure message, and the slot measured
// from the header. SLOT fills the fields by position, so their order must match the macro.
struct slot_case {
  size_t expected;
  const char* name;
  size_t actual;
};

// Name and slot come from one spelling, so they cannot disagree. An overloaded name would not
// compile, since M could not be deduced. For an inherited method, &I::m has the type of the
// declaring base, and its offset counts in that base's table.
#define SLOT(n, I, m) \
  { n, #m, slot_of(&I::m) }

// Each row carries its own number, so a single method inserted into the interface makes the rows
// after it fail: one added before slot 50 would move Initialize to 51.
TEST(PlexaInterface, EngineTableInSlotOrder) {
  // Building the array runs slot_of for each row, so a method that stopped being virtual is
  // reported here, before the loop compares anything.
  const slot_case cases[] = {
      SLOT(0, IPlexa2, QueryInterface),
      SLOT(1, IPlexa2, AddRef),
      SLOT(2, IPlexa2, Release),
      SLOT(3, IPlexa2, AddEventSink),
      SLOT(4, IPlexa2, RemoveEventSink),
      SLOT(5, IPlexa2, GetWebSessionInfo),
      SLOT(6, IPlexa2, AutoLogin),
      SLOT(7, IPlexa2, Login),
      SLOT(8, IPlexa2, SetConfigPath),
      SLOT(9, IPlexa2, SetSyncDBPath),
      SLOT(10, IPlexa2, SetLinkPath),
      SLOT(11, IPlexa2, GetSyncRootPath),
      SLOT(12, IPlexa2, ReportGlintSyncStatData),
      SLOT(13, IPlexa2, GetWebLoginUrl),
      SLOT(14, IPlexa2, SendPhoneSMS),
      SLOT(15, IPlexa2, CreateShareSingleFileExternal),
      SLOT(16, IPlexa2, CloseShareSingleFileExternal),
      SLOT(17, IPlexa2, GetOperatrionHistory),
      SLOT(18, IPlexa2, SendMergeHID),
      SLOT(19, IPlexa2, SendAccountActiveHID),
      SLOT(20, IPlexa2, WakeLogin),
      SLOT(21, IPlexa2, GetLoginCaptcha),
      SLOT(22, IPlexa2, AdjustMergeAccount),
      SLOT(23, IPlexa2, GetSyncFileList),
      SLOT(24, IPlexa2, SetProxyInfo),
      SLOT(25, IPlexa2, SetDownloadSpeedLimit),
      SLOT(26, IPlexa2, SetUploadSpeedLimit),
      SLOT(27, IPlexa2, PauseSync),
      SLOT(28, IPlexa2, ResumeSync),
      SLOT(29, IPlexa2, ResetFileInfo),
      SLOT(30, IPlexa2, CloseDB),
      SLOT(31, IPlexa2, UnlinkEx),
      SLOT(32, IPlexa2, StartSync),
      SLOT(33, IPlexa2, GetSelSyncList),
      SLOT(34, IPlexa2, GetSelSyncPathList),
      SLOT(35, IPlexa2, SetSelSync),
      SLOT(36, IPlexa2, ReloadSelSyncConfig),
      SLOT(37, IPlexa2, StartDevUzid),
      SLOT(38, IPlexa2, StopDevUzid),
      SLOT(39, IPlexa2, StopTasksForQuit),
      SLOT(40, IPlexa2, SetHttpsEnabled),
      SLOT(41, IPlexa2, GetRecentSyncFiles),
      SLOT(42, IPlexa2, ClearOperationHistory),
      SLOT(43, IPlexa2, GetShareList),
      SLOT(44, IPlexa2, InviteShare),
      SLOT(45, IPlexa2, AcceptShare),
      SLOT(46, IPlexa2, SendPhoneCode),
      SLOT(47, IPlexa2, RegisterPhone),
      SLOT(48, IPlexa2, GetAccountDetails),
      SLOT(49, IPlexa2, CacheFileOpt),
      SLOT(50, IPlexa2, Initialize),
      SLOT(51, IPlexa2, Uninitialize),
      SLOT(52, IPlexa2, SetDeRuv),
      SLOT(53, IPlexa2, ConvertToCloudFile),
      SLOT(54, IPlexa2, ConvertToSyncFile),
      SLOT(55, IPlexa2, DeleteCloudFiles),
      SLOT(56, IPlexa2, RenameCloudFile),
      SLOT(57, IPlexa2, CopyCloudFiles),
      SLOT(58, IPlexa2, MoveCloudFiles),
      SLOT(59, IPlexa2, GetCloudFileList),
      SLOT(60, IPlexa2, CacheCloudFiles),
      SLOT(61, IPlexa2, RequestThumbnails),
      SLOT(62, IPlexa2, UploadCloudFiles),
      SLOT(63, IPlexa2, AddCloudDir),
      SLOT(64, IPlexa2, AddCloudFile),
      SLOT(65, IPlexa2, SearchFile),
      SLOT(66, IPlexa2, HasSelSyncExclusion),
      SLOT(67, IPlexa2, IsSelSyncIgnored),
      SLOT(68, IPlexa2, GetPathSyncState),
      SLOT(69, IPlexa2, HaveUploadTask),
      SLOT(70, IPlexa2, HasSelSyncIgnoreList),
      SLOT(71, IPlexa2, CancelUploadPath),
      SLOT(72, IPlexa2, CancelDownloadFiles),
      SLOT(73, IPlexa2, Reserved73),
      SLOT(74, IPlexa2, GetBannerInfo),
      SLOT(75, IPlexa2, GetThumbnail),
  };
  // Slots 0 to 75 make 76 rows. This counts the rows above, not the methods declared, so a new
  // last slot needs a new row and a new count.
  EXPECT_EQ(std::size(cases), 76u);
  for (const slot_case& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The rows begin at 3, past the numbers that QueryInterface, AddRef and Release have in the
// engine's table. Reserved entries are checked too, since they keep later methods at their
// numbers.
TEST(PlexaInterface, EventTableInSlotOrder) {
  const slot_case cases[] = {
      SLOT(3, IPlexaEvents, OnLoginStatusChanged),
      SLOT(4, IPlexaEvents, OnSyncStatusChanged),
      SLOT(5, IPlexaEvents, OnNetDiskStatusChanged),
      SLOT(6, IPlexaEvents, OnUserDirectoryTreeChanged),
      SLOT(7, IPlexaEvents, OnGetWebLoginUrl),
      SLOT(8, IPlexaEvents, OnUpdateInfoChanged),
      SLOT(9, IPlexaEvents, OnFileUploadCompleted),
      SLOT(10, IPlexaEvents, OnFileDownloadCompleted),
      SLOT(11, IPlexaEvents, OnIconChanged),
      SLOT(12, IPlexaEvents, OnRegisterAccountResult),
      SLOT(13, IPlexaEvents, OnDBCorrupt),
      SLOT(14, IPlexaEvents, OnInvalidFileIgnored),
      SLOT(15, IPlexaEvents, OnGetSelSyncList),
      SLOT(16, IPlexaEvents, OnSetSelSync),
      SLOT(17, IPlexaEvents, OnIsSelSync),
      SLOT(18, IPlexaEvents, OnRebuildSharingIcon),
      SLOT(19, IPlexaEvents, OnTips),
      SLOT(20, IPlexaEvents, OnRequestOpenWeb),
      SLOT(21, IPlexaEvents, OnQuitAfterTaskStopOk),
      SLOT(22, IPlexaEvents, OnShareList),
      SLOT(23, IPlexaEvents, OnShareAccept),
      SLOT(24, IPlexaEvents, OnShareInvite),
      SLOT(25, IPlexaEvents, OnClickShareDir),
      SLOT(26, IPlexaEvents, OnSendPhoneCode),
      SLOT(27, IPlexaEvents, OnAccountDetails),
      SLOT(28, IPlexaEvents, OnSendPhoneSMSResult),
      SLOT(29, IPlexaEvents, OnCreateShareFolderInternalResult),
      SLOT(30, IPlexaEvents, OnCreateShareSingleFileExternalResult),
      SLOT(31, IPlexaEvents, OnCloseShareSingleFileExternalResult),
      SLOT(32, IPlexaEvents, OnGetOperatrionHistory),
      SLOT(33, IPlexaEvents, OnSendMergeInfo),
      SLOT(34, IPlexaEvents, OnMergeAccountResult),
      SLOT(35, IPlexaEvents, OnSendAccountActive),
      SLOT(36, IPlexaEvents, OnGetCaptchaResult),
      SLOT(37, IPlexaEvents, Reserved37),
      SLOT(38, IPlexaEvents, OnDirResynced),
      SLOT(39, IPlexaEvents, OnDeleteCloudFiles),
      SLOT(40, IPlexaEvents, OnRenameCloudFile),
      SLOT(41, IPlexaEvents, OnCopyCloudFiles),
      SLOT(42, IPlexaEvents, OnMoveCloudFiles),
      SLOT(43, IPlexaEvents, Reserved43),
      SLOT(44, IPlexaEvents, OnCacheCloudFiles),
      SLOT(45, IPlexaEvents, OnUploadCloudFiles),
      SLOT(46, IPlexaEvents, OnAddCloudDir),
      SLOT(47, IPlexaEvents, Reserved47),
      SLOT(48, IPlexaEvents, OnSearchFile),
      SLOT(49, IPlexaEvents, OnNotifySelectSync),
      SLOT(50, IPlexaEvents, Reserved50),
      SLOT(51, IPlexaEvents, Reserved51),
      SLOT(52, IPlexaEvents, OnOperationItems),
      SLOT(53, IPlexaEvents, OnPushActivityRecords),
      SLOT(54, IPlexaEvents, NotifyHaveActivitiesUpdate),
      SLOT(55, IPlexaEvents, OnAdjustAccountInfo),
      SLOT(56, IPlexaEvents, OnAdjustAccountResult),
      SLOT(57, IPlexaEvents, OnGetBannerInfo),
      SLOT(58, IPlexaEvents, OnGetThumbnail),
      SLOT(59, IPlexaEvents, OnConvertToleveldb),
  };
  // Slots 3 to 59 inclusive: 59 - 3 + 1 = 57 rows.
  EXPECT_EQ(std::size(cases), 57u);
  for (const slot_case& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(PlexaInterface, Identifiers) {
  EXPECT_EQ(platform::guid_to_string(IPlexa::iid),
            "{45A935AA-9822-4FA5-9DE3-579E76522C94}");
  EXPECT_EQ(platform::guid_to_string(IPlexa1::iid),
            "{C2E6ED93-BA9A-47EC-882A-48C898203C3D}");
  EXPECT_EQ(platform::guid_to_string(IPlexa2::iid),
            "{797C485F-318B-4D8E-9519-BCB1457B5280}");
  EXPECT_EQ(platform::guid_to_string(IPlexaEvents::iid),
            "{00C3A4B3-8360-4F3E-AEBE-D94168ABE741}");
  EXPECT_EQ(SID_Plexa, IPlexa::iid);
  // The module's class table pairs this identifier with the plugin's factory, so a host asking by
  // the old value would find no match after a change.
  EXPECT_EQ(platform::guid_to_string(CLSID_PlexaPlugin),
            "{B15875F3-B715-4F50-AECD-B4764D5C21B5}");
}

// The plain records carried by the two interfaces: where the fields lie.
TEST(PlexaInterface, RecordLayouts) {
  // Each offset also bounds the field before it: name has 544 - 32 = 512 bytes, content_hash 564 -
  // 544 = 20 and cached_copy 1076 - 564 = 512.
  EXPECT_EQ(offsetof(cloud_item, size), 8u);
  EXPECT_EQ(offsetof(cloud_item, mtime), 16u);
  EXPECT_EQ(offsetof(cloud_item, ns), 24u);
  EXPECT_EQ(offsetof(cloud_item, name), 32u);
  EXPECT_EQ(offsetof(cloud_item, content_hash), 544u);
  EXPECT_EQ(offsetof(cloud_item, cached_copy), 564u);
  EXPECT_EQ(offsetof(cloud_item, parent_folder), 1076u);
  // This leaves 1592 - 1076 = 516 bytes from parent_folder to the end, padding included. The total
  // is also the stride in an array of items.
  EXPECT_EQ(sizeof(cloud_item), 1592u);
  EXPECT_EQ(offsetof(transfer_result_entry, value), 600u);
  EXPECT_EQ(sizeof(transfer_result_entry), 608u);
  // A size is a multiple of its type's alignment, so an odd 683 means an alignment of 1.
  EXPECT_EQ(sizeof(recent_sync_file), 683u);
}

using PlexaIdentity = PlexaTest;

TEST_F(PlexaIdentity, AnswersItsThreeNamesWithOnePointer) {
  IPlexa2* self = plexa_.get();
  for (const GUID& iid : {IPlexa::iid, IPlexa1::iid, IPlexa2::iid}) {
    void* out = nullptr;
    // ASSERT leaves the test on failure, so the Release below runs only after a success, giving
    // back the reference that a successful QueryInterface adds.
    ASSERT_EQ(self->QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(self));
    self->Release();
  }
  platform::com_ptr<IUnknown> unknown;
  ASSERT_EQ(self->QueryInterface(IUnknown::iid, unknown.put_void()), S_OK);
  // COM identity: asking for IUnknown must give the same pointer each time, since clients compare
  // it to tell whether two interfaces belong to one object.
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(self));

  // Starting from a non-null value proves that the refused call itself clears the output; starting
  // from null, the check below would pass even if nothing were written.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(self->QueryInterface(IPlexaEvents::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // IPlexa2 is an identifier the object does answer, so the error here can come only from the null
  // output.
  EXPECT_EQ(self->QueryInterface(IPlexa2::iid, nullptr), E_POINTER);
}

}  // namespace

}  // namespace engine_test

}  // namespace engine
