// The engine's links answer every member of their interface themselves: none
// of them derives from a part's neutral links (the standalone answers a part
// keeps for when nothing is around it, which the test kit hands to tests).
// A member the engine's class forgets then fails to compile instead of
// answering neutrally unseen. Each pair is checked here; the caches' links,
// local to engine_caches.cpp, are checked there.
#include <type_traits>

#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_file_change_links.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_tree_journal.h"
#include "engine/assembly/engine_upload_links.h"
#include "engine/assembly/engine_usb_import.h"
#include "engine/content_manager/neutral_file_change_links.h"
#include "engine/content_manager/neutral_journal_ops_links.h"
#include "engine/dispatcher/neutral_dispatcher_links.h"
#include "engine/dispatcher/neutral_tree_links.h"
#include "engine/download/io_dl_task_frame.h"
#include "engine/download/neutral_download_handler_links.h"
#include "engine/download/neutral_download_queue_links.h"
#include "engine/download/neutral_io_dl_task_links.h"
#include "engine/facade/neutral_plexa_links.h"
#include "engine/network/neutral_io_thread_links.h"
#include "engine/selsync/neutral_selsync_links.h"
#include "engine/upload/neutral_upload_dispatcher_links.h"
#include "engine/usb_import/neutral_usb_import_links.h"

namespace engine {

namespace {

template <class Neutral, class Engine>
constexpr bool answers_alone = !std::is_base_of_v<Neutral, Engine>;

}  // namespace

static_assert(answers_alone<neutral_dispatcher_links, engine_dispatcher_links>);
static_assert(answers_alone<neutral_tree_links, engine_tree_journal>);
static_assert(answers_alone<neutral_plexa_links, dispatcher_plexa_links>);
static_assert(answers_alone<neutral_plexa_links, engine_plexa_links>);
static_assert(answers_alone<neutral_plexa_links_beyond_dispatcher<plexa_links>,
                            engine_plexa_links>);
static_assert(
    answers_alone<neutral_plexa_links_beyond_dispatcher<dispatcher_plexa_links>,
                  engine_plexa_links>);
static_assert(
    answers_alone<neutral_download_queue_links, engine_download_links>);
static_assert(
    answers_alone<neutral_download_handler_links, engine_download_links>);
static_assert(answers_alone<neutral_download_queue_rest<download_engine_links>,
                            engine_download_links>);
static_assert(
    answers_alone<neutral_download_handler_rest<download_engine_links>,
                  engine_download_links>);
static_assert(answers_alone<neutral_io_dl_task_links, io_dl_task_frame>);
static_assert(answers_alone<neutral_io_thread_links, engine_io_thread_links>);
static_assert(
    answers_alone<neutral_file_change_links, engine_file_change_links>);
static_assert(
    answers_alone<neutral_journal_ops_links, engine_journal_ops_links>);
static_assert(
    answers_alone<neutral_upload_dispatcher_links, engine_upload_links>);
static_assert(answers_alone<neutral_selsync_links, engine_selsync_links>);
static_assert(answers_alone<neutral_usb_import_links, engine_usb_import_links>);

}  // namespace engine
