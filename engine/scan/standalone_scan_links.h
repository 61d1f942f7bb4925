// The change intake's, the tree comparison's and the scan thread's links
// while none are set (before the sync thread's start hook gives them the
// engine's, and in a test or benchmark of one part alone): the engine
// database is open and empty, nothing is excluded, no download runs, every
// notice goes nowhere, no locale text or computer name is known, and posted
// work runs on the engine's sync thread.
#pragma once

namespace engine {

class scan_links;

// One process-wide object.
scan_links& standalone_scan_links();

}  // namespace engine
