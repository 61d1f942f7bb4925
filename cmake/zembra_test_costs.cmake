# The longest tests and their seconds (CTest's COST), so that a run starts
# them first. CTest starts the tests of highest cost first when it runs more
# than one at a time; once a tree has run its tests it keeps each test's own
# times (build/Testing/Temporary/CTestCostData.txt) and those win. A clean
# clone has none: without these every test costs the same, CTest starts
# them in listed order, and a test of a minute listed late keeps the run
# waiting at its end with the other jobs idle.
#
# Seconds measured on the development machine (Debug, sanitizers, six test
# jobs); only the order they give matters. A test renamed or gone here is
# passed over (set_tests_properties of a name CTest does not know does
# nothing), so keep the list to the current longest: docs/build.md says how
# to find them.
#
# Read by cmake/zembra_test_discovery.cmake for the tests it registers, and
# by zembra_test_costs() (cmake/zembra.cmake) for tests added by hand.
set(ZEMBRA_TEST_COSTS
  SyncTest.FaultsOnATenthOfTheRequestsLoseNothing 60
  PeerfetchDownload.AHundredMebibytesOverSeveralTlsConnections 46
  SyncTest.RestartsOfTheEngineAndTheCloudAreSurvived 35
  scripts_run.ClientSignsInSyncsAndComesBack 33
  PlexaTransferControlsTest.UploadLimitHoldsABlockToItsPace 30
  SyncTest.LocalChangesWhileRunningReachTheCloudWithoutARestart 27
  PlexaLargeDownloadTest.LargeFilesArriveWholeAndLaterVersionsFollow 26
  AccountModelE2E.TheSettingsPanelsDownloadLimitHoldsTheDownloadToItsPace 25
  AccountModelE2E.TheSettingsPanelsUploadLimitHoldsTheUploadToItsPace 24
  "Paths/PlexaDownloadLimitTest.DownloadLimitHoldsAFileToItsPace/DownloadManager  # GetParam() = DownloadManager" 23
  SafetyTest.AFirstSyncOfThousandsOfFilesInANewFolderEnds 23
  PlexaLanTransferTest.TheSecondEngineFetchesALargeFileFromTheFirst 23
  PlexaLargeDownloadTest.ACutRangeGoesOnFromTheBytesAlreadyReceived 23
  ConvergeTest.AFixedSeedConverges 23
  PlexaHostProgramTest.AKillDuringBatchDownloadsLeavesNoConflictCopies 22
  PlexaLargeDownloadTest.RangesOfOneSourceGoOutOnKeptConnections 21
  SafetyTest.AFilePutBackWhereADeletionWaitsIsKeptBesideTheCloudsVersion 20
  SafetyTest.AnUploadOfAFileRemovedBeforeTheCloudsVersionArrivedEnds 20
  SafetyTest.AnUnreadableFileIsReportedOnceAndTheStatusSettles 20
  PlexaLargeDownloadTest.ABodyCutMidRangeIsFetchedAgain 20
  PlexaLargeDownloadTest.AStoppedDownloadResumesWithoutItsVerifiedBlocks 20
  SyncTest.SmallFilesGoUpFiftyToARequest 19
  AccountModelE2E.TheTrayShowsTheSyncAndItsMenuPausesTheEngine 19
)
