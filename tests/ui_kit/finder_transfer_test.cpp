// How items leave and enter the browser's file views: the clipboard's
// payloads read and written, the cloud items' placeholder and message 1025,
// copy, cut and paste by real keys, copy and move into folders (the engine's
// answers, numbered copies, our box for taken names), drags and drops with
// their picture, ghosts and border, the quit check seeing a running copy,
// and "download to" with its folder dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QFileDialog>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/common/shell_trace.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/system_utils.h"
#include "client/finder/cloud_data_operation.h"
#include "client/finder/data/file_jobs.h"
#include "client/finder/data/file_ops.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/finder_clipboard.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/qui/views/message_box.h"
#include "platform/ipc/user_socket.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace fc = finder_clipboard;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using Strings = std::vector<std::string>;

// A file that cannot be opened reads as the empty text, so comparing with expected contents also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The payloads ----

TEST(FinderClipboardFormat, AddressesListsAndTheirErrors) {
  // The path counts for accepted addresses only; rejected ones are checked by the return value.
  struct Uri {
    const char* uri;
    bool ok;
    std::string path;
  } uris[] = {
      {"file:///home/u/a%20b.txt", true, "/home/u/a b.txt"},
      {"file://localhost/x", true, "/x"},
      {"FILE:///Upper/Scheme", true, "/Upper/Scheme"},
      {"file:///%E4%B8%AD.txt", true, "/中.txt"},
      {"file:///a?query#frag", true, "/a"},
      {"file://other.host/x", false, ""},
      {"http://host/x", false, ""},
      {"file:", false, ""},
      {"file://", false, ""},
      {"file:///bad%2", false, ""},
      {"file:///bad%zz", false, ""},
      {"file:///nul%00inside", false, ""},
      {"file:relative", false, ""},
      // Bytes that are no UTF-8 would be read as another name ("/d/a" and
      // U+FFFD): a lone byte, a cut sequence, an overlong '/', a surrogate.
      {"file:///d/a%FF", false, ""},
      {"file:///d/a%E4%B8", false, ""},
      {"file:///d/%C0%AFx", false, ""},
      {"file:///d/%ED%A0%80", false, ""},
      {"file:///d/a\xff", false, ""},
  };
  for (const Uri& u : uris) {
    std::string path;
    EXPECT_EQ(fc::DecodeFileUri(u.uri, &path), u.ok) << u.uri;
    if (u.ok) {
      EXPECT_EQ(path, u.path) << u.uri;
    }
  }
  // Every byte but the plain ones escaped; what is written reads back.
  const std::string odd = "/a b/%25/#?;\n\r\x01\xe4\xb8\xad~";
  EXPECT_EQ(fc::EncodeFileUri("/a b"), "file:///a%20b");
  std::string back;
  ASSERT_TRUE(fc::DecodeFileUri(fc::EncodeFileUri(odd), &back));
  EXPECT_EQ(back, odd);
  // Lists: comments and foreign addresses passed over, CR LF or LF.
  EXPECT_EQ(fc::DecodeUriList("# comment\r\nfile:///a\r\nhttp://x/y\n"
                              "file:///b%20c\n\nfile:///d"),
            (Strings{"/a", "/b c", "/d"}));
  // The odd path contains CR and LF; unless they are escaped, the line-based list would split it
  // in two.
  EXPECT_EQ(fc::DecodeUriList(fc::EncodeUriList({"/a", odd})),
            (Strings{"/a", odd}));
  // An undecodable address is dropped alone, and the entries after it are still read.
  EXPECT_EQ(fc::DecodeUriList("file:///d/a%FF\r\nfile:///d/a\r\n"),
            (Strings{"/d/a"}));
  bool move = false;
  Strings paths;
  // The first line is the verb and the paths follow; a verb other than "cut" or "copy", such as
  // "move" below, makes the whole payload invalid.
  EXPECT_TRUE(fc::DecodeCopiedFiles("cut\nfile:///a\nfile:///b", &move, &paths));
  EXPECT_TRUE(move);
  EXPECT_EQ(paths, (Strings{"/a", "/b"}));
  EXPECT_TRUE(fc::DecodeCopiedFiles(fc::EncodeCopiedFiles({"/x"}, false),
                                    &move, &paths));
  EXPECT_FALSE(move);
  EXPECT_EQ(paths, Strings{"/x"});
  EXPECT_FALSE(fc::DecodeCopiedFiles("move\nfile:///a", &move, &paths));
  EXPECT_FALSE(fc::DecodeCopiedFiles("", &move, &paths));
}

// Each row is written and read back. A cloud payload leaves the public types out, so Read has to
// take the paths from the private type there.
TEST(FinderClipboardFormat, ThePayloadsOfCopyCutAndCloudItems) {
  client_test::EnsureApplication();
  struct Case {
    const char* what;
    bool move;
    bool cloud;
    std::string gnome;  // "" absent
    std::string kde;
    std::string uris;
  } cases[] = {
      {"copy", false, false, "copy\nfile:///s/a%20b\nfile:///s/c", "0",
       "file:///s/a%20b\r\nfile:///s/c\r\n"},
      {"cut", true, false, "cut\nfile:///s/a%20b\nfile:///s/c", "1",
       "file:///s/a%20b\r\nfile:///s/c\r\n"},
      // Cloud items: only the browser's own type.
      {"cloud copy", false, true, "", "", ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QMimeData> data(
        fc::MakeMimeData({u"/s/a b", u"/s/c"}, c.move, c.cloud));
    // Qt returns empty bytes for a type that is not present, so the empty expected texts stand for
    // absence.
    EXPECT_EQ(data->data(fc::kGnomeCopied).toStdString(), c.gnome) << c.what;
    EXPECT_EQ(data->data(fc::kKdeCut).toStdString(), c.kde) << c.what;
    EXPECT_EQ(data->data(fc::kUriList).toStdString(), c.uris) << c.what;
    EXPECT_EQ(data->hasFormat(fc::kCloudItems), c.cloud) << c.what;
    const fc::Files files = fc::Read(data.get());
    EXPECT_EQ(files.paths, (std::vector<std::u16string>{u"/s/a b", u"/s/c"}))
        << c.what;
    EXPECT_EQ(files.move, c.move) << c.what;
    EXPECT_EQ(files.cloud_items, c.cloud) << c.what;
  }
  // Another program's list: a uri-list with the KDE cut mark.
  QMimeData foreign;
  // Without the file manager's own format, the paths come from the URI list and the move flag from
  // the KDE mark.
  foreign.setData(fc::kUriList, "file:///o/x\r\n");
  foreign.setData(fc::kKdeCut, "1");
  EXPECT_EQ(fc::Read(&foreign).paths, std::vector<std::u16string>{u"/o/x"});
  EXPECT_TRUE(fc::Read(&foreign).move);
  // Plain text that looks like a file address does not count as files.
  QMimeData text;
  text.setText("file:///not/a/list");
  EXPECT_FALSE(fc::HasFiles(&text));
}

// ---- The engine and the views' window ----

class TransferEngine : public client_test::BrowserEngine {
 public:
  HRESULT copy_result = E_FAIL;
  HRESULT move_result = E_FAIL;

  static std::string List(const plexa_text_list* l) {
    std::string out;
    // Joins the entries with a comma and a blank, so two sources read "a, b" in the noted call.
    for (uint32_t i = 0; i < l->count; ++i)
      out += (i ? ", " : "") + U8(l->texts[i]);
    return out;
  }
  HRESULT CopyCloudFiles(const plexa_text_list* l, const char16_t* d) override {
    Note("CopyCloudFiles(" + List(l) + " -> " + U8(d) + ")");
    return copy_result;
  }
  HRESULT MoveCloudFiles(const plexa_text_list* l, const char16_t* d) override {
    Note("MoveCloudFiles(" + List(l) + " -> " + U8(d) + ")");
    return move_result;
  }
  HRESULT UploadCloudFiles(const plexa_text_list* l,
                           const char16_t* d) override {
    Note("UploadCloudFiles(" + List(l) + " -> " + U8(d) + ")");
    return S_OK;
  }
  HRESULT CacheCloudFiles(const plexa_text_list* l,
                          const char16_t* d) override {
    Note("CacheCloudFiles(" + List(l) + " -> " + U8(d) + ")");
    return S_OK;
  }
  // None of the tests' files is the engine's to delete.
  HRESULT DeleteCloudFiles(const plexa_text_list*, int32_t) override {
    // Declining leaves the delete to the client's own file job, which the search results test
    // relies on.
    return E_FAIL;
  }
};

// Installs itself as the download service for as long as it lives, with a fake engine and host
// behind the base's pointers.
class TransferService : public DownloadService {
 public:
  TransferService()
      : engine(platform::make_com_object<TransferEngine>()),
        fake_host(platform::make_com_object<client_test::FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
    // The base gets plain pointers; the references are held by the two members below.
    plexa2_ = engine.get();
    host_ = fake_host.get();
  }
  ~TransferService() override {
    // Cleared in the body, since the members that own both objects are released before the base's
    // destructor runs.
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }

  platform::com_ptr<TransferEngine> engine;
  platform::com_ptr<client_test::FakeHost> fake_host;
};

void SendMouse(QWidget* w,
               QEvent::Type type,
               QPoint at,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Qt's buttons argument is the state after the event: none for the release, left still held for
  // press and move.
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons,
                    mods);
  // Delivered synchronously, so a drag started by a move has run to its end when this returns.
  QApplication::sendEvent(w, &event);
}

