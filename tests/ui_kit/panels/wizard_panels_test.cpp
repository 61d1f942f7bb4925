// The sign-in wizard's panels on their real frames, driven through the
// account manager's real panel switcher with real key and mouse events: the
// sign-in panel (what command 11 carries, busy pages, the message shown
// once, the history, the user's close) and the choose-sync-folder panel
// (the folder sent, the picker, the announcements, the frame's close, the
// select-download advice).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/common/locale_pack.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/combox.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/list_view.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"
#include "client/qui/views/account_transfer/account_transfer_view.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/info_panels/error_message_window.h"
#include "client/qui/views/wizard_reg_and_login/folder_picker.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_password_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_path_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_view.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

// The choose-sync-folder panel's advice as the design quotes it.
constexpr char16_t kSelectDownloadAdvice[] =
    u"数据迁移时间段内可能造成网络拥堵，下载速度变慢。建议优先选择重要的文件"
    u"下载回本地。您还可以在“设置”-“高级”-“选择性下载”中再次选择需要下载的"
    u"目录。请选择需要下载的目录。";

// Matches the signature the panel switcher expects of a factory: builds the panel for `id` and
// wraps it in the interface the switcher drives. The second argument is ignored.
SwitcherPanel* MakeWizardPanel(int id, SwitcherPanel*) {
  return SwitcherPanelView::Wrap(CreateWizardPanel(id));
}

// What a command carried, read before the account manager takes it.
struct Sent {
  // The command's number and its two integers, exactly as the observer receives them.
  unsigned command;
  int64_t arg;
  int64_t data;
  // Copies, so they can still be read after the account manager has taken the command. They stay
  // empty when the command carried neither a record nor a path, so an empty string alone does not
  // prove that a record was sent.
  std::u16string account, password, sync_dir, path, captcha;
};

// Fixture for the panel tests. The observer files each command in sent_ as it is issued, the
// helpers open a panel through command 22 and hand back its view, and a test then works the real
// widgets and reads what arrived with SentOf. Many commands are posted, so Settle has to run
// before they can be counted.
class WizardPanels : public PanelsTest {
 protected:
  // Both hooks are in place before a test opens its first panel. The observer captures `this`, so
  // it must not outlive the fixture; the destructor takes it out again.
  WizardPanels() {
    SetPanelFactoriesForTesting(&MakeWizardPanel, nullptr);
    UserMgr::SetCommandObserverForTesting(
        [this](unsigned c, int64_t arg, int64_t data, const CommandData& d) {
          // Keeps a readable line per command as well, for instance "22 (0, 2)" for the command
          // that opens the sign-in panel.
          commands_.push_back(std::to_string(c) + " (" + std::to_string(arg) +
                              ", " + std::to_string(data) + ")");
          // The five empty braces are the strings in declaration order: account, password,
          // sync_dir, path, captcha. A new field in Sent has to be added here in the same
          // position. Record and path are each optional, hence the two checks below.
          Sent s{c, arg, data, {}, {}, {}, {}, {}};
          if (d.record) {
            s.account = d.record->account;
            s.password = d.record->password;
            s.sync_dir = d.record->sync_dir;
            s.captcha = d.record->captcha_code;
          }
          if (d.path)
            s.path = *d.path;
          sent_.push_back(s);
        });
  }
  // The order matters here: the observer goes first so that the closing command below is no longer
  // recorded, then pending work runs, then the panels close, and a second Settle lets that closing
  // finish.
  ~WizardPanels() override {
    UserMgr::SetCommandObserverForTesting(nullptr);  // sent_ goes first
    // What the panels posted runs, and the account manager closes them,
    // before the base deletes the windows.
    Settle();
    // The user is created by the tests and helpers, not by this fixture, so there may be none to
    // close panels for.
    if (g_current_user)
      UserMgr::Command(22, 0, 0);
    Settle();
    // Tests install a picker that lives on their own stack, so the pointer must not be left behind
    // for the next test.
    SetFolderPickerForTesting(nullptr);
  }

  // Returns a copy in the order the commands arrived. A result taken earlier does not grow, so
  // tests call this again after each further action.
  std::vector<Sent> SentOf(unsigned command) const {
    std::vector<Sent> out;
    for (const Sent& s : sent_) {
      if (s.command == command)
        out.push_back(s);
    }
    return out;
  }
  // Looks for the event's name among the engine's records. It says that the event was reported at
  // least once, not how often or when.
  bool Reported(const std::string& event) {
    for (const auto& r : engine().Records()) {
      if (r->event == event)
        return true;
    }
    return false;
  }

  // Opens the sign-in panel, or binds it again if it is already open, and returns null when the
  // switcher shows none, so callers assert on the result. The panel is also activated, because the
  // tests send it real key events.
  WizardLoginView* OpenLogin() {
    if (!g_current_user)  // as the client's start makes it
      UserMgr::CreateUser(u"", false);
    // With 0 as its first argument, command 22 picks the panel and page by its second. In these
    // tests 0 closes, 2 is sign-in, 3 choose folder, 4 missing folder, 5 and 11 change password, 1
    // and 6 registration, 101 the busy page and 102 the captcha state.
    UserMgr::Command(22, 0, 2);
    Settle();
    // The cast relies on panel id 0 being the sign-in view. The other ids used in this way are 1
    // registration, 2 choose folder, 3 missing folder and 4 change password.
    auto* view =
        static_cast<WizardLoginView*>(SwitcherPanelView::OpenView(0));
    if (view)
      ShowAndActivate(view->widget());
    return view;
  }
  // Opens the choose-sync-folder panel bound to `folder`. The user's name is set only if no user
  // exists yet; the folder is replaced on each call.
  WizardSetupPathView* OpenSetupPath(const std::u16string& folder) {
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    // Has to be set before the command, since the panel takes the bound folder from the user's
    // record.
    user()->info.sync_dir = folder;
    UserMgr::Command(22, 0, 3);
    Settle();
    return static_cast<WizardSetupPathView*>(
        SwitcherPanelView::OpenView(2));
  }
  // A click on the box (which activates its field), then the keys.
  static void Type(qui::EditText* box, const QString& text) {
    // Cleared first, so the keys replace the old text instead of adding to it. The keys go to the
    // inner text field, one event per character, so limits on typing apply as they do for a user.
    box->SetText(u"");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(20, box->height() / 2));
    QTest::keyClicks(box->textfield(), text);
  }
  static void Click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // Enter goes to the box's inner text field, as a user's would. Settle then lets the sign-in
  // command and the page change it causes run before the test looks.
  void PressEnterIn(qui::EditText* box) {
    QTest::keyClick(box->textfield(), Qt::Key_Return);
    Settle();
  }

  // Grows for the whole test. A test that loops over cases clears it before each action, so that a
  // count belongs to one case.
  std::vector<Sent> sent_;
};

// ---- Sign-in panel ----

