// Folder sharing and public links: the share list as the engine lays it
// out, the invitation list window and its one-request-at-a-time accepts,
// the invite window and the parsing of its accounts, and the public-link
// window's states; real windows, real clicks and keys, the UI loop on the
// manual clock, the recording engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/share_file_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_share_wizard.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/outside_chain/outside_chain_view.h"
#include "client/qui/views/outside_chain/share_panels.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using Lines = std::vector<std::string>;

// Expected texts go through the same lookup as the windows' own texts, so the checks hold in
// whichever language the run uses.
std::u16string T(int id) {
  return GetLocalizedString(id);
}

// Fixture for the share and public-link tests. It signs in a user, points the web addresses at
// local ones and starts with fresh handlers, so invitations, a pending accept or a half-made link
// from one test can't reach the next.
class Shares : public PanelsTest {
 protected:
  Shares() {
    ShareFileHandler::DeleteForTesting();
    OutsideChainHandler::DeleteForTesting();
    User* user = UserMgr::CreateUser(u"ann", false);
    user->info.email_activated = true;
    user->info.sync_dir = u"/home/ann/Zembra";
    sites_.www = u"http://127.0.0.1:18080";
    // The address of the member is registered, not a fixed set of values: the share guide test
    // changes www_secure after this and expects the new address in use. The destructor therefore
    // has to unregister it before the member goes.
    WebSites::SetForTesting(&sites_);
  }
  ~Shares() override {
    ShareFileHandler::DeleteForTesting();
    OutsideChainHandler::DeleteForTesting();
    // Tests may end with message boxes still open, as the invite window test does with three. They
    // are closed and the loop settled while the web addresses are still registered.
    for (auto* box : qui::OpenMessageBoxList::Snapshot())
      box->Close();
    Settle();
    WebSites::SetForTesting(nullptr);
  }
  static ShareFileHandler* handler() { return ShareFileHandler::GetInstance(); }
  // Seconds from the manual clock, which counts microseconds. Creation times built from it keep a
  // fixed age however long the test really runs.
  int64_t Now() { return threads_.clock.wall_time_us() / 1000000; }

  // Builds invitations that grow older in the order given: ids {11, 12, 13} are 600, 1200 and 1800
  // seconds old with invite counts 1, 2 and 3, so the first id is the newest. The id is also part
  // of the folder's name.
  std::unique_ptr<std::vector<ShareRecord>> Records(
      const std::vector<int64_t>& ids) {
    auto list = std::make_unique<std::vector<ShareRecord>>();
    int n = 0;
    for (int64_t id : ids) {
      ShareRecord r;
      r.server_path = u"/folders/项目 " + utf8_to_utf16(std::to_string(id));
      r.share_id = id;
      r.inviter_name = u"bob";
      // The increment here also sets the count on the next line; swapping the two lines would give
      // the first record a count of 0.
      r.create_time = static_cast<int32_t>(Now() - 600 * ++n);
      r.invite_count = n;
      list->push_back(r);
    }
    return list;
  }
  QDShareMessageListPanel* List() {
    return QDShareMessageListPanel::Of(handler()->list_panel());
  }
  // Gives null when the list is closed or has no such row, which Click then reports as a failed
  // assertion.
  QPushButton* RowButton(int64_t id, const char* name) {
    QWidget* row = List() ? List()->Row(id) : nullptr;
    return row ? row->findChild<QPushButton*>(name) : nullptr;
  }
  // The click is aimed at the control's centre in window coordinates, so the control must be a
  // descendant of the window. A null control ends just this helper, since ASSERT_TRUE returns from
  // the function it stands in; the calling test goes on.
  void Click(QWidget* window, QWidget* control) {
    ASSERT_TRUE(control);
    ShowAndActivate(window);
    ClickInWindow(window, control->mapTo(window, control->rect().center()));
    Settle();
  }
  // Counts recorded engine calls by their text, so Accepts(11, 201) looks for "AcceptShare(11,
  // 201)". The tests see 201 from a row's accept button and 202 from its refuse button.
  int Accepts(int64_t id, int action) {
    return engine().Count("AcceptShare(" + std::to_string(id) + ", " +
                          std::to_string(action) + ")");
  }
  // Row states as the tests meet them: 1 is at rest, 2 clicked and queued, 3 sent and awaiting its
  // answer, 4 failed for good, 5 waiting for the retry timer.
  std::vector<int> States() {
    std::vector<int> out;
    for (const auto& e : handler()->items())
      out.push_back(e.second.state);
    return out;
  }