// A signed-in user with a sync folder on disk, two icon views in one window, a recording engine
// and a fake drag. Tests create files with Touch, call Open to bind a browser to the views, act by
// keys, mouse or drops, and wait with WaitForFileJobs before they look at the disk.
class Transfers : public client_test::EventsTest {
 protected:
  Transfers() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_);
    User* u = SignIn();
    // The same id as the last used profile below, so that the profile asked for belongs to this
    // user.
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
    // The placeholders' private folder in this test's own runtime folder.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv further down may invalidate the pointer.
    old_runtime_ = old ? old : "";
    runtime_ = home_.root + "/run";
    fs::create_directories(runtime_);
    // The XDG rules ask for a runtime folder that its owner alone can access.
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    window_ = std::make_unique<QWidget>();
    // The size matters: the drag test counts on three columns, and the drop test on free space at
    // the lower right.
    window_->resize(400, 330);
    // The window is the parent of both views and deletes them; icon_ and list_ must not be used
    // after window_ is reset.
    icon_ = new FinderIconView(window_.get());
    icon_->setGeometry(0, 0, 400, 330);
    list_ = new FinderIconView(window_.get());
    list_->hide();
    current_ = this;
    // The lambda captures nothing and reaches the fixture through current_, which is therefore set
    // just before. The window it returns is a member, owned by the fixture and not by the finder.
    Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
      finder->SetFileViews(current_->icon_->contents(),
                           current_->list_->contents());
      return &current_->recording_window_;
    });
    // Replaces the system's drag loop. The payload is copied format by format, so it can still be
    // read after the drag, and during_drag_ runs with that copy in place, while the view still
    // counts the drag as its own.
    FinderIconContents::SetDragRunnerForTesting(
        [this](QMimeData* data, const QImage& picture, QPoint hot) {
          dragged_.reset(new QMimeData);
          for (const QString& f : data->formats())
            dragged_->setData(f, data->data(f));
          drag_picture_ = picture;
          drag_hot_spot_ = hot;
          if (during_drag_)
            during_drag_();
          // The drag reports a move whatever during_drag_ did; the action of the drop itself is
          // checked through Drop.
          return Qt::MoveAction;
        });
    QGuiApplication::clipboard()->clear();
  }
  ~Transfers() override {
    // The hooks capture the fixture or a test's locals, so they go before anything they refer to.
    FinderIconContents::SetDragRunnerForTesting(nullptr);
    SetFolderDialogHookForTesting(nullptr);
    finder_shell::SetMessageBoxHookForTesting(nullptr);
    for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
      box->Close();
    // Jobs answer through the UI loop; they have to end while the finder and the views still
    // exist.
    WaitForFileJobs();
    CloudDataOperation::DeleteInstance();
    // The fixture's own reference goes first, then the browser's state, then the window, whose
    // pending events are run before the provider is destroyed.
    finder_.reset();
    Finder::ResetForTesting();
    window_.reset();
    ui_kit_test::Settle();
    FolderDataProvider::DestroyInstance();
    QGuiApplication::clipboard()->clear();
    ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    // Cleared last, because the window factory reads it.
    current_ = nullptr;
  }

  void Touch(const std::string& relative, const std::string& text = "x") {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative) << text;
  }
  std::u16string Path(const std::string& relative) {
    return utf8_to_utf16(root_ + "/" + relative);
  }
  FinderIconContents* Open(const std::string& relative = "") {
    // Shown before the focus is set, since the key tests send their keys to the contents.
    window_->show();
    // Opening runs the window factory, which connects the new finder to the fixture's two views.
    finder_ = Finder::OpenBrowserWindow(
        GetDefaultProfile(),
        utf8_to_utf16(relative.empty() ? root_ : root_ + "/" + relative));
    FinderIconContents* c = icon_->contents();
    c->BecomeProviderObserver();
    c->setFocus();
    return c;
  }
  void Select(FinderIconContents* c, const std::vector<std::string>& names) {
    c->ClearSelection();
    for (const std::string& n : names)
      ASSERT_TRUE(c->SelectItem(Path(n), true)) << n;
  }
  std::vector<std::string> Selected(FinderIconContents* c) {
    std::vector<std::string> out;
    // Takes what follows the last slash; without a slash, npos + 1 wraps to 0 and the whole text
    // is kept.
    for (const std::u16string& p : c->GetSelectedItems())
      out.push_back(utf16_to_utf8(p.substr(p.rfind(u'/') + 1)));
    return out;
  }
  void Advance(uint64_t ms) {
    // Time is the fixture's clock: it jumps first, and running the UI loop then fires what has
    // become due. No real time is waited for.
    threads_.clock.advance(ms);
    threads_.RunUi();
  }
  void WaitForFileJobs() {
    // The UI loop has to be run on each try, as a job leaves the list when its answer is handled
    // there.
    ASSERT_TRUE(test_kit::eventually([&] {
      threads_.RunUi();
      return RunningFileJobs().empty();
    }));
  }
  Strings EngineCalls(const std::string& prefix) {
    Strings out;
    for (const std::string& c : service_.engine->calls) {
      // A match at position 0 means the call begins with the prefix.
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    }
    return out;
  }
  // The clipboard's types and their bytes.
  std::string Clip(const char* type) {
    // Empty when the clipboard does not offer the type.
    return QGuiApplication::clipboard()->mimeData()->data(type).toStdString();
  }
  // The items the view shows as cut.
  Strings CutNames(FinderIconContents* c) {
    Strings out;
    // Names come in display order, not in the order they were cut.
    for (FinderItem* item : c->items().InDisplayOrder()) {
      if (item->cut)
        out.push_back(utf16_to_utf8(item->info.sFileName));
    }
    return out;
  }
  // A record the provider would report for `relative`.
  FileItemInfo RecordOf(const std::string& relative) {
    FileItemInfo r;
    const std::u16string p = Path(relative);
    // The folder keeps its closing slash: "/s/deep/x.txt" becomes "/s/deep/" and "x.txt".
    r.sFolderPath = p.substr(0, p.rfind(u'/') + 1);
    r.sFileName = p.substr(p.rfind(u'/') + 1);
    return r;
  }
  void SetClipboardText() {
    // Puts foreign contents on the clipboard, so a test can see whether a transfer empties it.
    QGuiApplication::clipboard()->setText("something else");
  }
  std::string LastBoxText() {
    qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
    // Empty when no box was shown.
    return box ? utf16_to_utf8(box->text()) : "";
  }
  // Sends a drop of `data` at `at` (enter, move, drop as Qt delivers them).
  Qt::DropAction Drop(FinderIconContents* c,
                      const QMimeData* data,
                      QPoint at,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Both actions are offered, so the choice between copy and move is the view's, made from the
    // modifiers and the drag's origin.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, mods);
    QApplication::sendEvent(c, &enter);
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, mods);
    QApplication::sendEvent(c, &move);
    QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton, mods);
    QApplication::sendEvent(c, &drop);
    // A refused drop is reported as IgnoreAction, whatever action the event still carries.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  }

  std::string root_;
  std::string runtime_;
  std::string old_runtime_;
  TransferService service_;
  ScopedShellTrace trace_;
  client_test::Lines log_;
  // Takes the address of log_, which is declared above it and therefore already constructed.
  client_test::RecordingWindow recording_window_{&log_};
  std::unique_ptr<QWidget> window_;
  FinderIconView* icon_ = nullptr;
  FinderIconView* list_ = nullptr;
  std::shared_ptr<Finder> finder_;
  std::unique_ptr<QMimeData> dragged_;
  QImage drag_picture_;
  QPoint drag_hot_spot_;
  // Run inside the fake drag; the tests use it to drop while the view is still the source.
  std::function<void()> during_drag_;
  static inline Transfers* current_ = nullptr;
};

