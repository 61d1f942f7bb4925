# The longest tests and their seconds (CTest's COST), so that a run starts
# them first. CTest starts the tests of highest cost first when it runs more
# than one at a time; once a tree has run its tests it keeps each test's own
# times (build/Testing/Temporary/CTestCostData.txt) and those win. A clean
# clone has none: without these every test costs the same, CTest starts
# them in listed order, and a test of a minute listed late keeps the run
# waiting at its end with the other jobs idle.
#
# Seconds measured on the development machine (Debug, sanitizers, six test
# jobs on a loaded machine, the longer of two runs); only the order they
# give matters. A test renamed or gone is passed over (set_tests_properties
# of a name CTest does not know does nothing), so keep the list to the
# current longest: docs/build.md says how to find them.
#
# Read by cmake/zembra_test_discovery.cmake for the tests it registers, and
# by zembra_test_costs() (cmake/zembra.cmake) for tests added by hand.
set(ZEMBRA_TEST_COSTS
  SyncTest.FaultsOnATenthOfTheRequestsLoseNothing 82
  SafetyTest.AFirstSyncOfThousandsOfFilesInANewFolderEnds 42
  PeerfetchDownload.AHundredMebibytesOverSeveralTlsConnections 41
  PartFileWriterTest.WritesAndDigestsThePiecesInOrder 37
  scripts_run.ClientSignsInSyncsAndComesBack 35
  SyncTroubleTest.AFileLargerThanTheFreeSpaceWaitsForRoomWithoutTakingIt 33
  SyncTest.LocalChangesWhileRunningReachTheCloudWithoutARestart 33
  PlexaTransferControlsTest.UploadLimitHoldsABlockToItsPace 31
  PlexaLargeDownloadTest.LargeFilesArriveWholeAndLaterVersionsFollow 28
  PlexaLanTransferTest.TheSecondEngineFetchesALargeFileFromTheFirst 26
  AccountModelE2E.TheSettingsPanelsDownloadLimitHoldsTheDownloadToItsPace 26
  SyncTroubleTest.ADiskThatFillsDuringADownloadEndsItAndFreesItsPart 24
  PlexaHostProgramTest.AKillDuringBatchDownloadsLeavesNoConflictCopies 24
  ConvergeTest.AFixedSeedConverges 24
  "Paths/PlexaDownloadLimitTest.DownloadLimitHoldsAFileToItsPace/DownloadManager  # GetParam() = DownloadManager" 23
  AccountModelE2E.TheSettingsPanelsUploadLimitHoldsTheUploadToItsPace 23
  SafetyTest.AnUploadOfAFileRemovedBeforeTheCloudsVersionArrivedEnds 22
  SafetyTest.AnUnreadableFileIsReportedOnceAndTheStatusSettles 22
  SafetyTest.AFilePutBackWhereADeletionWaitsIsKeptBesideTheCloudsVersion 22
  PlexaLargeDownloadTest.AStoppedDownloadResumesWithoutItsVerifiedBlocks 22
  SyncTroubleTest.ACloudThatStopsAnsweringIsSaidUntilItIsBack 21
  PlexaLargeDownloadTest.ACutRangeGoesOnFromTheBytesAlreadyReceived 21
  JsonReader.ManySmallObjectsReadInTimeLinearInTheText 21
  AccountModelE2E.TheTrayShowsTheSyncAndItsMenuPausesTheEngine 21
  PlexaLargeDownloadTest.RangesOfOneSourceGoOutOnKeptConnections 20
  PlexaLargeDownloadTest.ABodyCutMidRangeIsFetchedAgain 17
)
