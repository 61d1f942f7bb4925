// The sync dispatcher as the assembly's units reach it: `dispatcher()`.
// Defined once per translation unit (the header is included once), so that
// units compiled together in one batch share it.
#pragma once

#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {
namespace {

[[maybe_unused]] sync_dispatcher* dispatcher() {
  return sync_dispatcher::GetInstance();
}

}  // namespace
}  // namespace engine
