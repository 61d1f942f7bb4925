// The full-screen picture preview: its scale and placement, the cache
// window and the engine's requests, the retries, decoding, the controls
// that slide away after three idle seconds (manual clock), the keys and
// the wheel, removing the last picture, and its joins to the browser's
// controller (opening, the engine's answers through the thumbnail relay,
// the toolbar's delete and download).
#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "client/coresync/finder_notices.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/full_screen_preview.h"
#include "client/qui/views/kit.h"
#include "tests/ui_kit/browser_bars_test_util.h"

namespace bars_test {
namespace {

using platform::utf16_to_utf8;

// A mouse move over `w` at `at`, delivered as Qt delivers the user's.
void MoveMouse(QWidget* w, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

std::vector<uint8_t> Encoded(int w, int h, const char* format, QColor fill) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(PreviewGeometry, ScaleAndPlacement) {
  const QSize screen(1920, 1080);
  const struct {
    QSize bitmap;
    int rotation;
    QRect drawn;
  } cases[] = {
      {{4000, 3000}, 0, {420, 135, 1080, 810}},
      {{3000, 800}, 0, {0, 284, 1920, 512}},
      {{800, 600}, 0, {560, 240, 800, 600}},
      {{4000, 3000}, 180, {420, 135, 1080, 810}},
      {{4000, 3000}, -360, {420, 135, 1080, 810}},
      {{2000, 1000}, 90, {690, 0, 540, 1080}},
      {{2000, 1000}, -270, {690, 0, 540, 1080}},
      {{1000, 1200}, 90, {360, 40, 1200, 1000}},
      {{1000, 1200}, -90, {360, 40, 1200, 1000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullScreenPreview::DrawnRect(screen, c.bitmap, c.rotation),
              c.drawn)
        << c.bitmap.width() << "x" << c.bitmap.height() << " @" << c.rotation;
  }
  EXPECT_DOUBLE_EQ(FullScreenPreview::ScaleFor(screen, {4000, 3000}, 0),
                   1080.0 / 4000);
  EXPECT_DOUBLE_EQ(FullScreenPreview::ScaleFor(screen, {2000, 1000}, 90),
                   1080.0 / 2000);
}

TEST(PreviewDecoding, JpegPngAndRefusals) {
  client_test::EnsureApplication();
  EXPECT_EQ(FullScreenPreview::DecodePicture(
                Encoded(40, 30, "JPG", Qt::red)).size(),
            QSize(40, 30));
  EXPECT_EQ(FullScreenPreview::DecodePicture(
                Encoded(20, 10, "PNG", Qt::blue)).size(),
            QSize(20, 10));
  EXPECT_TRUE(FullScreenPreview::DecodePicture({}).isNull());
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p'};
  EXPECT_TRUE(FullScreenPreview::DecodePicture(junk).isNull());
  // A truncated PNG.
  std::vector<uint8_t> cut = Encoded(20, 10, "PNG", Qt::blue);
  cut.resize(30);
  EXPECT_TRUE(FullScreenPreview::DecodePicture(cut).isNull());
  // Beyond the allocation limit: refused before decoding.
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);  // 1 MB
  EXPECT_TRUE(FullScreenPreview::DecodePicture(
                  Encoded(1000, 1000, "PNG", Qt::green)).isNull());
  QImageReader::setAllocationLimit(limit);
  EXPECT_FALSE(FullScreenPreview::DecodePicture(
                   Encoded(1000, 1000, "PNG", Qt::green)).isNull());
}

class Preview : public BarsTest {
 protected:
  Preview() {
    UseShownPack();  // the screenshots' language, when they are taken
    owner_ = std::make_unique<QWidget>();
    owner_->resize(300, 200);
    owner_->show();
  }
  // A preview of n pictures "p<i>.jpg" of the sync folder's "pics".
  FullScreenPreview* Make(int n, int first) {
    std::vector<std::u16string> list;
    for (int i = 0; i < n; ++i)
      list.push_back(Pic(i));
    auto* preview = new FullScreenPreview(owner_.get());
    preview->SetPictures(list);
    preview->ShowPicture(Pic(first));
    preview->ShowPreview();
    Activate(preview->window());
    preview->setFocus();
    return preview;
  }
  std::u16string Pic(int i) {
    return Path("/pics/p" + std::to_string(i) + ".jpg");
  }
  std::u16string Cloud(int i) {
    return platform::utf8_to_utf16("/pics/p" + std::to_string(i) + ".jpg");
  }
  std::vector<std::u16string> Pics(std::initializer_list<int> list) {
    std::vector<std::u16string> out;
    for (int i : list)
      out.push_back(Pic(i));
    return out;
  }
  std::vector<std::u16string> Clouds(std::initializer_list<int> list) {
    std::vector<std::u16string> out;
    for (int i : list)
      out.push_back(Cloud(i));
    return out;
  }
  std::unique_ptr<QWidget> owner_;
  const std::vector<uint8_t> jpeg_ = Encoded(400, 300, "JPG", QColor(200, 60, 40));
};

TEST_F(Preview, TheCacheKeepsTheNeighboursAndAsksForTheRest) {
  FullScreenPreview* p = Make(10, 5);
  // Shown first: the current picture, then its two neighbours.
  EXPECT_EQ(p->requested(), Pics({5, 4, 6}));
  EXPECT_EQ(bars_engine().Count("GetThumbnail(" + utf16_to_utf8(Pic(5)) + ", 1)"), 1);
  EXPECT_EQ(utf16_to_utf8(p->name_label()->text().toStdU16String()), "p5.jpg (6/10)");
  EXPECT_TRUE(p->throbber()->isVisible());
  // Late answers of pictures 4 and 8 are only kept.
  p->OnThumbnail(Cloud(4), jpeg_);
  p->OnThumbnail(Cloud(8), jpeg_);
  EXPECT_TRUE(p->bitmap().isNull());
  EXPECT_EQ(p->CachedPaths(), Clouds({4, 8}));
  // Answers of another folder and empty answers are dropped.
  p->OnThumbnail(u"/other/p5.jpg", jpeg_);
  p->OnThumbnail(Cloud(5), {});
  EXPECT_EQ(p->CachedPaths(), Clouds({4, 8}));
  // 5 -> 6: 4 and 8 go; 6, 5 and 7 are asked for (none kept).
  p->ClearRequested();
  QTest::keyClick(p, Qt::Key_Right);
  EXPECT_EQ(p->current_index(), 6);
  EXPECT_TRUE(p->CachedPaths().empty());
  EXPECT_EQ(p->requested(), Pics({6, 5, 7}));
  // The current picture's answer shows it; a kept neighbour is not asked
  // for again.
  p->OnThumbnail(Cloud(6), jpeg_);
  p->OnThumbnail(Cloud(7), jpeg_);
  EXPECT_EQ(p->bitmap().size(), QSize(400, 300));
  EXPECT_FALSE(p->throbber()->isVisible());
  p->ClearRequested();
  QTest::keyClick(p, Qt::Key_PageDown);
  EXPECT_EQ(p->current_index(), 7);
  EXPECT_EQ(p->bitmap().size(), QSize(400, 300));  // shown from the cache
  EXPECT_EQ(p->requested(), Pics({8}));
  ui_kit_test::Shoot("preview_picture", p->window());
  // Keys and the wheel, with the bounds.
  const struct {
    int key;
    int index;
  } keys[] = {{Qt::Key_Left, 6}, {Qt::Key_Up, 5}, {Qt::Key_PageUp, 4},
              {Qt::Key_Down, 5}, {Qt::Key_Right, 6}};
  for (const auto& k : keys) {
    QTest::keyClick(p, static_cast<Qt::Key>(k.key));
    EXPECT_EQ(p->current_index(), k.index);
  }
  QWheelEvent up(QPointF(10, 10), p->mapToGlobal(QPointF(10, 10)), QPoint(),
                 QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(p, &up);
  EXPECT_EQ(p->current_index(), 7);
  QWheelEvent down(QPointF(10, 10), p->mapToGlobal(QPointF(10, 10)), QPoint(),
                   QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(p, &down);
  EXPECT_EQ(p->current_index(), 6);
  for (int i = 0; i < 12; ++i)
    QTest::keyClick(p, Qt::Key_Left);
  EXPECT_EQ(p->current_index(), 0);
  EXPECT_FALSE(p->previous_button()->isVisibleTo(p));
  EXPECT_TRUE(p->next_button()->isVisibleTo(p));
  // Escape closes it.
  QPointer<qui::Widget> window = p->widget();
  QTest::keyClick(p, Qt::Key_Escape);
  ui_kit_test::Settle();
  EXPECT_FALSE(window);
}

TEST_F(Preview, OnePictureAndTwoOfOneName) {
  FullScreenPreview* p = Make(1, 0);
  EXPECT_FALSE(p->previous_button()->isVisibleTo(p));
  EXPECT_FALSE(p->next_button()->isVisibleTo(p));
  QTest::keyClick(p, Qt::Key_Right);
  EXPECT_EQ(p->current_index(), 0);
  p->widget()->Close();
  ui_kit_test::Settle();

  // Two pictures with one name in two folders (search results) keep their
  // own bytes.
  auto* q = new FullScreenPreview(owner_.get());
  q->SetPictures({Path("/a/x.jpg"), Path("/a/y.jpg")});
  q->ShowPicture(Path("/a/x.jpg"));
  q->OnThumbnail(u"/a/x.jpg", jpeg_);
  EXPECT_FALSE(q->bitmap().isNull());
  q->SetPictures({Path("/a/x.jpg"), Path("/b/x.jpg")});
  q->ShowPicture(Path("/b/x.jpg"));
  EXPECT_TRUE(q->bitmap().isNull()) << "not the other folder's bytes";
  EXPECT_EQ(q->requested().back(), Path("/b/x.jpg"));
}

// Outside text (cloud names, a sender's words) that Qt would read as
// markup: a label shows it as it is, a tooltip renders to it.
const char* const kMarkupNames[] = {"<b>x</b>", "<img src=file:///etc/passwd>",
                                    "a &amp; <a href=\"http://h/\">b</a>"};

// What Qt shows of a tooltip: rich text as its document's plain text.
QString ShownTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

TEST_F(Preview, APicturesNameAndOutsideTooltipsAreShownAsText) {
  for (const char* markup : kMarkupNames) {
    SCOPED_TRACE(markup);
    const QString raw = QString::fromUtf8(markup);
    EXPECT_EQ(ShownTip(qui::PlainToolTip(raw)), raw);
    EXPECT_EQ(ShownTip(qui::PlainToolTip(raw + "\n  two")), raw + "\n  two");
    auto* p = new FullScreenPreview(owner_.get());
    const std::u16string picture =
        Path("/pics/" + std::string(markup) + ".jpg");
    p->SetPictures({picture});
    p->ShowPicture(picture);
    EXPECT_EQ(p->name_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(p->name_label()->text(),
              raw.mid(raw.lastIndexOf('/') + 1) + ".jpg (1/1)");
    p->widget()->Close();
    ui_kit_test::Settle();
  }
  EXPECT_EQ(qui::PlainToolTip(QString()), QString());
}

TEST_F(Preview, NoAnswerIsAskedTwiceMoreThenTheErrorShows) {
  FullScreenPreview* p = Make(1, 0);
  EXPECT_EQ(p->requested(), Pics({0}));
  Advance(2000, 50);
  EXPECT_EQ(p->requested(), Pics({0}));
  Advance(100, 50);
  EXPECT_EQ(p->requested(), Pics({0, 0}));
  EXPECT_EQ(p->retry_count(), 1);
  Advance(2100, 50);
  EXPECT_EQ(p->requested(), Pics({0, 0, 0}));
  EXPECT_FALSE(p->error_label()->isVisible());
  Advance(2100, 50);
  EXPECT_EQ(p->requested().size(), 3u);
  EXPECT_TRUE(p->error_label()->isVisible());
  EXPECT_FALSE(p->throbber()->isVisible());
  EXPECT_EQ(p->error_label()->text().toStdU16String(),
            ShownOr(17798,
                    u"无法打开此图片，因为文件可能已损坏或当前网络存在问题。"));
  EXPECT_EQ(p->retry_count(), 0);
  ui_kit_test::Shoot("preview_error", p->window());
  // Bytes that do not decode show the same text.
  p->OnThumbnail(Cloud(0), {1, 2, 3, 4});
  EXPECT_TRUE(p->bitmap().isNull());
  EXPECT_TRUE(p->error_label()->isVisible());
  // The controls coming back keep the error shown.
  Advance(3100, 100);
  MoveMouse(p, QPoint(50, 50));
  EXPECT_TRUE(p->error_label()->isVisible());
}

TEST_F(Preview, ControlsHideAfterThreeIdleSecondsAndComeBack) {
  FullScreenPreview* p = Make(3, 1);
  p->OnThumbnail(Cloud(1), jpeg_);
  const int H = p->height();
  EXPECT_EQ(p->toolbar()->y(), H - 80);
  EXPECT_EQ(p->name_label()->y(), 20);
  Advance(2900, 100);
  EXPECT_EQ(p->slide_value(), 0.0);
  EXPECT_TRUE(p->hide_check_running());
  Advance(200, 100);
  EXPECT_FALSE(p->hide_check_running());
  EXPECT_EQ(p->cursor().shape(), Qt::BlankCursor);
  Advance(500, 20);
  EXPECT_TRUE(p->controls_hidden());
  EXPECT_EQ(p->toolbar()->y(), H);
  EXPECT_LT(p->name_label()->geometry().bottom(), 0);
  EXPECT_LE(p->previous_button()->geometry().right(), 0);
  EXPECT_GE(p->next_button()->x(), p->width());
  EXPECT_GE(p->close_button()->x(), p->width());
  // A move brings them back.
  MoveMouse(p, QPoint(100, 100));
  EXPECT_FALSE(p->controls_hidden());
  EXPECT_TRUE(p->hide_check_running());
  EXPECT_EQ(p->toolbar()->y(), H - 80);
  EXPECT_NE(p->cursor().shape(), Qt::BlankCursor);
  // Input keeps them: a key every second for five seconds.
  for (int i = 0; i < 5; ++i) {
    Advance(1000, 100);
    QTest::keyClick(p, Qt::Key_Shift);
  }
  EXPECT_TRUE(p->hide_check_running());
  EXPECT_EQ(p->slide_value(), 0.0);
}

TEST_F(Preview, RotationAndOneScaledCopyPerSize) {
  FullScreenPreview* p = Make(1, 0);
  p->OnThumbnail(Cloud(0), Encoded(2000, 1000, "JPG", Qt::darkCyan));
  ASSERT_EQ(p->bitmap().size(), QSize(2000, 1000));
  p->grab();
  p->grab();
  EXPECT_EQ(p->scale_count(), 1);
  const size_t before = CountEvent("E1147");
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kRotateRight));
  EXPECT_EQ(p->rotation(), 90);
  EXPECT_EQ(CountEvent("E1147"), before + 2);
  const QImage shot = p->grab().toImage();
  EXPECT_EQ(p->scale_count(), 2);
  // Turned: taller than wide, centred, dark cyan in the middle.
  const QRect drawn = FullScreenPreview::DrawnRect(p->size(), {2000, 1000}, 90);
  EXPECT_GT(drawn.height(), drawn.width());
  const QColor middle(ui_kit_test::PixelAt(shot, p->width() / 2, p->height() / 2));
  EXPECT_LT(middle.red(), 16);  // dark cyan (0, 128, 128), JPEG's drift aside
  EXPECT_NEAR(middle.green(), 128, 8);
  EXPECT_NEAR(middle.blue(), 128, 8);
  // Beside the turned picture: black.
  EXPECT_EQ(QColor(ui_kit_test::PixelAt(shot, drawn.left() - 2, p->height() / 2)),
            QColor(Qt::black));
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kRotateLeft));
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kRotateLeft));
  EXPECT_EQ(p->rotation(), -90);
}