TEST_F(WizardPanels, SignInSendsTheTrimmedAccountAndThePasswordAsTyped) {
  WizardLoginView* view = OpenLogin();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->widget()->size(), QSize(368, 229));
  EXPECT_EQ(view->widget()->windowTitle(), ShownQ(17700, u"登录"));
  // The account loses its surrounding white space: "\tann\r\n" is sent as "ann". The password
  // loses tabs and line breaks wherever they are but keeps its spaces: "pa\tss\r\nword " is sent
  // as "password " with the last space, and " pass word " goes out unchanged.
  const struct {
    bool typed;  // typed key by key, else in the box as a paste leaves it
    std::u16string account, password;
    std::u16string sent_account, sent_password;
  } kCases[] = {
      {true, u"  ann@example.com  ", u" pass word ", u"ann@example.com",
       u" pass word "},
      {true, u"13800138000", u"secret1", u"13800138000", u"secret1"},
      {false, u"\tann\r\n", u"pa\tss\r\nword ", u"ann", u"password "},
      {false, u" \t bob \n", u"\n\n123456\t", u"bob", u"123456"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(qui::ToQString(c.account).toStdString());
    // The round before left the panel on its busy page, where a click would not sign in. Page 2
    // brings the sign-in page back.
    UserMgr::Command(22, 0, 2);  // ready again
    Settle();
    ASSERT_FALSE(view->busy());
    // The busy page hides the account box, as checked below, and the mouse click in Type needs it
    // visible.
    view->account_box()->show();
    if (c.typed) {
      Type(view->account_box(), qui::ToQString(c.account));
      Type(view->password_box(), qui::ToQString(c.password));
    } else {
      // SetText puts tabs and line breaks into the box directly; sent as keys, a tab or a return
      // would act as a key instead of becoming text.
      view->account_box()->SetText(c.account);
      view->password_box()->SetText(c.password);
    }
    sent_.clear();
    Click(view->login_button());
    Settle();
    const auto logins = SentOf(11);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].account, c.sent_account);
    EXPECT_EQ(logins[0].password, c.sent_password);
    // The account manager took it: busy, the account shown read-only, and
    // the boxes keep what was typed.
    EXPECT_TRUE(view->busy());
    EXPECT_TRUE(view->account_box()->isHidden());
    EXPECT_FALSE(view->account_display()->isHidden());
    EXPECT_EQ(view->account_display()->text(), c.sent_account);
    // The box still holds the raw text while the record and GetLoginInput give the stripped one:
    // for the pasted "\n\n123456\t" the box keeps all nine characters and the command carries
    // "123456". Stripping must therefore happen on reading, not by rewriting the box.
    EXPECT_EQ(view->password_box()->text(), c.password);
    EXPECT_EQ(user()->info.password, c.sent_password);
    std::u16string account, password;
    view->GetLoginInput(&account, &password);
    EXPECT_EQ(password, c.sent_password);
  }
  // One engine call per case, four in all, so no click signed in twice and no case was stopped
  // before it reached the engine.
  EXPECT_EQ(engine().Count("Login("), static_cast<int>(std::size(kCases)));
}

TEST_F(WizardPanels, SignInPagesBusyEnterAndTheMessageShownOnce) {
  WizardLoginView* view = OpenLogin();
  ASSERT_TRUE(view);
  Shoot("sign_in_empty", view->widget());
  Type(view->account_box(), "ann");
  Type(view->password_box(), "secret1");
  PressEnterIn(view->password_box());  // Enter signs in as the button does
  ASSERT_EQ(SentOf(11).size(), 1u);
  EXPECT_TRUE(view->busy());
  EXPECT_FALSE(view->busy_overlay()->isHidden());
  EXPECT_TRUE(view->throbber()->running());
  Shoot("sign_in_busy", view->widget());

  // Enter while busy does nothing; page 101 again changes nothing.
  PressEnterIn(view->password_box());
  UserMgr::Command(22, 0, 101);
  Settle();
  // Still one command after two presses of Enter: the second came while the panel was busy.
  EXPECT_EQ(SentOf(11).size(), 1u);
  EXPECT_TRUE(view->throbber()->running());

  // A captcha is asked: not busy, no message.
  UserMgr::Command(22, 0, 102);
  Settle();
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(view->busy_overlay()->isHidden());
  EXPECT_FALSE(view->throbber()->running());
  EXPECT_FALSE(view->account_box()->isHidden());
  EXPECT_TRUE(view->message_label()->isHidden());

  // A refusal's message is shown once and cleared in the account manager.
  const std::u16string wrong = InLanguage(u"密码错误", u"Wrong password");
  // The message travels through the user's record: it is set here, the command makes the panel
  // bind, and the panel takes the text and leaves the field empty.
  user()->info.status_text = wrong;
  UserMgr::Command(22, 0, 2);
  Settle();
  EXPECT_FALSE(view->message_label()->isHidden());
  EXPECT_EQ(view->message_label()->text(), qui::ToQString(wrong));
  EXPECT_TRUE(user()->info.status_text.empty());
  Shoot("sign_in_message", view->widget());
  // The same page with an empty status_text has to hide the label and blank it. Otherwise an old
  // refusal would stay on screen after it no longer applies.
  UserMgr::Command(22, 0, 2);
  Settle();
  EXPECT_TRUE(view->message_label()->isHidden());
  EXPECT_TRUE(view->message_label()->text().isEmpty());

  // Enter on page 1 signs in again; a short password comes back with the
  // account manager's message.
  Type(view->password_box(), "12345");
  PressEnterIn(view->password_box());
  // The count rises although the sign-in is refused: the panel sends the five characters on, and
  // the length is judged behind command 11. That is why the panel is back on its ready page and
  // not busy.
  EXPECT_EQ(SentOf(11).size(), 2u);
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->message_label()->isHidden());
  EXPECT_EQ(qui::FromQString(view->message_label()->text()),
            qui::LocalizedString(10053));
  // The login button clears the message before it signs in.
  Type(view->password_box(), "secret1");
  Click(view->login_button());
  Settle();
  EXPECT_TRUE(view->message_label()->isHidden());
  // The third command: the first Enter, the refused short password and this click.
  EXPECT_EQ(SentOf(11).size(), 3u);
}

TEST_F(WizardPanels, SignInHistoryPrefillsAndADeletedEntryLeavesTheList) {
  {
    // With no history the box starts empty and so does its list. The scope ends with the panel
    // closed by page 0, so `empty` cannot be used after its view has gone.
    WizardLoginView* empty = OpenLogin();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->account_box()->text().empty());
    EXPECT_TRUE(empty->account_box()->GetItems().empty());
    UserMgr::Command(22, 0, 0);
    Settle();
  }
  // Ann is added last and is expected first: the newest entry heads the list and is the one the
  // box is filled with.
  UserMgr::AddHistoryUser(u"bob@example.com", false);
  UserMgr::AddHistoryUser(u"ann@example.com", false);
  WizardLoginView* view = OpenLogin();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->account_box()->text(), u"ann@example.com");
  EXPECT_EQ(view->account_box()->GetItems(),
            (std::vector<std::u16string>{u"ann@example.com",
                                         u"bob@example.com"}));
  Shoot("sign_in_prefilled", view->widget());
  // The drop-down's delete button of the pre-filled entry.
  qui::Combox* box = view->account_box();
  // The click goes to the drop-down button's own rectangle. A click on the text part, as Type
  // makes, only activates the field.
  QTest::mouseClick(box, Qt::LeftButton, {}, box->ButtonRect().center());
  Settle();
  ASSERT_TRUE(box->drop_down());
  EXPECT_TRUE(Reported("E1006"));
  qui::ListView* list = box->drop_down()->list_view();
  auto* row = static_cast<qui::ComboxListItem*>(list->contents()->GetRowView(0));
  // The row is selected first, and its delete button has to be visible before the click, since a
  // user can only press a button that shows.
  list->contents()->Select(row, true, true);
  ASSERT_TRUE(row->delete_button()->isVisible());
  QTest::mouseClick(row->delete_button(), Qt::LeftButton);
  Settle();
  // Read from the user manager rather than from the widget, so the entry has to be gone from the
  // history itself and not just from the open list.
  EXPECT_EQ(UserMgr::GetHistoryUserList(),
            std::vector<std::u16string>{u"bob@example.com"});
  EXPECT_TRUE(Reported("E1007"));
}