// ---- The placeholder and message 1025 ----

TEST_F(Transfers, PlaceholderNameStatesAndItsRemoval) {
  // Data1, Data2 upper-case, Data3 lower-case, Data4 upper-case.
  const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xcd, 0xab, 0xef, 0xbe,
                            0x0a, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17};
  // The first three fields are stored with the low byte first: 78 56 34 12 reads 12345678, cd ab
  // reads ABCD and ef be reads beef. The last eight bytes keep their order, 0AB1C2D3E4F50617.
  EXPECT_EQ(utf16_to_utf8(CloudDataOperation::PlaceholderNameForGuid(guid)),
            "12345678ABCDbeef0AB1C2D3E4F50617.qdt");

  CloudDataOperation* op = CloudDataOperation::GetInstance();
  EXPECT_EQ(op->state(), CloudDataOperation::kIdle);
  // The second argument comes back from kind() and the third from act_on_drop(), as the drag
  // transfer below shows with 2 and false.
  const std::u16string first =
      op->BeginClipboardTransfer({Path("c1"), Path("c2")}, 1, true);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(op->state(), CloudDataOperation::kPending);
  const std::string file = utf16_to_utf8(first);
  EXPECT_EQ(fs::path(file).parent_path().string(),
            runtime_ + "/" + CloudDataOperation::kFolder);
  EXPECT_EQ(ReadFile(file), "vvcp");
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &st), 0);
  // The folder opens for its owner alone, and the placeholder can be read and written by the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::u16string name = op->placeholder_name();
  // 32 hex digits and the four characters of ".qdt".
  ASSERT_EQ(name.size(), 36u);
  // The name matches in any folder, exactly as written.
  EXPECT_TRUE(op->IsPlaceholderFile(u"/elsewhere/" + name));
  std::u16string upper = name;
  for (char16_t& ch : upper)
    ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
  // The suffix has lower-case letters as well, so the names differ even if the digits of Data3
  // hold no letter.
  ASSERT_NE(upper, name);  // Data3 has lower-case letters or digits only
  EXPECT_FALSE(op->IsPlaceholderFile(u"/elsewhere/" + upper));
  std::vector<std::u16string> items;
  ASSERT_TRUE(op->GetItems(&items));
  EXPECT_EQ(items, (std::vector<std::u16string>{Path("c1"), Path("c2")}));

  // A new Begin replaces the old: the old name no longer matches.
  const std::u16string second = op->BeginDragTransfer({Path("c3")}, 2, false);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_FALSE(op->IsPlaceholderFile(first));
  // The replaced placeholder's file is gone as soon as the new transfer has begun.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(op->GetItems(&items));
  EXPECT_EQ(items, std::vector<std::u16string>{Path("c3")});
  EXPECT_EQ(op->kind(), 2);
  EXPECT_FALSE(op->act_on_drop());
  op->Finish(true);
  EXPECT_EQ(op->state(), CloudDataOperation::kIdle);
  // Finishing restores the default; the false given with the drag must not carry over to later
  // transfers.
  EXPECT_TRUE(op->act_on_drop());
  // An idle transfer still answers true and hands out an empty list.
  ASSERT_TRUE(op->GetItems(&items));
  EXPECT_TRUE(items.empty());

  // Only a regular file holding exactly "vvcp" is removed as a copy.
  const std::string dir = home_.root + "/copies";
  fs::create_directories(dir + "/folder.qdt");
  std::ofstream(dir + "/a.qdt") << "vvcp";
  std::ofstream(dir + "/b.qdt") << "vvcpx";
  std::ofstream(dir + "/c.qdt") << "data";
  fs::create_symlink(dir + "/a.qdt", dir + "/link.qdt");
  // The link is tried first, while the file it points to still exists, so its refusal is due to
  // being a link and not to a missing target.
  struct Copy {
    const char* name;
    bool removed;
  } copies[] = {{"link.qdt", false}, {"a.qdt", true}, {"b.qdt", false},
                {"c.qdt", false},    {"folder.qdt", false}, {"none", false}};
  for (const Copy& c : copies) {
    EXPECT_EQ(CloudDataOperation::RemovePlaceholderCopy(dir + "/" + c.name),
              c.removed)
        << c.name;
    // symlink_status looks at the link itself instead of following it; "none" was not there in the
    // first place.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir + "/" + c.name)), !c.removed &&
                                                 std::string(c.name) != "none")
        << c.name;
  }

  // Left-overs of an earlier run go at start; other files stay.
  const std::string folder = runtime_ + "/" + CloudDataOperation::kFolder;
  std::ofstream(folder + "/0123456789ABCDEF0123456789abcdef.qdt") << "vvcp";
  std::ofstream(folder + "/notes.txt") << "vvcp";
  // A count of one also shows that the transfers above left no placeholder behind.
  EXPECT_EQ(CloudDataOperation::RemoveStalePlaceholders(), 1);
  EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
}

