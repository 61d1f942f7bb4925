// The kit's controls offscreen: edits, check and radio buttons, tabs, the
// progress bar, the throbber and the tip, driven by real key and mouse
// events and the manual clock. With ZEMBRA_SCREENSHOT_DIR set each control
// is also saved as a PNG there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

#include "client/common/check.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/controls/combox.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "tests/ui_kit/controls_test_util.h"
#include "tests/ui_kit/text_fits.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace qui {
namespace {

using ui_kit_test::PixelAt;
using ui_kit_test::Shoot;

// Adds nothing of its own; it gives the tests a suite name over the shared fixture, which supplies
// Host(), Advance() and the checks_ log.
class Controls : public ui_kit_test::ControlsFixture {};

// Edits.

struct EditKeys : EditTextListener {
  // The callback returns nothing, so a listener can watch a key but cannot hold it back from the
  // field.
  void OnEditKey(EditText*, int key) override { keys.push_back(key); }
  std::vector<int> keys;
};

TEST_F(Controls, EditTextShowsPlaceholderUntilItHoldsText) {
  auto* edit = new EditText(0, nullptr, true);
  edit->SetPlaceholder(u"Account");
  auto* other = new QLineEdit;  // holds the focus first
  QWidget* window = Host(edit, QSize(200, 30), other);
  EditTextfield* field = edit->textfield();
  // Inactive: the field takes no room, the box shows the placeholder.
  EXPECT_FALSE(field->active());
  EXPECT_TRUE(field->geometry().isEmpty());
  // In a 200 by 30 box this leaves 5 pixels at the left and 2 on the other sides. The field
  // reports this rectangle even while its real geometry is empty.
  EXPECT_EQ(field->effective_rect(), QRect(5, 2, 193, 26));
  Shoot("edit_placeholder", window);

  struct Case {
    std::u16string text;
    bool active;
  } cases[] = {{u"someone@example.com", true}, {u"", false}, {u"x", true}};
  // The order matters: text, none, text again, so the field is seen to appear, vanish and come
  // back. It is taken out of view by an empty geometry, which is why geometry and active() are
  // compared together.
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.text).toStdString());
    edit->SetText(c.text);
    EXPECT_EQ(field->active(), c.active);
    EXPECT_EQ(field->geometry(), c.active ? QRect(5, 2, 193, 26) : QRect());
    EXPECT_EQ(field->text(), QString::fromStdU16String(c.text));
  }
  // SetText() with text also moved the focus here, although the other edit held it at the start.
  EXPECT_TRUE(field->hasFocus());

  // A click on an inactive box activates and focuses the field.
  edit->SetText(u"");
  ASSERT_FALSE(field->active());
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_TRUE(field->active());
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, "typed");
  EXPECT_EQ(edit->text(), u"typed");
  Shoot("edit_typed", window);
  // Losing the focus with text keeps the field; without text hides it.
  other->setFocus();
  EXPECT_TRUE(field->active());
  // Takes the focus back, so that the next loss happens with an empty field. The text is cleared
  // on the field itself, as a user would do it, and the field stays active until the focus leaves.
  edit->Activate(true);
  field->clear();
  other->setFocus();
  EXPECT_FALSE(field->active());
  EXPECT_TRUE(field->geometry().isEmpty());
  EXPECT_EQ(checks_.Count("Check failed"), 0);
}

TEST_F(Controls, EditTextTabAndReturnReachListenerAndField) {
  EditKeys listener;
  auto* edit = new EditText(0, &listener, true);
  auto* next = new QLineEdit;
  QWidget* window = Host(edit, QSize(200, 30), next);
  EditTextfield* field = edit->textfield();
  // The spy sits on Qt's own signal and so proves that Return was still handled by the line edit
  // after the listener heard of it.
  QSignalSpy returned(field, &QLineEdit::returnPressed);
  edit->Activate(true);
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClicks(field, "ab");

  QTest::keyClick(field, Qt::Key_Return);
  // Keys are reported as character codes, 13 for Return and 9 for Tab. The typed "ab" left no
  // entry in the list.
  EXPECT_EQ(listener.keys, std::vector<int>{13});
  EXPECT_EQ(returned.count(), 1);  // the field saw it too
  EXPECT_EQ(edit->text(), u"ab");

  // Tab needs a second widget that accepts focus in the window, which is what the extra line edit
  // is for.
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_EQ(listener.keys, (std::vector<int>{13, 9}));
  EXPECT_TRUE(next->hasFocus());  // the field moved the focus on
  (void)window;
}