  WebSites sites_;
};

TEST_F(Shares, TheSinkCopiesTheShareListAsTheEngineLaysItOut) {
  // Two entries written byte by byte as the interface lays them out; the
  // second id is above 2^31.
  const std::u16string path1 = u"/团队/资料", path2 = u"/b";
  const std::u16string who1 = u"bob", who2 = u"carol";
  // Cut to 32 bits, 5000000001 would turn into 705032705, so a narrowed id anywhere on the way
  // makes the lookups below miss.
  const int64_t ids[2] = {7, 5000000001LL};
  const int32_t created[2] = {static_cast<int32_t>(Now() - 60),
                              static_cast<int32_t>(Now() - 7200)};
  const int32_t counts[2] = {1, 3};
  const std::u16string* paths[2] = {&path1, &path2};
  const std::u16string* whos[2] = {&who1, &who2};
  // Each entry takes 40 bytes: the id at 0, creation time at 8, invite count at 12, the two text
  // lengths at 16 and 20, and the two text pointers at 24 and 32. Copying 8 bytes per pointer
  // assumes a 64-bit build.
  alignas(8) unsigned char entries[2][40] = {};
  for (int i = 0; i < 2; ++i) {
    unsigned char* e = entries[i];
    std::memcpy(e + 0, &ids[i], 8);
    std::memcpy(e + 8, &created[i], 4);
    std::memcpy(e + 12, &counts[i], 4);
    // Lengths count UTF-16 units without a terminator, not bytes: the first path has 6.
    const uint32_t pl = static_cast<uint32_t>(paths[i]->size());
    const uint32_t wl = static_cast<uint32_t>(whos[i]->size());
    std::memcpy(e + 16, &pl, 4);
    std::memcpy(e + 20, &wl, 4);
    const char16_t* pp = paths[i]->data();
    const char16_t* wp = whos[i]->data();
    std::memcpy(e + 24, &pp, 8);
    std::memcpy(e + 32, &wp, 8);
  }
  // The header is packed: the pointer follows the 4-byte count directly at offset 4. An ordinary
  // struct would pad it to offset 8, which is why the bytes are placed with memcpy rather than
  // through a struct.
  alignas(8) unsigned char list[12] = {};
  const uint32_t count = 2;
  const void* first = entries;
  std::memcpy(list + 0, &count, 4);
  std::memcpy(list + 4, &first, 8);

  SyncEventsNotify* raw = nullptr;
  ASSERT_EQ(S_OK, SyncEventsNotify::Create(&raw));
  platform::com_ptr<SyncEventsNotify> sink;
  // attach takes over the reference that Create handed out without adding another, so the smart
  // pointer's release balances it.
  sink.attach(raw);
  sink->OnShareList(0, reinterpret_cast<shared_folder_list*>(list));
  // Wiping before the loop runs catches a sink that queues pointers into the entries instead of
  // copying them: it would deliver zero ids and lengths. The path and name strings themselves stay
  // alive.
  std::memset(entries, 0, sizeof entries);  // the event's bytes are gone
  Settle();

  ASSERT_EQ(handler()->items().size(), 2u);
  const ShareRecord& big = handler()->items().at(5000000001LL).record;
  EXPECT_EQ(big.server_path, u"/b");
  EXPECT_EQ(big.inviter_name, u"carol");
  EXPECT_EQ(big.invite_count, 3);
  EXPECT_EQ(handler()->items().at(7).record.server_path, u"/团队/资料");
  ASSERT_TRUE(List());
  EXPECT_EQ(List()->row_count(), 2);
  // The full id names the row and its buttons, and goes to the engine.
  QPushButton* accept = RowButton(5000000001LL, "share_state_ok_btn");
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->property("userdata").toString(), "5000000001");
  Click(List(), accept);
  EXPECT_EQ(Accepts(5000000001LL, 201), 1);
  // The newest first: the one of a minute ago is the first row.
  QLabel* name = List()->findChild<QLabel*>("share_name_btn");
  ASSERT_TRUE(name);
  // Id 7 is 60 seconds old and the other 7200, so its row leads. The label shows the last part of
  // "/团队/资料".
  EXPECT_EQ(name->text().toStdU16String(), u"资料");
  // "共享邀请（%d）" in Chinese; the running language's text otherwise.
  std::u16string title = Shown(10282, u"共享邀请（%d）");
  // Relies on the text holding "%d"; without it find gives npos and replace throws.
  title.replace(title.find(u"%d"), 2, u"2");
  EXPECT_EQ(List()->title(), title);
  Shoot("share_list_rows", List());
}