TEST_F(Transfers, MessageFromAPeerBringsTheCloudItemsIntoItsFolder) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  CloudDataOperation* op = CloudDataOperation::GetInstance();
  const std::string target = home_.root + "/Desktop";
  fs::create_directories(target);
  const std::vector<std::u16string> items = {Path("cloud/a.bin"),
                                             Path("cloud/b.bin")};
  // A reported path starts the transfer if the event is 2, the path is absolute, the name matches
  // and it is not the placeholder itself. The first four rows break one condition each, and the
  // last one keeps them all.
  struct Case {
    const char* what;
    std::string copy_at;  // "" the placeholder's own path
    bool relative;
    int64_t event;
    bool rename_copy;  // a name that differs in case
    bool acts;
  } cases[] = {
      {"another event", target, false, 4, false, false},
      {"the placeholder being made", "", false, 2, false, false},
      {"another name", target, false, 2, true, false},
      {"a relative path", target, true, 2, false, false},
      {"a copy in a writable folder", target, false, 2, false, true},
  };
  for (const Case& c : cases) {
    service_.engine->calls.clear();
    const std::u16string placeholder =
        op->BeginClipboardTransfer(items, 1, true);
    ASSERT_FALSE(placeholder.empty());
    std::string name = utf16_to_utf8(op->placeholder_name());
    // The first character becomes A, or B if it was A already, so the name keeps its length but
    // cannot match.
    if (c.rename_copy)
      name[0] = name[0] == 'A' ? 'B' : 'A';
    std::string copy = c.copy_at.empty() ? utf16_to_utf8(placeholder)
                                         : c.copy_at + "/" + name;
    if (!c.copy_at.empty())
      std::ofstream(copy) << "vvcp";
    // Set after the transfer has begun: a transfer that acts empties the clipboard, and one that
    // does not leaves this text and stays pending.
    SetClipboardText();
    std::u16string reported = utf8_to_utf16(copy);
    // Dropping the leading slash makes the path relative although the file exists.
    if (c.relative)
      reported = reported.substr(1);
    op->OnShellChange(reported, c.event);
    // Copies are removed in the background. The wait is there for the refusing rows too, so that a
    // wrong removal would be noticed.
    ASSERT_TRUE(test_kit::eventually(
        [] { return CloudDataOperation::PendingRemovalsForTesting() == 0; }));
    if (c.acts) {
      // The items are passed in their original order, and the destination is the folder in which
      // the copy turned up.
      EXPECT_EQ(EngineCalls("CacheCloudFiles"),
                Strings{"CacheCloudFiles(" + root_ + "/cloud/a.bin, " + root_ +
                        "/cloud/b.bin -> " + target + ")"});
      EXPECT_FALSE(fs::exists(copy)) << c.what;
      EXPECT_EQ(op->state(), CloudDataOperation::kIdle) << c.what;
      EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << c.what;
    } else {
      EXPECT_TRUE(EngineCalls("CacheCloudFiles").empty()) << c.what;
      EXPECT_TRUE(fs::exists(copy)) << c.what;
      EXPECT_EQ(op->state(), CloudDataOperation::kPending) << c.what;
      EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty()) << c.what;
      if (!c.copy_at.empty())
        fs::remove(copy);
    }
  }

  // A folder that cannot be written: the message, no engine call; the copy
  // still goes and the transfer ends.
  std::vector<std::string> unwritable = {home_.root + "/gone"};
  // Run as root, the test tries the missing folder alone.
  if (::geteuid() != 0) {  // the owner's rights bind only others than root
    fs::create_directories(home_.root + "/locked");
    fs::permissions(home_.root + "/locked", fs::perms::owner_read |
                                                fs::perms::owner_exec);
    unwritable.push_back(home_.root + "/locked");
  }
  for (const std::string& folder : unwritable) {
    service_.engine->calls.clear();
    op->BeginClipboardTransfer(items, 1, true);
    const std::string copy =
        folder + "/" + utf16_to_utf8(op->placeholder_name());
    // No copy is written beforehand, as neither folder can take one; the report is enough to bring
    // the message and end the transfer.
    op->OnShellChange(utf8_to_utf16(copy), 2);
    EXPECT_EQ(LastBoxText(), PackText8(18400)) << folder;
    EXPECT_TRUE(EngineCalls("CacheCloudFiles").empty()) << folder;
    EXPECT_EQ(op->state(), CloudDataOperation::kIdle) << folder;
    if (auto* box = qui::ZembraStyleMessageBox::last_shown())
      ui_kit_test::Shoot("finder_transfer_permission_box", box->widget());
    // Closed before the next folder, so that each round starts without an open box.
    for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
      box->Close();
  }
  // A reported copy while the engine is absent still goes.
  DownloadService::SetInstanceForTesting(nullptr);
  op->BeginClipboardTransfer(items, 1, true);
  const std::string copy = target + "/" + utf16_to_utf8(op->placeholder_name());
  std::ofstream(copy) << "vvcp";
  op->OnShellChange(utf8_to_utf16(copy), 2);
  ASSERT_TRUE(test_kit::eventually(
      [] { return CloudDataOperation::PendingRemovalsForTesting() == 0; }));
  EXPECT_FALSE(fs::exists(copy));
  // Puts the fixture's service back after the part that ran without one.
  DownloadService::SetInstanceForTesting(&service_);
}

// ---- Copy, cut and paste by keys ----