TEST_F(WizardPanels, SignInClosedByTheUserQuitsOnceEachWay) {
  WizardLoginView* view = OpenLogin();
  ASSERT_TRUE(view);
  // A QPointer turns null once the window is deleted. The checks below test it before they use it,
  // so a window destroyed too early fails the test instead of crashing it.
  QPointer<QWidget> window = view->widget();
  SystemClose(window);  // Alt+F4: the window stays until the quit runs
  EXPECT_TRUE(window && window->isVisible());
  EXPECT_EQ(CommandCount(14), 0);  // posted, not run inside the close
  Settle();
  EXPECT_EQ(CommandCount(14), 1);

  // The panel is opened afresh for the second way of closing. The counts run on through the test,
  // so one more quit makes 2.
  view = OpenLogin();
  ASSERT_TRUE(view);
  window = view->widget();
  auto* frame = static_cast<WizardLoginPanelFrameView*>(view->frame_view());
  ASSERT_TRUE(frame);
  Click(frame->close_button());
  EXPECT_TRUE(window && window->isVisible());
  Settle();
  EXPECT_EQ(CommandCount(14), 2);

  // The account manager's own close only closes.
  view = OpenLogin();
  ASSERT_TRUE(view);
  window = view->widget();
  // The panel is registered while it is open, and the entry has to be cleared when it closes. The
  // captcha tests further down depend on this registry to find the panel that owns the pop-up.
  EXPECT_EQ(ActivePanels::GetInstance()->Get(ActivePanels::kLoginPanel), view);
  UserMgr::Command(22, 0, 0);
  Settle();
  // Null means that the window was really deleted, not merely hidden, and the unchanged count
  // shows that this way of closing sends no quit.
  EXPECT_FALSE(window);
  EXPECT_EQ(CommandCount(14), 2);
  EXPECT_EQ(ActivePanels::GetInstance()->Get(ActivePanels::kLoginPanel),
            nullptr);
}

// ---- Choose-sync-folder panel ----

class FakePicker : public FolderPicker {
 public:
  // Answers at once instead of opening a dialog. With no answer set it behaves like a cancelled
  // dialog: it returns false and leaves `path` alone. The title is recorded in both cases.
  bool Pick(QWidget*, const std::u16string& title,
            std::u16string* path) override {
    titles.push_back(title);
    if (!answer)
      return false;
    *path = *answer;
    return true;
  }
  // Set by the test before each click on the browse button; nullopt stands for a cancel.
  std::optional<std::u16string> answer;
  std::vector<std::u16string> titles;
};

TEST_F(WizardPanels, SetupPathFolderTextSentAfterItsNormalisation) {
  // The rule acts as two steps: a last "." goes if it follows a "/", then a single last "/" goes
  // unless it is the whole path. "/home/u/sync/." thus becomes "/home/u/sync/" and then
  // "/home/u/sync", while "/." stops at "/".
  const struct {
    std::u16string typed, sent;
  } kCases[] = {
      {u"/home/u/sync/.", u"/home/u/sync"},
      {u"/home/u/sync/", u"/home/u/sync"},
      {u"/home/u/sync.", u"/home/u/sync."},    // a dot ending a name stays
      {u"/home/u/sync..", u"/home/u/sync.."},
      {u"/home/u/sync//", u"/home/u/sync/"},   // one "/" only
      {u"/", u"/"},
      {u"/.", u"/"},
      {u"", u""},
      {std::u16string(300, u'a'), std::u16string(300, u'a')},  // never cut
  };
  for (const auto& c : kCases)
    EXPECT_EQ(WizardSetupPathView::NormalizeFolder(c.typed), c.sent)
        << qui::ToQString(c.typed).toStdString();

  // Through the panel: the folder box's text, the confirm button, the
  // command posted after the press.
  WizardSetupPathView* view = OpenSetupPath(u"/home/ann/Zembra/.");
  ASSERT_TRUE(view);
  Click(view->confirm_button());
  // Read before Settle on purpose: a count of 1 here would mean that the command ran inside the
  // click handler.
  EXPECT_EQ(SentOf(13).size(), 0u);  // posted
  Settle();
  const auto sent = SentOf(13);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sync_dir, u"/home/ann/Zembra");
}

TEST_F(WizardPanels, SetupPathBrowseAppendsTheDefaultNameUnlessPresent) {
  FakePicker picker;
  SetFolderPickerForTesting(&picker);
  WizardSetupPathView* view = OpenSetupPath(u"/home/ann/Zembra");
  ASSERT_TRUE(view);
  // The name comes from the string table, so the cases hold in whatever language is loaded. An
  // empty name would let them pass without proving anything, hence the assertion.
  const std::u16string name = qui::LocalizedString(10069);
  ASSERT_FALSE(name.empty());
  // The cases share one panel and run in order: the last expects the folder of the one before it,
  // because a cancel must leave the box as it was. A "/" at the end of the picked folder is not
  // doubled, and a path that already holds the name, even as the start of "name old", gets nothing
  // appended.
  const struct {
    std::optional<std::u16string> picked;
    std::u16string shown;
  } kCases[] = {
      {u"/media/ann/disk", u"/media/ann/disk/" + name},
      {u"/media/ann/disk/", u"/media/ann/disk/" + name},
      {u"/", u"/" + name},
      {u"/home/ann/" + name + u" old", u"/home/ann/" + name + u" old"},
      {std::nullopt, u"/home/ann/" + name + u" old"},  // cancelled
  };
  for (const auto& c : kCases) {
    picker.answer = c.picked;
    Click(view->browse_button());
    Settle();
    EXPECT_EQ(view->folder_box()->GetText(), c.shown);
  }
  // The title is recorded on the cancelled pick too, so this checks the last dialog of the loop.
  EXPECT_EQ(picker.titles.back(), qui::LocalizedString(10761));
  EXPECT_TRUE(Reported("E1008"));
}

TEST_F(WizardPanels, SetupPathAnnouncesEachFolderOnce) {
  FakePicker picker;
  SetFolderPickerForTesting(&picker);
  WizardSetupPathView* view = OpenSetupPath(u"/home/ann/Zembra");
  ASSERT_TRUE(view);
  // Binds the open panel a second time. Since the folder has not changed, the announcement made on
  // opening must remain the only one.
  UserMgr::Command(22, 2, 1);  // bound again, same folder
  Settle();
  auto announced = SentOf(40);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].path, u"/home/ann/Zembra");
  picker.answer = u"/home/ann/Other";
  Click(view->browse_button());
  Click(view->confirm_button());
  Click(view->confirm_button());  // the same folder: no second announcement
  // No Settle comes before this read, so command 40 has to go out while the clicks are handled,
  // unlike command 13, which waits for the event loop.
  announced = SentOf(40);
  ASSERT_EQ(announced.size(), 2u);
  // The announced folder is the one with the default name appended, as the box shows it, not the
  // bare folder the picker returned.
  EXPECT_EQ(announced[1].path, u"/home/ann/Other/" + qui::LocalizedString(10069));
  EXPECT_TRUE(Reported("E1009"));
}