TEST_F(Controls, EditTextWithoutBreaksAndForwarding) {
  auto* edit = new EditText(0, nullptr, true);
  Host(edit, QSize(200, 30));
  edit->SetText(u"a\tb\r\nc");
  // Tabs and line breaks are dropped from the returned copy; the next check shows that the stored
  // text keeps them.
  EXPECT_EQ(edit->GetTextWithoutBreaks(), u"abc");
  EXPECT_EQ(edit->text(), u"a\tb\r\nc");
  // Qt's line edit cuts its text to a new maximum length, so three of the six characters remain
  // and the range 1 to 3 selected below ends exactly at the text's end.
  edit->SetMaxLength(3);
  EXPECT_EQ(edit->textfield()->maxLength(), 3);
  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->IsReadOnly());
  edit->SelectRange({1, 3});
  TextRange range;
  edit->GetSelectedRange(&range);
  EXPECT_EQ(range, (TextRange{1, 3}));
}

// The three edit boxes type in the client's UI font, whatever base font
// the client installed (the boxes paint their own texts in that), from the
// start and again at every edit.
TEST_F(Controls, EditFieldsTypeInTheUIFontTheBoxesPaintInTheBaseFont) {
  QFont base;
  base.setFamilies({QStringLiteral("Serif")});
  base.setPixelSize(17);
  // The hook must be installed before the boxes are built below, because their fonts are checked
  // from the first moment and not just after an edit.
  Hooks hooks;
  hooks.base_font = [base] { return base; };
  SetHooks(hooks);
  const QFont ui = ApplyDefaultUIFont();
  // If both fonts had the same family, the checks below could not tell which one a field uses.
  ASSERT_NE(ui.families(), base.families());
  struct Case {
    const char* what;
    EditText* edit;
  } cases[] = {
      {"EditText", new EditText(0, nullptr, true)},
      {"PasswordEditText", new PasswordEditText(nullptr)},
      {"Combox", new Combox(0, nullptr, true)},
  };
  // Each box gets its own window, which is deleted at the end of the turn. The box must show the
  // 17 pixel base font while its inner field shows the 12 pixel UI font.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget* window = Host(c.edit, QSize(240, 31));
    EditTextfield* field = c.edit->textfield();
    EXPECT_EQ(c.edit->font().families(), base.families());
    EXPECT_EQ(c.edit->font().pixelSize(), 17);
    EXPECT_EQ(field->font().families(), ui.families());
    EXPECT_EQ(field->font().pixelSize(), 12);
    c.edit->Activate(true);
    ASSERT_TRUE(field->hasFocus());
    // Typing must undo this font on the field, and the box's own base font must not change along
    // with it.
    field->setFont(base);  // a font another hand gave it
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(field->font().families(), ui.families());
    EXPECT_EQ(field->font().pixelSize(), 12);
    EXPECT_EQ(c.edit->font().families(), base.families());
    delete window;
  }
}

TEST_F(Controls, PasswordRevealRestoresObscuredTextAndSelection) {
  auto* edit = new PasswordEditText(nullptr);
  QWidget* window = Host(edit, QSize(200, 31));
  EditTextfield* field = edit->textfield();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(edit->button_shown());

  edit->Activate(true);
  QTest::keyClicks(field, "secret");
  ASSERT_TRUE(edit->button_shown());
  // The field leaves room for the button at the right end.
  EXPECT_EQ(edit->ButtonRect(), QRect(171, 2, 27, 27));
  // The button takes 27 pixels from the 193 a plain edit of this width would have. The field runs
  // from 5 to 171, where the button starts, and the button ends at 198, 2 pixels short of the
  // edge.
  EXPECT_EQ(field->geometry(), QRect(5, 2, 166, 27));
  // A partial selection is set before the reveal, so that a release which selected all or nothing
  // would be noticed.
  edit->SelectRange({1, 4});

  const QPoint button = edit->ButtonRect().center();
  // Press and release are sent apart because the text is revealed just as long as the button is
  // held.
  QTest::mousePress(edit, Qt::LeftButton, {}, button);
  EXPECT_TRUE(edit->revealing());
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(field->isReadOnly());  // no caret while revealing
  Shoot("password_revealed", window);

  QTest::mouseRelease(edit, Qt::LeftButton, {}, button);
  EXPECT_FALSE(edit->revealing());
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(field->isReadOnly());
  TextRange range;
  edit->GetSelectedRange(&range);
  EXPECT_EQ(range, (TextRange{1, 4}));
  EXPECT_EQ(edit->text(), u"secret");

  // Emptying the field hides the button.
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_FALSE(edit->button_shown());
  EXPECT_TRUE(edit->ButtonRect().isEmpty());
}

// Keeps every reported text, not just the last, so texts.back() is the state after the latest
// change.
struct LineEvents : EditSingleLineListener {
  void OnTextChanged(EditSingleLine*, const std::u16string& text) override {
    texts.push_back(text);
  }
  void OnEditKey(EditSingleLine*, int key) override { keys.push_back(key); }
  std::vector<std::u16string> texts;
  std::vector<int> keys;
};

