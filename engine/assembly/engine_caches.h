// The engine's joins of the sync folder's caches and of the thumbnails
// (engine/caches/): what the links classes' members call, gathered so that
// the dispatcher's start, the network object's start and stop and the web
// receivers reach them in one place.
//
// Thread-safety: start_caches runs on the sync thread (the start of the
// sync); the thumbnail queue's start and stop on the frame thread (the
// network object's transfers); the receiver's results on the sync thread.
#pragma once

#include <string>

#include "engine/web/web_links.h"

namespace engine {

// The two caches take the sync folder (".delete" first, then ".cloud"),
// with the engine's links (the clear-done tip, the pending downloads).
void start_caches(const std::u16string& root);

// The thumbnail downloader starts and stops with the network object's
// transfers; its links (journal, network object, index) are set first.
void start_thumbnail_queue();
void stop_thumbnail_queue();

// The web requests' thumbnail results, handed to the downloader.
thumbnail_results& thumbnail_results_receiver();

}  // namespace engine