TEST_F(WizardPanels, SetupPathFrameCloseConfirmsOrAsksFirst) {
  FakePicker picker;
  SetFolderPickerForTesting(&picker);
  WizardSetupPathView* view = OpenSetupPath(u"/home/ann/Zembra");
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->frame_close_button());
  // Unchanged: confirmed at once.
  Click(view->frame_close_button());
  Settle();
  ASSERT_EQ(SentOf(13).size(), 1u);
  EXPECT_EQ(SentOf(13)[0].sync_dir, u"/home/ann/Zembra");
  EXPECT_EQ(CommandCount(14), 0);

  // Changed: asked first; "取消" confirms the bound folder.
  view = OpenSetupPath(u"/home/ann/Zembra");
  ASSERT_TRUE(view);
  picker.answer = u"/home/ann/Other";
  // The picked folder makes the box differ from the bound one, which is what turns the close from
  // a plain confirmation into a question. The count of command 13 therefore stays at 1 until the
  // box is answered.
  Click(view->browse_button());
  Click(view->frame_close_button());
  Settle();
  EXPECT_EQ(SentOf(13).size(), 1u);
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_TRUE(box);
  // Checked before the second button is indexed. That button is the cancel one, identified by its
  // text before it is pressed.
  ASSERT_EQ(box->buttons().size(), 2u);
  EXPECT_EQ(box->buttons()[1]->text(), Shown(17601, u"取消"));
  Click(box->buttons()[1]);
  Settle();
  ASSERT_EQ(SentOf(13).size(), 2u);
  // The bound folder is sent and the picked /home/ann/Other is dropped, so cancelling still
  // completes the set-up and does not quit.
  EXPECT_EQ(SentOf(13)[1].sync_dir, u"/home/ann/Zembra");
}

TEST_F(WizardPanels, SetupPathShowsTheAdviceWhoseOkSelectsTheDownload) {
  WizardSetupPathView* view = OpenSetupPath(u"/home/ann/Zembra");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->widget()->size(), QSize(368, 229));
  // The panel opens the advice by itself, so the test has no pointer to it and searches the
  // widgets of each top-level window.
  InfoPanelSelectDownload* advice = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* a = dynamic_cast<InfoPanelSelectDownload*>(child))
        advice = a;
    }
  }
  ASSERT_TRUE(advice);
  EXPECT_EQ(advice->text(), Shown(17736, kSelectDownloadAdvice));
  // The area is the panel's with 30 pixels added on each side, so 368 by 229 becomes 428 by 289
  // and an advice reaching past the panel's edge is still in the picture.
  ShootScreen("setup_path_with_advice",
              view->widget()->geometry().adjusted(-30, -30, 30, 30));
  Shoot("setup_path", view->widget());
  // Enter on the panel does nothing.
  QTest::keyClick(view, Qt::Key_Return);
  Settle();
  EXPECT_EQ(SentOf(13).size(), 0u);
  Click(advice->ok_button());
  Settle();
  const auto selects = SentOf(25);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].arg, 1);
  // The command's data is the panel's window, passed as an integer. The pointer goes through
  // intptr_t first and is then widened, so the comparison holds for any pointer size up to 64
  // bits.
  EXPECT_EQ(selects[0].data, static_cast<int64_t>(reinterpret_cast<intptr_t>(
                                 view->widget())));
}

// ---- Missing-sync-folder panel ----

// Every visible top-level window holding a widget of type T.
template <typename T>
std::vector<T*> OpenOfType() {
  // The same widget can turn up twice, because findChildren goes down the whole tree and a window
  // with a parent is both a top-level widget and a child. The search in `found` keeps one entry
  // for each, so callers can trust the size as a count.
  std::vector<T*> found;
  auto add = [&](QWidget* w) {
    auto* t = dynamic_cast<T*>(w);
    if (t && w->isVisible() &&
        std::find(found.begin(), found.end(), t) == found.end())
      found.push_back(t);
  };
  for (QWidget* w : QApplication::topLevelWidgets()) {
    add(w);
    for (QWidget* child : w->findChildren<QWidget*>())
      add(child);
  }
  return found;
}

TEST_F(WizardPanels, MissingFolderNamesTheFolderUnwrappedAndItsButtonsQuit) {
  UserMgr::CreateUser(u"ann", false);
  // A path of 137 characters with a space and Chinese in it, much wider than the 380-pixel panel.
  // It would show up wrapping, shortening or a break at the space.
  const std::u16string folder =
      u"/home/ann/" + std::u16string(120, u'x') + u"/同步 文件夹";
  user()->info.sync_dir = folder;
  UserMgr::Command(22, 0, 4);
  Settle();
  auto* view = static_cast<WizardChangePathView*>(
      SwitcherPanelView::OpenView(3));
  ASSERT_TRUE(view);
  ShowAndActivate(view->widget());
  EXPECT_EQ(view->widget()->size(), QSize(380, 261));
  EXPECT_EQ(view->widget()->windowTitle(), ShownQ(17716, u"路径不存在"));
  EXPECT_EQ(qui::FromQString(view->folder_text()->text()), folder);
  EXPECT_FALSE(view->folder_text()->wordWrap());
  // A label narrower than its size hint would cut the text off, so together with the missing word
  // wrap this proves that the whole path lies on one line.
  EXPECT_GE(view->folder_text()->width(),
            view->folder_text()->sizeHint().width());
  user()->info.sync_dir = u"/home/ann/Zembra";
  UserMgr::Command(22, 0, 4);  // bound again: the new folder
  Settle();
  EXPECT_EQ(view->folder_text()->text(), QStringLiteral("/home/ann/Zembra"));
  Shoot("missing_folder", view->widget());

  // The frame's close and "退出" quit, posted.
  auto* frame = view->frame_view();
  ASSERT_TRUE(frame && frame->close_button());
  // Both buttons are pressed before the event loop runs. Neither may act inside its click, and
  // afterwards each has to account for one quit.
  Click(frame->close_button());
  Click(view->quit_button());
  EXPECT_EQ(CommandCount(14), 0);
  Settle();
  EXPECT_EQ(CommandCount(14), 2);
  EXPECT_EQ(CommandCount(27), 0);
}

TEST_F(WizardPanels, MissingFolderEnterBindsAgainAndDoesNotQuit) {
  UserMgr::CreateUser(u"ann", false);
  user()->info.sync_dir = u"/home/ann/Zembra";
  UserMgr::Command(22, 0, 4);
  Settle();
  auto* view = static_cast<WizardChangePathView*>(
      SwitcherPanelView::OpenView(3));
  ASSERT_TRUE(view);
  ShowAndActivate(view->widget());
  // Enter goes to the panel itself and must choose binding again, command 27. The check on command
  // 14 guards against Enter falling to the quit button.
  QTest::keyClick(view, Qt::Key_Return);
  Settle();
  EXPECT_EQ(CommandCount(27), 1);
  EXPECT_EQ(CommandCount(14), 0);
}