TEST_F(Controls, EditSingleLineEditsInPlaceAndEndsOnFocusLoss) {
  LineEvents events;
  auto* edit = new EditSingleLine;
  edit->SetListener(&events);
  edit->SetText(u"/home/me/Zembra");
  auto* other = new QLineEdit;
  QWidget* window = Host(edit, QSize(240, 28), other);
  EXPECT_FALSE(edit->editing());

  // A click starts the edit with the whole text selected.
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(30, 14));
  // The editing field is reached through edit_wnd(), so the test asserts that an edit is running
  // before it takes the pointer, and does not touch the pointer once the edit has ended.
  ASSERT_TRUE(edit->editing());
  QLineEdit* field = edit->edit_wnd()->field();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->selectedText(), "/home/me/Zembra");
  // The editor covers exactly the rectangle in which the text is otherwise painted, so starting an
  // edit does not shift the text.
  EXPECT_EQ(edit->edit_wnd()->geometry(), edit->TextRect());

  // Typing replaces the selection; Return reaches the listener, inserts
  // nothing and keeps the edit.
  QTest::keyClicks(field, "/srv/box");
  QTest::keyClick(field, Qt::Key_Return);
  // Eight characters were typed before Return, yet the list holds a single 13: ordinary characters
  // reach the listener through OnTextChanged() instead.
  EXPECT_EQ(events.keys, std::vector<int>{13});
  EXPECT_EQ(field->text(), "/srv/box");
  EXPECT_EQ(events.texts.back(), u"/srv/box");
  EXPECT_TRUE(edit->editing());

  // Focus elsewhere ends the edit; the typed text stays.
  other->setFocus();
  // The end of the edit is checked after Settle(), not straight after the focus change.
  ui_kit_test::Settle();
  EXPECT_FALSE(edit->editing());
  EXPECT_EQ(edit->GetText(), u"/srv/box");
  EXPECT_EQ(checks_.Count("Check failed"), 0);
  (void)window;
}

TEST_F(Controls, EditSingleLinePasswordAlignmentAndDigits) {
  auto* edit = new EditSingleLine;
  edit->SetPassword(true);
  edit->SetText(u"abc\u4e2d");
  QWidget* window = Host(edit, QSize(240, 28));
  // One dot stands for each character, whatever its script: three Latin letters and one Chinese
  // character give four dots.
  EXPECT_EQ(edit->DisplayedText(), u"\u25CF\u25CF\u25CF\u25CF");

  // Editing shows the same characters.
  edit->setFocus();
  ASSERT_TRUE(edit->editing());
  QLineEdit* field = edit->edit_wnd()->field();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->displayText(), "\u25CF\u25CF\u25CF\u25CF");
  edit->EndEdit();
  EXPECT_FALSE(edit->editing());
  ui_kit_test::Settle();

  // An unknown alignment is reported when the text is painted.
  edit->SetAlignment(3);
  // repaint() paints before it returns, so the report can be counted at once. An ordinary update()
  // would leave the painting for later.
  edit->repaint();
  EXPECT_EQ(checks_.Count("Check failed: false. "), 1);
  edit->SetAlignment(2);
  edit->repaint();
  // The count is a running total. Staying at 1 shows that alignment 2 was accepted and added no
  // report.
  EXPECT_EQ(checks_.Count("Check failed: false. "), 1);

  // Digits only: letters are refused by the editing field.
  auto* digits = new EditSingleLine;
  digits->SetDigitsOnly(true);
  digits->SetMaxLength(4);
  QWidget* second = Host(digits, QSize(120, 28));
  digits->setFocus();
  ASSERT_TRUE(digits->editing());
  // The two letters are refused and do not use up length. The digits 1, 2, 3 and 4 fill the limit
  // of four, and the final 5 is dropped.
  QTest::keyClicks(digits->edit_wnd()->field(), "1a2b345");
  EXPECT_EQ(digits->edit_wnd()->field()->text(), "1234");
  EXPECT_EQ(digits->GetText(), u"1234");
  (void)window;
  (void)second;
}