TEST_F(Shares, AcceptsGoOutOneAtATimeAndFinalFailuresLeaveTwoSecondsApart) {
  handler()->OnShareList(0, Records({11, 12, 13}));
  Settle();
  ASSERT_TRUE(List());
  ShowAndActivate(List());
  for (int64_t id : {11, 12, 13})
    Click(List(), RowButton(id, "share_state_ok_btn"));
  // Three clicks, one request. The engine's answer carries a result code but no id, so the handler
  // can match it to an invitation just because a single accept is in flight.
  EXPECT_EQ(engine().Count("AcceptShare("), 1);
  EXPECT_EQ(Accepts(11, 201), 1);
  EXPECT_EQ(States(), (std::vector<int>{3, 2, 2}));
  EXPECT_EQ(handler()->pending_share_id(), 11);

  handler()->OnShareAccept(5);  // a final failure: row state 4, next sent
  EXPECT_EQ(Accepts(12, 201), 1);
  EXPECT_EQ(RowButton(11, "share_state_ok_btn")->text().toStdU16String(),
            T(10288));
  Shoot("share_list_row_failed", List());
  // The second failure arrives before the clock is advanced to remove the first row. All three
  // rows are still there, and the removals are then spaced out: 11 goes after one delete pause, 12
  // after a second one.
  handler()->OnShareAccept(7);
  EXPECT_EQ(Accepts(13, 201), 1);
  EXPECT_EQ(List()->row_count(), 3);
  Advance(ShareFileHandler::kDeleteMs);
  EXPECT_FALSE(List()->Row(11));
  EXPECT_TRUE(List()->Row(12));
  Advance(ShareFileHandler::kDeleteMs);
  EXPECT_FALSE(List()->Row(12));
  EXPECT_EQ(List()->row_count(), 1);
  // The last one accepted: its row goes and the empty list closes.
  QPointer<QDShareMessageListPanel> window = List();
  handler()->OnShareAccept(0);
  Settle();
  // A QPointer turns null when its object is destroyed, so this proves the window was deleted and
  // not merely hidden.
  EXPECT_FALSE(window);
  EXPECT_FALSE(List());
  EXPECT_TRUE(handler()->items().empty());
  // A pending id of 0 means no accept is in flight.
  EXPECT_EQ(handler()->pending_share_id(), 0);
}

TEST_F(Shares, RetryableFailuresWaitAMinuteAndRefusingTheLastClosesTheList) {
  handler()->OnShareList(0, Records({21, 22}));
  Settle();
  Click(List(), RowButton(21, "share_state_ok_btn"));
  // With the list open a retryable failure sets the row back.
  handler()->OnShareAccept(13);
  // Code 13 puts row 21 back from 3 to 1 with its button ready for another click; row 22 was never
  // clicked and stays at 1.
  EXPECT_EQ(States(), (std::vector<int>{1, 1}));
  EXPECT_EQ(RowButton(21, "share_state_ok_btn")->text().toStdU16String(),
            T(10288));
  Click(List(), RowButton(21, "share_state_ok_btn"));
  // The count includes the failed first attempt, hence 2.
  EXPECT_EQ(Accepts(21, 201), 2);
  // The list closed meanwhile: the failure waits for the retry timer.
  Click(List(), List()->FindControl("closebtn"));
  EXPECT_FALSE(List());
  handler()->OnShareAccept(14);
  EXPECT_EQ(handler()->items().at(21).state, 5);
  EXPECT_TRUE(handler()->retry_running());
  // Stopping one millisecond short and then adding the last one pins the exact moment: the accept
  // count stays at 2 and then becomes 3.
  Advance(ShareFileHandler::kRetryMs - 1);
  EXPECT_EQ(Accepts(21, 201), 2);
  Advance(1);
  EXPECT_EQ(Accepts(21, 201), 3);
  EXPECT_FALSE(handler()->retry_running());
  handler()->OnShareAccept(0);  // accepted: gone
  EXPECT_FALSE(handler()->items().count(21));

  // A new list shows the pending invitation again; refusing it closes the
  // list at once.
  handler()->OnShareList(0, Records({22}));
  Settle();
  ASSERT_TRUE(List());
  EXPECT_EQ(List()->row_count(), 1);
  QPointer<QDShareMessageListPanel> window = List();
  // The object name has to be spelled as the row spells it, "cancle" included; otherwise the
  // lookup finds no button.
  Click(List(), RowButton(22, "share_state_cancle_btn"));
  EXPECT_FALSE(window);
  // No answer is fed for the refusal: the window is already gone while the engine has merely been
  // asked.
  EXPECT_EQ(Accepts(22, 202), 1);
}