// ---- Change-password panel ----

TEST_F(WizardPanels, ChangePasswordPagesAccountAndTheErrorWindowOnce) {
  UserMgr::CreateUser(u"ann", false);
  // The account and the phone differ on purpose: with account_type 2 the box must show the phone,
  // and equal values would hide a wrong choice.
  user()->info.account = u"ann";
  user()->info.phone = u"13800138000";
  user()->info.account_type = 2;
  UserMgr::Command(22, 0, 11);  // page 2: the password no longer valid
  Settle();
  auto* view = static_cast<WizardChangePasswordView*>(
      SwitcherPanelView::OpenView(4));
  ASSERT_TRUE(view);
  ShowAndActivate(view->widget());
  EXPECT_EQ(view->widget()->size(), QSize(380, 261));
  EXPECT_EQ(ActivePanels::GetInstance()->Get(ActivePanels::kChangePasswordPanel),
            view);
  EXPECT_EQ(view->explanation()->text(),
            ShownQ(WizardChangePasswordView::kInvalidTextId,
                   WizardChangePasswordView::kInvalidText));
  UserMgr::Command(22, 0, 5);  // page 1 keeps the page-2 text
  Settle();
  EXPECT_EQ(view->explanation()->text(),
            ShownQ(WizardChangePasswordView::kInvalidTextId,
                   WizardChangePasswordView::kInvalidText));
  // The login name by account type; not editable.
  EXPECT_EQ(view->account_box()->text(), u"13800138000");
  EXPECT_TRUE(view->account_box()->IsReadOnly());
  EXPECT_TRUE(OpenOfType<QDGuiErrorMaessage>().empty());

  // A message: the error window once.
  user()->info.status_text =
      InLanguage(u"新密码错误", u"The new password is wrong");
  // This bind finds a message, opens the window and empties status_text. The next bind finds
  // nothing and so opens no second window, even while the first is still up.
  UserMgr::Command(22, 0, 5);
  Settle();
  auto windows = OpenOfType<QDGuiErrorMaessage>();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(user()->info.status_text.empty());
  ShootScreen("change_password_error_window",
              view->widget()->geometry().adjusted(-20, -20, 20, 20));
  UserMgr::Command(22, 0, 5);
  Settle();
  EXPECT_EQ(OpenOfType<QDGuiErrorMaessage>().size(), 1u);  // no second one
  windows[0]->close();
  Settle();
  EXPECT_TRUE(OpenOfType<QDGuiErrorMaessage>().empty());
  Shoot("change_password", view->widget());

  // A fresh panel opened on page 1 shows the text it was built with.
  UserMgr::Command(22, 0, 0);
  Settle();
  UserMgr::Command(22, 0, 5);
  Settle();
  view = static_cast<WizardChangePasswordView*>(
      SwitcherPanelView::OpenView(4));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->explanation()->text(),
            ShownQ(WizardChangePasswordView::kChangedTextId,
                   WizardChangePasswordView::kChangedText));
}

TEST_F(WizardPanels, ChangePasswordSignsInWithTheNewPasswordNeverAnEmptyOne) {
  UserMgr::CreateUser(u"ann", false);
  user()->info.account = u"ann";
  UserMgr::Command(22, 0, 5);
  Settle();
  auto* view = static_cast<WizardChangePasswordView*>(
      SwitcherPanelView::OpenView(4));
  ASSERT_TRUE(view);
  ShowAndActivate(view->widget());
  // Empty: an information panel, nothing sent.
  QTest::keyClick(view->password_box()->textfield(), Qt::Key_Return);
  Settle();
  EXPECT_EQ(SentOf(21).size(), 0u);
  auto boxes = OpenOfType<InfoPanelMessageBox>();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text(), Shown(17728, u"请输入密码！"));
  Click(boxes[0]->ok_button());
  Settle();
  EXPECT_TRUE(OpenOfType<InfoPanelMessageBox>().empty());

  // The spaces at both ends are part of the password and have to arrive in the command unchanged.
  Type(view->password_box(), " new pass ");
  QTest::keyClick(view->password_box()->textfield(), Qt::Key_Return);
  Settle();
  auto sent = SentOf(21);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].account, u"ann");
  EXPECT_EQ(sent[0].password, u" new pass ");
  std::u16string account, password;
  view->GetLoginInput(&account, &password);
  EXPECT_EQ(password, u" new pass ");  // the box keeps what was typed
  // The button takes the same way as Enter, and the first attempt must not have left the panel
  // unable to sign in again.
  Click(view->login_button());
  Settle();
  EXPECT_EQ(SentOf(21).size(), 2u);
  // "更换账号" forgets the account here: command 27.
  Click(view->switch_button());
  Settle();
  EXPECT_EQ(CommandCount(27), 1);
}

// ---- Captcha pop-up ----