TEST_F(Transfers, CopyAndCutPutTheirPayloadsAndTheCutMarksFollow) {
  Touch("a.txt");
  Touch("b.txt");
  Touch("c.txt");
  Touch("cloud.bin");
  service_.engine->states[Path("cloud.bin")] = 3;  // kept off the disk
  FinderIconContents* c = Open();
  // The view shows the items by name, and the payloads checked below list them in that order.
  Select(c, {"a.txt", "b.txt"});
  QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clip(fc::kGnomeCopied), "copy\nfile://" + root_ +
                                        "/a.txt\nfile://" + root_ + "/b.txt");
  EXPECT_EQ(Clip(fc::kKdeCut), "0");
  EXPECT_EQ(Clip(fc::kUriList),
            "file://" + root_ + "/a.txt\r\nfile://" + root_ + "/b.txt\r\n");
  EXPECT_TRUE(CutNames(c).empty());
  EXPECT_TRUE(c->CanPaste());

  QTest::keyClick(c, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Clip(fc::kGnomeCopied), "cut\nfile://" + root_ +
                                        "/a.txt\nfile://" + root_ + "/b.txt");
  EXPECT_EQ(Clip(fc::kKdeCut), "1");
  EXPECT_EQ(CutNames(c), (Strings{"a.txt", "b.txt"}));
  // Copying other files: the cut items lose their marks.
  Select(c, {"c.txt"});
  // Ctrl+Insert copies just as Ctrl+C does. It replaces the cut payload, and with it the marks.
  QTest::keyClick(c, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(CutNames(c).empty());
  // Another program cuts one of ours and one of its own: that one stays cut.
  Select(c, {"a.txt", "b.txt"});
  QTest::keyClick(c, Qt::Key_X, Qt::ControlModifier);
  // The clipboard takes ownership in setMimeData, so the object is not deleted here.
  auto* foreign = new QMimeData;
  foreign->setData(fc::kUriList,
                   QByteArray::fromStdString("file://" + root_ +
                                             "/b.txt\r\nfile:///o/x\r\n"));
  foreign->setData(fc::kKdeCut, "1");
  QGuiApplication::clipboard()->setMimeData(foreign);
  // The view's marks follow the clipboard: a.txt is no longer listed and loses its mark, and /o/x
  // has no item here.
  EXPECT_EQ(CutNames(c), Strings{"b.txt"});

  // A cloud item with a local file: one placeholder under the private type.
  Select(c, {"cloud.bin", "a.txt"});
  QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);
  CloudDataOperation* op = CloudDataOperation::GetInstance();
  const std::string placeholder = utf16_to_utf8(op->placeholder_path());
  ASSERT_FALSE(placeholder.empty());
  // The private type carries the placeholder's address instead of the items' own; those are kept
  // in the transfer and read below.
  EXPECT_EQ(Clip(fc::kCloudItems), "copy\n" + fc::EncodeFileUri(placeholder));
  // The public types stay empty, so a program that knows these alone finds no files to paste.
  EXPECT_EQ(Clip(fc::kUriList), "");
  EXPECT_EQ(Clip(fc::kGnomeCopied), "");
  std::vector<std::u16string> items;
  op->GetItems(&items);
  // The items are in display order although cloud.bin was selected first. One cloud item is enough
  // to put the local file into the transfer as well.
  EXPECT_EQ(items, (std::vector<std::u16string>{Path("a.txt"),
                                                Path("cloud.bin")}));
  EXPECT_EQ(op->kind(), 1);
  EXPECT_TRUE(op->act_on_drop());
}

TEST_F(Transfers, PasteInEditModeAsksAndASameFolderPasteSelectsTheCopies) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  Touch("a.txt", "first");
  // Takes the number 2, so the next free copy of a.txt is "a (3).txt".
  Touch("a (2).txt", "taken");
  FinderIconContents* c = Open();
  Select(c, {"a.txt"});
  QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);

  // Edit mode: the message, nothing copied.
  c->SetEditMode(true);
  QTest::keyClick(c, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(LastBoxText(), PackText8(18402));
  // The direct call is refused like the key, so edit mode is checked in the paste itself and not
  // just in the key handling.
  EXPECT_FALSE(c->PasteIntoFolder(utf8_to_utf16(root_)));
  // Gives a copy that was started by mistake the time to appear before the check.
  WaitForFileJobs();
  EXPECT_FALSE(fs::exists(root_ + "/a (3).txt"));
  for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
    box->Close();
  c->SetEditMode(false);

  // Ctrl+V into the folder the file lies in: the next free number, and
  // the copy is selected once the provider reports it.
  trace_.Clear();
  Select(c, {"a.txt"});
  QTest::keyClick(c, Qt::Key_V, Qt::ControlModifier);
  // The engine was asked first and declined.
  EXPECT_EQ(EngineCalls("CopyCloudFiles"),
            Strings{"CopyCloudFiles(" + root_ + "/a.txt -> " + root_ + ")"});
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/a (3).txt"), "first");
  EXPECT_EQ(ReadFile(root_ + "/a (2).txt"), "taken");
  // The selection is dropped at once, and the new name waits in names_to_select until an item with
  // that name arrives.
  EXPECT_TRUE(c->GetSelectedItems().empty());
  EXPECT_EQ(c->items().names_to_select,
            std::vector<std::u16string>{u"a (3).txt"});
  // The test plays the provider's report; added items are gathered and enter the view when the
  // batch time has passed.
  c->OnItemAdded(RecordOf("a (3).txt"));
  Advance(FinderIconContents::kBatchMs);
  EXPECT_EQ(Selected(c), Strings{"a (3).txt"});
  EXPECT_EQ(trace_.Count("Finder::ShowOperationPanel(" + PackText8(17781) + ")"),
            0);
}

// ---- Copy and move into a folder ----

