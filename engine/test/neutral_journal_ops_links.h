// neutral_journal_ops_links: the journal operations' links with nothing around
// them, as the part keeps them when it stands alone
// (engine/content_manager/neutral_journal_ops_links.h, the one body of these
// answers). A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/content_manager/neutral_journal_ops_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_journal_ops_links;

}  // namespace engine_test

}  // namespace engine
