// zembra-nautilus.so: the file-manager extensions faced to Nautilus (43 and
// later, libnautilus-extension-4). One GObject type serves the three
// provider interfaces Nautilus asks for:
//
// - NautilusInfoProvider: the overlay emblems. For each local item it
//   answers "in progress" at once and asks the engine on a worker thread
//   (one state query serves all four kinds); back on the main loop it adds
//   one emblem per matching kind ("zembra-synced" for the icon
//   "emblem-zembra-synced", ...) and reports the update complete. A
//   cancelled update is dropped quietly.
// - NautilusMenuProvider: the context-menu commands for selected items and
//   for a folder's background (shellverbs/ShellverbsExt.h). Choosing one runs
//   it on a worker thread, so an upload's copy never holds the window.
// - NautilusPropertiesModelProvider: a "常规" section on the sync folder's
//   properties with the account, the space, the used percentage and the
//   folder, from the client's account file.
//
// The client's emblem notices (shell/common/emblem_notice.h): a signal on
// the session bus from a connection of this user names items whose state
// changed; each one Nautilus holds has its extension info invalidated, so
// that Nautilus runs the info provider for it again (a new question to the
// engine). A sender's user is asked of the bus once per connection.
//
// Nautilus loads the module by its exported nautilus_module_* functions.
//
// Thread-safety: Nautilus calls every provider on its main thread; the
// workers touch only the shell_core objects, which lock for themselves.
#include <gio/gio.h>
// The module functions are declared without C linkage in the header.
extern "C" {
#include <nautilus-extension.h>
}

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/tsan.h"
#include "shell/common/client_presence.h"
#include "shell/common/emblem_notice.h"
#include "shell/common/shell_texts.h"
#include "shell/overlayext/ShellExt.h"
#include "shell/propsheet/account_profile.h"
#include "shell/shellverbs/ShellverbsExt.h"

#define ZEMBRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kEmblemPrefix[] = "emblem-";

struct ZembraProvider {
  GObject parent;
  shell::CShellExt* overlay;
};

struct ZembraProviderClass {
  GObjectClass parent_class;
};

GType zembra_provider_type = 0;
GObjectClass* zembra_provider_parent_class = nullptr;

// The local path of a file-manager item; empty for one that has none (a
// remote or virtual location).
std::string LocalPath(NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (!location)
    return std::string();
  char* path = g_file_get_path(location);
  g_object_unref(location);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// ---- NautilusInfoProvider

// One update, handed from the main thread to a worker and back. GLib's
// queues order the hand-overs; the two atomics state that order in our own
// code too (GLib's locks are invisible to a race detector).
struct UpdateHandle {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> queued{false};  // set by the main thread, then the worker
  std::atomic<unsigned> kinds{0};   // set by the worker, then the main thread
  ZembraProvider* provider;
  NautilusFileInfo* file;
  GClosure* closure;
  std::string path;
};

void QueryKinds(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* h = static_cast<UpdateHandle*>(data);
  unsigned kinds = 0;
  if (h->queued.load(std::memory_order_acquire) && !h->cancelled)
    kinds = h->provider->overlay->MemberKinds(h->path);
  h->kinds.store(kinds, std::memory_order_release);
  g_task_return_boolean(task, TRUE);
}

void KindsReady(GObject*, GAsyncResult*, gpointer data) {
  auto* h = static_cast<UpdateHandle*>(data);
  const unsigned kinds = h->kinds.load(std::memory_order_acquire);
  if (!h->cancelled) {
    for (int kind = shell::kOverlaySynced; kind <= shell::kOverlayError;
         ++kind) {
      if (kinds & (1u << kind))
        nautilus_file_info_add_emblem(
            h->file,
            shell::CShellExt::GetOverlayInfo(kind) + sizeof(kEmblemPrefix) - 1);
    }
    nautilus_info_provider_update_complete_invoke(
        h->closure, NAUTILUS_INFO_PROVIDER(h->provider),
        reinterpret_cast<NautilusOperationHandle*>(h),
        NAUTILUS_OPERATION_COMPLETE);
  }
  g_closure_unref(h->closure);
  g_object_unref(h->file);
  g_object_unref(h->provider);
  delete h;
}

NautilusOperationResult UpdateFileInfo(NautilusInfoProvider* provider,
                                       NautilusFileInfo* file,
                                       GClosure* update_complete,
                                       NautilusOperationHandle** handle) {
  std::string path = LocalPath(file);
  if (path.empty())
    return NAUTILUS_OPERATION_COMPLETE;
  auto* h = new UpdateHandle;
  h->provider = reinterpret_cast<ZembraProvider*>(g_object_ref(provider));
  h->file = NAUTILUS_FILE_INFO(g_object_ref(file));
  h->closure = g_closure_ref(update_complete);
  h->path = std::move(path);
  *handle = reinterpret_cast<NautilusOperationHandle*>(h);
  h->queued.store(true, std::memory_order_release);
  GTask* task = g_task_new(nullptr, nullptr, KindsReady, h);
  g_task_set_task_data(task, h, nullptr);
  g_task_run_in_thread(task, QueryKinds);
  g_object_unref(task);
  return NAUTILUS_OPERATION_IN_PROGRESS;
}

void CancelUpdate(NautilusInfoProvider*, NautilusOperationHandle* handle) {
  reinterpret_cast<UpdateHandle*>(handle)->cancelled = true;
}

void InfoProviderInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<NautilusInfoProviderInterface*>(g_iface);
  iface->update_file_info = UpdateFileInfo;
  iface->cancel_update = CancelUpdate;
}