TEST_F(Shares, ListErrorsAreAskedAgainWithGrowingPausesThenShown) {
  handler()->OnShareList(3, nullptr);
  EXPECT_EQ(engine().Count("GetShareList"), 0);  // never at once
  // The expected pause doubles after each request. With a first pause of p the requests come after
  // p, then 2p more, then 4p more, and each round checks the last millisecond before and the
  // moment itself.
  uint64_t pause = ShareFileHandler::kFirstListRetryMs;
  for (int i = 1; i <= ShareFileHandler::kListRetries; ++i) {
    Advance(pause - 1);
    EXPECT_EQ(engine().Count("GetShareList"), i - 1);
    Advance(1);
    EXPECT_EQ(engine().Count("GetShareList"), i);
    // The last request's failure is held back for after the loop, where it must bring up the error
    // window instead of a further retry.
    if (i < ShareFileHandler::kListRetries)
      handler()->OnShareList(3, nullptr);
    pause *= 2;
  }
  handler()->OnShareList(3, nullptr);
  Settle();
  // A further minute on the clock brings no more requests, so the handler has given up asking.
  Advance(60 * 1000);
  EXPECT_EQ(engine().Count("GetShareList"), ShareFileHandler::kListRetries);
  QWidget* error = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->findChild<QWidget*>("error_edit_text"))
      error = w;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->findChild<QLabel*>("error_edit_text")->text().toStdU16String(),
            T(18020));
  Shoot("share_list_error", error);
  error->close();
  Settle();
}

TEST_F(Shares, InvitationTextsTellWhoAndWhen) {
  struct Case {
    int64_t age;  // seconds; negative: in the future
    int count;
    std::u16string tail;
  };
  // An age of 5400 seconds reads as 1 hour and 30 minutes, while 86400 reads as 24 hours with the
  // minutes part left out. A time in the future is worded like one of this moment. A count above 1
  // switches to the wording that includes the count.
  const std::vector<Case> cases = {
      {-60, 1, T(10308) + T(10311)},
      {0, 1, T(10308) + T(10311)},
      {90 * 60, 1, T(10308) + u"1" + T(10312) + u"30" + T(10313) + T(10314)},
      {86400, 4,
       T(10309) + u"4" + T(10310) + u"24" + T(10312) + T(10314)},
  };
  // RowMessage takes the present time as an argument, so a constant does here and the manual clock
  // plays no part.
  const int64_t now = 1700000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    ShareRecord r;
    r.inviter_name = u"bob";
    r.invite_count = c.count;
    r.create_time = static_cast<int32_t>(now - c.age);
    EXPECT_EQ(ShareFileHandler::RowMessage(r, now), T(10307) + u"bob" + c.tail);
  }
  // Older than a day: the local date.
  ShareRecord r;
  r.inviter_name = u"bob";
  r.invite_count = 1;
  // One second past the 86400 that still counted as 24 hours above, which places the change of
  // wording exactly.
  r.create_time = static_cast<int32_t>(now - 86401);
  const time_t t = r.create_time;
  struct tm local;
  localtime_r(&t, &local);
  // Built from the local calendar so the check holds in any time zone. tm_year counts from 1900
  // and tm_mon from 0; in UTC the result is 2023-11-13.
  const std::string date = std::to_string(local.tm_year + 1900) + "-" +
                           std::to_string(local.tm_mon + 1) + "-" +
                           std::to_string(local.tm_mday);
  EXPECT_EQ(ShareFileHandler::RowMessage(r, now),
            T(10307) + u"bob" + T(10308) + utf8_to_utf16(date));
}

