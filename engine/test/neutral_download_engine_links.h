// neutral_download_engine_links_rest<Base>: the neutral answers of the
// download queue's and handler's links (neutral_download_queue_rest,
// neutral_download_handler_rest, beside their standalone links) for the
// members the engine's download_engine_links leaves to the assembly, so that
// a test of the engine's class can make one:
// neutral_download_engine_links_rest<download_engine_links>.
#pragma once

#include "engine/download/download_engine_links.h"
#include "engine/download/neutral_download_handler_links.h"
#include "engine/download/neutral_download_queue_links.h"

namespace engine {

namespace engine_test {

template <class Base>
class neutral_download_engine_links_rest
    : public neutral_download_handler_rest<neutral_download_queue_rest<Base>> {
 public:
  using neutral_download_handler_rest<
      neutral_download_queue_rest<Base>>::neutral_download_handler_rest;
};

}  // namespace engine_test

}  // namespace engine
