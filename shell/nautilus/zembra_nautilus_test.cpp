// zembra-nautilus.so loaded as Nautilus loads it (a GTypeModule calling its
// nautilus_module_* functions), its three providers driven with a
// NautilusFileInfo of the test's own against a fake engine. No Nautilus
// runs; a session bus of the program's own (dbus-daemon) carries the
// client's emblem notices.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
extern "C" {
#include <nautilus-extension.h>
// Nautilus's look-up of the items it holds, which Nautilus fills in at its
// start; the test answers with its own items.
extern NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location,
                                                      gboolean create);
}
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "shell/common/client_presence.h"
#include "shell/common/emblem_notice.h"
#include "shell/common/fake_engine_server.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using shell::Answer;
using shell::bytes;

// ---- a NautilusFileInfo of our own: a location, and the emblems added

struct TestFileInfo {
  GObject parent;
  GFile* location;
  std::vector<std::string>* emblems;
  int invalidated;
};
struct TestFileInfoClass {
  GObjectClass parent_class;
};

GFile* TestGetLocation(NautilusFileInfo* info) {
  return G_FILE(g_object_ref(reinterpret_cast<TestFileInfo*>(info)->location));
}
void TestAddEmblem(NautilusFileInfo* info, const char* name) {
  reinterpret_cast<TestFileInfo*>(info)->emblems->push_back(name);
}
void TestInvalidate(NautilusFileInfo* info) {
  reinterpret_cast<TestFileInfo*>(info)->invalidated++;
}
void TestFileInfoIfaceInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<NautilusFileInfoInterface*>(g_iface);
  iface->get_location = TestGetLocation;
  iface->add_emblem = TestAddEmblem;
  iface->invalidate_extension_info = TestInvalidate;
}
void TestFileInfoFinalize(GObject* object) {
  auto* self = reinterpret_cast<TestFileInfo*>(object);
  g_object_unref(self->location);
  delete self->emblems;
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))
      ->finalize(object);
}
void TestFileInfoClassInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = TestFileInfoFinalize;
}

GType TestFileInfoType() {
  static GType type = 0;
  if (!type) {
    GTypeInfo info = {};
    info.class_size = sizeof(TestFileInfoClass);
    info.class_init = TestFileInfoClassInit;
    info.instance_size = sizeof(TestFileInfo);
    type = g_type_register_static(G_TYPE_OBJECT, "ZembraTestFileInfo", &info,
                                  GTypeFlags(0));
    const GInterfaceInfo iface = {TestFileInfoIfaceInit, nullptr, nullptr};
    g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
  }
  return type;
}

NautilusFileInfo* NewFileInfo(const std::string& path) {
  auto* info = reinterpret_cast<TestFileInfo*>(
      g_object_new(TestFileInfoType(), nullptr));
  info->location = g_file_new_for_path(path.c_str());
  info->emblems = new std::vector<std::string>;
  return NAUTILUS_FILE_INFO(info);
}

std::vector<std::string> Emblems(NautilusFileInfo* info) {
  return *reinterpret_cast<TestFileInfo*>(info)->emblems;
}

int Invalidated(NautilusFileInfo* info) {
  return reinterpret_cast<TestFileInfo*>(info)->invalidated;
}

// The items "Nautilus" holds, by path (not owned).
std::map<std::string, NautilusFileInfo*>& HeldItems() {
  static auto* held = new std::map<std::string, NautilusFileInfo*>();
  return *held;
}
NautilusFileInfo* LookUpHeld(GFile* location, gboolean) {
  char* path = g_file_get_path(location);
  const auto it = HeldItems().find(path ? path : "");
  g_free(path);
  return it == HeldItems().end()
             ? nullptr
             : NAUTILUS_FILE_INFO(g_object_ref(it->second));
}

// ---- the program's session bus