TEST_F(Transfers, CopyOrMoveToAsksTheEngineThenTheDisk) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  const std::string outside = home_.root + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/new.txt") << "new";
  Touch("docs/new.txt", "old");
  Touch("docs/keep.txt", "kept");
  std::ofstream(outside + "/keep.txt") << "other";
  FinderIconContents* c = Open();
  const std::u16string docs = Path("docs");
  const std::u16string out_new = utf8_to_utf16(outside + "/new.txt");
  const std::u16string out_keep = utf8_to_utf16(outside + "/keep.txt");
  // The rows share one target folder and run in order. Both of its files must stay untouched up to
  // the last row, which alone replaces one. Answers count the box's buttons from 1: replace, skip,
  // cancel.
  struct Case {
    const char* what;
    HRESULT copy_result;
    std::u16string target;
    std::vector<int> answers;  // our box's buttons, in order
    Strings engine;            // the engine's calls
    bool panel;                // the operation panel
    std::string new_txt;       // docs/new.txt afterwards
    std::string keep_txt;
  } cases[] = {
      {"into a folder kept off the disk: an upload", S_OK, Path("cloud"), {},
       {"UploadCloudFiles(" + outside + "/new.txt, " + outside +
        "/keep.txt -> " + root_ + "/cloud)"},
       false, "old", "kept"},
      {"the engine queued it", S_OK, docs, {},
       {"CopyCloudFiles(" + outside + "/new.txt, " + outside +
        "/keep.txt -> " + root_ + "/docs)"},
       true, "old", "kept"},
      {"the engine dealt with it", S_FALSE, docs, {}, {"CopyCloudFiles"},
       false, "old", "kept"},
      {"declined: skip both", E_FAIL, docs, {2, 2}, {"CopyCloudFiles"}, false,
       "old", "kept"},
      {"declined: cancel at the first", E_FAIL, docs, {3}, {"CopyCloudFiles"},
       false, "old", "kept"},
      {"declined: replace one, skip one", E_FAIL, docs, {1, 2},
       {"CopyCloudFiles"}, false, "new", "kept"},
  };
  for (const Case& k : cases) {
    service_.engine->calls.clear();
    service_.engine->copy_result = k.copy_result;
    trace_.Clear();
    // The last two arguments ask for a copy and leave edit-mode and drag questions to other tests;
    // the call accepts even when the boxes are still open.
    ASSERT_TRUE(c->CopyOrMoveTo({out_new, out_keep}, k.target, true, false))
        << k.what;
    // One box is handled per taken name. Cancelling at the first ends the job, so that row has a
    // single answer for two names.
    for (int answer : k.answers) {
      qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
      ASSERT_NE(box, nullptr) << k.what;
      ASSERT_EQ(box->buttons().size(), 3u) << k.what;
      ui_kit_test::Click(box->buttons()[static_cast<size_t>(answer - 1)]);
      ui_kit_test::Settle();
    }
    WaitForFileJobs();
    Strings calls;
    for (const std::string& call : service_.engine->calls) {
      // A row that expects the bare name "CopyCloudFiles" compares the part before the bracket;
      // the others compare sources and destination too.
      if (call.rfind("Copy", 0) == 0 || call.rfind("Upload", 0) == 0)
        calls.push_back(k.engine.size() == 1 && k.engine[0] == "CopyCloudFiles"
                            ? call.substr(0, call.find('('))
                            : call);
    }
    EXPECT_EQ(calls, k.engine) << k.what;
    bool panel = false;
    // The panel belongs to S_OK from CopyCloudFiles; with S_FALSE nothing is left to show, and an
    // upload does not open it either.
    for (const std::string& step : trace_.steps())
      panel = panel || step.rfind("Finder::ShowOperationPanel(", 0) == 0;
    EXPECT_EQ(panel, k.panel) << k.what;
    EXPECT_EQ(ReadFile(root_ + "/docs/new.txt"), k.new_txt) << k.what;
    EXPECT_EQ(ReadFile(root_ + "/docs/keep.txt"), k.keep_txt) << k.what;
    // The sources stay (a copy).
    EXPECT_EQ(ReadFile(outside + "/new.txt"), "new") << k.what;
  }
  // A question box as the user sees it.
  c->CopyOrMoveTo({out_keep}, docs, true, false);
  ASSERT_NE(qui::ZembraStyleMessageBox::last_shown(), nullptr);
  EXPECT_EQ(LastBoxText(), PackText8(18401, {u"keep.txt"}));
  ui_kit_test::Shoot("finder_transfer_collision_box",
                     qui::ZembraStyleMessageBox::last_shown()->widget());
  // The third button cancels, which leaves keep.txt as it was.
  ui_kit_test::Click(qui::ZembraStyleMessageBox::last_shown()->buttons()[2]);

  // A move through the disk: the source goes, taken names are asked about.
  service_.engine->move_result = E_FAIL;
  std::ofstream(outside + "/moved.txt") << "m";
  Touch("docs/sub/x");
  ASSERT_TRUE(c->CopyOrMoveTo({utf8_to_utf16(outside + "/moved.txt")}, docs,
                              false, false));
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/docs/moved.txt"), "m");
  EXPECT_FALSE(fs::exists(outside + "/moved.txt"));
  // Nobody signed in: nothing at all.
  UserMgr::ResetForTesting();
  EXPECT_FALSE(c->CopyOrMoveTo({out_new}, docs, true, false));
}

// ---- Drags and drops ----

TEST_F(Transfers, DropsOntoItselfIntoFoldersWithCtrlAndFromOtherPrograms) {
  Touch("a.txt", "a");
  Touch("b.txt", "b");
  Touch("box/inside.txt", "i");
  FinderIconContents* c = Open();
  const int box = c->items().PositionOf(c->items().FindByName(u"box"));
  const int a = c->items().PositionOf(c->items().FindByName(u"a.txt"));
  // Checked before use, because the rectangles below are asked for by position.
  ASSERT_GE(box, 0);
  ASSERT_GE(a, 0);

  // Dragging the folder item onto itself: nothing.
  during_drag_ = [&] {
    // True only while the drag runs: the drop below arrives inside the runner, and after the move
    // event the flag is false again.
    EXPECT_TRUE(c->drag_from_here());
    EXPECT_EQ(Drop(c, dragged_.get(), c->ItemRect(box).center()),
              Qt::IgnoreAction);
  };
  SendMouse(c, QEvent::MouseButtonPress, c->ItemRect(box).center());
  // The press marks the start, and this much movement with the button held begins the drag. The
  // runner then runs within this very event.
  SendMouse(c, QEvent::MouseMove, c->ItemRect(box).center() + QPoint(12, 12));
  ASSERT_NE(dragged_, nullptr);
  EXPECT_FALSE(c->drag_from_here());
  EXPECT_EQ(fc::Read(dragged_.get()).paths,
            std::vector<std::u16string>{Path("box")});
  // A drop that was wrongly taken would start a job; it gets the chance to finish before the
  // folder is looked at.
  WaitForFileJobs();
  EXPECT_TRUE(fs::is_directory(root_ + "/box"));
  EXPECT_FALSE(fs::exists(root_ + "/box/box"));

  // a.txt onto the folder item with Ctrl: a copy into it.
  during_drag_ = [&] {
    EXPECT_EQ(Drop(c, dragged_.get(), c->ItemRect(box).center(),
                   Qt::ControlModifier),
              Qt::CopyAction);
  };
  // Emptied so that the check after the move proves that a new drag has started.
  dragged_.reset();
  SendMouse(c, QEvent::MouseButtonPress, c->ItemRect(a).center());
  SendMouse(c, QEvent::MouseMove, c->ItemRect(a).center() + QPoint(0, 20));
  ASSERT_NE(dragged_, nullptr);
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/box/a.txt"), "a");
  EXPECT_TRUE(fs::exists(root_ + "/a.txt"));

  // b.txt onto the folder item without Ctrl: moved into it.
  const int b = c->items().PositionOf(c->items().FindByName(u"b.txt"));
  // The same drop without Ctrl is a move, since the drag comes from this view.
  during_drag_ = [&] {
    EXPECT_EQ(Drop(c, dragged_.get(), c->ItemRect(box).center()),
              Qt::MoveAction);
  };
  SendMouse(c, QEvent::MouseButtonPress, c->ItemRect(b).center());
  SendMouse(c, QEvent::MouseMove, c->ItemRect(b).center() + QPoint(0, 20));
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/box/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root_ + "/b.txt"));
  during_drag_ = nullptr;

  // Another program's files: the one already in the shown folder stays
  // where it is, the other is copied in.
  const std::string outside = home_.root + "/other";
  fs::create_directories(outside);
  std::ofstream(outside + "/o.txt") << "o";
  std::unique_ptr<QMimeData> data(fc::MakeMimeData(
      {Path("a.txt"), utf8_to_utf16(outside + "/o.txt")}, false, false));
  // The point lies at the lower right of the 400 by 330 view, away from the items, so the target
  // is the shown folder. A payload from outside is copied without Ctrl being held.
  EXPECT_EQ(Drop(c, data.get(), QPoint(390, 320)), Qt::CopyAction);
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/o.txt"), "o");
  EXPECT_TRUE(fs::exists(outside + "/o.txt"));
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "a");
  // A drop into the folder a file already lies in makes no numbered copy, while pasting there
  // does.
  EXPECT_FALSE(fs::exists(root_ + "/a (2).txt"));
  // Nothing is dropped in search or edit mode, or without files.
  c->SetEditMode(true);
  EXPECT_FALSE(c->CanDrop(data.get()));
  c->SetEditMode(false);
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(c->CanDrop(&text));
}