// A text longer than its box keeps its start and its end with "…" between
// them, and the tip shows it whole; one that fits is painted as it is and
// has no tip; a password shows neither its letters nor a tip.
TEST_F(Controls, EditSingleLineShortensALongTextInItsMiddle) {
  const std::u16string path =
      u"/home/someone/a rather long folder name/another one/Zembra";
  struct Case {
    const char* what;
    // The flags are separate because a long password is shortened like other long text but must
    // have no tip, which would give it away.
    std::u16string text;
    bool password;
    bool shortened;
    bool tip;
  } cases[] = {
      {"long", path, false, true, true},
      {"short", u"/home/me/Zembra", false, false, false},
      {"long password", path, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* edit = new EditSingleLine;
    edit->SetPassword(c.password);
    edit->SetText(c.text);
    edit->SetEnabled(false);  // as the settings' folder box: never edited
    // The pointer deletes the window, and the edit in it, at the end of each turn, so one case's
    // widgets cannot disturb the next.
    std::unique_ptr<QWidget> window(Host(edit, QSize(160, 28)));
    // The text is fitted to 3 pixels less than the text rectangle. Painting must use the same
    // width, since the string found in the painted window is compared with this one below.
    const QString fitted = edit->FittedText(edit->TextRect().width() - 3);
    EXPECT_EQ(fitted.contains(QChar(0x2026)), c.shortened);
    // The shortened password consists of dots, so the checks on its start and end are left out for
    // it.
    if (c.shortened && !c.password) {
      EXPECT_TRUE(fitted.startsWith("/home"));
      EXPECT_TRUE(fitted.endsWith("Zembra"));
    }
    // What is painted: the cut-text finder sees the shortened text only.
    const std::vector<text_fits::Cut> cuts = text_fits::FindCuts(window.get());
    ASSERT_EQ(cuts.size(), c.shortened ? 1u : 0u) << text_fits::Report(cuts);
    if (c.shortened) {
      EXPECT_EQ(QString::fromStdString(cuts[0].text), fitted);
    }
    // Qt has one tool tip for the whole application. One left over from the "long" case would make
    // isVisible() true for "short", so it is dismissed before and after each case.
    QToolTip::hideText();
    // Sending the help event directly avoids waiting for Qt's hover delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10),
                    edit->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(edit, &help);
    EXPECT_EQ(QToolTip::isVisible(), c.tip);
    if (c.tip) {
      EXPECT_EQ(QToolTip::text().toStdU16String(), c.text);
    }
    QToolTip::hideText();
  }
}

TEST_F(Controls, SearchBoxNeedsAPrompt) {
  LineEvents events;
  auto* search = new EditTextSearchFile(&events);
  QWidget* window = Host(search, QSize(200, 25));
  // In a 200 by 25 box the inner edit starts at 4 and ends at 199, and runs from 5 to 23 in
  // height.
  EXPECT_EQ(search->edit()->geometry(), QRect(4, 5, 195, 18));
  search->SetPrompt(u"");
  // The empty prompt is reported, and the box stays usable: a proper prompt and typing follow on
  // the same object.
  EXPECT_EQ(checks_.Count("Check failed: !prompt_text.empty(). "), 1);
  search->SetPrompt(u"Search");
  // The request is passed on to the inner edit, which starts editing as it does for focus of its
  // own.
  search->RequestFocus();
  ASSERT_TRUE(search->edit()->editing());
  QTest::keyClicks(search->edit()->edit_wnd()->field(), "photo");
  EXPECT_EQ(search->GetText(), u"photo");
  (void)window;
}

// Check box and radio button.

struct Clicks : ButtonListener {
  // Stores the sender's address, so a test can tell which button reported as well as how often.
  void ButtonPressed(QWidget* sender) override { pressed.push_back(sender); }
  std::vector<QWidget*> pressed;
};

TEST_F(Controls, CheckboxWithoutDefaultImagesIsItsTextButton) {
  // The last argument decides whether the default images are used. Without them there is no
  // picture, no keyboard focus and no extra width, so the size equals that of a plain text button.
  CustomCheckbox bare(u"Start with the system", false);
  TextButton text(nullptr, u"Start with the system");
  EXPECT_TRUE(bare.GetImageToPaint().isNull());
  EXPECT_EQ(bare.GetPreferredSize(), text.GetPreferredSize());
  EXPECT_EQ(bare.focusPolicy(), Qt::NoFocus);

  CustomCheckbox box(u"Start with the system", true);
  EXPECT_EQ(box.focusPolicy(), Qt::StrongFocus);
  // The image adds 14 pixels for itself and 5 for the gap to the text. The height does not change.
  EXPECT_EQ(box.GetPreferredSize(),
            QSize(text.GetPreferredSize().width() + 14 + 5,
                  text.GetPreferredSize().height()));
  EXPECT_STREQ(box.GetClassName(), "CustomCheckbox");
}

TEST_F(Controls, CheckboxClickFlipsBeforeTellingTheOwner) {
  Clicks clicks;
  auto* box = new CustomCheckbox(u"Show notifications", true);
  bool checked_when_told = false;
  // Reads the state from inside the callback. Looking at the box after the click could not show
  // whether the flip came before or after the owner was told.
  struct Probe : ButtonListener {
    CustomCheckbox* box;
    bool* seen;
    void ButtonPressed(QWidget*) override { *seen = box->checked(); }
  } probe;
  probe.box = box;
  probe.seen = &checked_when_told;
  box->SetListener(&probe);
  QWidget* window = Host(box, box->GetPreferredSize());
  // The picture is kept from before the click, so that the checked state can be shown to look
  // different.
  const QImage unchecked = box->GetImageToPaint();
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(box->checked());
  EXPECT_TRUE(checked_when_told);
  EXPECT_NE(box->GetImageToPaint(), unchecked);
  Shoot("checkbox_checked", window);
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->checked());
  // The probe wrote true at the first click, so false here also proves that the second click
  // reached the listener.
  EXPECT_FALSE(checked_when_told);
}