// dbus-daemon on a socket in a folder of its own, for the whole program
// (the module connects once, at its loading); users other than ours may
// connect, as a spoofer would try. Ended by its process id.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/shell_nautilus_bus_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755);
    const std::string config = folder_ + "/bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type>"
        << "<listen>unix:path=" << folder_ << "/bus</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\">"
        << "<allow user=\"*\"/><allow send_destination=\"*\"/>"
        << "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
        << "</policy></busconfig>\n";
    address_ = "unix:path=" + folder_ + "/bus";
    const std::string program = "/usr/bin/dbus-daemon";
    platform::spawn_options options;
    options.detached = false;
    std::string error;
    daemon_ = platform::spawn_process(
        program, {program, "--config-file=" + config, "--nofork", "--nopidfile"},
        options, &error);
    ASSERT_GT(daemon_, 0) << error;
    ASSERT_TRUE(test_kit::eventually([&] {
      GDBusConnection* probe = Connect();
      if (!probe)
        return false;
      g_object_unref(probe);
      return true;
    }));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      ::waitpid(daemon_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static const std::string& address() { return address_; }
  // A connection of its own (as the client's), or null.
  static GDBusConnection* Connect() {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  pid_t daemon_ = -1;
  std::string folder_;
  static inline std::string address_;
};
const auto* const g_session_bus [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(new SessionBus);

// ---- the module as Nautilus loads it

using InitializeFn = void (*)(GTypeModule*);
using ListTypesFn = void (*)(const GType**, int*);
InitializeFn g_initialize = nullptr;

gboolean TestModuleLoad(GTypeModule* module) {
  g_initialize(module);
  return TRUE;
}
void TestModuleUnload(GTypeModule*) {}
void TestModuleClassInit(gpointer klass, gpointer) {
  G_TYPE_MODULE_CLASS(klass)->load = TestModuleLoad;
  G_TYPE_MODULE_CLASS(klass)->unload = TestModuleUnload;
}
GType TestModuleType() {
  static GType type = 0;
  if (!type) {
    GTypeInfo info = {};
    info.class_size = sizeof(GTypeModuleClass);
    info.class_init = TestModuleClassInit;
    info.instance_size = sizeof(GTypeModule);
    type = g_type_register_static(G_TYPE_TYPE_MODULE, "ZembraTestModule", &info,
                                  GTypeFlags(0));
  }
  return type;
}

// The provider type, loaded once per program (a type cannot be registered
// twice).
GType ProviderType() {
  static GType type = 0;
  if (type)
    return type;
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  const std::string path = std::string(bin ? bin : ".") + "/zembra-nautilus.so";
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    ADD_FAILURE() << ::dlerror();
    return 0;
  }
  g_initialize = reinterpret_cast<InitializeFn>(
      ::dlsym(lib, "nautilus_module_initialize"));
  auto list =
      reinterpret_cast<ListTypesFn>(::dlsym(lib, "nautilus_module_list_types"));
  if (!g_initialize || !list || !::dlsym(lib, "nautilus_module_shutdown")) {
    ADD_FAILURE() << "the module's exports are missing";
    return 0;
  }
  GTypeModule* module = G_TYPE_MODULE(g_object_new(TestModuleType(), nullptr));
  g_type_module_set_name(module, "zembra-nautilus");
  if (!g_type_module_use(module))
    return 0;
  const GType* types = nullptr;
  int n = 0;
  list(&types, &n);
  if (n != 1)
    return 0;
  type = types[0];
  return type;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class NautilusModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A Chinese desktop: the module's texts (taken from the packs) in the
    // language of its process, chosen at its first text.
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    char tmpl[] = "/tmp/shell_nautilus_XXXXXX";
    base_ = ::mkdtemp(tmpl);
    const GType type = ProviderType();
    ASSERT_NE(type, 0u);
    provider_ = g_object_new(type, nullptr);
    root_ = base_ / "Sync";
    Write(root_ / "a.txt", "a");
    Write(root_ / "docs" / "b.txt", "b");
    Write(base_ / "out" / "c.txt", "outside c");
    // The client's folders of this test alone.
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    // The client runs: its lock file is held.
    fs::create_directories(shell::ClientUserDataFolder());
    lock_fd_ = ::open(shell::ClientLockFilePath().c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd_, 0);
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(server_.listening());
    server_.Start([this](const bytes& request) {
      if (request == bytes{1})
        return Answer::Reply(
            shell::RootReply(platform::utf8_to_utf16(root_.string())));
      if (!request.empty() && request[0] == 0)
        return Answer::Reply(shell::StateReply(state_));
      return Answer::Close();
    });
  }
  void TearDown() override {
    server_.Stop();
    if (provider_)
      g_object_unref(provider_);
    if (lock_fd_ >= 0)
      ::close(lock_fd_);
    fs::remove(shell::ClientAccountFilePath());
    fs::remove_all(base_);
  }

  // Runs an overlay update to its end on this (the main) loop; the emblems
  // added, or nullopt when the provider completed at once.
  std::vector<std::string> Overlay(const std::string& path,
                                   NautilusOperationResult* first) {
    NautilusFileInfo* file = NewFileInfo(path);
    std::vector<std::string> emblems = Overlay(file, first);
    g_object_unref(file);
    return emblems;
  }
  std::vector<std::string> Overlay(NautilusFileInfo* file,
                                   NautilusOperationResult* first) {
    reinterpret_cast<TestFileInfo*>(file)->emblems->clear();
    bool completed = false;
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(+[](NautilusInfoProvider*, NautilusOperationHandle*,
                       NautilusOperationResult result, gpointer done) {
          EXPECT_EQ(result, NAUTILUS_OPERATION_COMPLETE);
          *static_cast<bool*>(done) = true;
        }),
        &completed, nullptr);
    g_closure_set_marshal(closure, g_cclosure_marshal_generic);
    NautilusOperationHandle* handle = nullptr;
    *first = nautilus_info_provider_update_file_info(
        NAUTILUS_INFO_PROVIDER(provider_), file, closure, &handle);
    if (*first == NAUTILUS_OPERATION_IN_PROGRESS) {
      EXPECT_NE(handle, nullptr);
      EXPECT_TRUE(test_kit::eventually([&] {
        g_main_context_iteration(nullptr, FALSE);
        return completed;
      }));
    }
    g_closure_sink(closure);
    return Emblems(file);
  }

  // The labels of a menu list (freed).
  static std::vector<std::string> Labels(GList* items) {
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
      char* label = nullptr;
      g_object_get(l->data, "label", &label, nullptr);
      out.push_back(label ? label : "");
      g_free(label);
    }
    return out;
  }

  GList* FileItems(const std::vector<std::string>& paths) {
    GList* files = nullptr;
    for (const std::string& p : paths)
      files = g_list_append(files, NewFileInfo(p));
    GList* items = nautilus_menu_provider_get_file_items(
        NAUTILUS_MENU_PROVIDER(provider_), files);
    g_list_free_full(files, g_object_unref);
    return items;
  }

  // Waits for the engine to get command `code`; its path.
  std::u16string WaitForCommand(int code) {
    std::u16string path;
    const bool got = test_kit::eventually([&] {
      for (const bytes& m : server_.requests()) {
        if (m.size() >= 6 && m[0] == 10 && m[1] == code) {
          const uint32_t n = m[2] | m[3] << 8 | m[4] << 16;
          path.clear();
          for (uint32_t i = 0; i + 1 < n; i += 2)
            path += char16_t(m[6 + i] | m[7 + i] << 8);
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(got) << "command " << code;
    return path;
  }

  gpointer provider_ = nullptr;
  fs::path base_, root_;
  int lock_fd_ = -1;
  std::atomic<uint8_t> state_{0x02};
  shell::PrivateRuntimeFolder runtime_;
  shell::FakeEngineServer server_;
};

TEST_F(NautilusModuleTest, OneTypeServesTheThreeProviders) {
  const GType type = ProviderType();
  EXPECT_TRUE(g_type_is_a(type, NAUTILUS_TYPE_INFO_PROVIDER));
  EXPECT_TRUE(g_type_is_a(type, NAUTILUS_TYPE_MENU_PROVIDER));
  EXPECT_TRUE(g_type_is_a(type, NAUTILUS_TYPE_PROPERTIES_MODEL_PROVIDER));
}

TEST_F(NautilusModuleTest, EmblemsComeOffTheMainThread) {
  NautilusOperationResult first;
  state_ = 0x84;
  EXPECT_EQ(Overlay((root_ / "a.txt").string(), &first),
            (std::vector<std::string>{"zembra-ignored", "zembra-error"}));
  EXPECT_EQ(first, NAUTILUS_OPERATION_IN_PROGRESS);
  state_ = 0x08;
  EXPECT_EQ(Overlay((root_ / "docs").string(), &first),
            std::vector<std::string>{"zembra-syncing"});
  state_ = 0x00;
  EXPECT_EQ(Overlay((root_ / "a.txt").string(), &first),
            std::vector<std::string>{"zembra-synced"});
  // Outside the sync folder and the folder itself: none.
  EXPECT_TRUE(Overlay((base_ / "out" / "c.txt").string(), &first).empty());
  EXPECT_TRUE(Overlay(root_.string(), &first).empty());

  // The client gone: no emblem, and the engine is not asked.
  ::close(lock_fd_);
  lock_fd_ = -1;
  const int before = server_.connections();
  EXPECT_TRUE(Overlay((root_ / "a.txt").string(), &first).empty());
  EXPECT_EQ(server_.connections(), before);
}

// The client's notice (a signal on the session bus from a connection of
// our user) has Nautilus forget the extension info of the items it names
// that it holds; Nautilus then asks the provider again, which asks the
// engine again. The same signal from another user's connection is not
// taken.
TEST_F(NautilusModuleTest, TheClientsNoticeRefreshesTheEmblems) {
  nautilus_file_info_getter = LookUpHeld;
  const std::string a = (root_ / "a.txt").string();
  const std::string docs = (root_ / "docs").string();
  NautilusFileInfo* file = NewFileInfo(a);
  NautilusFileInfo* folder = NewFileInfo(docs);
  HeldItems() = {{a, file}, {docs, folder}};
  NautilusOperationResult first;
  state_ = 0x08;
  EXPECT_EQ(Overlay(file, &first), std::vector<std::string>{"zembra-syncing"});

  // The module's match rule is on the bus once a call on the process's
  // session connection, which the module shares, has come back.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  GVariant* id = g_dbus_connection_call_sync(
      shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  g_object_unref(shared);

  // Another user names the folder (nobody, 65534), and has gone before our
  // notice is sent: the bus hands the module the two in that order.
  bool spoofed = false;
  if (::geteuid() == 0) {
    const std::string setpriv = "/usr/bin/setpriv";
    std::string error;
    platform::spawn_options options;
    options.detached = false;
    const pid_t child = platform::spawn_process(
        setpriv,
        {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
         "/usr/bin/dbus-send", "--session", "--type=signal",
         shell::kEmblemNoticePath,
         std::string(shell::kEmblemNoticeInterface) + "." +
             shell::kEmblemNoticeMember,
         "array:string:" + docs},
        options, &error);
    ASSERT_GT(child, 0) << error;
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "dbus-send as another user: " << status;
    spoofed = true;
  }

  GDBusConnection* client = SessionBus::Connect();
  ASSERT_NE(client, nullptr);
  const char* changed[] = {a.c_str(), "/nowhere/held", "relative/x", nullptr};
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      client, nullptr, shell::kEmblemNoticePath, shell::kEmblemNoticeInterface,
      shell::kEmblemNoticeMember,
      g_variant_new("(^as)", const_cast<char**>(changed)), nullptr));
  ASSERT_TRUE(g_dbus_connection_flush_sync(client, nullptr, nullptr));
  EXPECT_TRUE(test_kit::eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return Invalidated(file) == 1;
  }));
  EXPECT_EQ(Invalidated(folder), 0) << "taken from another user";
  if (!spoofed)
    std::cout << "not run as root: the other user's notice was not tried\n";

  // Nautilus asks again: a new question to the engine, the new state.
  state_ = 0x00;
  const int before = server_.connections();
  EXPECT_EQ(Overlay(file, &first), std::vector<std::string>{"zembra-synced"});
  EXPECT_EQ(server_.connections(), before + 1);

  // The next notice of the same connection is taken as well.
  const char* again[] = {a.c_str(), nullptr};
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      client, nullptr, shell::kEmblemNoticePath, shell::kEmblemNoticeInterface,
      shell::kEmblemNoticeMember,
      g_variant_new("(^as)", const_cast<char**>(again)), nullptr));
  EXPECT_TRUE(test_kit::eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return Invalidated(file) == 2;
  }));
  g_object_unref(client);
  HeldItems().clear();
  nautilus_file_info_getter = nullptr;
  g_object_unref(file);
  g_object_unref(folder);
}

