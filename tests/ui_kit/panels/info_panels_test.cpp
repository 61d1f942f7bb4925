// The information panels and the skinned error window, as real modal
// windows over a real owner.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/error_message_window.h"
#include "client/qui/views/info_panels/info_panel_frame_view.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

// An owner window with a button that counts its clicks.
struct Owner {
  // The window has no parent and this struct has no destructor, so each test deletes the window
  // itself. The lambda captures this, so an Owner must stay where it was built while its button
  // can still be clicked.
  Owner() {
    window = new QWidget;
    // The expected positions below are worked out from this 400 by 300 rectangle at (100, 100), so
    // changing it means changing them too.
    window->setGeometry(100, 100, 400, 300);
    button = new QPushButton(QStringLiteral("owner"), window);
    button->setGeometry(10, 10, 80, 30);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
  }
  // Turns null when the window is destroyed, which lets a test delete the owner early. The button
  // is a child of the window and its plain pointer dangles after that.
  QPointer<QWidget> window;
  QPushButton* button;
  int clicks = 0;
};

// Counts the calls a panel makes back to its wizard. The panel gets a plain pointer to it, so the
// recorder has to live longer than the panel.
struct SelectDownloadRecorder : SelectDownloadOwner {
  void SelectDownload() override { ++calls; }
  int calls = 0;
};

// Adds nothing to the base fixture and gives these tests a suite name of their own. The recorded
// drags_ and checks_ are inherited.
class InfoPanels : public PanelsTest {};

TEST_F(InfoPanels, AMessageBoxIsCentredOverItsOwnerWhichTakesNoInputMeanwhile) {
  Owner owner;
  ShowAndActivate(owner.window);
  // The point lies inside the button, which spans 10 to 90 across and 10 to 40 down. Counting one
  // click now proves that the same click fails later because of the box, not because of a bad
  // position.
  ClickInWindow(owner.window, QPoint(20, 20));
  EXPECT_EQ(1, owner.clicks);

  auto* box = new InfoPanelMessageBox(owner.button);  // any widget of it
  const std::u16string title =
      InLanguage(u"密码不能为空！", u"The password is empty!");
  box->SetTitle(title);
  box->SetIcon(qui::ThemeImage(38212));
  box->SetText(InLanguage(u"请输入密码！", u"Please enter the password!"));
  box->ShowPanel();
  Settle();
  // A QPointer becomes null when its object is destroyed, so the later check that it is empty
  // tests for destruction and not just for hiding.
  QPointer<qui::Widget> window = box->widget();
  ASSERT_TRUE(window);
  // The frame adds 3 at the left, right and bottom and 22 on top: 300 + 6 = 306 and 142 + 25 =
  // 167. Centring gives x = 100 + (400 - 306) / 2 = 147 and y = 100 + (300 - 167) / 2 = 166, with
  // the half pixel dropped.
  EXPECT_EQ(QRect(147, 166, 306, 167), window->geometry());
  EXPECT_EQ(QRect(3, 22, 300, 142), box->geometry());
  // The button starts at (209, 94), which leaves 21 pixels free both to its right (300 - 279) and
  // below it (142 - 121).
  EXPECT_EQ(QRect(300 - 91, 142 - 48, 70, 27), box->ok_button()->geometry());
  EXPECT_EQ(qui::ToQString(title), window->windowTitle());
  // The box was handed the button, yet its window hangs from the button's top-level window.
  EXPECT_EQ(owner.window, window->parentWidget());
  EXPECT_EQ(window, QApplication::activeModalWidget());
  ClickInWindow(owner.window, QPoint(20, 20));
  EXPECT_EQ(1, owner.clicks);  // blocked while the box is open
  Shoot("info_message_box", window);

  // A press on the text drags the box; the OK button closes it.
  drags_.clear();
  // The list was emptied just before, so the single entry expected next can come from this press
  // alone.
  PressOn(box, QPoint(40, 70));
  ASSERT_EQ(1u, drags_.size());
  EXPECT_EQ(qui::HitArea::kCaption, drags_[0].second);
  // The button's geometry is relative to the box, while the click takes window coordinates. Adding
  // the box's own position converts one to the other.
  ClickInWindow(window, box->ok_button()->geometry().center() + box->pos());
  Settle();
  EXPECT_FALSE(window);
  EXPECT_FALSE(QApplication::activeModalWidget());
  ClickInWindow(owner.window, QPoint(20, 20));
  EXPECT_EQ(2, owner.clicks);
  delete owner.window.data();
}