TEST_F(Controls, RadioGroupOfThree) {
  Clicks clicks;
  auto* panel = new QWidget;
  std::vector<CustomRadioButton*> radios;
  for (const char16_t* label : {u"Fast", u"Balanced", u"Small"}) {
    auto* radio = new CustomRadioButton(label, 3, true);
    radio->SetListener(&clicks);
    radio->setParent(panel);
    // The size is read before the button is added, which puts the three at 0, 24 and 48. The last
    // one ends at 70, inside the panel's 74.
    radio->setGeometry(0, 24 * static_cast<int>(radios.size()), 120, 22);
    radios.push_back(radio);
  }
  QWidget* window = Host(panel, QSize(130, 74));
  // With nothing checked the group has no selected view and the answer is null.
  EXPECT_EQ(radios[0]->GetSelectedViewForGroup(3), nullptr);

  QTest::mouseClick(radios[1], Qt::LeftButton);
  EXPECT_TRUE(radios[1]->checked());
  QTest::mouseClick(radios[2], Qt::LeftButton);
  EXPECT_FALSE(radios[0]->checked());
  EXPECT_FALSE(radios[1]->checked());
  EXPECT_TRUE(radios[2]->checked());
  // Any button of the group can be asked; here an unchecked one names the checked one.
  EXPECT_EQ(radios[0]->GetSelectedViewForGroup(3), radios[2]);
  EXPECT_TRUE(radios[2]->hasFocus());
  // A checked radio button stays checked and still tells the owner.
  const size_t told = clicks.pressed.size();
  // The count is compared with the one taken just before, as the earlier clicks have been recorded
  // too.
  QTest::mouseClick(radios[2], Qt::LeftButton);
  EXPECT_TRUE(radios[2]->checked());
  EXPECT_EQ(clicks.pressed.size(), told + 1);
  EXPECT_EQ(clicks.pressed.back(), radios[2]);
  Shoot("radio_group", window);

  // A view of another class in the group is reported and left alone.
  auto* other = new CustomCheckbox(u"other", false);
  other->setParent(panel);
  // The check box joins group 3 under the same parent, so the next SetChecked() meets it while
  // clearing the others. It is reported once, and the sweep still unchecks the third button.
  SetGroup(other, 3);
  radios[0]->SetChecked(true);
  EXPECT_EQ(checks_.Count("radio-button-nt has same group"), 1);
  EXPECT_FALSE(radios[2]->checked());
}