TEST_F(Preview, RemovingTheLastPictureLeavesNothingToShow) {
  FullScreenPreview* p = Make(2, 1);
  p->OnThumbnail(Cloud(1), jpeg_);
  p->RemoveCurrentPicture();
  EXPECT_EQ(p->current_path(), Pic(0));
  EXPECT_EQ(utf16_to_utf8(p->name_label()->text().toStdU16String()), "p0.jpg (1/1)");
  p->RemoveCurrentPicture();
  EXPECT_TRUE(p->current_path().empty());
  EXPECT_EQ(p->name_label()->text(), "0/0");
  EXPECT_TRUE(p->error_label()->isVisible());
  EXPECT_EQ(p->error_label()->text().toStdU16String(),
            ShownOr(17799, u"没有图片可以预览"));
  EXPECT_FALSE(p->has_pictures());
  for (int b = 0; b < 5; ++b)
    EXPECT_FALSE(p->toolbar()->button(b)->isEnabled()) << b;
  ui_kit_test::Shoot("preview_no_pictures", p->window());
  // Keys and the wheel do nothing; the controls stay hidden once gone.
  p->ClearRequested();
  QTest::keyClick(p, Qt::Key_Right);
  QTest::keyClick(p, Qt::Key_Left);
  QWheelEvent wheel(QPointF(10, 10), p->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(p, &wheel);
  EXPECT_TRUE(p->requested().empty());
  EXPECT_TRUE(p->current_path().empty());
  Advance(3600, 100);
  EXPECT_TRUE(p->controls_hidden());
  MoveMouse(p, QPoint(30, 30));
  EXPECT_TRUE(p->controls_hidden());
  // The toolbar does nothing without a picture.
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kDelete));
  EXPECT_EQ(p->rotation(), 0);
}