std::string EncodedPicture(int w, int h, const char* format) {
  // A plain one-coloured picture is enough, as the tests only ask whether it decodes. It is
  // encoded in memory, and the save is checked so that a format Qt cannot write fails here and not
  // later as an empty picture.
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

// Adds the engine's side to the fixture: Raise feeds a captcha reply into the client's real event
// sink, and Popup returns the pop-up that came of it, or null. Which panel owns the pop-up depends
// on what the test has open at that moment.
class CaptchaPopup : public WizardPanels {
 protected:
  CaptchaPopup() {
    SyncEventsNotify* sink = nullptr;
    EXPECT_EQ(S_OK, SyncEventsNotify::Create(&sink));
    sink_.attach(sink);
  }
  // The engine's event with these (code, bytes) entries, through the
  // client's sink, then the UI loop.
  void Raise(const std::vector<std::pair<int32_t, std::string>>& pictures) {
    // The entries point into the strings of `pictures` and the reply points into this vector, so
    // nothing is copied here. All of it stays alive until Raise returns, Settle included.
    std::vector<captcha_entry> entries;
    for (const auto& [code, bytes] : pictures)
      entries.push_back(captcha_entry{
          code, static_cast<uint32_t>(bytes.size()),
          reinterpret_cast<const uint8_t*>(bytes.data())});
    // Filled only after the loop, because adding entries may move the vector's storage and leave
    // an earlier pointer dangling.
    captcha_reply reply{static_cast<uint32_t>(entries.size()), entries.data()};
    EXPECT_EQ(S_OK, sink_->OnGetCaptchaResult(&reply));
    Settle();
  }
  static WizardLoginCaptchaView* Popup() {
    return ActivePanels::GetInstance()->Get<WizardLoginCaptchaView>(
        ActivePanels::kCaptchaPopup);
  }
  // Opens the change-password panel on page 1 without activating it, which is enough for tests
  // that only need it to be there as a possible owner.
  WizardChangePasswordView* OpenPassword() {
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    UserMgr::Command(22, 0, 5);
    Settle();
    return static_cast<WizardChangePasswordView*>(
        SwitcherPanelView::OpenView(4));
  }

  platform::com_ptr<SyncEventsNotify> sink_;
};

TEST_F(CaptchaPopup, DispatchedToTheSignInPanelElseThePasswordPanelElseDropped) {
  const std::string png = EncodedPicture(100, 40, "PNG");
  // Nothing open: dropped.
  Raise({{20014, png}});
  EXPECT_EQ(Popup(), nullptr);
  // A transfer form or a bind-confirm panel open: theirs (their captcha row
  // shows), no pop-up.
  {
    // The form has no parent and is not deleted by the test; closing its window ends it. It has to
    // be gone before the next step, or it would take the next captcha as well.
    auto* form = new AccountTransferLoginView(nullptr);
    Raise({{20014, png}});
    EXPECT_EQ(Popup(), nullptr);
    EXPECT_FALSE(form->captcha_box()->isHidden());
    form->window_widget()->Close();
    Settle();
  }
  {
    UserMgr::CreateUser(u"ann", false);
    auto* confirm = new AccountTransferBindConfirmView();
    Raise({{20014, png}});
    EXPECT_EQ(Popup(), nullptr);
    EXPECT_FALSE(confirm->captcha_box()->isHidden());
    confirm->widget()->Close();
    Settle();
  }
  // Confirms that both earlier panels have left the registry, so the next event can only go to the
  // change-password panel.
  EXPECT_FALSE(ActivePanels::GetInstance()->Get(ActivePanels::kTransferLoginForm));
  EXPECT_FALSE(ActivePanels::GetInstance()->Get(ActivePanels::kBindConfirmPanel));
  // The change-password panel alone: over it.
  WizardChangePasswordView* password = OpenPassword();
  ASSERT_TRUE(password);
  Raise({{20014, png}});
  ASSERT_TRUE(Popup());
  EXPECT_EQ(Popup()->window_widget()->parentWidget(), password->widget());
  // Closed so that the next event has to choose an owner anew; an open pop-up is reused.
  Popup()->window_widget()->close();
  Settle();
  EXPECT_EQ(Popup(), nullptr);
  // With the sign-in panel open too, the pop-up is the sign-in's, and the
  // sign-in panel leaves its busy page.
  WizardLoginView* login = OpenLogin();
  ASSERT_TRUE(login);
  // The sign-in panel is put on its busy page first. Without that, the check after the event would
  // pass even if the captcha did nothing to the page.
  UserMgr::Command(22, 0, 101);
  Settle();
  ASSERT_TRUE(login->busy());
  Raise({{20014, png}});
  ASSERT_TRUE(Popup());
  EXPECT_EQ(Popup()->window_widget()->parentWidget(), login->widget());
  EXPECT_FALSE(login->busy());
  // The pop-up is centred over its owner.
  EXPECT_EQ(Popup()->window_widget()->geometry().center(),
            login->widget()->geometry().center());
}

TEST_F(CaptchaPopup, MessagesPicturesAndOnePopupReused) {
  WizardLoginView* login = OpenLogin();
  ASSERT_TRUE(login);
  // The first event creates the pop-up. Later ones must come back with the same pointer, so state
  // left by one event, such as the label's visibility, carries over to the next.
  Raise({{20014, EncodedPicture(100, 40, "PNG")}});
  WizardLoginCaptchaView* popup = Popup();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->window_widget()->size(), QSize(370, 230));
  // 20014: the text set, the label left hidden.
  EXPECT_EQ(popup->message_label()->text(), ShownQ(17715, u"请输入验证码"));
  EXPECT_TRUE(popup->message_label()->isHidden());
  EXPECT_FALSE(popup->picture()->pixmap().isNull());
  Shoot("captcha", popup->window_widget());
  // 40010 with a JPEG: the same pop-up, the message shown.
  Raise({{40010, EncodedPicture(100, 40, "JPEG")}});
  EXPECT_EQ(Popup(), popup);
  EXPECT_FALSE(popup->message_label()->isHidden());
  EXPECT_EQ(popup->message_label()->text(),
            ShownQ(17733, u"验证码输入错误，请重试"));
  EXPECT_FALSE(popup->picture()->pixmap().isNull());
  Shoot("captcha_with_message", popup->window_widget());
  // 20014 again: the text changes, the label stays shown.
  Raise({{20014, EncodedPicture(100, 40, "PNG")}});
  EXPECT_EQ(popup->message_label()->text(), ShownQ(17715, u"请输入验证码"));
  EXPECT_FALSE(popup->message_label()->isHidden());
  EXPECT_EQ(OpenOfType<WizardLoginCaptchaView>().size(), 1u);

  // Pictures that do not decode, or past the bounds, stay empty; several
  // entries: the last one's picture.
  const struct {
    const char* name;
    std::string bytes;
  } kEmpty[] = {
      {"none", ""},
      {"not a picture", std::string("\x89PNG\r\n\x1a\nc1", 10)},
      {"cut short", EncodedPicture(100, 40, "PNG").substr(0, 60)},
      {"too many pixels", EncodedPicture(2000, 600, "PNG")},
      {"too many bytes",
       EncodedPicture(100, 40, "PNG") +
           std::string(WizardLoginCaptchaView::kMaxPictureBytes, '\0')},
      {"another format", EncodedPicture(100, 40, "BMP")},
  };
  for (const auto& c : kEmpty) {
    SCOPED_TRACE(c.name);
    // A good picture is shown first, so an empty one afterwards proves that it was cleared and not
    // just never set.
    Raise({{0, EncodedPicture(100, 40, "PNG")}});
    ASSERT_FALSE(popup->picture()->pixmap().isNull());
    // The good entry comes first and the bad one last. The result must be empty: the last entry
    // decides, with no falling back to an earlier one that would decode.
    Raise({{0, EncodedPicture(100, 40, "PNG")}, {0, c.bytes}});
    EXPECT_TRUE(popup->picture()->pixmap().isNull());
  }
}

TEST_F(CaptchaPopup, TheCodeSignsInWithThePanelsAccountAndPassword) {
  WizardLoginView* login = OpenLogin();
  ASSERT_TRUE(login);
  // The panel's boxes are filled before the captcha arrives, and no sign-in has been sent yet. The
  // pop-up must therefore read the account and password from the panel when its own code is
  // confirmed.
  Type(login->account_box(), " ann ");
  Type(login->password_box(), "pass word");
  Raise({{20014, EncodedPicture(100, 40, "PNG")}});
  WizardLoginCaptchaView* popup = Popup();
  ASSERT_TRUE(popup);
  QPointer<QWidget> window = popup->window_widget();
  ShowAndActivate(window);

  // Empty: an information panel, nothing sent.
  QTest::keyClick(popup->code_box()->textfield(), Qt::Key_Return);
  Settle();
  EXPECT_EQ(SentOf(11).size(), 0u);
  auto boxes = OpenOfType<InfoPanelMessageBox>();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text(), Shown(17735, u"请输入验证码！"));
  boxes[0]->ClosePanel();
  Settle();

  // "换一个" asks for another picture.
  Click(popup->refresh_link());
  Settle();
  EXPECT_EQ(CommandCount(41), 1);

  // A seventh character cannot be typed; Enter signs in with the code and
  // the sign-in panel's boxes; the account manager closes the pop-up.
  Type(popup->code_box(), "abc1234");
  // Seven characters were typed and six kept: "abc1234" stops at "abc123", so the 4 is lost and
  // not the first letter.
  EXPECT_EQ(popup->code_box()->text(), u"abc123");
  QTest::keyClick(popup->code_box()->textfield(), Qt::Key_Return);
  Settle();
  const auto sent = SentOf(11);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].account, u"ann");  // trimmed as the sign-in trims it
  EXPECT_EQ(sent[0].password, u"pass word");
  EXPECT_EQ(sent[0].captcha, u"abc123");
  EXPECT_EQ(user()->info.captcha_code, u"abc123");
  // The pop-up's window is deleted and its registry entry cleared, so a later captcha would build
  // a new one.
  EXPECT_FALSE(window);
  EXPECT_EQ(Popup(), nullptr);
}