// ---- NautilusMenuProvider

// One menu's selection and commands, shared by its items; its lock keeps
// commands chosen one after the other from running over each other.
struct SharedMenu {
  std::mutex lock;
  shell::ShellverbsExt menu;  // guarded by lock
};

struct ChosenCommand {
  std::shared_ptr<SharedMenu> shared;
  size_t offset;
};

// GLib's pool hands the command to its thread, and the task's data back for
// freeing, under its own lock, which ThreadSanitizer cannot see: both
// hand-overs are told to it (empty outside its builds).
void RunCommand(GTask* task, gpointer, gpointer data, GCancellable*) {
  platform::tsan_handover_acquire(data);
  auto* chosen = static_cast<ChosenCommand*>(data);
  {
    std::lock_guard<std::mutex> g(chosen->shared->lock);
    chosen->shared->menu.InvokeCommand(chosen->offset);
  }
  platform::tsan_handover_release(data);
  g_task_return_boolean(task, TRUE);
}

void FreeChosen(gpointer data) {
  platform::tsan_handover_acquire(data);
  delete static_cast<ChosenCommand*>(data);
}

void OnActivate(NautilusMenuItem*, gpointer data) {
  const auto* chosen = static_cast<ChosenCommand*>(data);
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  auto* command = new ChosenCommand(*chosen);
  g_task_set_task_data(task, command, FreeChosen);
  platform::tsan_handover_release(command);
  g_task_run_in_thread(task, RunCommand);
  g_object_unref(task);
}

void FreeChosenClosure(gpointer data, GClosure*) {
  FreeChosen(data);
}

// The items of a menu whose selection was read (under its lock).
GList* MenuItems(const std::shared_ptr<SharedMenu>& shared) {
  GList* items = nullptr;
  const std::vector<shell::MenuCommand>& commands =
      shared->menu.QueryContextMenu();
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string name =
        "ZembraMenu::command" + std::to_string(commands[i].kind);
    NautilusMenuItem* item = nautilus_menu_item_new(
        name.c_str(), commands[i].text.c_str(), commands[i].help.c_str(),
        nullptr);
    g_signal_connect_data(item, "activate", G_CALLBACK(OnActivate),
                          new ChosenCommand{shared, i}, FreeChosenClosure,
                          GConnectFlags(0));
    items = g_list_append(items, item);
  }
  return items;
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
  std::vector<std::string> selection;
  for (GList* l = files; l; l = l->next) {
    std::string path = LocalPath(NAUTILUS_FILE_INFO(l->data));
    // An item with no local path can be neither looked up nor copied.
    if (path.empty())
      return nullptr;
    selection.push_back(std::move(path));
  }
  if (selection.empty())
    return nullptr;
  auto shared = std::make_shared<SharedMenu>();
  std::lock_guard<std::mutex> g(shared->lock);
  shared->menu.Initialize(nullptr, selection);
  return MenuItems(shared);
}