// A folder's cloud name and the sender's words are outside text: the row
// shows them as they are, in its labels and their tooltips, never as
// markup.
TEST_F(Shares, AnInvitationsNameAndWordsAreShownAsText) {
  ShareRecord r;
  // A cloud name holds no "/": the folder's markup is a picture's.
  r.server_path = u"/<img src=x.png>";
  r.inviter_name = u"<b>x</b> <img src=file:///etc/passwd>";
  r.invite_count = 1;
  r.create_time = static_cast<int32_t>(Now() - 60);
  handler()->OnShareList(
      0, std::make_unique<std::vector<ShareRecord>>(std::vector<ShareRecord>{r}));
  Settle();
  ASSERT_TRUE(List());
  // Qt tooltips decide by themselves whether a text is markup. This helper follows the same guess
  // and returns what a reader would see: an escaped name comes back as typed, while a live img tag
  // would lose its text.
  const auto shown_tip = [](const QString& tip) {
    if (!Qt::mightBeRichText(tip))
      return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
  };
  QLabel* name = List()->findChild<QLabel*>("share_name_btn");
  QLabel* words = List()->findChild<QLabel*>("share_message_btn");
  ASSERT_TRUE(name && words);
  for (QLabel* label : {name, words})
    EXPECT_EQ(label->textFormat(), Qt::PlainText)
        << label->objectName().toStdString();
  EXPECT_EQ(name->text().toStdU16String(), u"<img src=x.png>");
  EXPECT_EQ(shown_tip(name->toolTip()).toStdU16String(), u"<img src=x.png>");
  // Searched for rather than compared whole, because the row message puts its own words around the
  // inviter's name.
  EXPECT_NE(words->text().toStdU16String().find(
                u"<b>x</b> <img src=file:///etc/passwd>"),
            std::u16string::npos)
      << words->text().toStdString();
  EXPECT_EQ(shown_tip(words->toolTip()), words->text());
}

TEST_F(Shares, InviteAccountsAreSplitCheckedAndCounted) {
  // Every account ends in a separator, so the text finishes with an empty piece. That piece must
  // not count, or 100 accounts would already be over the limit.
  auto many = [](int n) {
    std::u16string text;
    for (int i = 0; i < n; ++i)
      text += u"user" + utf8_to_utf16(std::to_string(i)) + u"@mail.test;";
    return text;
  };
  struct Case {
    std::u16string accounts;
    // 1 means sent to the engine, 2 that there was no account or a malformed one, 0 that there
    // were too many.
    int result;
    std::string sent;  // the engine's line, "" for none
  };
  const std::vector<Case> cases = {
      {u" a@mail.test ;\t13800138000 ；\r\n", 1,
       "InviteShare(/team, hi, a@mail.test, 13800138000)"},
      {u"a@mail.test；b@mail.test", 1,
       "InviteShare(/team, hi, a@mail.test, b@mail.test)"},
      {u" ;；\t\r\n ;", 2, ""},
      {u"", 2, ""},
      {u"word", 2, ""},
      {u"a@mail.test;12345", 2, ""},
      {many(101), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.accounts));
    // Clearing the record makes the count and the last call belong to this case alone.
    engine().calls.clear();
    EXPECT_EQ(handler()->InviteShare(u"/team", u"hi", c.accounts), c.result);
    EXPECT_EQ(engine().Count("InviteShare("), c.sent.empty() ? 0 : 1);
    if (!c.sent.empty()) {
      EXPECT_EQ(engine().calls.back(), c.sent);
    }
  }
  EXPECT_EQ(handler()->InviteShare(u"/team", u"hi", many(100)), 1);
}

