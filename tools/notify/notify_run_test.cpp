// ZembraNotify run whole: in this process on the UI loop's manual clock (the
// real host surfload.so and its plugins from a private program folder in the
// install layout, a recording stat.so in its place), and as the real program
// of that folder in a private home.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/qui/views/kit.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/fs/whole_file.h"
#include "platform/process/process.h"
#include "tests/kit/eventually.h"
#include "tools/notify/atl_ini_ext.h"
#include "tools/notify/notify_main.h"
#include "tools/notify/notify_queue.h"
#include "tools/plexa_host/plexa_host.h"
#include "tests/ui_kit/text_fits.h"

namespace notify {
namespace {

namespace fs = std::filesystem;

QApplication* App() {
  static int argc = 1;
  static char name[] = "zembra_notify_run_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

std::string RunRead(const fs::path& path) {
  std::string s;
  platform::read_whole_file(path.string(), &s);
  return s;
}

void RunWrite(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string RunMsg(int id,
                   int start,
                   const std::string& title,
                   const std::string& content = "") {
  return "{\"ver\": 1, \"msgid\": " + std::to_string(id) + ", \"title\": \"" +
         title + "\", \"content\": \"" +
         (content.empty() ? "Body of message " + std::to_string(id) : content) +
         "\", \"weburl\": \"https://e.x/a b?q=\\\"1\\\"&r='2'\", "
         "\"imgurl\": \"\", \"msgtime\": 1, \"starttime\": " +
         std::to_string(start) + ", \"endtime\": 2000000000}";
}

std::string RunDoc(const std::string& messages,
                   const std::string& platform = "windows") {
  return "{\"platform\": \"" + platform + "\", \"message\": [" + messages +
         "]}";
}

// Saves the window when ZEMBRA_SCREENSHOT_DIR is set (scripts/screenshots).
void Shoot(const std::string& name, QWidget* window) {
  text_fits::ExpectFits(name, window);
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir || !window)
    return;
  fs::create_directories(dir);
  window->repaint();
  window->grab().save(
      QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  const Qt::MouseButton button =
      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint at) {
  Mouse(w, QEvent::MouseButtonPress, at);
  Mouse(w, QEvent::MouseButtonRelease, at);
}

QPoint Centre(const Rect& r) {
  return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Steps run one after another as tasks of the UI loop; a step that moves the
// clock lets what fell due run before the next step.
struct Script {
  std::vector<std::function<void()>> steps;
  size_t next = 0;
  std::shared_ptr<platform::task_runner> runner;

  QTimer guard;  // a hang guard in real time, never a pace

  void Post() {
    if (next < steps.size()) {
      runner->post_task(FROM_HERE, [this] {
        steps[next++]();
        Post();
      });
      return;
    }
    // The steps are done: the run must end by itself now. Should it not,
    // the guard ends it (and the test fails) instead of hanging.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [this] {
      ADD_FAILURE() << "the run did not end after its last step";
      platform::message_loop::current()->quit_now();
    });
    guard.start(60000);
  }
};

class NotifyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    const std::string name =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::path(std::getenv("HOME")) / "run" / name;
    fs::remove_all(root_);
    fs::create_directories(root_ / "cfg");
    // The host's data folder and the recorded statistics are this test's.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    bin_ = std::getenv("ZEMBRA_BIN_DIR");
    const char* modules = std::getenv("ZEMBRA_NOTIFY_TEST_MODULES");
    modules_ = modules ? fs::path(modules)
                       : bin_.parent_path() / "tests" / "recording_modules";
    skin_ = bin_ / "Resources" / "Images" / "ZembraNotify.png";
    // The opener records how many arguments it got and the first one.
    opener_ = root_ / "opener";
    RunWrite(opener_,
             "#!/bin/sh\nprintf '%s' \"$#\" > \"$0.count\"\n"
             "printf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.arg\"\n");
    fs::permissions(opener_, fs::perms::owner_all);
    qui::SetScreenForTesting(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040));
  }
  void TearDown() override { qui::ClearScreenForTesting(); }