TEST_F(Transfers, DragPictureBadgeGhostsAndTheDropBorder) {
  UseShownPack();  // the screenshots' language, when they are taken
  FinderIconContents* c = Open();
  // Records only: the picture and the ghosts need no files.
  std::vector<FileItemInfo> records;
  // The names run from f1000 to f1999, all of the same length, so sorting by name keeps them in
  // counting order.
  for (int i = 0; i < 1000; ++i)
    records.push_back(
        RecordOf(std::string("f").append(std::to_string(1000 + i))));
  c->items().Load(records, FolderItems::NextGeneration());
  c->UpdateContentsSize(false);
  // The badge grows with the number of digits: 9 fits the 18 pixel badge, 10 needs 22, 999 needs
  // 30 and 1000 needs 40.
  struct Badge {
    int count;
    int width;
  } badges[] = {{9, 18}, {10, 22}, {999, 30}, {1000, 40}};
  for (const Badge& badge : badges) {
    c->items().SelectAll(false);
    c->items().SelectRange(0, badge.count - 1);
    const QImage picture = c->CreateDragPicture(0);
    ASSERT_EQ(picture.size(), QSize(105, 105));
    // The badge is centred in the 105 pixel picture: a width of 18 starts at 43, so the samples
    // lie at 47 and 57 inside and at 41 and 62 outside.
    const int left = (105 - badge.width) / 2;
    // Above the digits, inside the outline.
    const int y = (105 - 18) / 2 - 2 + 2;
    EXPECT_EQ(picture.pixel(left + 4, y) & 0xFFFFFF, 0x3A4594u) << badge.count;
    EXPECT_EQ(picture.pixel(left + badge.width - 4, y) & 0xFFFFFF, 0x3A4594u)
        << badge.count;
    EXPECT_NE(picture.pixel(left - 2, y) & 0xFFFFFF, 0x3A4594u) << badge.count;
    EXPECT_NE(picture.pixel(left + badge.width + 1, y) & 0xFFFFFF, 0x3A4594u)
        << badge.count;
    if (badge.count == 10)
      drag_picture_ = picture;
  }
  // The picture over the view as the pointer carries it.
  {
    const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
    // The picture is written only when the environment names a folder.
    if (dir && *dir) {
      fs::create_directories(dir);
      QImage shot(240, 180, QImage::Format_ARGB32_Premultiplied);
      shot.fill(QColor(0xF5, 0xF5, 0xF5));
      QPainter p(&shot);
      p.drawImage(60, 30, drag_picture_);
      // The painter has to let go of the image before it is saved.
      p.end();
      shot.save(QString::fromStdString(std::string(dir) +
                                       "/finder_transfer_drag_badge.png"));
    }
  }

  // The ghosts: of the selected others, the 5 nearest by their corners.
  // Three columns: positions 0 1 2 / 3 4 5 / 6 7 8 / 9 ...
  ASSERT_EQ(c->GetColumnCount(), 3);
  // From position 4 the row neighbours 3 and 5 are nearest, then 1 and 7 above and below. The four
  // corners are equally far, and 0 is met first and takes the fifth place. In the last row six
  // others are selected, so the farthest, 0, is left out.
  struct Ghosts {
    std::vector<int> selected;
    int dragged;
    std::vector<int> ghosts;
  } cases[] = {
      // Equal distances keep the one met first.
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, {3, 5, 1, 7, 0}},
      {{0, 9, 12, 1}, 0, {1, 9, 12}},
      {{5}, 5, {}},
      {{0, 3, 6, 9, 12, 15, 18}, 18, {15, 12, 9, 6, 3}},
  };
  for (const Ghosts& g : cases) {
    c->items().SelectAll(false);
    // The states are set one by one, because SelectRange covers a connected run only.
    for (int p : g.selected)
      c->items().At(p)->state = FinderItem::SELECTED;
    EXPECT_EQ(c->GhostPositions(g.dragged), g.ghosts) << g.dragged;
  }
  // A drag of nine: five ghosts follow, all arrive within half a second.
  c->items().SelectAll(false);
  c->items().SelectRange(0, 8);
  // Moves the pointer away from the items, so the ghosts have a way to go.
  QCursor::setPos(c->mapToGlobal(QPoint(300, 300)));
  std::unique_ptr<QMimeData> data(c->WriteDragData(4, c->ItemRect(4).center()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(fc::Read(data.get()).paths.size(), 9u);
  // Eight others are selected, but no more than five fly along; the payload still holds all nine.
  EXPECT_EQ(c->ghosts().size(), 5u);
  EXPECT_TRUE(c->drag_from_here());
  // The four steps add up to 552 ms of the test's clock, just over the half second.
  Advance(100);
  Advance(1);
  Advance(450);
  Advance(1);
  EXPECT_TRUE(c->ghosts().empty());
  // Called once more with no ghost left, which has to be harmless.
  c->EndGhostAnimation();

  c->OnDragDone();
  EXPECT_FALSE(c->drag_from_here());
  EXPECT_TRUE(c->ghosts().empty());

  // A drag from another program hovering: the border pulses 5, 4, 3, 4, 5
  // every 150 ms until the drag leaves.
  std::unique_ptr<QMimeData> foreign(
      fc::MakeMimeData({u"/elsewhere/x"}, false, false));
  // Both actions are offered and no key is held; a payload from elsewhere defaults to a copy.
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction,
                        foreign.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(c, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  {
    // Five outlines along the visible part's edge: the outermost the
    // darkest, the innermost the lightest.
    const QRect visible = c->visibleRegion().boundingRect();
    ASSERT_FALSE(visible.isEmpty());
    const QImage shot = c->grab().toImage();
    const int y = visible.center().y();
    std::vector<QRgb> outlines;
    // Reads the first five pixels from the left edge at half height, one for each outline; the
    // mask drops the alpha byte.
    for (int x = visible.left(); x < visible.left() + 5; ++x)
      outlines.push_back(ui_kit_test::PixelAt(shot, x, y) & 0xFFFFFF);
    EXPECT_EQ(outlines, (std::vector<QRgb>{0x9DB1F3, 0xACBCF3, 0xBBC7F3,
                                           0xCAD2F3, 0xD9DDF3}));
    ui_kit_test::Shoot("finder_icon_view_drop_border", c->window());
  }
  // The first width is read right after the drag entered, the others after one tick each. The
  // sixth value, 4, shows the pulse starting over.
  std::vector<int> widths = {c->border_width()};
  for (int i = 0; i < 5; ++i) {
    Advance(150);
    widths.push_back(c->border_width());
  }
  EXPECT_EQ(widths, (std::vector<int>{5, 4, 3, 4, 5, 4}));
  QDragLeaveEvent leave;
  QApplication::sendEvent(c, &leave);
  EXPECT_EQ(c->border_pulse(), 0);
  // One more tick after the leave, to see that the border does not come back.
  Advance(150);
  EXPECT_EQ(c->border_width(), 0);
}

// ---- The quit check and "download to" ----

TEST_F(Transfers, TheQuitCheckSeesARunningCopy) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  Touch("src/a", "a");
  fs::create_directories(root_ + "/dst");
  std::vector<std::string> asked;
  // Answers No to the question and records its text.
  finder_shell::SetMessageBoxHookForTesting(
      [&](const std::u16string& text, const std::u16string&, unsigned) {
        asked.push_back(utf16_to_utf8(text));
        return finder_shell::kIdNo;
      });
  // Until the worker's answer reaches the UI loop the job is listed.
  FileOps::CopyOrMove({Path("src/a")}, Path("dst"), true, false, {}, nullptr);
  // The worker may have finished the copy by now, but its answer waits for the UI loop, which has
  // not run since. That makes the count certain.
  ASSERT_EQ(RunningFileJobs().size(), 1u);
  EXPECT_EQ(RunningFileJobs()[0].kind, FileJob::kCopy);
  EXPECT_FALSE(Finder::CloseAllForExit());
  EXPECT_EQ(asked, Strings{PackText8(17773)});
  WaitForFileJobs();
  EXPECT_EQ(ReadFile(root_ + "/dst/a"), "a");
  // With the job off the list the same call goes through.
  EXPECT_TRUE(Finder::CloseAllForExit());
}

TEST_F(Transfers, DownloadToAChosenFolder) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  Touch("cloud/p.bin");
  Touch("cloud/q.bin");
  const std::string target = home_.root + "/Downloads";
  fs::create_directories(target);
  FinderIconContents* c = Open("cloud");
  finder_->command_updater()->UpdateCommandEnabled(53425, true);
  // Runs inside the dialog hook, that is, between the command and the answer, to change the
  // browser while the dialog is open.
  std::function<void()> while_open;
  std::u16string answer;
  int shown = 0;
  SetFolderDialogHookForTesting([&](const FolderChoice& choice) {
    ++shown;
    EXPECT_EQ(choice.title, GetLocalizedString(13419));
    if (while_open)
      while_open();
    return answer;
  });
  // Each row is one way the world can look when the dialog returns. The engine is called only if a
  // folder was chosen, it can be written, items are still selected and the browser still exists.
  struct Case {
    const char* what;
    std::string folder;  // "" cancelled
    bool empty_selection_at_close;
    bool close_browser;
    Strings engine;
    std::string box;
  } cases[] = {
      {"cancelled", "", false, false, {}, ""},
      {"a folder without write rights", home_.root + "/missing", false, false,
       {}, PackText8(18400)},
      {"the selection emptied meanwhile", target, true, false, {}, ""},
      {"the browser closed meanwhile", target, false, true, {}, ""},
      {"a writable folder", target, false, false,
       {"CacheCloudFiles(" + root_ + "/cloud/p.bin, " + root_ +
        "/cloud/q.bin -> " + target + ")"},
       ""},
  };
  for (const Case& k : cases) {
    // The row that closes the browser leaves finder_ empty, so the next one opens a new browser,
    // whose updater needs the command enabled again.
    if (!finder_)
      c = Open("cloud");
    finder_->command_updater()->UpdateCommandEnabled(53425, true);
    Select(c, {"cloud/p.bin", "cloud/q.bin"});
    service_.engine->calls.clear();
    for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
      box->Close();
    ui_kit_test::Settle();
    answer = utf8_to_utf16(k.folder);
    // Watches the browser without keeping it alive.
    std::weak_ptr<Finder> weak = finder_;
    while_open = [&] {
      if (k.empty_selection_at_close)
        c->ClearSelection();
      if (k.close_browser) {
        // The plain pointer is taken first, because reset gives up the fixture's reference;
        // OnWindowClosed then drops the one the browser list holds.
        Finder* closing = finder_.get();
        finder_.reset();
        Finder::OnWindowClosed(closing);  // the last reference goes
      }
    };
    shown = 0;
    finder_->ExecuteCommand(53425);
    EXPECT_EQ(shown, 0) << k.what;  // a task of the UI loop
    // The dialog opens here, and the rest of the command runs before this returns.
    threads_.RunUi();
    EXPECT_EQ(shown, 1) << k.what;
    EXPECT_EQ(EngineCalls("CacheCloudFiles"), k.engine) << k.what;
    auto boxes = qui::ZembraStyleMessageBox::OpenBoxes();
    EXPECT_EQ(boxes.empty() ? "" : utf16_to_utf8(boxes.back()->text()), k.box)
        << k.what;
    if (k.close_browser) {
      // Nothing else, the waiting task included, may keep the closed browser alive.
      EXPECT_TRUE(weak.expired());
    }
  }
  // The dialog as the user meets it (title 13419, directories only);
  // cancelled, it answers "?|?".
  SetFolderDialogHookForTesting(nullptr);
  if (!finder_)
    Open("cloud");
  int tries = 0;
  bool seen = false;
  // ChooseFolder blocks until the dialog closes, so a timer has to find and reject the dialog from
  // within its event loop.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++tries;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog || !dialog->isVisible())
        continue;
      // The dialog is checked and its picture taken once; the reject below is repeated on each
      // tick for as long as it is visible.
      if (!seen) {
        seen = true;
        EXPECT_EQ(dialog->windowTitle().toStdU16String(),
                  GetLocalizedString(13419));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        ui_kit_test::Shoot("finder_transfer_chooser", dialog);
      }
      dialog->reject();
    }
    // About ten seconds at 20 ms a tick.
    if (tries > 500)  // never reached by a passing test
      poll.stop();
  });
  poll.start();
  EXPECT_EQ(finder_->ChooseFolder(u"", true, nullptr),
            std::u16string(Finder::kNoFolderChosen));
  // Stopped before the locals its handler refers to go out of scope.
  poll.stop();
  EXPECT_TRUE(seen);
}