GList* GetBackgroundItems(NautilusMenuProvider*,
                          NautilusFileInfo* current_folder) {
  const std::string folder = LocalPath(current_folder);
  if (folder.empty())
    return nullptr;
  auto shared = std::make_shared<SharedMenu>();
  std::lock_guard<std::mutex> g(shared->lock);
  shared->menu.Initialize(&folder, {});
  return MenuItems(shared);
}

void MenuProviderInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<NautilusMenuProviderInterface*>(g_iface);
  iface->get_file_items = GetFileItems;
  iface->get_background_items = GetBackgroundItems;
}

// ---- NautilusPropertiesModelProvider

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

GList* GetModels(NautilusPropertiesModelProvider*, GList* files) {
  if (!files || files->next)
    return nullptr;
  const std::string path = LocalPath(NAUTILUS_FILE_INFO(files->data));
  const std::string sync_folder =
      WithoutTrailingSlash(shell::ReadProfileSyncFolder(std::string()));
  if (path.empty() || sync_folder.empty() || path != sync_folder)
    return nullptr;
  const shell::PropertyPageValues v =
      shell::ReadAccountProfile(std::string(), shell::IsClientRunning());
  const std::string percent = v.signed_in
                                  ? shell::PercentText(v.percent)
                                  : std::string(shell::kPlaceholderText);
  const std::string used = shell::SpaceText(v.used);
  const std::string free = shell::SpaceText(v.free);
  const std::string total = shell::SpaceText(v.total);
  const std::pair<int, const std::string*> rows[] = {
      {shell::kPageAccountText, &v.account},
      {shell::kPageUsedText, &used},
      {shell::kPageFreeText, &free},
      {shell::kPageTotalText, &total},
      {shell::kPagePercentText, &percent},
      {shell::kPageSyncFolderText, &v.sync_folder},
  };
  GListStore* store = g_list_store_new(NAUTILUS_TYPE_PROPERTIES_ITEM);
  for (const auto& [name, value] : rows) {
    NautilusPropertiesItem* item = nautilus_properties_item_new(
        shell::Text(name).c_str(), value->c_str());
    g_list_store_append(store, item);
    g_object_unref(item);
  }
  NautilusPropertiesModel* model =
      nautilus_properties_model_new(shell::Text(shell::kPageTitleText).c_str(),
                                    G_LIST_MODEL(store));
  g_object_unref(store);
  return g_list_append(nullptr, model);
}

void PropertiesProviderInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<NautilusPropertiesModelProviderInterface*>(g_iface);
  iface->get_models = GetModels;
}

// ---- the client's emblem notices

// Senders by their unique names, which a bus never gives twice: those of
// this user and those of another (or of none the bus could tell). Main
// thread only.
struct NoticeSenders {
  std::set<std::string> ours;
  std::set<std::string> others;
};
constexpr size_t kMostSenders = 256;

NoticeSenders& Senders() {
  static NoticeSenders* senders = new NoticeSenders();
  return *senders;
}

void Remember(std::set<std::string>* set, const std::string& name) {
  if (set->size() >= kMostSenders)
    set->clear();
  set->insert(name);
}