  // A program folder: the install layout with the recording stat.so in its
  // place (the program among the rest), or an empty folder: no host.
  fs::path Program(bool with_host) {
    const fs::path prog = root_ / (with_host ? "prog" : "prog_no_host");
    fs::create_directories(prog);
    if (with_host && !fs::exists(prog / "surfload.so")) {
      tools::plexa_host::options o;
      o.bin_dir = bin_;
      o.home = prog;
      o.stand_ins = {{"stat.so", modules_ / "stat.so"}};
      std::string error;
      EXPECT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
    }
    // The packs, as beside the installed program.
    if (!fs::exists(prog / "locales"))
      fs::create_symlink(bin_ / "locales", prog / "locales");
    return prog;
  }

  std::string CommandLine(const std::string& folder_suffix = "") const {
    return "|pic_path = " + skin_.string() +
           "|config_path = " + (root_ / "cfg").string() + folder_suffix;
  }

  fs::path StatFile() const {
    return root_ / "config" / "Zembra Network" / "Zembra" / "ZembraNotify.log" /
           "User Data" / "stat_records.txt";
  }

  // NotifyMain in this process with `steps` on its UI loop.
  int Run(const std::string& command_line,
          bool with_host,
          std::vector<std::function<void()>> steps) {
    Script script;
    script.steps = std::move(steps);
    NotifyEnvironment env;
    env.program_dir = Program(with_host).string() + "/";
    env.opener = opener_.string();
    env.clock = &clock_;
    env.ui_loop_started = [&script](platform::message_loop* loop) {
      script.runner = loop->task_runner();
      script.Post();
    };
    const int code = NotifyMain(command_line, env);
    EXPECT_EQ(script.next, script.steps.size()) << "the run ended early";
    return code;
  }

  CTaskbarNotifyWnd* Window() const {
    return NotifyQueue::Instance()->CurrentWindow();
  }

  // Steps that let the slide-in run to its end.
  void SlideIn(std::vector<std::function<void()>>* steps) {
    for (int i = 0; i < 7; ++i)
      steps->push_back([this] { clock_.advance(20); });
    steps->push_back([this] {
      ASSERT_TRUE(Window());
      EXPECT_EQ(Window()->state(), CTaskbarNotifyWnd::kShown);
      EXPECT_EQ(Window()->geometry(), QRect(1666, 866, 252, 172));
      // The first paint sets the hit areas (rendered here: an offscreen
      // window off the virtual screen is never exposed).
      (void)Window()->grab();
    });
  }

  // The quit comes 5000 ms after `from`, not earlier.
  void QuitAfterWait(std::vector<std::function<void()>>* steps) {
    steps->push_back([this] { clock_.advance(kQuitWaitMs - 1); });
    steps->push_back([this] { alive_before_quit_ = true; });
    steps->push_back([this] { clock_.advance(1); });
  }

  platform::manual_clock clock_{1000};
  fs::path root_, bin_, modules_, skin_, opener_;
  bool alive_before_quit_ = false;
};

