// The desktop's programs for a file type: Exec lines into argument vectors,
// desktop files and MIME lists read from real folders, and a program
// started with a file whose name a shell would take apart.
#include "client/finder/data/desktop_apps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/app/client_test_util.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopApps, ExecLinesBecomeArgumentVectors) {
  const std::string spaced = "/home/u/My Pictures/a b.png";
  // What a shell would run, expand or split: here only characters.
  const std::string hostile = "/tmp/x; rm -rf ~ $(touch p) `id` 'q' \"d\" *";
  struct Case {
    const char* exec;
    std::string file;
    Args args;
  } cases[] = {
      {"eog %f", spaced, {"eog", spaced}},
      {"eog %F", spaced, {"eog", spaced}},
      {"gimp %U", spaced, {"gimp", "file:///home/u/My%20Pictures/a%20b.png"}},
      {"gimp %u", "/tmp/100%.png", {"gimp", "file:///tmp/100%25.png"}},
      // A program in a folder with a blank, quoted.
      {"\"/opt/My App/run\" %f", spaced, {"/opt/My App/run", spaced}},
      // %i %c %k and unknown codes go, alone and inside a word; %% stays.
      {"app %i %c %k %f", spaced, {"app", spaced}},
      {"app --x%cy 100%% %f", "/a", {"app", "--xy", "100%", "/a"}},
      {"app 50%", "/a", {"app", "50%"}},
      // Quoting: an empty argument kept; escaped quote and backslash.
      {"app \"\" %f", "/a", {"app", "", "/a"}},
      {"app \"say \\\"hi\\\" \\\\ there\" %f",
       "/a",
       {"app", "say \"hi\" \\ there", "/a"}},
      {"app \"two words\"tail", "/a", {"app", "two wordstail"}},
      {"  app\t\t%f  ", "/a", {"app", "/a"}},
      // No field code: the program alone.
      {"app --new-window", "/a", {"app", "--new-window"}},
      // The file is one argument whatever it holds, also inside quotes.
      {"app %f", hostile, {"app", hostile}},
      {"sh -c \"echo\" %f", hostile, {"sh", "-c", "echo", hostile}},
      {"app %u", "/tmp/a;b", {"app", "file:///tmp/a%3Bb"}},
      // Malformed: an unclosed quote gives nothing to run.
      {"app \"unclosed %f", "/a", {}},
      {"", "/a", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandDesktopExec(c.exec, c.file), c.args) << c.exec;
}

// Each field code with names a shell or a program would take apart: the
// name is an argument of its own or nothing is started. A file code joined
// to other text, inside quotes or as the program would hand the name to a
// shell ("sh -c \"cat %f\"" and a name holding "$(touch X)") or run it.
TEST(DesktopApps, FileNamesReachAProgramOnlyAsArgumentsOfTheirOwn) {
  const std::string names[] = {
      "/d/a b.txt",      "/d/\"q\" 'q'.txt", "/d/a;b",   "/d/a$(touch X)b.txt",
      "/d/a`id`b",       "/d/a\nb",          "/d/-rf",   "/-x",
  };
  for (const std::string& name : names) {
    const std::string uri = ExpandDesktopExec("x %u", name).at(1);
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    EXPECT_EQ(uri.find_first_of(" \"'`$;\n"), std::string::npos) << uri;
    struct Case {
      const char* exec;
      Args args;
    } cases[] = {
        {"app %f", {"app", name}},
        {"app %F", {"app", name}},
        {"app %u", {"app", uri}},
        {"app %U", {"app", uri}},
        {"app %i %c %k %f", {"app", name}},
        {"app 100%% -- %f", {"app", "100%", "--", name}},
        {"app %f %U", {"app", name, uri}},
        // Refused: inside quotes, joined to other text, as the program.
        {"sh -c \"cat %f\"", {}},
        {"sh -c \"%f\"", {}},
        {"sh -c cat%f", {}},
        {"app --open=%f", {}},
        {"app %f%f", {}},
        {"app \"%u\"", {}},
        {"%f /x", {}},
        {"%i %f", {}},
    };
    for (const Case& c : cases)
      EXPECT_EQ(ExpandDesktopExec(c.exec, name), c.args) << c.exec << " " << name;
  }
  // A relative name could be an option; only absolute paths are handed on.
  EXPECT_EQ(ExpandDesktopExec("app %f", "-rf"), Args{});
  EXPECT_EQ(ExpandDesktopExec("app %f", ""), Args{});
  // An entry that would be refused is not offered at all.
  DesktopApp app;
  EXPECT_FALSE(ParseDesktopEntry(
      "[Desktop Entry]\nName=A\nExec=sh -c \"cat %f\"\n", &app));
  EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nName=A\nExec=%f /x\n", &app));
}