// Has Nautilus forget the extension info of each item it holds among
// `paths` (an "as").
void InvalidateItems(GVariant* paths) {
  GVariantIter iter;
  g_variant_iter_init(&iter, paths);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&s", &path)) {
    if (path[0] != '/')
      continue;
    GFile* location = g_file_new_for_path(path);
    NautilusFileInfo* file = nautilus_file_info_lookup(location);
    g_object_unref(location);
    if (!file)
      continue;
    nautilus_file_info_invalidate_extension_info(file);
    g_object_unref(file);
  }
}

struct SenderCheck {
  std::string sender;
  GVariant* paths;
};

void OnSenderUser(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SenderCheck> check(static_cast<SenderCheck*>(data));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  bool ours = false;
  if (reply) {
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    ours = uid == ::getuid();
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  Remember(ours ? &Senders().ours : &Senders().others, check->sender);
  if (ours)
    InvalidateItems(check->paths);
  g_variant_unref(check->paths);
}

void OnEmblemNotice(GDBusConnection* bus,
                    const gchar* sender,
                    const gchar*,
                    const gchar*,
                    const gchar*,
                    GVariant* parameters,
                    gpointer) {
  if (!sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(as)")))
    return;
  NoticeSenders& senders = Senders();
  if (senders.others.count(sender))
    return;
  GVariant* paths = g_variant_get_child_value(parameters, 0);
  if (senders.ours.count(sender)) {
    InvalidateItems(paths);
    g_variant_unref(paths);
    return;
  }
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixUser",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnSenderUser,
                         new SenderCheck{sender, paths});
}

// Listens on the session bus for the rest of the process; without a bus
// the emblems are only as fresh as Nautilus's own reloads.
void ListenForEmblemNotices() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_debug("zembra: no session bus, emblems refresh with the folder: %s",
            error->message);
    g_error_free(error);
    return;
  }
  g_dbus_connection_signal_subscribe(
      bus, nullptr, shell::kEmblemNoticeInterface, shell::kEmblemNoticeMember,
      shell::kEmblemNoticePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      OnEmblemNotice, nullptr, nullptr);
  // The connection stays, held by the subscription, as long as the module.
}

// ---- the type

void ProviderInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<ZembraProvider*>(instance)->overlay = new shell::CShellExt();
}

void ProviderFinalize(GObject* object) {
  auto* self = reinterpret_cast<ZembraProvider*>(object);
  delete self->overlay;
  self->overlay = nullptr;
  zembra_provider_parent_class->finalize(object);
}

void ProviderClassInit(gpointer klass, gpointer) {
  zembra_provider_parent_class =
      G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = ProviderFinalize;
}

void RegisterType(GTypeModule* module) {
  GTypeInfo info = {};
  info.class_size = sizeof(ZembraProviderClass);
  info.class_init = ProviderClassInit;
  info.instance_size = sizeof(ZembraProvider);
  info.instance_init = ProviderInit;
  zembra_provider_type = g_type_module_register_type(
      module, G_TYPE_OBJECT, "ZembraNautilusProvider", &info, GTypeFlags(0));
  const GInterfaceInfo info_provider = {InfoProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, zembra_provider_type,
                              NAUTILUS_TYPE_INFO_PROVIDER, &info_provider);
  const GInterfaceInfo menu_provider = {MenuProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, zembra_provider_type,
                              NAUTILUS_TYPE_MENU_PROVIDER, &menu_provider);
  const GInterfaceInfo properties_provider = {PropertiesProviderInit, nullptr,
                                              nullptr};
  g_type_module_add_interface(module, zembra_provider_type,
                              NAUTILUS_TYPE_PROPERTIES_MODEL_PROVIDER,
                              &properties_provider);
}

}  // namespace

ZEMBRA_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  RegisterType(module);
  ListenForEmblemNotices();
}

ZEMBRA_EXPORT void nautilus_module_shutdown(void) {}

ZEMBRA_EXPORT void nautilus_module_list_types(const GType** types,
                                              int* num_types) {
  static GType list[1];
  list[0] = zembra_provider_type;
  *types = list;
  *num_types = 1;
}