// Three messages in start-time order, the history's gap honoured, the slide
// at the bottom taskbar, a click opening the page with the link as one
// argument, the close button (a press released elsewhere does nothing), the
// next pop-up 100 ms after a close, the end 5000 ms after the last; the
// statistics reach the recording plugin on the frame thread.
TEST_F(NotifyRun, ShowsQueueInOrderRecordsHistoryAndReports) {
  RunWrite(root_ / "cfg" / "pmsg.dat",
           "[msgid]\nid_no[0]=5\nid_no[1]=0\nid_no[2]=7\n");
  RunWrite(
      root_ / "cfg" / "json.dat",
      "42|" + RunDoc(RunMsg(2, 300, "third") + "," + "{\"msgid\": 5}," +
                     RunMsg(7, 100, "first") + "," + RunMsg(1, 200, "second")));
  const fs::path history = root_ / "cfg" / "pmsg.dat";
  std::vector<std::function<void()>> s;
  s.push_back([&] {
    ASSERT_TRUE(Window());
    EXPECT_EQ(Window()->windowTitle(), "first");
    EXPECT_EQ(Window()->geometry(), QRect(1666, 1040, 252, 1));
    // 7 went to index 1, which joins the old entry at index 2 to the list.
    EXPECT_EQ(LoadShownIds(HistoryPath((root_ / "cfg").string())),
              (std::vector<int32_t>{5, 7, 7}));
    // Before the first paint the hit areas are empty: a click does nothing.
    ASSERT_TRUE(Window()->hit_areas().title.empty());
    Click(Window(), QPoint(126, 45));
    EXPECT_TRUE(Window()->isVisible());
  });
  s.push_back([&] { clock_.advance(20); });
  s.push_back([&] {
    EXPECT_EQ(Window()->geometry(), QRect(1666, 1011, 252, 29));
    Shoot("popup_sliding", Window());
    // Half out, the window shows the pop-up's top: the close button where
    // it will stay, the view link (at the bottom) not yet.
    Window()->grab();  // paints it
    const HitAreas areas = Window()->hit_areas();
    EXPECT_EQ(areas.close, (Rect{222, 0, 252, 25}));
    EXPECT_GE(areas.view.top, 29);
  });
  SlideIn(&s);
  s.push_back([&] {
    Shoot("popup_shown", Window());
    // A click on the text: reported, the page opened, the next in 100 ms.
    Click(Window(), Centre(Window()->hit_areas().content));
  });
  s.push_back([&] { clock_.advance(kNextPopupDelayMs - 1); });
  s.push_back([&] { EXPECT_EQ(NotifyQueue::Instance()->current().msgid, 7); });
  s.push_back([&] { clock_.advance(1); });
  s.push_back([&] {
    EXPECT_EQ(NotifyQueue::Instance()->current().msgid, 1);
    ASSERT_TRUE(Window());
    EXPECT_EQ(Window()->windowTitle(), "second");
  });
  SlideIn(&s);
  s.push_back([&] {
    // Pressed on the close button, released outside every area: stays.
    const QPoint close = Centre(Window()->hit_areas().close);
    Mouse(Window(), QEvent::MouseMove, close);
    EXPECT_EQ(Window()->close_state(), 1);
    Mouse(Window(), QEvent::MouseButtonPress, close);
    EXPECT_EQ(Window()->close_state(), 2);
    Mouse(Window(), QEvent::MouseButtonRelease, QPoint(10, 160));
  });
  s.push_back([&] { clock_.advance(1000); });
  s.push_back([&] {
    ASSERT_TRUE(Window());
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(NotifyQueue::Instance()->current().msgid, 1);
    Mouse(Window(), QEvent::MouseMove, QPoint(10, 160));
    EXPECT_EQ(Window()->close_state(), 0);
    Click(Window(), Centre(Window()->hit_areas().close));
  });
  s.push_back([&] { clock_.advance(kNextPopupDelayMs); });
  s.push_back([&] {
    EXPECT_EQ(NotifyQueue::Instance()->current().msgid, 2);
    EXPECT_TRUE(NotifyQueue::Instance()->messages().empty());
  });
  SlideIn(&s);
  s.push_back([&] { Click(Window(), Centre(Window()->hit_areas().close)); });
  s.push_back([&] { EXPECT_FALSE(Window()); });
  QuitAfterWait(&s);
  EXPECT_EQ(Run(CommandLine(), true, std::move(s)), 0);
  EXPECT_TRUE(alive_before_quit_);

  EXPECT_FALSE(fs::exists(root_ / "cfg" / "json.dat"));
  EXPECT_EQ(RunRead(history),
            "[msgid]\nid_no[0]=5\nid_no[1]=7\nid_no[2]=7\nid_no[3]=1\n"
            "id_no[4]=2\n");
  EXPECT_EQ(RunRead(StatFile()),
            "zembra_notify|E1129|42|frame\n"
            "zembra_notify|E1130|42|frame\n"
            "zembra_notify|E1129|42|frame\n"
            "zembra_notify|E1129|42|frame\n");
  // The link reached the opener unchanged, as its one argument.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return fs::exists(opener_.string() + ".arg"); }, 60000));
  EXPECT_EQ(RunRead(opener_.string() + ".count"), "1");
  EXPECT_EQ(RunRead(opener_.string() + ".arg"),
            "https://e.x/a b?q=\"1\"&r='2'");
}