TEST_F(NautilusModuleTest, MenusForFilesAndBackgrounds) {
  GList* items = FileItems({(root_ / "a.txt").string()});
  EXPECT_EQ(Labels(items),
            (std::vector<std::string>{"在Zembra网站上查看", "获取外链"}));
  ASSERT_NE(items, nullptr);
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(g_list_nth_data(items, 1)));
  nautilus_menu_item_list_free(items);
  EXPECT_EQ(WaitForCommand(13),
            platform::utf8_to_utf16((root_ / "a.txt").string()));

  NautilusFileInfo* folder = NewFileInfo((root_ / "docs").string());
  items = nautilus_menu_provider_get_background_items(
      NAUTILUS_MENU_PROVIDER(provider_), folder);
  g_object_unref(folder);
  EXPECT_EQ(Labels(items),
            (std::vector<std::string>{"在Zembra网站上查看", "共享此文件夹"}));
  nautilus_menu_item_list_free(items);

  // Several items inside: nothing.
  EXPECT_EQ(FileItems({(root_ / "a.txt").string(), (root_ / "docs").string()}),
            nullptr);
}

TEST_F(NautilusModuleTest, UploadCopiesThenTellsTheEngine) {
  Write(root_ / "c.txt", "kept");
  GList* items = FileItems({(base_ / "out" / "c.txt").string()});
  ASSERT_EQ(Labels(items), std::vector<std::string>{"上传到Zembra"});
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(items->data));
  nautilus_menu_item_list_free(items);
  EXPECT_EQ(WaitForCommand(16), platform::utf8_to_utf16(root_.string()));
  EXPECT_EQ(Read(root_ / "c.txt"), "kept");
  EXPECT_EQ(Read(root_ / "c (2).txt"), "outside c");
}