TEST_F(InfoPanels, TheInfoFramesHitTestKeepsControlsAndDragsByTheRest) {
  auto* box = new InfoPanelMessageBox(nullptr);
  box->SetText(u"text");
  // The extra controls go in before ShowPanel, so Qt shows them together with the box. A child
  // added to a parent that is already visible stays hidden until it is shown itself.
  auto* edit = new QLineEdit(box);
  edit->setGeometry(20, 100, 100, 20);
  auto* link = new qui::CustomLink(u"link");
  link->setParent(box);
  link->setGeometry(140, 100, 40, 16);
  auto* label = new QLabel(QStringLiteral("label"), box);
  label->setGeometry(20, 30, 60, 16);
  box->ShowPanel();
  Settle();
  InfoPanelFrameView* frame = box->frame_view();
  ASSERT_TRUE(frame);
  // The hit test works in frame coordinates, so points inside the box are shifted by its place in
  // the frame. For example, (25, 105) in the box falls in the text field at (20, 100, 100, 20).
  const QPoint at = box->pos();
  EXPECT_EQ(qui::HitArea::kClient,
            frame->NonClientHitTest(at + QPoint(25, 105)));  // text field
  EXPECT_EQ(qui::HitArea::kClient,
            frame->NonClientHitTest(at + QPoint(145, 105)));  // link
  EXPECT_EQ(qui::HitArea::kClient,
            frame->NonClientHitTest(
                at + box->ok_button()->geometry().center()));  // button
  EXPECT_EQ(
      qui::HitArea::kClient,
      frame->NonClientHitTest(frame->close_button()->geometry().center()));
  // A plain label does not count as a control, so pressing it moves the window just as the empty
  // background does.
  EXPECT_EQ(qui::HitArea::kCaption,
            frame->NonClientHitTest(at + QPoint(25, 35)));  // label
  EXPECT_EQ(qui::HitArea::kCaption, frame->NonClientHitTest(QPoint(50, 10)));
  // This point is on the 3 pixel left border, which drags the window too and is no resize edge.
  EXPECT_EQ(qui::HitArea::kCaption, frame->NonClientHitTest(QPoint(1, 100)));
  // The frame is 306 wide, so its columns run from 0 to 305 and x = 306 is the first one outside.
  EXPECT_EQ(qui::HitArea::kNowhere, frame->NonClientHitTest(QPoint(306, 10)));
  // Without an owner it is centred on the work area.
  EXPECT_EQ(qui::CentredIn(qui::PrimaryWorkArea(), QSize(306, 167)),
            box->widget()->geometry());
  // The close button: bottom on the title band's, 13 from the right.
  const QSize b = frame->close_button()->sizeHint();
  EXPECT_EQ(
      QRect(306 - 3 - b.width() - 10, 22 - b.height(), b.width(), b.height()),
      frame->close_button()->geometry());
  QPointer<qui::Widget> window = box->widget();
  ShowAndActivate(window);
  ClickInWindow(window, frame->close_button()->geometry().center());
  Settle();
  EXPECT_FALSE(window);
}