TEST_F(Controls, BoldSubstringRunsAndFocusRectangle) {
  struct Case {
    std::u16string label, bold;
    // Each run pairs a piece of the label with whether it is bold. No empty runs appear when the
    // bold text stands at an end, and every occurrence counts: "a-x-a" gives bold, plain, bold. An
    // empty bold text leaves one plain run.
    std::vector<std::pair<std::u16string, bool>> runs;
  } cases[] = {
      {u"Keep 5 GB free", u"5 GB",
       {{u"Keep ", false}, {u"5 GB", true}, {u" free", false}}},
      {u"Space left: 5 GB", u"5 GB", {{u"Space left: ", false}, {u"5 GB", true}}},
      {u"5 GB left", u"5 GB", {{u"5 GB", true}, {u" left", false}}},
      {u"a-x-a", u"a", {{u"a", true}, {u"-x-", false}, {u"a", true}}},
      {u"no bold here", u"", {{u"no bold here", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.label).toStdString());
    CustomCheckbox box(c.label, true);
    box.SetBoldText(c.bold);
    EXPECT_EQ(box.TextRuns(), c.runs);
    // The bold font widens the box by the bold text's extra width.
    CustomCheckbox plain(c.label, true);
    // The extra is the difference between the two fonts for the same words. Measuring against a
    // plain box with the same label cancels out the icon, the gap and the margins.
    const int extra =
        QFontMetrics(BoldFont()).horizontalAdvance(ToQString(c.bold)) -
        QFontMetrics(box.font()).horizontalAdvance(ToQString(c.bold));
    EXPECT_EQ(box.GetPreferredSize().width(),
              plain.GetPreferredSize().width() + extra);
  }

  auto* box = new CustomCheckbox(u"Keep 5 GB free", true);
  box->SetBoldText(u"5 GB");
  QWidget* window = Host(box, box->GetPreferredSize());
  box->setFocus();
  ASSERT_TRUE(box->hasFocus());
  const QRect icon = box->IconBounds();
  ASSERT_FALSE(icon.isEmpty());
  EXPECT_EQ(icon.size(), QSize(14, 14));
  EXPECT_FALSE(box->FocusRect().intersects(icon));
  // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the first pixel
  // after the icon.
  EXPECT_GE(box->FocusRect().left(), icon.right() + 1);
  // The text starts 5 pixels after the 14 pixel icon, the same 14 + 5 that widens the preferred
  // size.
  EXPECT_EQ(box->GetTextBounds().left(), icon.right() + 1 + 5);
  Shoot("checkbox_bold_focused", window);
}

// Tabs.

struct TabEvents : TabControlsListener {
  // Records each index the strip reports, in order; an unchanged list after a click means nothing
  // was sent.
  void OnTabSelected(int index) override { told.push_back(index); }
  std::vector<int> told;
};

TEST_F(Controls, TabStripNotifiesOnlyForAClickOnAnotherTab) {
  TabEvents events;
  auto* tabs = new TabControls;
  tabs->SetListener(&events);
  EXPECT_FALSE(tabs->SelectTab(0));  // no tabs
  tabs->AddTab(u"Transfers");
  tabs->AddTab(u"History");
  QWidget* window = Host(tabs, QSize(300, 31));
  // The first tab is selected without anyone asking for it, which is why the first click below
  // changes nothing.
  EXPECT_EQ(tabs->selected(), 0);

  struct Click {
    QPoint at;
    int selected;
    // This is the whole history up to that click, not the news from one click. The rows therefore
    // depend on each other and on their order.
    std::vector<int> told;
  } clicks[] = {
      {{50, 10}, 0, {}},       // the selected tab
      {{250, 10}, 0, {}},      // right of the last tab
      {{150, 10}, 1, {1}},     // another tab
      {{199, 30}, 1, {1}},     // the same tab again
      {{1, 1}, 0, {1, 0}},     // back to the first
  };
  for (const Click& c : clicks) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(tabs->selected(), c.selected);
    EXPECT_EQ(events.told, c.told);
  }

  // SelectTab: the listener is never told.
  struct Select {
    int index;
    // The clicks left tab 0 selected, so asking for it again returns false. The out-of-range 2 and
    // -1 are refused and leave tab 1 in place, which is why the final 0 succeeds.
    bool result;
  } selects[] = {{0, false}, {1, true}, {2, false}, {-1, false}, {0, true}};
  for (const Select& s : selects)
    EXPECT_EQ(tabs->SelectTab(s.index), s.result) << s.index;
  EXPECT_EQ(events.told, (std::vector<int>{1, 0}));

  // Moving within a tab does not repaint; onto the gap clears the hot tab.
  // (Moves are sent to the strip itself: under a real X server the pointer
  // would add moves of its own.)
  auto move = [tabs](QPoint at) {
    // A hover move carries no pressed button, and needs the position both within the strip and on
    // the screen.
    QMouseEvent event(QEvent::MouseMove, QPointF(at),
                      QPointF(tabs->mapToGlobal(at)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tabs, &event);
  };
  move(QPoint(120, 10));
  EXPECT_EQ(tabs->hot(), 1);
  const int paints = tabs->paint_requests();
  move(QPoint(180, 12));
  // Both points lie on the second tab, so the hot tab stays the same and no paint is requested.
  EXPECT_EQ(tabs->paint_requests(), paints);
  move(QPoint(260, 12));
  // -1 means that no tab is hot. The change costs exactly one paint request.
  EXPECT_EQ(tabs->hot(), -1);
  EXPECT_EQ(tabs->paint_requests(), paints + 1);
  move(QPoint(120, 10));
  Shoot("tabs", window);
  // This must come before the next call, which provokes a failed check on purpose by asking for
  // tab 2 of two tabs.
  EXPECT_EQ(checks_.Count("Check failed"), 0);
  tabs->GetTabRect(2);
  EXPECT_EQ(checks_.Count(
                "Check failed: index < static_cast<int>(tab_items_.size()). "),
            1);
}

// Progress bar.

QImage Solid(QSize size, QRgb color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(color));
  return image;
}