// A delete from search results: what the job removed leaves the results
// (the watcher reports only the shown folder); what stayed stays.
TEST_F(Transfers, DeletedSearchResultsLeaveTheView) {
  Touch("deep/x.txt");
  Touch("deep/y.txt");
  FinderIconContents* c = Open();
  c->SetSearchMode(true);
  c->AddSearchResults({RecordOf("deep/x.txt"), RecordOf("deep/y.txt")});
  ASSERT_EQ(c->items().count(), 2);
  // The file is deleted from the disk by a job, and its path then has to be taken out of the
  // results by the view itself.
  c->DeleteItems({Path("deep/x.txt")}, /*allow_undo=*/true);
  WaitForFileJobs();
  // Removals are gathered like additions and take effect after the batch time.
  Advance(FinderIconContents::kBatchMs);
  EXPECT_FALSE(fs::exists(root_ + "/deep/x.txt"));
  EXPECT_EQ(c->items().FindByPath(Path("deep/x.txt")), nullptr);
  EXPECT_NE(c->items().FindByPath(Path("deep/y.txt")), nullptr);
  // Outside search mode nothing is taken out by it.
  c->SetSearchMode(false);
  c->Navigate(Path("deep"), false);
  // The file is removed behind the view's back, so its path really has vanished when the call
  // below names it.
  fs::remove(root_ + "/deep/y.txt");
  c->RemoveVanishedItems({Path("deep/y.txt")});
  // Nothing was queued: in a shown folder, removals are left to the watcher's report.
  EXPECT_EQ(c->items().queued(), 0u);
}

}  // namespace