// Without surfload.so the pop-up still comes up (and nothing is reported);
// a json.dat starting with the bar has an empty user id; a long title is cut
// with an ellipsis and starts at the body's edge, inside the window.
TEST_F(NotifyRun, ShowsWithoutHostAndWithEmptyUserId) {
  const std::string long_title(120, 'W');
  std::string long_text;
  for (int i = 0; i < 40; ++i)
    long_text += "新版本已经发布 word" + std::to_string(i) + " ";
  RunWrite(root_ / "cfg" / "json.dat",
           "|" + RunDoc(RunMsg(9, 1, long_title, long_text)));
  std::vector<std::function<void()>> s;
  s.push_back([&] {
    ASSERT_TRUE(Window());
    EXPECT_TRUE(Window()->isVisible());
  });
  SlideIn(&s);
  s.push_back([&] {
    // Never left of the body's edge, cut at the end.
    EXPECT_EQ(Window()->title_x(), kTitleMinX);
    EXPECT_GE(Window()->hit_areas().title.left, kTitleMinX);
    // The long text is wrapped and cut within its box (62 to 133).
    const Rect content = Window()->hit_areas().content;
    EXPECT_GT(content.height(), 0);
    EXPECT_LE(content.bottom, 133);
    EXPECT_TRUE(Window()->drawn_title().endsWith(QChar(0x2026)));
    Shoot("popup_long_title", Window());
    Click(Window(), Centre(Window()->hit_areas().close));
  });
  QuitAfterWait(&s);
  EXPECT_EQ(Run(CommandLine("/"), false, std::move(s)), 0);
  EXPECT_TRUE(alive_before_quit_);
  EXPECT_FALSE(fs::exists(StatFile()));
  EXPECT_EQ(RunRead(root_ / "cfg" / "pmsg.dat"), "[msgid]\nid_no[0]=9\n");
  EXPECT_FALSE(fs::exists(root_ / "cfg" / "json.dat"));
}

// The same with the host: the empty user id is reported as it is.
TEST_F(NotifyRun, ReportsEmptyUserId) {
  RunWrite(root_ / "cfg" / "json.dat", "|" + RunDoc(RunMsg(9, 1, "t")));
  std::vector<std::function<void()>> s;
  SlideIn(&s);
  s.push_back([&] { Click(Window(), Centre(Window()->hit_areas().title)); });
  QuitAfterWait(&s);
  EXPECT_EQ(Run(CommandLine(), true, std::move(s)), 0);
  EXPECT_EQ(RunRead(StatFile()),
            "zembra_notify|E1129||frame\nzembra_notify|E1130||frame\n");
}