TEST_F(Controls, ProgressBarLevelsAndWidths) {
  // Each image is one flat colour of its own, so a single pixel tells which image was painted
  // there.
  const QRgb track = 0xFFE0E0E0, level1 = 0xFF2080E0, level2 = 0xFFF0A030,
             level3 = 0xFFE04040;
  const QImage images[4] = {Solid({143, 12}, track), Solid({143, 12}, level1),
                            Solid({143, 12}, level2), Solid({143, 12}, level3)};
  auto* bar = new CustomProgressBar;
  EXPECT_EQ(bar->GetPreferredSize(), QSize(0, 0));
  bar->SetImage(0, &images[0]);
  // The size comes from image 1, so setting the track image alone still gives an empty size.
  EXPECT_EQ(bar->GetPreferredSize(), QSize(0, 0));  // no image 1 yet
  for (int i = 1; i < 4; ++i)
    bar->SetImage(i, &images[i]);
  EXPECT_EQ(bar->GetPreferredSize(), QSize(143, 12));
  QWidget* window = Host(bar, QSize(143, 12));

  struct Case {
    double value;
    // The limits belong to the upper level: 0.69 is level 1, 0.7 is already level 2 and 0.9 is
    // level 3. Values outside the range keep the nearest level.
    int level;
    // The width is the value's share of 143, rounded: 0.69 gives 98.67 and so 99, 0.7 gives 100.1
    // and so 100, 0.9 gives 128.7 and so 129. 1.5 stops at 143 and -0.2 at 0.
    int width;
    const char* shot;
  } cases[] = {
      {0.69, 1, 99, "progress_069"}, {0.7, 2, 100, "progress_070"},
      {0.9, 3, 129, "progress_090"}, {1.5, 3, 143, "progress_150"},
      {-0.2, 1, 0, "progress_minus_020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    bar->SetValue(c.value);
    const QImage shown = bar->grab().toImage();
    EXPECT_EQ(bar->level(), c.level);
    EXPECT_EQ(bar->BarWidth(), c.width);
    const QRgb bar_color = c.level == 1 ? level1 : c.level == 2 ? level2
                                                                : level3;
    // The bar's last pixel and the first one after it are checked, which pins its end exactly: for
    // 0.7, pixel 99 is bar and pixel 100 is track. An empty bar has no last pixel and a full one
    // has nothing after it, hence the two conditions.
    if (c.width > 0) {
      EXPECT_EQ(PixelAt(shown, c.width - 1, 6), bar_color);
    }
    if (c.width < 143) {
      EXPECT_EQ(PixelAt(shown, c.width, 6), track);
    }
    Shoot(c.shot, window);
  }

  // A level whose image was never set falls back to image 1.
  bar->SetImage(3, nullptr);
  // 0.95 is level 3, whose image was just removed.
  bar->SetValue(0.95);
  EXPECT_EQ(PixelAt(bar->grab().toImage(), 10, 6), level1);

  // A range that is empty or reversed paints no bar.
  bar->SetDisplayRange(1.0, 1.0);
  EXPECT_EQ(checks_.Count(
                "Check failed: min_display_value < max_display_value. "),
            1);
  // The range is taken even though it was reported. Under the earlier one 0.9 already filled 129
  // pixels, so a width of 0 at 1.0 shows that the empty range is in force and does not lead to a
  // division by zero.
  bar->SetValue(1.0);
  EXPECT_EQ(bar->BarWidth(), 0);
  EXPECT_EQ(PixelAt(bar->grab().toImage(), 0, 6), track);
  bar->SetDisplayRange(2.0, 1.0);
  EXPECT_EQ(bar->BarWidth(), 0);

  std::u16string tip = u"x";
  // Without a tip text the call returns false, even though the caller's string already holds
  // something.
  EXPECT_FALSE(bar->GetTooltipText(QPoint(), &tip));
  bar->SetTooltipText(u"3 GB of 10 GB");
  EXPECT_TRUE(bar->GetTooltipText(QPoint(), &tip));
  EXPECT_EQ(tip, u"3 GB of 10 GB");
  // A null result pointer is reported and answered with false, although there is a tip text to
  // give.
  EXPECT_FALSE(bar->GetTooltipText(QPoint(), nullptr));
  EXPECT_EQ(checks_.Count("Check failed: tooltip. "), 1);
}

// Throbber.

struct Timeouts : CustomThrobberListener {
  // Counts calls, so a test can see that the time-out is told repeatedly and not just once.
  void OnThrobberTimeout(CustomThrobber*) override { ++count; }
  int count = 0;
};

TEST_F(Controls, ThrobberFramesFollowTheClock) {
  const QImage strip = ThemeImage(38757);
  // The strip holds square frames side by side, so 528 by 48 makes 11 of them. The logical size is
  // compared because the image itself may have twice as many pixels.
  ASSERT_EQ(LogicalSize(strip), QSize(528, 48));
  // A frame of the strip as the screen shows it (2x images on a 2x screen).
  const int r = ImageScale();
  // QImage::copy() works in real pixels, so both the offset and the size are multiplied by the
  // scale.
  auto frame = [&](int i) { return strip.copy(i * 48 * r, 0, 48 * r, 48 * r); };
  Timeouts timeouts;
  auto* throbber = new CustomThrobber(50, true);
  // Until it has frames the throbber asks for no room; afterwards it asks for one frame, not the
  // whole strip.
  EXPECT_EQ(throbber->GetPreferredSize(), QSize(0, 0));
  throbber->SetFrames(&strip);
  throbber->SetTimeout(2000);
  throbber->SetListener(&timeouts);
  EXPECT_EQ(throbber->frame_count(), 11);
  EXPECT_EQ(throbber->GetPreferredSize(), QSize(48, 48));
  // The tick is 10 ms shorter than the frame time of 50.
  EXPECT_EQ(throbber->TickPeriodMs(), 40);
  QWidget* window = Host(throbber, QSize(48, 48));

  // Stopped with paint-while-stopped: frame 0.
  EXPECT_EQ(throbber->grab().toImage(), frame(0));
  throbber->Start();
  // 125 ms at 50 ms a frame is two whole frames, so frame 2 is showing.
  Advance(125);
  EXPECT_EQ(throbber->CurrentFrame(), 2);
  EXPECT_EQ(throbber->grab().toImage(), frame(2));
  Shoot("throbber_frame2", window);
  Advance(50 * 11);  // whole turns come back to the same frame
  // 675 ms have passed: 13 whole frames, and 13 modulo 11 is 2 again.
  EXPECT_EQ(throbber->CurrentFrame(), 2);

  // Past the time-out the listener hears on every tick.
  EXPECT_EQ(timeouts.count, 0);
  // The clock moves one 40 ms tick at a time, from 675 to 2275 ms, and so passes the 2000 ms
  // time-out within the loop. The count at that point is not fixed; what matters is that each
  // further tick adds exactly one.
  for (int i = 0; i < 40; ++i)
    Advance(40);
  const int first = timeouts.count;
  EXPECT_GT(first, 0);
  Advance(40);
  EXPECT_EQ(timeouts.count, first + 1);
  Advance(40);
  EXPECT_EQ(timeouts.count, first + 2);

  throbber->Stop();
  Advance(400);
  // Stop() ends the ticks as well as the reports, and the frame goes back to 0.
  EXPECT_EQ(timeouts.count, first + 2);
  EXPECT_EQ(throbber->CurrentFrame(), 0);
}

TEST_F(Controls, ThrobberEdgeFrameTimesAndStrips) {
  struct Case {
    // The tick is the frame time less 10, so 11 leaves 1. From 10 downwards nothing positive is
    // left, and the smallest tick is used instead.
    int frame_time, period;
  } cases[] = {{50, 40}, {11, 1},
               {10, CustomThrobber::kMinTickMs},
               {0, CustomThrobber::kMinTickMs},
               {-5, CustomThrobber::kMinTickMs}};
  const QImage strip = ThemeImage(38757);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_time);
    CustomThrobber throbber(c.frame_time, false);
    throbber.SetFrames(&strip);
    EXPECT_EQ(throbber.TickPeriodMs(), c.period);
    throbber.Start();
    EXPECT_TRUE(throbber.running());
    // A frame time of zero or less could mean a division by zero or a negative frame number. The
    // frame has to stay within 0 to 10 whatever the setting.
    Advance(35);
    EXPECT_GE(throbber.CurrentFrame(), 0);
    EXPECT_LT(throbber.CurrentFrame(), 11);
    throbber.Stop();
  }

  CustomThrobber throbber(50, true);
  const QImage empty;
  throbber.SetFrames(&empty);
  // A null image has neither width nor height: it is reported and counts as no frames.
  EXPECT_EQ(throbber.frame_count(), 0);
  EXPECT_EQ(checks_.Count("frames_->width() > 0 && frames_->height() > 0"), 1);
  const QImage ragged = strip.copy(0, 0, 100, 48);
  throbber.SetFrames(&ragged);
  // 100 is two frames of 48 with 4 pixels over. The remainder is reported, but the two whole
  // frames still count.
  EXPECT_EQ(throbber.frame_count(), 2);
  EXPECT_EQ(checks_.Count("frames_->width() % frames_->height() == 0"), 1);
}