// ---- Registration panel ----

class Registration : public WizardPanels {
 protected:
  // Opens the registration panel or moves the open one to another page, and returns null if there
  // is none. The number is the wizard's page for command 22, not the view's mode.
  WizardRegView* OpenRegistration(int wizard_page = 1) {
    if (!g_current_user)
      UserMgr::CreateUser(u"", false);
    UserMgr::Command(22, 0, wizard_page);  // 1: page 1, 6: page 2
    Settle();
    auto* view =
        static_cast<WizardRegView*>(SwitcherPanelView::OpenView(1));
    if (view)
      ShowAndActivate(view->widget());
    return view;
  }
  // The code button's current text. Inside this fixture the name hides the two-argument Shown that
  // other tests use, so those tests' checks cannot be copied here as they stand.
  static std::u16string Shown(WizardRegView* view) {
    return view->code_button()->text();
  }
  // Judged by the button's own state, which is what the countdown switches.
  static bool Usable(WizardRegView* view) {
    return view->code_button()->state() != qui::kDisabled;
  }
};

TEST_F(Registration, TheCodeButtonCountsDownSixtySecondsAndRestartsOnlyAnew) {
  WizardRegView* view = OpenRegistration();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->widget()->size(), QSize(698, 356));
  EXPECT_EQ(view->widget()->windowTitle(), ShownQ(17709, u"注册"));
  EXPECT_EQ(view->mode(), 1);
  EXPECT_TRUE(view->busy_overlay()->isHidden());  // the first Bind hid it
  EXPECT_FALSE(view->register_button()->isHidden());
  EXPECT_TRUE(view->code_box()->isHidden());
  Shoot("registration_page_1", view->widget());

  UserMgr::Command(22, 0, 6);  // page 2
  Settle();
  EXPECT_EQ(view->mode(), 2);
  EXPECT_TRUE(view->register_button()->isHidden());
  EXPECT_FALSE(view->code_box()->isHidden());
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(60));
  EXPECT_NE(Shown(view).find(u"60"), std::u16string::npos);
  EXPECT_FALSE(Usable(view));
  Shoot("registration_page_2", view->widget());
  // 60 for the first two seconds, then 59 down to 1, usable at 61 s.
  std::vector<std::u16string> shown;
  // After s seconds the button shows 61 - s: 60 at s = 1, 59 at s = 2 and 1 at s = 60. Time is
  // advanced one second at a time, so each value is seen.
  for (int s = 1; s <= 60; ++s) {
    Advance(1000);
    shown.push_back(Shown(view));
    EXPECT_FALSE(Usable(view)) << s;
    if (s == 5) {
      UserMgr::Command(22, 0, 6);  // page 2 again: no restart
      Settle();
    }
  }
  EXPECT_EQ(shown[0], WizardRegView::CountdownText(60));
  EXPECT_EQ(shown[1], WizardRegView::CountdownText(59));
  // Index 5 is the sixth second, just after page 2 was bound again in the fifth. 55 means the
  // count went on; a restart would show 60.
  EXPECT_EQ(shown[5], WizardRegView::CountdownText(55));
  EXPECT_EQ(shown[59], WizardRegView::CountdownText(1));
  Advance(1000);
  EXPECT_TRUE(Usable(view));
  EXPECT_EQ(Shown(view), qui::LocalizedString(14612));
  EXPECT_FALSE(view->countdown_running());
  // Five more seconds must change nothing: the timer has stopped and does not run on below zero or
  // start over.
  Advance(5000);
  EXPECT_EQ(Shown(view), qui::LocalizedString(14612));

  // The button asks again (command 7) and counts down anew.
  Click(view->code_button());
  Settle();
  EXPECT_EQ(CommandCount(7), 1);
  EXPECT_FALSE(Usable(view));
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(60));
  Advance(1000);
  Advance(1000);
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(59));
  // Page 1 then page 2: restarted at 60.
  UserMgr::Command(22, 0, 1);
  Settle();
  UserMgr::Command(22, 0, 6);
  Settle();
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(60));
  Advance(1000);
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(60));
  Advance(1000);
  EXPECT_EQ(Shown(view), WizardRegView::CountdownText(59));
}

TEST_F(Registration, EachPageSendsItsCommandWithItsRecord) {
  WizardRegView* view = OpenRegistration();
  ASSERT_TRUE(view);
  Type(view->account_box(), " bob@example.com ");
  Type(view->password_box(), "pass word1");
  QTest::keyClick(view->password_box()->textfield(), Qt::Key_Return);
  Settle();
  auto sent = SentOf(5);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].account, u"bob@example.com");
  EXPECT_EQ(sent[0].password, u"pass word1");
  // Enter while busy (page 101): nothing.
  UserMgr::Command(22, 1, 101);
  Settle();
  EXPECT_TRUE(view->busy());
  EXPECT_FALSE(view->busy_overlay()->isHidden());
  QTest::keyClick(view->password_box()->textfield(), Qt::Key_Return);
  Settle();
  EXPECT_EQ(SentOf(5).size(), 1u);
  // A refusal: page 1 with its message, once.
  user()->info.status_text = u"账号已存在";
  UserMgr::Command(22, 0, 1);
  Settle();
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->message_label()->isHidden());
  EXPECT_EQ(view->message_label()->text(), QStringLiteral("账号已存在"));
  EXPECT_TRUE(user()->info.status_text.empty());

  // Page 2: an empty code is refused by the panel itself.
  UserMgr::Command(22, 0, 6);
  Settle();
  EXPECT_TRUE(view->message_label()->isHidden());
  QTest::keyClick(view->code_box()->textfield(), Qt::Key_Return);
  Settle();
  // The empty code stops in the panel, so no command 9 goes out and the reason appears in the
  // panel's own label.
  EXPECT_EQ(SentOf(9).size(), 0u);
  EXPECT_FALSE(view->message_label()->isHidden());
  EXPECT_EQ(view->message_label()->text(), ShownQ(17715, u"请输入验证码"));
  Type(view->code_box(), "12 34");
  Click(view->confirm_button());
  // The message is cleared within the click, while the command only follows with the event loop.
  // The two checks before Settle tell these steps apart.
  EXPECT_TRUE(view->message_label()->isHidden());
  EXPECT_EQ(SentOf(9).size(), 0u);  // posted
  Settle();
  sent = SentOf(9);
  ASSERT_EQ(sent.size(), 1u);
  // Sent does not keep the SMS code, so it is read from the user's record after the command has
  // run. The inner space survives.
  EXPECT_EQ(user()->info.sms_code, u"12 34");

  // The back link: page 1 again.
  Click(view->back_link());
  Settle();
  EXPECT_EQ(view->mode(), 1);
  // The sign-in link: the sign-in panel, this one closed, no quit.
  QPointer<QWidget> window = view->widget();
  Click(view->sign_in_link());
  Settle();
  EXPECT_FALSE(window);
  EXPECT_NE(SwitcherPanelView::OpenView(0), nullptr);
  EXPECT_EQ(CommandCount(14), 0);
}