TEST_F(Shares, TheInviteWindowSendsAndEscapeClosesOnlyIt) {
  // The prompt: 18 characters whole, more cut to 18 and "...".
  QDShareFilePanel exact(u"/a/" + std::u16string(18, u'n'), handler(), nullptr);
  EXPECT_EQ(exact.prompt(), T(10301) + u"\"" + std::u16string(18, u'n') + u"\"");
  QDShareFilePanel longer(u"/" + std::u16string(25, u'm'), handler(), nullptr);
  EXPECT_EQ(longer.prompt(),
            T(10301) + u"\"" + std::u16string(18, u'm') + u"...\"");

  handler()->OnShareList(0, Records({31}));
  Settle();
  // Held to show later that Escape in the invite window leaves the invitation list open.
  QPointer<QDShareMessageListPanel> list = List();
  ASSERT_TRUE(list);
  handler()->OnClickShareDir(u"/项目资料", 0);
  Settle();
  QPointer<QDShareFilePanel> window =
      QDShareFilePanel::Of(handler()->file_panel());
  ASSERT_TRUE(window);
  ShowAndActivate(window);
  auto* accounts = qobject_cast<QPlainTextEdit*>(
      window->FindControl("syncaccountredit"));
  auto* message =
      qobject_cast<QPlainTextEdit*>(window->FindControl("textredit"));
  ASSERT_TRUE(accounts && message);
  accounts->setFocus();
  QTest::keyClicks(accounts, "carol@mail.test; 13900139000");
  message->setFocus();
  QTest::keyClicks(message, "welcome");
  Shoot("invite_window", window);
  QWidget* ok = window->FindControl("okbtn");
  Click(window, ok);
  EXPECT_EQ(engine().calls.back(),
            "InviteShare(/项目资料, welcome, carol@mail.test, 13900139000)");
  // The button stays off while the invitation is in flight, so a second click can't send it twice;
  // the engine's answer turns it on again.
  EXPECT_FALSE(ok->isEnabled());
  // A retryable answer: the error line, the button again.
  handler()->OnShareInvite(14);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(window->findChild<QLabel*>("errorlabel")->text().toStdU16String(),
            T(10319));
  Shoot("invite_window_error", window);
  // Escape closes the invite window, nothing else.
  ShowAndActivate(window);
  QTest::keyClick(window, Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(window);
  EXPECT_FALSE(handler()->file_panel());
  EXPECT_TRUE(list);
  EXPECT_FALSE(g_current_user->info.share_flag_1);

  // Refused requests from the file manager: a message box each.
  for (int code : {1, 2, 3}) {
    // Boxes from earlier codes are still open, so the check compares with the number before the
    // call. Codes 1 to 3 open a box and no invite window, where 0 opened the window.
    const size_t before = qui::OpenMessageBoxList::Snapshot().size();
    handler()->OnClickShareDir(u"/x", code);
    EXPECT_EQ(qui::OpenMessageBoxList::Snapshot().size(), before + 1);
    EXPECT_FALSE(handler()->file_panel());
  }
}

// The states met here: 1 the link is being made, 0 it is ready, 3 making it failed or was refused,
// 5 it is being cancelled, 4 it is cancelled.
TEST_F(Shares, ThePublicLinkWindowFollowsTheEngine) {
  OutsideChainHandler* chain = OutsideChainHandler::GetInstance();
  chain->ShowOutsideChain(nullptr, u"/docs/a.txt");
  OutsideChainView* a =
      static_cast<OutsideChainView*>(chain->ViewOf(u"/docs/a.txt"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->state(), 1);
  EXPECT_EQ(engine().Count("CreateShareSingleFileExternal(0, 2, /docs/a.txt)"),
            1);
  // The same path raises the window and asks nothing more.
  chain->ShowOutsideChain(nullptr, u"/docs/a.txt");
  EXPECT_EQ(chain->view_count(), 1u);
  EXPECT_EQ(engine().Count("CreateShareSingleFileExternal"), 1);
  // A second path while the first is made: refused in its window.
  chain->ShowOutsideChain(nullptr, u"/docs/b.txt");
  OutsideChainView* b =
      static_cast<OutsideChainView*>(chain->ViewOf(u"/docs/b.txt"));
  ASSERT_TRUE(b);
  // The refusal is decided before the engine is asked: b shows its own text and the count of
  // create calls stays at 1.
  EXPECT_EQ(b->state(), 3);
  EXPECT_EQ(b->GetStateText(), T(15507));
  EXPECT_EQ(engine().Count("CreateShareSingleFileExternal"), 1);

  // The answer goes to the window of the path in flight.
  chain->OnCreateLinkResult(0, u"https://l.test/s/abc", u"key-1", 2, u"");
  // The result names no path, so the handler has to remember which one it asked for. That is why a
  // second path is refused meanwhile.
  EXPECT_EQ(a->state(), 0);
  EXPECT_EQ(a->link_field()->text(), "https://l.test/s/abc");
  EXPECT_EQ(b->state(), 3);
  EXPECT_TRUE(chain->creating().empty());
  // Copy puts the link on the clipboard.
  Click(a->window(), a->copy_button());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://l.test/s/abc");
  // The second window may try again now.
  Click(b->window(), b->create_again_link());
  EXPECT_EQ(b->state(), 1);
  EXPECT_EQ(engine().Count("CreateShareSingleFileExternal(0, 2, /docs/b.txt)"),
            1);
  chain->OnCreateLinkResult(1, u"", u"", 0, u"文件太大，无法生成外链");
  EXPECT_EQ(b->state(), 3);
  // Words that come with the engine's failure replace the standard text for state 3.
  EXPECT_EQ(b->GetStateText(), u"文件太大，无法生成外链");

  // Cancelling a's link.
  Click(a->window(), a->cancel_link());
  EXPECT_EQ(a->state(), 5);
  // Cancelling identifies the link by the key from the creation answer, not by its address.
  EXPECT_EQ(engine().calls.back(),
            "CloseShareSingleFileExternal(0, 2, key-1)");
  chain->OnCloseLinkResult(0);
  EXPECT_EQ(a->state(), 4);
  EXPECT_TRUE(a->link_field()->text().isEmpty());

  // Closing removes the window; a late answer only clears the request.
  Click(b->window(), b->create_again_link());
  EXPECT_FALSE(b->body_close_button()->isEnabled());  // while it is made
  // The window's own close button is disabled at this point, so the close has to come from the
  // system.
  SystemClose(b->window());
  Settle();
  EXPECT_FALSE(chain->ViewOf(u"/docs/b.txt"));
  chain->OnCreateLinkResult(0, u"https://l.test/late", u"k", 2, u"");
  // The path in flight must be cleared even though its window is gone; left in place, it would
  // keep later paths from being started.
  EXPECT_TRUE(chain->creating().empty());
}

TEST_F(Shares, EachPublicLinkStateSetsItsControls) {
  OutsideChainView* view = new OutsideChainView(nullptr, nullptr);
  view->SetFilePath(u"/docs/季度报告 2026.xlsx");
  view->ShowAt(QRect());
  ShowAndActivate(view->window());
  struct Row {
    int state;
    // Whether the create-again and cancel links show, then whether copy and open, both close
    // buttons and the link field are enabled. The pairs share one flag because they switch
    // together.
    bool again, cancel, copy_open, closers, field;
    int text;
  };
  const std::vector<Row> rows = {
      {0, false, true, true, true, true, 15400},
      {1, false, false, false, false, false, 15401},
      {2, false, false, false, true, false, 15402},
      {3, true, false, true, true, false, 15403},
      {4, true, false, false, true, false, 15411},
      {5, false, false, false, false, false, 15409},
      {6, false, true, true, true, false, 15410},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    // The link is set again for every row, so no row depends on what an earlier state did to it;
    // row 3 needs one for its copy and open buttons.
    view->SetLink(u"https://l.test/s/q2");
    // An empty message selects the standard text of the state.
    view->SetState(r.state, u"");
    EXPECT_EQ(view->create_again_link()->isVisible(), r.again);
    EXPECT_EQ(view->cancel_link()->isVisible(), r.cancel);
    EXPECT_EQ(view->copy_button()->isEnabled(), r.copy_open);
    EXPECT_EQ(view->open_button()->isEnabled(), r.copy_open);
    EXPECT_EQ(view->body_close_button()->isEnabled(), r.closers);
    EXPECT_EQ(view->close_button()->isEnabled(), r.closers);
    EXPECT_EQ(view->link_field()->isEnabled(), r.field);
    EXPECT_TRUE(view->manage_link()->isVisible());
    EXPECT_EQ(view->GetStateText(), T(r.text));
    Shoot("public_link_state" + std::to_string(r.state), view->window());
  }
  // State 3 without a link: copy and open stay off.
  view->SetLink(u"");
  view->SetState(3, u"");
  // State 3 had these buttons on in the table above; the missing link is the difference.
  EXPECT_FALSE(view->copy_button()->isEnabled());
  view->Close();
  Settle();
}

TEST_F(Shares, ShareGuideTitlesAndTheMembersPage) {
  // Titles: 15 characters of the folder's name kept, 16 cut.
  const std::u16string title = T(12601);
  EXPECT_EQ(InfoPanelShareWizard::TitleFor(u"/a/" + std::u16string(15, u'x')),
            title + u"\"" + std::u16string(15, u'x') + u"\"");
  EXPECT_EQ(InfoPanelShareWizard::TitleFor(u"/a/" + std::u16string(16, u'y')),
            title + u"\"" + std::u16string(15, u'y') + u"...\"");
  EXPECT_EQ(InfoPanelShareWizard::TitleFor(u""), title);
  // The members page: the path escaped (a blank as %20), the whole id, the
  // MD5 of the path's UTF-8 bytes (worked out beforehand).
  EXPECT_EQ(utf16_to_utf8(InfoPanelShareWizard::MembersQuery(u"/团队 资料",
                                                             4294967301LL)),
            "&protocol=jumpto_share_memberlist&ifjump=1&PLATFORM=pc&PATH=/"
            "%E5%9B%A2%E9%98%9F%20%E8%B5%84%E6%96%99&SHAREID=4294967301&SIGN="
            "b9de2103dd9d9a92a7b6bec117890962");

  QWidget owner;
  owner.setGeometry(100, 100, 600, 450);
  owner.show();
  User* user = g_current_user;
  user->info.signed_in = true;
  // Set after the fixture registered the addresses. The members link is expected to use this
  // secure address and not the plain one.
  sites_.www_secure = u"https://127.0.0.1:18443";
  // Leaves just this test's click in the parked list, which is checked for exactly one entry.
  WebHelper::ClearParkedForTesting();
  InfoPanelShareWizard* wizard =
      InfoPanelShareWizard::Create(&owner, u"/团队 资料");
  wizard->SetShowState(InfoPanelShareWizard::kGetLink);
  wizard->SetLink(u"https://s.test/g/abc", 4294967301LL);
  wizard->Show();
  Settle();
  // The id is 2^32 + 5, so a 32-bit cut on the way would leave 5.
  EXPECT_EQ(wizard->share_id(), 4294967301LL);
  EXPECT_TRUE(wizard->copy_button()->isVisible());
  EXPECT_FALSE(wizard->start_button()->isVisible());
  Shoot("share_guide_link", wizard->window());
  Click(wizard->window(), wizard->members_link());
  ASSERT_EQ(WebHelper::ParkedForTesting().size(), 1u);
  EXPECT_EQ(WebHelper::ParkedForTesting()[0].url,
            u"https://127.0.0.1:18443/interface/client/clientInteract.php");
  EXPECT_EQ(WebHelper::ParkedForTesting()[0].suffix,
            InfoPanelShareWizard::MembersQuery(u"/团队 资料", 4294967301LL));
  QPointer<QWidget> window = wizard->window();
  Click(window, wizard->copy_button());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://s.test/g/abc");
  // Copying closes the panel. Whether it is deleted or just hidden doesn't matter here, hence the
  // guarded pointer.
  EXPECT_FALSE(window && window->isVisible());
  WebHelper::ClearParkedForTesting();

  // The introduction's start button leads to the link state.
  InfoPanelShareWizard* intro = InfoPanelShareWizard::Create(&owner, u"/团队");
  intro->SetShowState(InfoPanelShareWizard::kIntro);
  intro->Show();
  Settle();
  Shoot("share_guide_intro", intro->window());
  Click(intro->window(), intro->start_button());
  EXPECT_EQ(intro->show_state(), InfoPanelShareWizard::kGetLink);
  // A folder directly under the root keeps its slash in the title, unlike "/a/xxx", which is shown
  // by its last part.
  EXPECT_EQ(intro->title(), title + u"\"/团队\"");
  intro->ClosePanel();
  InfoPanelShareWizard* creator = InfoPanelShareWizard::Create(&owner, u"/团队");
  creator->SetShowState(InfoPanelShareWizard::kCreator);
  creator->SetCreator(u"bob");
  creator->Show();
  Settle();
  Shoot("share_guide_creator", creator->window());
  creator->ClosePanel();
  auto* guide = new InfoPanelShareGuide(&owner);
  guide->ShowPanel();
  Settle();
  Shoot("share_guide", guide->window());
  guide->ClosePanel();

  // The error panel: title and text by code.
  struct Case {
    int32_t code;
    std::u16string title;
    int text;
  };
  // The code appears in brackets after the title, except for 1001, which has a title of its own.
  // Code 7 stands for those without a special text and gets the general wording.
  for (const Case& c : std::vector<Case>{
           {14201, T(12628) + u"(14201)", 12630},
           {10723, T(12628) + u"(10723)", 12629},
           {14601, T(12628) + u"(14601)", 12631},
           {1001, T(12637), 12714},
           {7, T(12626) + u"(7)", 12627}}) {
    SCOPED_TRACE(c.code);
    InfoPanelMessageBox* box = InfoPanelShareWizard::ShowShareError(&owner, c.code);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), c.title);
    EXPECT_EQ(box->text(), T(c.text));
    if (c.code == 14201) {
      Settle();
      Shoot("share_error_panel", box->window());
    }
    box->ClosePanel();
  }
  // Gives deferred closing work its turn while the owner window, a local of this test, still
  // exists.
  Settle();
}

}  // namespace
}  // namespace panels_test