TEST(DesktopApps, DesktopEntriesAndTheirEscapes) {
  struct Case {
    const char* what;
    std::string text;
    bool usable;
    std::string name, exec, icon;
  } cases[] = {
      {"plain",
       "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n"
       "Icon=viewer\n",
       true, "Viewer", "viewer %f", "viewer"},
      {"blanks around '=', CRLF, comments, other groups and languages",
       "# comment\r\n[Desktop Entry]\r\nName = Viewer\r\nName[zh_CN]=看图\r\n"
       "Exec =  viewer %U\r\n\r\n[Desktop Action new]\r\nName=New\r\n"
       "Exec=viewer --new\r\n",
       true, "Viewer", "viewer %U", ""},
      {"string escapes before the quoting",
       "[Desktop Entry]\nName=\\sTwo\\tparts\nExec=\"/opt/My\\sApp/run\" "
       "\"a \\\\\"b\\\\\"\" %f\n",
       true, " Two\tparts", "\"/opt/My App/run\" \"a \\\"b\\\"\" %f", ""},
      {"the last of a repeated key",
       "[Desktop Entry]\nName=A\nName=B\nExec=a\nExec=b %f\n", true, "B",
       "b %f", ""},
      {"hidden", "[Desktop Entry]\nName=A\nExec=a\nHidden=true\n", false,
       "", "", ""},
      {"not displayed", "[Desktop Entry]\nName=A\nExec=a\nNoDisplay=true\n",
       false, "", "", ""},
      {"shown when false", "[Desktop Entry]\nName=A\nExec=a\nNoDisplay=false\n",
       true, "A", "a", ""},
      {"no Exec", "[Desktop Entry]\nName=A\n", false, "", "", ""},
      {"no Name", "[Desktop Entry]\nExec=a\n", false, "", "", ""},
      {"keys outside the group", "Name=A\nExec=a\n[Other]\nName=B\n", false,
       "", "", ""},
      {"empty", "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    DesktopApp app;
    app.id = "kept.desktop";
    ASSERT_EQ(ParseDesktopEntry(c.text, &app), c.usable) << c.what;
    if (!c.usable)
      continue;
    EXPECT_EQ(app.name, c.name) << c.what;
    EXPECT_EQ(app.exec, c.exec) << c.what;
    EXPECT_EQ(app.icon, c.icon) << c.what;
    EXPECT_EQ(app.id, "kept.desktop") << c.what;
  }
  // The escapes and the quoting together give the program's arguments.
  DesktopApp app;
  ASSERT_TRUE(ParseDesktopEntry(cases[2].text, &app));
  EXPECT_EQ(ExpandDesktopExec(app.exec, "/a"),
            (Args{"/opt/My App/run", "a \"b\"", "/a"}));
}

class DesktopAppFolders : public ::testing::Test {
 protected:
  DesktopAppFolders() {
    const char* old = std::getenv("XDG_DATA_DIRS");
    saved_dirs_ = old ? old : "";
    had_dirs_ = old != nullptr;
    user_ = home_.root + "/data/applications/";
    system_ = home_.root + "/system/applications/";
    const std::string dirs = home_.root + "/system:relative/ignored";
    ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
  }
  ~DesktopAppFolders() override {
    if (had_dirs_)
      ::setenv("XDG_DATA_DIRS", saved_dirs_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_DIRS");
  }
  static std::string Entry(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name +
           "\nExec=" + exec + "\n";
  }
  static std::vector<std::string> Ids(const std::vector<DesktopApp>& apps) {
    std::vector<std::string> out;
    for (const DesktopApp& a : apps)
      out.push_back(a.id);
    return out;
  }

  client_test::ScopedHome home_;
  std::string user_, system_, saved_dirs_;
  bool had_dirs_ = false;
};

TEST_F(DesktopAppFolders, TheUsersFolderFirstAndTheMimeListsInOrder) {
  Write(system_ + "viewer.desktop", Entry("Viewer", "viewer %f"));
  Write(system_ + "editor.desktop", Entry("Editor", "editor %U"));
  Write(system_ + "paint.desktop", Entry("Paint", "paint %f"));
  Write(system_ + "old.desktop", Entry("Old", "old %f"));
  Write(system_ + "gone.desktop", Entry("Gone", "gone %f"));
  // The user hides one system entry and overrides another.
  Write(user_ + "gone.desktop", Entry("Gone", "gone %f") + "Hidden=true\n");
  Write(user_ + "editor.desktop", Entry("My Editor", "myeditor %f"));
  Write(user_ + "mine.desktop", Entry("Mine", "mine %f"));
  Write(system_ + "mimeinfo.cache",
        "[MIME Cache]\nimage/png=paint.desktop;viewer.desktop;gone.desktop;"
        "old.desktop;missing.desktop;\ntext/plain=editor.desktop;\n");
  Write(system_ + "mimeapps.list",
        "[Added Associations]\nimage/png=viewer.desktop;\n");
  Write(home_.config + "/mimeapps.list",
        "[Default Applications]\nimage/png=mine.desktop\n"
        "[Removed Associations]\nimage/png=old.desktop;\n"
        "[Added Associations]\nimage/png=editor.desktop;../x.desktop;\n");

  DesktopApp app;
  ASSERT_TRUE(ReadDesktopApp("editor.desktop", &app));
  EXPECT_EQ(app.id, "editor.desktop");
  EXPECT_EQ(app.name, "My Editor");
  EXPECT_EQ(app.exec, "myeditor %f");
  EXPECT_TRUE(ReadDesktopApp("paint.desktop", &app));
  // The first folder holding the id decides: hidden there, hidden.
  EXPECT_FALSE(ReadDesktopApp("gone.desktop", &app));
  const char* bad_ids[] = {"",
                           "missing.desktop",
                           "../system/applications/paint.desktop",
                           "sub/paint.desktop",
                           ".desktop",
                           "paint.txt"};
  for (const char* bad : bad_ids)
    EXPECT_FALSE(ReadDesktopApp(bad, &app)) << bad;

  // Defaults and added first (the user's list before the system's), then
  // the cache; removed, hidden, missing and unsafe ids left out; each once.
  EXPECT_EQ(Ids(AppsForMimeType("image/png")),
            (std::vector<std::string>{"mine.desktop", "editor.desktop",
                                      "viewer.desktop", "paint.desktop"}));
  EXPECT_EQ(Ids(AppsForMimeType("text/plain")),
            std::vector<std::string>{"editor.desktop"});
  EXPECT_TRUE(AppsForMimeType("video/x-none").empty());
}

// The file reaches the program as one argument: `cp` copies a file whose
// name a shell would split and run, to a destination with a blank.
TEST_F(DesktopAppFolders, AProgramGetsTheFileAsOneArgumentWithoutAShell) {
  const std::string work = home_.root + "/work";
  fs::create_directories(work);
  const std::string file = work + "/a b; touch pwned; $(touch pwned2) 'x'";
  Write(file, "the picture");
  const std::string copy = work + "/copy of it";
  DesktopApp app;
  ASSERT_TRUE(
      ParseDesktopEntry(Entry("Copier", "cp %f \"" + copy + "\""), &app));
  app.id = "copier.desktop";
  ASSERT_TRUE(LaunchDesktopApp(app, file));
  // cp ends quickly; the copy appears whole once it has.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(copy) != "the picture" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Read(copy), "the picture");
  for (const auto& e : fs::directory_iterator(work)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == fs::path(file).filename().string() ||
                name == "copy of it")
        << name;
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));

  // Programs that cannot be started.
  for (const char* exec : {"zembra-no-such-program %f", "bin/cp %f",
                           "\"unclosed %f", "/nonexistent/cp %f"}) {
    DesktopApp bad;
    bad.id = "bad.desktop";
    bad.exec = exec;
    EXPECT_FALSE(LaunchDesktopApp(bad, file)) << exec;
  }
}

}  // namespace