TEST_F(Registration, ItsCloseButtonAndAltF4Quit) {
  WizardRegView* view = OpenRegistration();
  ASSERT_TRUE(view);
  Click(view->close_button());
  // Both ways of closing are used before any posted quit runs, so the window has to survive the
  // first for the second to be counted.
  SystemClose(view->widget());
  EXPECT_EQ(CommandCount(14), 0);
  Settle();
  EXPECT_EQ(CommandCount(14), 2);
}

// ---- Language ----

// CJK ideographs, CJK punctuation and the full-width forms.
bool HasCjk(const std::u16string& text) {
  // Compares single UTF-16 units with the three ranges. "登" is U+767B and falls in the first, "。"
  // is U+3002 in the second and "！" is U+FF01 in the third; curly quotes such as U+201C do not
  // count as Chinese.
  for (char16_t c : text) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) ||
        (c >= 0xFF00 && c <= 0xFFEF))
      return true;
  }
  return false;
}

// Every text `window` holds for a user, hidden ones too: its title, its
// labels and links, its text buttons and its boxes' hints.
std::vector<std::u16string> TextsOf(QWidget* window) {
  // The title comes first, then the widgets in tree order. For an edit box only the hint is taken,
  // not its content, so text typed by a user or a folder name is not mistaken for the panel's
  // wording.
  std::vector<std::u16string> texts{qui::FromQString(window->windowTitle())};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(w))
      texts.push_back(qui::FromQString(label->text()));
    else if (auto* button = dynamic_cast<qui::TextButton*>(w))
      texts.push_back(button->text());
    else if (auto* box = dynamic_cast<qui::EditText*>(w))
      texts.push_back(box->placeholder());
  }
  return texts;
}

// Runs the panels with the English string pack. It builds on the captcha fixture because the
// pop-up is among the windows checked.
class Language : public CaptchaPopup {
 protected:
  Language() {
    // Loaded before the test opens its first panel, so each of them is built with the English
    // strings.
    EXPECT_TRUE(LoadLocalePack(SourceDir() + "/locales", "en-US"));
  }
  // `window`'s texts hold no Chinese and include each of `expected`.
  static void ExpectEnglish(const char* panel,
                            QWidget* window,
                            std::vector<std::u16string> expected) {
    SCOPED_TRACE(panel);
    // A null window ends only this helper; the test that called it goes on to its next panel.
    ASSERT_TRUE(window);
    const std::vector<std::u16string> texts = TextsOf(window);
    for (const std::u16string& text : texts)
      EXPECT_FALSE(HasCjk(text)) << qui::ToQString(text).toStdString();
    // An expected text has to equal a whole collected text. Part of one is not enough, so the
    // trailing space in a string such as "Already have an account? " counts.
    for (const std::u16string& text : expected)
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end())
          << qui::ToQString(text).toStdString();
    // The longer words fit: each one-line label shows its whole text and
    // lies inside its parent.
    for (QLabel* label : window->findChildren<QLabel*>()) {
      // Hidden and empty labels have nothing to cut off, and a wrapping label may be narrower than
      // its size hint without losing text, so the width rule is not applied to them.
      if (label->isHidden() || label->wordWrap() || label->text().isEmpty())
        continue;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_GE(label->width(), label->sizeHint().width());
      EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()))
          << label->geometry().x() << "," << label->geometry().y() << " "
          << label->width() << "x" << label->height();
    }
  }
};

TEST_F(Language, AnEnglishDesktopSeesEveryPanelInEnglish) {
  WizardLoginView* login = OpenLogin();
  ASSERT_TRUE(login);
  ExpectEnglish("sign-in", login->widget(),
                {u"Sign in", u"Account", u"Password", u"Forgot password?",
                 u"Create an account", u"Network settings",
                 u"Enter your password", u"Phone / Lumora member ID / email"});
  Shoot("english_sign_in", login->widget());
  // This code makes the pop-up set the wrong-code message, which is the text expected below; 20014
  // would set the plain prompt instead.
  Raise({{40010, EncodedPicture(100, 40, "PNG")}});
  ASSERT_TRUE(Popup());
  ExpectEnglish("captcha", Popup()->window_widget(),
                {u"Enter the verification code", u"Refresh", u"OK",
                 u"Wrong code. Please try again."});

  // One list serves both pages, because the collected texts include those of hidden widgets: the
  // code box's hint is found on page 1 and the account box's on page 2.
  for (int page : {1, 6}) {
    UserMgr::Command(22, 0, page);
    Settle();
    auto* reg =
        static_cast<WizardRegView*>(SwitcherPanelView::OpenView(1));
    ASSERT_TRUE(reg);
    ExpectEnglish(
        "registration", reg->widget(),
        {u"Create account", u"Agree to the terms below and sign up",
         u"Zembra Terms of Service", u"Already have an account? ", u"Sign in",
         u"Enter your email or phone number", u"Enter the code"});
    if (page == 1) {
      ShowAndActivate(reg->widget());
      Shoot("english_registration", reg->widget());
    }
  }

  // The folder is needed by this panel and by the missing-folder panel after it, which is opened
  // without setting it again.
  user()->info.sync_dir = u"/home/ann/Zembra";
  UserMgr::Command(22, 0, 3);
  Settle();
  auto* setup = static_cast<WizardSetupPathView*>(
      SwitcherPanelView::OpenView(2));
  ASSERT_TRUE(setup);
  ExpectEnglish("choose folder", setup->widget(), {u"Sign in"});
  // The advice is found as in the set-up test and checked through its own text(), both for
  // left-over Chinese and against the loaded string.
  InfoPanelSelectDownload* advice = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* a = dynamic_cast<InfoPanelSelectDownload*>(child))
        advice = a;
    }
  }
  ASSERT_TRUE(advice);
  EXPECT_FALSE(HasCjk(advice->text()));
  EXPECT_EQ(advice->text(), qui::LocalizedString(17736));

  UserMgr::Command(22, 0, 4);
  Settle();
  auto* missing = static_cast<WizardChangePathView*>(
      SwitcherPanelView::OpenView(3));
  ASSERT_TRUE(missing);
  ExpectEnglish("missing folder", missing->widget(),
                {u"Folder not found", u"Bind again", u"Quit"});

  // Gives the change-password panel an account to show; until now the user had an empty name.
  user()->info.account = u"ann";
  UserMgr::Command(22, 0, 11);
  Settle();
  auto* password = static_cast<WizardChangePasswordView*>(
      SwitcherPanelView::OpenView(4));
  ASSERT_TRUE(password);
  ExpectEnglish("password changed", password->widget(),
                {u"Password changed", u"Switch account", u"Sign in",
                 qui::LocalizedString(17726)});
  ShowAndActivate(password->widget());
  Shoot("english_password_changed", password->widget());
}

}  // namespace
}  // namespace panels_test