TEST_F(NautilusModuleTest, PropertiesOfTheSyncFolder) {
  Write(shell::ClientAccountFilePath(),
        "[property]\nacctype=2\naccphone=13800000000\nflag=Y\n"
        "ust=1.00GB  10.0%\nlst=9.00GB  90.0%\nmst=10.00GB\npe=10\nsyncdir=" +
            root_.string() + "/\n");
  auto models = [&](const std::string& path) {
    GList* files = g_list_append(nullptr, NewFileInfo(path));
    GList* out = nautilus_properties_model_provider_get_models(
        NAUTILUS_PROPERTIES_MODEL_PROVIDER(provider_), files);
    g_list_free_full(files, g_object_unref);
    return out;
  };
  GList* list = models(root_.string());
  ASSERT_EQ(g_list_length(list), 1u);
  auto* model = NAUTILUS_PROPERTIES_MODEL(list->data);
  EXPECT_STREQ(nautilus_properties_model_get_title(model), "常规");
  GListModel* rows = nautilus_properties_model_get_model(model);
  std::vector<std::pair<std::string, std::string>> got;
  for (guint i = 0; i < g_list_model_get_n_items(rows); ++i) {
    auto* item = NAUTILUS_PROPERTIES_ITEM(g_list_model_get_item(rows, i));
    got.emplace_back(nautilus_properties_item_get_name(item),
                     nautilus_properties_item_get_value(item));
    g_object_unref(item);
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Zembra账号：", "13800000000"},
      {"已用空间：", "1.00 GB (10.0 %)"},
      {"可用空间：", "9.00 GB (90.0 %)"},
      {"Zembra总容量：", "10.00 GB"},
      {"已用比例：", "10 %"},
      {"Zembra同步目录：", root_.string() + "/"},
  };
  EXPECT_EQ(got, want);
  g_list_free_full(list, g_object_unref);

  // Another item, or several: no section.
  EXPECT_EQ(models((root_ / "a.txt").string()), nullptr);
}

}  // namespace