// Opened by the browser over its active view; the engine's answers reach it
// through the thumbnail relay; delete asks through the view, download goes
// to the chooser.
TEST_F(Preview, TheBrowserOpensAndFeedsIt) {
  client_test::FinderFixture browser(GetDefaultProfile());
  browser.icon.pictures = Pics({0, 1, 2});
  browser.finder->OpenPreview(Pic(1));
  FullScreenPreview* p = browser.finder->preview();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(browser.log, (Lines{"icon: SetPreviewOpen true"}));
  EXPECT_EQ(bars_engine().Count("GetThumbnail(" + utf16_to_utf8(Pic(1)) + ", 1)"), 1);
  EXPECT_TRUE(p->widget()->isVisible());
  ThumbnailRelay::GetInstance()->OnThumbnail(
      Cloud(1), std::make_shared<const std::vector<uint8_t>>(jpeg_));
  EXPECT_EQ(p->bitmap().size(), QSize(400, 300));

  // Delete: the view asks; once confirmed the preview moves on.
  browser.log.clear();
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kDelete));
  EXPECT_EQ(browser.log, (Lines{"icon: DeleteFromView " + utf16_to_utf8(Pic(1))}));
  browser.finder->OnPreviewPictureDeleted();
  EXPECT_EQ(p->current_path(), Pic(2));
  EXPECT_EQ(p->pictures().size(), 2u);
  // Download: the folder chooser, then the engine brings the picture
  // into the chosen folder.
  const std::string chosen = home_.root + "/Downloads";
  std::filesystem::create_directories(chosen);
  SetFolderDialogHookForTesting(
      [&](const FolderChoice&) { return platform::utf8_to_utf16(chosen); });
  ui_kit_test::Click(p->toolbar()->button(PreviewToolbar::kDownload));
  Advance(10);
  SetFolderDialogHookForTesting(nullptr);
  EXPECT_EQ(bars_engine().Count("CacheCloudFiles(" + utf16_to_utf8(Pic(2)) +
                                ", into " + chosen + ")"),
            1);

  // A second open replaces the first preview.
  browser.log.clear();
  QPointer<FullScreenPreview> first = p;
  browser.finder->OpenPreview(Pic(0));
  ui_kit_test::Settle();
  EXPECT_FALSE(first);
  ASSERT_NE(browser.finder->preview(), nullptr);
  EXPECT_EQ(browser.finder->preview()->current_path(), Pic(0));
  // Closing it tells the browser.
  browser.log.clear();
  browser.finder->preview()->widget()->Close();
  ui_kit_test::Settle();
  EXPECT_EQ(browser.finder->preview(), nullptr);
  EXPECT_EQ(browser.log, (Lines{"icon: SetPreviewOpen false"}));
  // Answers without a preview go nowhere.
  ThumbnailRelay::GetInstance()->OnThumbnail(
      Cloud(1), std::make_shared<const std::vector<uint8_t>>(jpeg_));
}

}  // namespace
}  // namespace bars_test