TEST_F(InfoPanels, SelectDownloadContinuesOnlyThroughOk) {
  SelectDownloadRecorder wizard;
  Owner owner;
  ShowAndActivate(owner.window);

  // Alt+F4: closed, the wizard does not go on.
  auto* panel = new InfoPanelSelectDownload(owner.window, &wizard);
  panel->SetTitle(InLanguage(u"提示", u"Notice"));
  panel->SetText(InLanguage(u"数据迁移时间段内可能造成网络拥堵，下载速度变慢。",
                            u"While your data moves, downloads may be slower."));
  panel->ShowPanel();
  Settle();
  QPointer<qui::Widget> window = panel->widget();
  // With no close button on the title band, the system close below is how this run ends the panel
  // without pressing OK.
  EXPECT_FALSE(panel->frame_view()->close_button()->isVisible());
  EXPECT_EQ(QSize(374, 223), window->size());
  SystemClose(window);
  Settle();
  EXPECT_FALSE(window);
  // Both runs share one recorder, so this zero matters again below: the final count of 1 belongs
  // to the OK click alone.
  EXPECT_EQ(0, wizard.calls);

  // OK: the wizard goes on, then the panel closes.
  panel = new InfoPanelSelectDownload(owner.window, &wizard);
  panel->SetTitle(InLanguage(u"提示", u"Notice"));
  panel->SetIcon(qui::ThemeImage(38212));
  panel->SetText(InLanguage(
      u"数据迁移时间段内可能造成网络拥堵，下载速度变慢。建议优先选择重要的文件"
      u"下载回本地。您还可以在“设置”-“高级”-“选择性下载”中再次选择需要下载"
      u"的目录。请选择需要下载的目录。",
      u"While your data moves, the network may be busy and downloads slower. "
      u"Download your most important files first; you can choose more folders "
      u"later under \"Settings\" - \"Advanced\" - \"Selective download\". "
      u"Choose the folders to download."));
  panel->ShowPanel();
  Settle();
  // The pointer went null with the first window and has to be aimed at the new one before it is
  // used again.
  window = panel->widget();
  Shoot("info_select_download", window);
  ClickInWindow(window, panel->ok_button()->geometry().center() + panel->pos());
  Settle();
  EXPECT_EQ(1, wizard.calls);
  EXPECT_FALSE(window);
  delete owner.window.data();
}

TEST_F(InfoPanels, TitleRowAndMisuse) {
  // A title without an icon paints no title row: the band stays the frame's.
  auto* untitled = new InfoPanelMessageBox(nullptr);
  untitled->SetTitle(u"title only");
  untitled->SetText(u"x");
  untitled->ShowPanel();
  Settle();
  QImage shot = untitled->grab().toImage();
  // Looks at each pixel in the top 28 rows. Setting the alpha bits makes the comparison depend on
  // colour alone, since qRgb yields an opaque value; the first black pixel ends the test and its
  // position is printed.
  for (int x = 0; x < untitled->width(); ++x) {
    for (int y = 0; y < 28; ++y)
      ASSERT_NE(qRgb(0, 0, 0), shot.pixel(x, y) | 0xFF000000)
          << "painted at " << x << "," << y;
  }
  auto* titled = new InfoPanelMessageBox(nullptr);
  titled->SetTitle(u"title");
  titled->SetIcon(qui::ThemeImage(38212));
  titled->SetText(u"x");
  titled->ShowPanel();
  Settle();
  shot = titled->grab().toImage();
  // Counts pixels with a grey level under 60, the comparison adding 0 or 1 each time. One such
  // pixel is enough, so the result does not hang on the exact shape of the letters.
  int dark = 0;
  for (int x = 0; x < titled->width(); ++x)
    for (int y = 0; y < 28; ++y)
      dark += qGray(shot.pixel(x, y)) < 60;
  EXPECT_GT(dark, 0);

  // Misuse: failed checks, nothing else.
  InfoPanelMessageBox unshown(nullptr);
  // This box is never shown, so it has neither a window nor a frame view. The five calls here trip
  // the five checks listed below, in the same order.
  unshown.SetTitle(u"");
  unshown.SetIcon(QImage());
  unshown.SetText(u"");
  unshown.ClosePanel();
  unshown.SetCloseButtonVisible(false);
  for (const char* c : {"!title.empty()", "icon", "!text.empty()", "widget_",
                        "info_panel_frame_view_"})
    EXPECT_EQ(1, checks_.Count(std::string("Check failed: ") + c + ". ")) << c;
  InfoPanelWait wait(nullptr);
  wait.ClosePanel();
  // The count includes the failure from the message box's ClosePanel above, and the wait panel
  // adds the second. The loop that expects exactly one therefore has to run before this panel is
  // closed.
  EXPECT_EQ(2, checks_.Count("Check failed: widget_. "));
}