// Message tip.

TEST_F(Controls, TipSizesToItsTextAndClosesAfterThreeSeconds) {
  auto* holder = new QWidget;
  auto* tip = new PhoneSMSTips;
  tip->setParent(holder);
  tip->move(10, 10);
  // The tip starts hidden inside its parent, and Show() must make it visible and size it without
  // moving it from (10, 10).
  tip->hide();
  QWidget* window = Host(holder, QSize(300, 60));
  const std::u16string text = u"The code was sent to your phone";
  tip->Show(text, true);
  const QFontMetrics metrics(BaseFont());
  // The box is the text's width in the base font plus 20, and the font's height plus 10.
  EXPECT_EQ(tip->size(),
            QSize(metrics.horizontalAdvance(ToQString(text)) + 20,
                  metrics.height() + 10));
  EXPECT_EQ(tip->pos(), QPoint(10, 10));
  EXPECT_TRUE(tip->isVisible());
  Shoot("tip", window);
  // One millisecond short of three seconds and then the last one: together the two steps pin the
  // closing time exactly.
  Advance(2999);
  EXPECT_TRUE(tip->isVisible());
  Advance(1);
  EXPECT_FALSE(tip->isVisible());

  // Shown again without auto close: the earlier timer still closes it.
  tip->Show(u"first", true);
  Advance(1000);
  tip->Show(u"second", false);
  // Passing false does not cancel a timer that is already running, nor does the second Show()
  // restart it. 1000 and 2000 ms add up to the 3000 counted from the first Show().
  EXPECT_TRUE(tip->close_timer_running());
  Advance(2000);
  EXPECT_FALSE(tip->isVisible());
  // Without a running timer, no auto close.
  tip->Show(u"stays", false);
  // Well past three seconds, so a timer started in spite of the false would have closed the tip by
  // now.
  Advance(10000);
  EXPECT_TRUE(tip->isVisible());

  tip->Show(u"", false);
  // One call brings two reports, one about the argument and one about the stored text, so the
  // first failed check does not end the call.
  EXPECT_EQ(checks_.Count("Check failed: !text.empty(). "), 1);
  EXPECT_EQ(checks_.Count("Check failed: !text_.empty(). "), 1);
}

}  // namespace
}  // namespace qui