// Nothing to show: the program waits 5000 ms and ends with 0; json.dat is
// gone whenever the command line named its folder.
TEST_F(NotifyRun, NothingToShowWaitsAndEnds) {
  struct Case {
    const char* name;
    std::string command_line;
    const char* json;  // null: no file
    bool file_left;
    const char* history = "";
  } cases[] = {
      {"no_blanks_in_markers",
       "|pic_path=" + skin_.string() +
           "|config_path=" + (root_ / "cfg").string(),
       "1|{}", true},
      {"no_message_member", CommandLine(), "1|{\"platform\": \"windows\"}",
       false},
      {"other_platform", CommandLine(), "1|{\"platform\": \"mac\"}", false},
      {"no_bar", CommandLine(), "{\"platform\": \"mac\"}", false},
      {"no_file", CommandLine(), nullptr, false},
      {"all_shown", CommandLine(),
       "1|{\"platform\": \"windows\", \"message\": [{\"msgid\": 5}]}", false,
       "[msgid]\nid_no[0]=5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "cfg" / "json.dat");
    if (c.json)
      RunWrite(root_ / "cfg" / "json.dat", c.json);
    RunWrite(root_ / "cfg" / "pmsg.dat", c.history);
    alive_before_quit_ = false;
    std::vector<std::function<void()>> s;
    s.push_back([&] { EXPECT_FALSE(Window()); });
    QuitAfterWait(&s);
    EXPECT_EQ(Run(c.command_line, true, std::move(s)), 0);
    EXPECT_TRUE(alive_before_quit_);
    EXPECT_EQ(fs::exists(root_ / "cfg" / "json.dat"), c.file_left);
    // Nothing was shown, so nothing was added to the history.
    EXPECT_EQ(RunRead(root_ / "cfg" / "pmsg.dat"), c.history);
  }
}

// A skin that cannot be loaded ends the run at once; the message is recorded
// as shown all the same.
TEST_F(NotifyRun, MissingSkinQuitsAtOnce) {
  RunWrite(root_ / "cfg" / "json.dat", "1|" + RunDoc(RunMsg(3, 1, "a")));
  const std::string line = "|pic_path = " + (root_ / "none.png").string() +
                           "|config_path = " + (root_ / "cfg").string();
  EXPECT_EQ(Run(line, false, {}), 0);
  EXPECT_EQ(RunRead(root_ / "cfg" / "pmsg.dat"), "[msgid]\nid_no[0]=3\n");
}

TEST_F(NotifyRun, OnlyWebLinksAreOpenedAsOneArgument) {
  struct Case {
    const char* link;
    bool opened;
  } cases[] = {
      {"https://e.x/a b?q=\"1\"", true}, {"HTTP://E.X/", true},
      {"file:///etc/passwd", false},     {"javascript:alert(1)", false},
      {"--help https://e.x/", false},    {"", false},
  };
  for (const Case& c : cases) {
    const std::u16string link(c.link, c.link + std::strlen(c.link));
    EXPECT_EQ(OpenUrlInBrowser(link, opener_.string()), c.opened) << c.link;
  }
  EXPECT_FALSE(OpenUrlInBrowser(u"https://e.x/", ""));
}

// The real program, as the client starts it.
class NotifyProgram : public NotifyRun {
 protected:
  // The program of the program folder (it loads the host from its own
  // folder, as resolved by the system).
  pid_t Start(const std::string& command_line) {
    const fs::path prog = Program(true);
    platform::spawn_options o;
    o.detached = false;
    std::string error;
    const std::string exe = (prog / "ZembraNotify").string();
    pid_t pid = platform::spawn_process(exe, {exe, command_line}, o, &error);
    EXPECT_GT(pid, 0) << error;
    return pid;
  }
  // The exit status, or -1 when it did not end within the bound.
  int Wait(pid_t pid) {
    int status = 0;
    bool ended = test_kit::eventually(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
};

TEST_F(NotifyProgram, RejectedCommandLineEndsWithZero) {
  RunWrite(root_ / "cfg" / "json.dat", "1|{}");
  const pid_t pid = Start("|pic_path=" + skin_.string() +
                          "|config_path=" + (root_ / "cfg").string());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_TRUE(fs::exists(root_ / "cfg" / "json.dat"));
}

TEST_F(NotifyProgram, ShowsPopupRecordsAndReports) {
  RunWrite(root_ / "cfg" / "json.dat", "77|" + RunDoc(RunMsg(11, 1, "hello")));
  const pid_t pid = Start(CommandLine());
  ASSERT_GT(pid, 0);
  // Shown: recorded in the history and reported through the host.
  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return RunRead(StatFile()) == "zembra_notify|E1129|77|frame\n" &&
               RunRead(root_ / "cfg" / "pmsg.dat") == "[msgid]\nid_no[0]=11\n";
      },
      120000))
      << RunRead(StatFile()) << RunRead(root_ / "cfg" / "pmsg.dat");
  EXPECT_FALSE(fs::exists(root_ / "cfg" / "json.dat"));
  // The pop-up stays until the user acts; the client ends a stale notifier.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace notify