TEST_F(InfoPanels, TextTipAndWaitPanel) {
  Owner owner;
  ShowAndActivate(owner.window);
  auto* tip = new InfoPanelTextTip(
      owner.window, InLanguage(u"操作中，请稍候...", u"Working, please wait..."));
  tip->ShowPanel();
  Settle();
  // The text width depends on the font, so the expected sizes are built from the label's own hint.
  // The panel is 20 wider than that; the window adds 3 at each side and 3 below, which gives width
  // + 26 and a height of 23.
  const QSize label = tip->label()->sizeHint();
  EXPECT_EQ(QSize(label.width() + 20, 20), tip->size());
  EXPECT_EQ(QSize(label.width() + 26, 23), tip->widget()->size());
  EXPECT_FALSE(tip->frame_view()->close_button()->isVisible());
  // There is no title band, which is why the window is just 3 pixels higher than its panel.
  EXPECT_EQ(0, tip->frame_view()->TitleHeight());
  EXPECT_EQ(QColor::fromRgba(0xFF808080),
            tip->label()->palette().color(QPalette::WindowText));
  Shoot("info_text_tip", tip->widget());
  tip->ClosePanel();
  Settle();
  // With an empty text the size does not follow the label but falls back to a fixed 120 by 15.
  EXPECT_EQ(QSize(120, 15), InfoPanelTextTip(nullptr, u"").GetPreferredSize());

  auto* wait = new InfoPanelWait(owner.window);
  // Before a text is set, the panel already reports a default from the string table, even though
  // it has not been shown yet.
  EXPECT_EQ(qui::LocalizedString(12633), wait->ShownText());
  wait->ShowPanel();
  Settle();
  QPointer<qui::Widget> window = wait->widget();
  // The 126 by 34 window lands at x = 100 + 137 = 237 and y = 100 + 133 = 233.
  EXPECT_EQ(QRect(100 + (400 - 126) / 2, 100 + (300 - 34) / 2, 126, 34),
            window->geometry());
  EXPECT_EQ(window, QApplication::activeModalWidget());
  Shoot("info_wait_empty", window);
  const std::u16string marked =
      InLanguage(u"<b>正在</b>处理", u"<b>Now</b> working");
  // The text is replaced while the panel is open. ShownText must give it back character for
  // character, tags included.
  wait->SetText(marked);
  EXPECT_EQ(marked, wait->ShownText());
  Shoot("info_wait_text", window);
  wait->ClosePanel();
  Settle();
  EXPECT_FALSE(window);
  delete owner.window.data();
}

TEST_F(InfoPanels, APanelWhoseOwnerGoesFirstLeavesNothingStale) {
  Owner owner;
  ShowAndActivate(owner.window);
  auto* box = new InfoPanelMessageBox(owner.window);
  box->SetText(u"x");
  box->ShowPanel();
  Settle();
  // Taken while the box is still alive. Once the owner is deleted its child windows go with it,
  // and the box pointer must not be used again.
  QPointer<qui::Widget> window = box->widget();
  delete owner.window.data();
  Settle();
  EXPECT_FALSE(window);
  EXPECT_FALSE(QApplication::activeModalWidget());
}

// ---- The error window ----

struct ClosedRecorder : WindowClosedListener {
  // Reads the result during the callback, while the window certainly still exists. The vector
  // keeps the results in closing order.
  void OnWindowClosed(WindowImplBase* window) override {
    results.push_back(window->result());
  }
  std::vector<int> results;
};

// Yields null when the name is not found or when the control is not a button, because qobject_cast
// passes null through.
QAbstractButton* ButtonNamed(QDGuiErrorMaessage* w, const char* name) {
  return qobject_cast<QAbstractButton*>(w->FindControlNoCase(name));
}

TEST_F(InfoPanels, TheErrorWindowOneButtonTwoButtonsAndItsResults) {
  Owner owner;
  ShowAndActivate(owner.window);
  ClosedRecorder closed;

  // One button: only "cancelbtn", labelled 10759, answering 1.
  auto* one = new QDGuiErrorMaessage(false, &closed);
  // All three windows report to the same listener, so its list grows from {1} to {1, 0} to {1, 0,
  // 1} through the test.
  one->Create(owner.window);
  one->SetErrorText(InLanguage(u"<img src=x>账号异常，请联系客服。",
                               u"<img src=x>Account locked; call support."));
  one->CenterOver(owner.window);
  one->ShowModal();
  Settle();
  EXPECT_EQ(QString::fromLatin1("QDGuiErrorMaessage"), one->objectName());
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(10766)), one->windowTitle());
  // The unused button stays in the window and is hidden, not removed. Looking it up must therefore
  // succeed before its state is tested.
  ASSERT_TRUE(ButtonNamed(one, "enterbtn"));
  EXPECT_TRUE(ButtonNamed(one, "enterbtn")->isHidden());
  EXPECT_FALSE(ButtonNamed(one, "cancelbtn")->isHidden());
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(10759)),
            ButtonNamed(one, "cancelbtn")->text());
  auto* text = qobject_cast<QLabel*>(one->FindControlNoCase("error_edit_text"));
  ASSERT_TRUE(text);
  // The message begins with an image tag on purpose. A QLabel left on automatic detection could
  // read it as rich text, while plain text shows the tag as characters.
  EXPECT_EQ(Qt::PlainText, text->textFormat());
  EXPECT_EQ(one, QApplication::activeModalWidget());
  EXPECT_EQ(owner.window->geometry().center(), one->geometry().center());
  Shoot("error_window_one_button", one);
  QTest::mouseClick(ButtonNamed(one, "cancelbtn"), Qt::LeftButton);
  EXPECT_TRUE(closed.results.empty());  // closes after the notification
  // The result reaches the listener during this call, so a check of the recorded results has to
  // come after it.
  Settle();
  EXPECT_EQ(std::vector<int>{1}, closed.results);

  // Two buttons: 10757 and 10758; the first answers 0.
  auto* two = new QDGuiErrorMaessage(true, &closed);
  two->Create(owner.window);
  two->SetErrorText(InLanguage(u"密码错误", u"Wrong password"));
  two->CenterOver(owner.window);
  two->ShowModal();
  Settle();
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(10757)),
            ButtonNamed(two, "enterbtn")->text());
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(10758)),
            ButtonNamed(two, "cancelbtn")->text());
  Shoot("error_window_two_buttons", two);
  QTest::mouseClick(ButtonNamed(two, "enterbtn"), Qt::LeftButton);
  Settle();
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<int>{1, 0}), closed.results);

  // The close box answers 1.
  auto* three = new QDGuiErrorMaessage(true, &closed);
  // Neither creating nor centring needs an owner; both take null here.
  three->Create(nullptr);
  three->CenterOver(nullptr);
  three->ShowModal();
  Settle();
  QTest::mouseClick(ButtonNamed(three, "closebtn"), Qt::LeftButton);
  Settle();
  EXPECT_EQ((std::vector<int>{1, 0, 1}), closed.results);
  delete owner.window.data();
}

// Names are matched without regard to case.
TEST_F(InfoPanels, TheErrorWindowMatchesNamesWithoutCase) {
  const std::string skin = home_.root + "/skin";
  std::filesystem::create_directories(skin + "/panel");
  // The temporary stream is closed at the end of this statement, so the layout is complete on disk
  // before the bundle is set up again. Its control names use mixed case, while the lookups below
  // are in lower case.
  std::ofstream(skin + "/panel/erroe_message.xml")
      << "<Window size=\"300,150\">"
         "<Label name=\"AppTitle\" pos=\"0,0,200,30\"/>"
         "<Text name=\"Error_Edit_Text\" pos=\"10,40,290,90\"/>"
         "<Button name=\"EnterBtn\" pos=\"100,110,180,140\"/>"
         "<Button name=\"CancelBtn\" pos=\"200,110,280,140\"/>"
         "<FadeButton name=\"CLOSEBTN\" pos=\"270,0,300,30\"/>"
         "</Window>";
  CQDResourceBundle::ResetForTesting();
  CQDResourceBundle::InitSharedInstance();
  SetSkinFolder(platform::utf8_to_utf16(skin));
  ClosedRecorder closed;
  auto* window = new QDGuiErrorMaessage(true, &closed);
  window->Create(nullptr);
  window->SetErrorText(u"text");
  window->ShowModal();
  Settle();
  auto* title = qobject_cast<QLabel*>(window->FindControlNoCase("apptitle"));
  ASSERT_TRUE(title);
  // A two-button window takes its title from string 10756, where the one-button window above used
  // 10766.
  EXPECT_EQ(qui::ToQString(qui::LocalizedString(10756)), title->text());
  EXPECT_EQ(QStringLiteral("text"),
            qobject_cast<QLabel*>(window->FindControlNoCase("error_edit_text"))
                ->text());
  // The answer 0 shows that the click handling ignores case as well, not just the lookup.
  QTest::mouseClick(ButtonNamed(window, "enterbtn"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(std::vector<int>{0}, closed.results);
}

}  // namespace
}  // namespace panels_test
