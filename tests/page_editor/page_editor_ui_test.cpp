// The page editor window driven as a teacher would: buttons, file dialogs,
// thumbnails dragged, tools used with the mouse; what it saves is read back
// with poppler.
#include <QComboBox>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/main_window.h"
#include "app/start.h"
#include "app/style.h"
#include "page_editor/page_files.h"
#include "page_editor/pdf_fixture.h"
#include "page_editor/readers.h"
#include "page_editor/ui/pdf_editor.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"
#include "widgets/combobox_tooltip.h"

using namespace elvan;
using namespace elvan::page_editor;
using namespace elvan_test;
namespace fs = std::filesystem;

// QVERIFY leaves the function it stands in. As a macro this ends the test itself when a write
// fails; a helper function would only end the helper. The parentheses around the arguments keep
// whole expressions together.
#define ASSERT_IMWRITE(path, image) QVERIFY(cv::imwrite((path).string(), (image)))

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Used to compare page files and PDFs byte for byte, before and after an action that must not
// touch them.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A mouse event with its buttons state, as the window system sends it.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  // The button is the one that changed and the held set is the state after the event: a press has
  // both, a move has no button but a held one while dragging, and a release has its button with
  // nothing held.
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
  // sendEvent calls the handlers before it returns, so the event may live on the stack and the
  // caller can check the result at once.
  QApplication::sendEvent(w, &e);
}

void wheel(QWidget* w, QPoint pos, int delta) {
  // The distance goes in the angle delta, the second of the two points, where 120 is one notch.
  // The empty point before it means that no pixel distance is known.
  QWheelEvent e(QPointF(pos), w->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// The centre colour of each page of a PDF, as poppler draws it (BGR).
std::vector<cv::Vec3b> page_centres(const fs::path& pdf, const fs::path& work) {
  std::vector<cv::Vec3b> out;
  for (const cv::Mat& page : poppler_pages(pdf, work, 20)) out.push_back(page.at<cv::Vec3b>(page.rows / 2, page.cols / 2));
  return out;
}

// The pixel is blue first and the fixture red first, hence the crossed indices. The margin of 25
// per channel absorbs JPEG compression and the drawing of the page.
bool near_colour(cv::Vec3b bgr, const FixturePage& p) {
  return std::abs(bgr[2] - p.r) < 25 && std::abs(bgr[1] - p.g) < 25 && std::abs(bgr[0] - p.b) < 25;
}

// One editor on a temporary folder of its own, so that tests cannot see each other's pages. PDFs
// and photos that stand for the teacher's files go to "teacher", apart from the folders where the
// editor keeps its page files.
class Fixture {
 public:
  Fixture() : folder(dir.path()) {
    // The working folder receives its own copies of the pictures. copy_file throws if one is
    // absent from the shared folder, which stops the test at its cause.
    fs::create_directories(dir.path() / "Ressources");
    for (const char* name : {"Sujet_A.jpg", "Sujet_B.jpg", "R.jpg", "R_prof.jpg", "Logo_Elvan_IA_edited_petit.png"})
      fs::copy_file(fs::path(ELVAN_SHARE_DIR) / "Ressources" / name, dir.path() / "Ressources" / name);
    fs::create_directories(dir.path() / "teacher");
    editor = ui::retouches(nullptr, folder);
    window = editor->window();
    // Lets the event loop run, so that pending show and layout events are handled before a test
    // reads sizes and positions.
    QTest::qWait(20);
  }
  // The editor lives inside this window and is deleted with it. This runs before the members are
  // destroyed, so the temporary folder still exists while the editor is taken down.
  ~Fixture() { delete window; }
  fs::path pdf(const std::string& name, const std::vector<FixturePage>& pages) {
    const fs::path p = dir.path() / "teacher" / name;
    write_pdf(p, pages);
    return p;
  }
  fs::path coloured_pdf(const std::string& name, int n) {
    std::vector<FixturePage> pages;
    // Page 2 alone gets the band, which makes a half turn of it visible in the saved PDF.
    for (int k = 0; k < n; ++k) pages.push_back(coloured_page(k, k == 1));
    return pdf(name, pages);
  }
  // Gives a null pointer when no button has that name.
  QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : editor->pages().images()) out.push_back(p.filename().string());
    return out;
  }
  // In screen coordinates, the ones that the thumbnail handlers of the editor are given in these
  // tests.
  QPoint frame_centre(int position) {
    QFrame* f = editor->thumbnail_frames()[position];
    return f->mapToGlobal(f->rect().center());
  }

  // Members are built in the order of their declaration, and the constructor makes the working
  // folder from this path: it has to stay above it.
  TempDir dir;
  common::WorkingFolder folder;
  ui::PDFEditor* editor = nullptr;
  QWidget* window = nullptr;
};

}  // namespace

// Qt Test runs the private slots as the tests, one after the other, with initTestCase once before
// them. Each test builds its own editor, so none depends on what another one left.
class PageEditorUiTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { app::apply_style(*qApp); }

  // The main window's eraser button opens the editor, modal, above it.
  void mainWindowButton() {
    TempDir dir;
    common::WorkingFolder folder(dir.path());
    // The state and the folder are declared before the window, so they are destroyed after it.
    run::RunState state;
    app::AppContext ctx{state, folder};
    app::MainWindow window(ctx);
    // The actions have to be registered before trigger() can find one by its name.
    app::register_actions(window, ctx);
    window.show();
    window.trigger("editeur_pdf");
    QWidget* editor = nullptr;
    // The editor has the main window as parent but is still a top-level window, so it appears in
    // this list. The name alone is not enough: it must also be visible.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("editeur_pdf") && w->isVisible()) editor = w;
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Editeur PDF"));
    QCOMPARE(editor->parentWidget(), &window);
    QCOMPARE(editor->windowModality(), Qt::ApplicationModal);
    QVERIFY(editor->findChild<ui::PDFEditor*>());
    editor->close();
    // Tries again while events are handled, so that a closing that finishes a little later is
    // accepted too.
    QTRY_VERIFY(!editor->isVisible());
  }

  void windowAndToolBar() {
    Fixture f;
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Editeur PDF"));
    QCOMPARE(f.window->size(), QSize(1300, 700));
    QCOMPARE(f.window->pos(), QPoint(50, 3));
    QVERIFY(f.window->isModal());
    const std::pair<const char*, const char*> buttons[] = {
        {"ouvrir_pdf", "Ouvrir un PDF"}, {"ouvrir_photos", "Ouvrir photos"}, {"retourner_page", "Retourner page"},
        {"undo", "Undo"},  {"supprimer_image", "Supprimer l'image"},       {"sauvegarder_pdf", "Sauvegarder PDF"},
        {"zoom_plus", "Zoom +"}, {"zoom_moins", "Zoom -"},                 {"ajouter_pdf", "Ajouter PDF"}};
    // Starts at -1 so that a first button placed at x = 0 still passes the comparison.
    int last_x = -1;
    for (const auto& [name, text] : buttons) {
      QPushButton* b = f.button(name);
      QVERIFY2(b, name);
      QCOMPARE(b->text(), QString::fromUtf8(text));
      // x() is relative to the parent, so this check of the order also relies on the buttons
      // sharing one.
      QVERIFY2(b->x() > last_x, name);  // left to right in this order
      last_x = b->x();
    }
    auto* tools = f.window->findChild<QComboBox*>("outils");
    QCOMPARE(tools->count(), 6);
    // No tool is chosen at the start: -1 is Qt's index for an empty selection.
    QCOMPARE(tools->currentIndex(), -1);
    QCOMPARE(tools->itemText(0), QStringLiteral("Ajouter un rectangle à bordure noire"));
    QCOMPARE(tools->itemText(5), QStringLiteral("Ajouter une case reponse prof"));
    auto* tip = tools->findChild<widgets::ComboboxToolTip*>();
    QVERIFY(tip);
    // The tip may appear only once the event loop has run, hence the repeated check that follows.
    // Its text must be that of row 4, not of the current row, which does not exist yet.
    tip->hover_row(4);
    QTRY_VERIFY(tip->window());
    QCOMPARE(qobject_cast<QLabel*>(tip->window())->text(), QStringLiteral("Ajouter une case reponse eleve"));
    auto* places = f.window->findChild<QComboBox*>("place_insertion");
    QCOMPARE(places->currentText(), QStringLiteral("Avant toutes les images"));
    QCOMPARE(places->itemText(1), QStringLiteral("Après l'image en cours"));
    QCOMPARE(f.window->findChild<QLabel*>("label_inserer")->text(), QStringLiteral("Insérer PDF :"));
    QCOMPARE(f.editor->thumbnail_column()->width(), 220);
    QVERIFY(!f.window->findChild<QProgressBar*>("progression")->isVisible());
    // Nothing to act on: the buttons change nothing and say nothing.
    f.button("retourner_page")->click();
    f.button("supprimer_image")->click();
    f.button("undo")->click();
    // No page is open, so stepping forward must be as harmless as the three clicks before it.
    f.editor->next_image();
    QVERIFY(f.editor->pages().empty());
  }

  // Opened, reordered by dragging, a page turned and one deleted, stamped,
  // saved; poppler reads the pages back in their new order.
  void openReorderEditSave() {
    Fixture f;
    const fs::path source = f.coloured_pdf("copies.pdf", 5);
    // Kept until the end of the test, where the same file is read again.
    const std::string source_bytes = slurp(source);
    // The answer to the dialog is prepared before the click. The names are checked right after it,
    // so click() has to return with the dialog answered and the pages loaded.
    choose_file(q(source));
    f.button("ouvrir_pdf")->click();
    QCOMPARE(f.names(), (std::vector<std::string>{"00001_01.png", "00002_01.png", "00003_01.png", "00004_01.png",
                                                  "00005_01.png"}));
    // The set holds the paths of the finished folder, not those of the staging folder in which the
    // pages were made.
    QCOMPARE(f.editor->pages().images()[0], f.dir.path() / "Images Pdf" / "00001_01.png");
    QVERIFY(fs::exists(f.dir.path() / "Images Pdf" / "00005_01.png"));
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Editeur PDF - 00001_01.png"));
    QCOMPARE(f.editor->thumbnail_frames().size(), 5);
    // The frame of the current page has a border of 4, the others 2. This is how the selection is
    // read from the column here.
    QCOMPARE(f.editor->thumbnail_frames()[0]->lineWidth(), 4);
    QCOMPARE(f.editor->thumbnail_frames()[1]->lineWidth(), 2);
    save_screenshot(f.window, "page_editor");

    // Page 3 current; page 1 dragged onto page 4's thumbnail.
    f.editor->select_thumbnail(2);
    QVERIFY(f.editor->thumbnail_column()->verticalScrollBar()->value() > 0);  // 2/5 of the column
    f.editor->thumbnail_column()->verticalScrollBar()->setValue(0);  // the teacher scrolls back up
    // Taller, so that the first and the fourth thumbnail are both in view and the positions
    // computed below stay true during the drag.
    f.window->resize(1300, 1000);  // four thumbnails in view: no scrolling under the pointer
    QTest::qWait(20);
    // The press already creates the picture that follows the pointer, before any movement.
    f.editor->thumb_click(0, f.frame_centre(0));
    QVERIFY(f.editor->drag_clone());
    // Taken once before the drag: frame 3 still shows page 4 at this moment, and the drop changes
    // which page each frame shows.
    const QPoint target = f.frame_centre(3);
    // A short first movement, then the jump to the target, so that the drag starts on page 1
    // itself.
    f.editor->thumb_drag(f.frame_centre(0) + QPoint(0, 20));
    f.editor->thumb_drag(target);
    f.editor->thumb_release(target);
    QVERIFY(!f.editor->drag_clone());
    // Page 1 ends at index 3, the place of the thumbnail it was dropped on; pages 2 to 4 each move
    // up by one.
    QCOMPARE(f.names(), (std::vector<std::string>{"00002_01.png", "00003_01.png", "00004_01.png", "00001_01.png",
                                                  "00005_01.png"}));
    QCOMPARE(f.editor->pages().current_index(), 1);  // page 3, still current
    QCOMPARE(f.editor->thumbnail_frames()[1]->lineWidth(), 4);

    // A click without a drag selects.
    f.editor->thumb_click(0, f.frame_centre(0));
    // Three pixels from the press and with no drag in between: the release counts as a click.
    f.editor->thumb_release(f.frame_centre(0) + QPoint(0, 3));
    QCOMPARE(f.editor->pages().current_index(), 0);
    f.button("retourner_page")->click();  // page 2, its band now at the bottom
    // Index 4 still shows page 5, which the earlier drag did not move.
    f.editor->select_thumbnail(4);
    f.button("supprimer_image")->click();  // page 5
    QVERIFY(!fs::exists(f.dir.path() / "Images Pdf" / "00005_01.png"));
    QCOMPARE(f.editor->pages().size(), 4);
    // The last page was deleted, so the one before it becomes current: index 3, which is page 1
    // since the drag.
    QCOMPARE(f.editor->pages().current_index(), 3);
    QCOMPARE(f.editor->thumbnail_frames().size(), 4);

    // Subject A stamped in the middle of the page now shown (page 1).
    f.editor->change_mode(2);
    f.editor->change_mode(1);  // a rectangle chosen before the click: the stamp still waits
    QWidget* viewport = f.editor->canvas()->viewport();
    const QPoint middle = viewport->rect().center();
    // The pointer has to move over the canvas first: the preview is created by this event, and a
    // press without a preview places nothing.
    mouse(viewport, QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
    QVERIFY(f.editor->preview());
    mouse(viewport, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
    // A stamp serves once. After the press none is waiting any more.
    QVERIFY(!f.editor->stamp_waiting());

    const fs::path saved = f.dir.path() / "teacher" / "corrige.pdf";
    choose_file(q(saved));
    f.button("sauvegarder_pdf")->click();
    QCOMPARE(QString::fromStdString(pdfinfo_field(saved, "Pages")), QStringLiteral("4"));
    // The checks use pictures drawn from the saved PDF by another program, so they do not lean on
    // the editor's own reading.
    const auto pages = poppler_pages(saved, f.dir.path() / "rendu", 20);
    QCOMPARE(pages.size(), size_t(4));
    // Colour numbers from 0 in the order expected after the drag and the deletion: pages 2, 3, 4,
    // then 1. Page 5, number 4, is absent.
    const int order[] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i) {
      // Away from the middle (the stamp) and from the band.
      const cv::Vec3b c = pages[static_cast<size_t>(i)].at<cv::Vec3b>(pages[0].rows / 3, pages[0].cols / 8);
      QVERIFY2(near_colour(c, coloured_page(order[i])), qPrintable(QString("page %1").arg(i + 1)));
    }
    // The turned page: its band at the bottom.
    const cv::Mat& turned = pages[0];
    // The green channel in the middle column is enough to tell the dark band from the colour of
    // the page.
    const auto dark = [](const cv::Mat& m, int y) { return m.at<cv::Vec3b>(y, m.cols / 2)[1] < 60; };
    // The saved picture is 1500 x 1941 and narrower in shape than A4 is tall, so margins remain
    // above and below. On a drawing of 166 x 234 it would be 166 * 1941 / 1500 = 214 high, which
    // leaves 117 - 107 = 10 rows above it.
    const int top = turned.rows / 2 - turned.cols * 1941 / 1500 / 2;  // the picture fills the width
    QVERIFY(!dark(turned, top + 3));
    // Three rows inside the lower edge of the picture, the mirror of the row tested just before.
    QVERIFY(dark(turned, turned.rows - top - 3));
    // The stamp: the middle of the last page is no longer the page's red.
    QVERIFY(!near_colour(pages[3].at<cv::Vec3b>(pages[3].rows / 2, pages[3].cols / 2), coloured_page(0)));
    QVERIFY(slurp(source) == source_bytes);  // the teacher's file is never written
  }

  // The same gesture with the mouse on the thumbnail pictures.
  void dragWithTheMouse() {
    Fixture f;
    QVERIFY(f.editor->open_pdf_file(f.coloured_pdf("trois.pdf", 3)));
    // Looks the label up again at each call, because a change of order can give a position another
    // label.
    auto picture = [&](int i) { return f.editor->thumbnail_frames()[i]->findChild<QLabel*>("image"); };
    QLabel* third = picture(2);
    const QPoint start = third->rect().center();
    // Qt sends a drag to the widget that was pressed, even outside its borders. The target is
    // therefore expressed in the coordinates of the third picture, where the first thumbnail lies
    // at a negative y.
    const QPoint onto_first = third->mapFromGlobal(f.frame_centre(0));
    mouse(third, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(f.editor->drag_clone());
    mouse(third, QEvent::MouseMove, start - QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
    mouse(third, QEvent::MouseMove, onto_first, Qt::NoButton, Qt::LeftButton);
    mouse(third, QEvent::MouseButtonRelease, onto_first, Qt::LeftButton, Qt::NoButton);
    // Checked repeatedly while events run, since the new order may be applied after the release
    // handler has returned.
    QTRY_COMPARE(f.names(), (std::vector<std::string>{"00003_01.png", "00001_01.png", "00002_01.png"}));
    // The third page took index 0 and pushed page 1 from 0 to 1; the current page follows the
    // page, not the index.
    QCOMPARE(f.editor->pages().current_index(), 1);  // page 1 stays current
    QVERIFY(!f.editor->drag_clone());
    // A click on a picture selects its page.
    QLabel* last = picture(2);
    mouse(last, QEvent::MouseButtonPress, last->rect().center(), Qt::LeftButton, Qt::LeftButton);
    mouse(last, QEvent::MouseButtonRelease, last->rect().center(), Qt::LeftButton, Qt::NoButton);
    QTRY_COMPARE(f.editor->pages().current_index(), 2);
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Editeur PDF - 00002_01.png"));
  }

  void insertPositionsAndNames() {
    Fixture f;
    const fs::path five = f.coloured_pdf("cinq.pdf", 5);
    const fs::path two = f.pdf("deux.pdf", {coloured_page(6), coloured_page(7)});
    // Inserting before anything was opened: the work folder is made.
    QVERIFY(f.editor->insert_pdf_file(two));
    QCOMPARE(f.names(), (std::vector<std::string>{"insert_00001.png", "insert_00002.png"}));
    // Opening replaces the whole work folder, including the two pages just inserted. The next
    // insertion therefore starts again with names that have no batch suffix.
    QVERIFY(f.editor->open_pdf_file(five));
    f.editor->select_thumbnail(2);
    f.window->findChild<QComboBox*>("place_insertion")->setCurrentIndex(1);  // after the current page
    choose_file(q(two));
    f.button("ajouter_pdf")->click();
    // The new pages come right after page 3, in the order of their PDF, and page 3 stays current.
    QCOMPARE(f.names(), (std::vector<std::string>{"00001_01.png", "00002_01.png", "00003_01.png", "insert_00001.png",
                                                  "insert_00002.png", "00004_01.png", "00005_01.png"}));
    QCOMPARE(f.editor->pages().current_index(), 2);
    QCOMPARE(f.editor->thumbnail_frames().size(), 7);
    const std::string first_insert = slurp(f.dir.path() / "Images Pdf" / "insert_00001.png");
    f.window->findChild<QComboBox*>("place_insertion")->setCurrentIndex(0);
    // The first batch is on disk, so these five pages take the suffix "_2". Before all is the
    // chosen place: the set grows from 7 to 12 and its first page becomes current.
    QVERIFY(f.editor->insert_pdf_file(five));
    QCOMPARE(f.editor->pages().size(), 12);
    QCOMPARE(f.names()[0], std::string("insert_00001_2.png"));
    QCOMPARE(f.editor->pages().current_index(), 0);
    QVERIFY(slurp(f.dir.path() / "Images Pdf" / "insert_00001.png") == first_insert);  // not overwritten
    f.window->findChild<QComboBox*>("place_insertion")->setCurrentIndex(2);
    f.editor->select_thumbnail(4);
    QVERIFY(f.editor->insert_pdf_file(two));
    // The third insertion finds batches 1 and 2 in use and takes "_3". Placed after all, it leaves
    // the current page at index 4.
    QCOMPARE(f.names().back(), std::string("insert_00002_3.png"));
    QCOMPARE(f.editor->pages().current_index(), 4);
  }

  void photosAreCopiedAndReadBack() {
    Fixture f;
    const fs::path photos = f.dir.path() / "teacher" / "photos";
    fs::create_directories(photos);
    // Rows come first: 300 high and 400 wide, a landscape picture.
    cv::Mat landscape(300, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    ASSERT_IMWRITE(photos / "a.JPG", landscape);
    ASSERT_IMWRITE(photos / "b.png", cv::Mat(400, 300, CV_8UC3, cv::Scalar(0, 0, 255)));
    // This mixed-case extension is not taken, so two pages are expected out of three files.
    ASSERT_IMWRITE(photos / "c.Jpg", landscape);
    // The copy has to carry the time of the original with it, not the time of the copying.
    const auto stamp_a = fs::last_write_time(photos / "a.JPG");
    choose_file(q(photos));
    f.button("ouvrir_photos")->click();
    QCOMPARE(f.names(), (std::vector<std::string>{"00001.jpg", "00002.png"}));
    QCOMPARE(fs::last_write_time(f.dir.path() / "Copies_images" / "00001.jpg"), stamp_a);
    // Landscape: shown in portrait, the page file still landscape until edited.
    std::string error;
    QCOMPARE(f.editor->pages().display(f.editor->pages().images()[0], error)->size(), cv::Size(300, 400));
    // Opening a photo turns only the copy on screen. The file is written for the first time by an
    // edit, and then with the picture as displayed, which makes it portrait.
    QCOMPARE(cv::imread((f.dir.path() / "Copies_images" / "00001.jpg").string()).size(), cv::Size(400, 300));
    f.button("retourner_page")->click();
    QCOMPARE(cv::imread((f.dir.path() / "Copies_images" / "00001.jpg").string()).size(), cv::Size(300, 400));
  }

  // Every failure a teacher can cause: a message, and the pages on screen
  // stay as they were.
  void failuresLeaveTheSetAlone() {
    // Two good pages are opened first. Each failing action must leave their names, and the files
    // behind them, as they are.
    Fixture f;
    QVERIFY(f.editor->open_pdf_file(f.coloured_pdf("bon.pdf", 2)));
    const auto before = f.names();
    std::ofstream(f.dir.path() / "teacher" / "faux.pdf") << "pas un PDF";
    QVERIFY(lock_with_password(f.dir.path() / "teacher" / "bon.pdf", f.dir.path() / "teacher" / "verrou.pdf"));
    fs::create_directories(f.dir.path() / "teacher" / "vide");
    std::ofstream(f.dir.path() / "teacher" / "vide" / "notes.txt") << "x";
    fs::create_directories(f.dir.path() / "teacher" / "abime");
    // The name passes as a photo and the contents do not, so the failure comes at decoding and not
    // at the listing.
    std::ofstream(f.dir.path() / "teacher" / "abime" / "a.jpg") << "pas une image";

    // Each action returns false and shows one box. The last one points into the folder that
    // opening a PDF replaces, so its source would disappear during the work and it has to be
    // refused.
    struct Case {
      std::function<bool()> act;
      const char* says;
    } cases[] = {
        {[&] { return f.editor->open_pdf_file(f.dir.path() / "teacher" / "faux.pdf"); }, "n'est pas un PDF lisible"},
        {[&] { return f.editor->open_pdf_file(f.dir.path() / "teacher" / "verrou.pdf"); }, "mot de passe"},
        {[&] { return f.editor->insert_pdf_file(f.dir.path() / "teacher" / "verrou.pdf"); }, "mot de passe"},
        {[&] { return f.editor->open_photos_folder(f.dir.path() / "teacher" / "vide"); }, "aucune photo"},
        {[&] { return f.editor->open_photos_folder(f.dir.path() / "teacher" / "abime"); }, "n'a pu être lue"},
        {[&] { return f.editor->open_pdf_file(f.dir.path() / "Images Pdf" / "x.pdf"); }, "Images Pdf"},
    };
    for (const auto& c : cases) {
      BoxSeen seen;
      // Prepared before the action, because the box is modal and would otherwise wait for an
      // answer. What it showed is written into seen, which has to live until the check below.
      answer_box(QMessageBox::Ok, &seen);
      QVERIFY(!c.act());
      QTRY_COMPARE(seen.title, QStringLiteral("Erreur"));
      QVERIFY2(seen.text.contains(QString::fromUtf8(c.says)), qPrintable(seen.text));
      QCOMPARE(f.names(), before);
      // The list alone would not show it: the page files must not have been removed either.
      QVERIFY(fs::exists(f.editor->pages().images()[0]));
      // The buttons must be usable again after a failure.
      QVERIFY(f.button("ouvrir_pdf")->isEnabled());
    }
    // One bad picture among good ones: left out and named.
    ASSERT_IMWRITE(f.dir.path() / "teacher" / "abime" / "b.png", cv::Mat(40, 30, CV_8UC3, cv::Scalar(9, 9, 9)));
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    // One readable picture is enough for success, so this returns true although a box is shown.
    QVERIFY(f.editor->open_photos_folder(f.dir.path() / "teacher" / "abime"));
    QTRY_VERIFY(seen.text.contains(QStringLiteral("a.jpg")));
    // The number follows the place of the photo in its folder: the bad "a.jpg" used up 1, and
    // "b.png" keeps 2.
    QCOMPARE(f.names(), std::vector<std::string>{"00002.png"});
    QVERIFY(!fs::exists(f.dir.path() / "Copies_images" / "00001.jpg"));
    // Nothing to save: said so, no dialog.
    f.editor->pages().replace({});
    // The same variable serves again. It still holds the earlier message about "a.jpg", and the
    // check waits for another text, so the old one cannot satisfy it.
    answer_box(QMessageBox::Ok, &seen);
    f.button("sauvegarder_pdf")->click();
    QTRY_VERIFY(seen.text.contains(QStringLiteral("aucune page")));
  }

  // A long PDF shows its progress and can be cancelled, leaving the set on
  // screen as it was.
  void longPdfShowsProgressAndCancels() {
    Fixture f;
    QVERIFY(f.editor->open_pdf_file(f.coloured_pdf("deux.pdf", 2)));
    // Enough pages for the work to be still going on when the timer below fires.
    std::vector<FixturePage> many(300, FixturePage{100, 140, 200, 200, 200, false, ""});
    const fs::path big = f.pdf("trois_cents.pdf", many);
    int seen_max = 0;
    bool seen_visible = false;
    auto* bar = f.window->findChild<QProgressBar*>("progression");
    // A timer of 0 fires as soon as events are handled. That must happen inside open_pdf_file, so
    // the test also proves that long work keeps the event loop running. The captured variables
    // stay alive, since the call is made from this same function.
    QTimer::singleShot(0, [&] {
      seen_max = bar->maximum();
      seen_visible = bar->isVisible();
      f.editor->cancel_work();
    });
    // A cancelled opening answers false, like a failed one, but no box has been prepared for it
    // here.
    QVERIFY(!f.editor->open_pdf_file(big));
    QCOMPARE(seen_max, 300);
    QVERIFY(seen_visible);
    QVERIFY(!bar->isVisible());
    QCOMPARE(f.editor->pages().size(), 2);
    // The earlier pages survive on disk too: the new ones were made in the staging folder, which
    // must be gone after the cancellation.
    QVERIFY(fs::exists(f.editor->pages().images()[1]));
    QVERIFY(!fs::exists(f.dir.path() / "Images Pdf.partiel"));
    // Closing the window while working only cancels.
    QTimer::singleShot(0, [&] { f.window->close(); });
    // The close request arrives during the work: the opening stops and the window stays open, so
    // nothing is destroyed under a running job.
    QVERIFY(!f.editor->open_pdf_file(big));
    QVERIFY(f.window->isVisible());
    // A cancellation must not stick: the same file now opens to the end.
    QVERIFY(f.editor->open_pdf_file(big));
    QCOMPARE(f.editor->pages().size(), 300);
    QCOMPARE(f.editor->thumbnail_frames().size(), 300);
    // Far down the column, the last page shown scrolls it.
    f.editor->select_thumbnail(299);
    QVERIFY(f.editor->thumbnail_column()->verticalScrollBar()->value() > 0);
  }

  void mouseToolsOnThePage() {
    Fixture f;
    QVERIFY(f.editor->open_pdf_file(f.coloured_pdf("p.pdf", 2)));
    QWidget* viewport = f.editor->canvas()->viewport();
    // The place of the page's top-left corner in the canvas. At zoom 1, canvas position minus this
    // offset is the pixel of the display copy.
    const QPoint offset = f.editor->image_offset();
    const QPoint on_page = offset + QPoint(300, 300);
    // No tool: a drag draws nothing.
    const std::string file_before = slurp(f.editor->pages().images()[0]);
    mouse(viewport, QEvent::MouseButtonPress, on_page, Qt::LeftButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, on_page + QPoint(50, 50), Qt::LeftButton, Qt::NoButton);
    // Compared byte for byte, so even a rewrite that looks the same would show if the encoding
    // differed.
    QVERIFY(slurp(f.editor->pages().images()[0]) == file_before);

    // A black-framed rectangle in white, dragged from lower right to upper left.
    f.editor->change_mode(0);
    const QPoint a = offset + QPoint(400, 500), b = offset + QPoint(150, 200);
    mouse(viewport, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // The moves between press and release make the rectangle visible while it is drawn, which the
    // screenshot below records.
    mouse(viewport, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    QTest::qWait(10);
    save_screenshot(f.window, "page_editor_rectangle");
    mouse(viewport, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    // Takes x then y and reads the current page's file each time. Vec4b fits only a file with four
    // channels, as an edit or an undo writes it to PNG; it is called here after one of them.
    const auto pixel = [&](int x, int y) {
      return cv::imread(f.editor->pages().current()->string(), cv::IMREAD_UNCHANGED).at<cv::Vec4b>(y, x);
    };
    // The first edit replaces the rendered page of 1275 x 1650 by the edited display copy, so the
    // file takes that smaller size.
    QCOMPARE(cv::imread(f.editor->pages().images()[0].string()).size(), cv::Size(772, 1000));  // its display copy
    QCOMPARE(pixel(150, 200), cv::Vec4b(0, 0, 0, 255));
    QCOMPARE(pixel(400, 500), cv::Vec4b(0, 0, 0, 255));
    QCOMPARE(pixel(300, 350), cv::Vec4b(255, 255, 255, 255));  // inside: white
    // One row above the upper edge, so the outline has not grown outwards.
    QVERIFY(pixel(150, 199)[2] > 180);                            // outside: the page's red
    f.button("undo")->click();
    // The inside is red again: blue was 255 in the white fill and is low in the page's own colour.
    QVERIFY(pixel(300, 350)[2] > 180 && pixel(300, 350)[0] < 80);

    // Right click: the fill colour is the page's red; off the page nothing.
    mouse(viewport, QEvent::MouseButtonPress, on_page, Qt::RightButton, Qt::RightButton);
    // dc1e1e is red 220, green 30, blue 30. The colour is read from the page and stays for the
    // next rectangles.
    QCOMPARE(QString::fromStdString(f.editor->pages().fill_color()), QStringLiteral("#dc1e1e"));
    mouse(viewport, QEvent::MouseButtonPress, QPoint(2, 2), Qt::RightButton, Qt::RightButton);
    QCOMPARE(QString::fromStdString(f.editor->pages().fill_color()), QStringLiteral("#dc1e1e"));
    // A plain rectangle on the green page: red, no black outline.
    f.editor->next_image();
    f.editor->change_mode(1);
    mouse(viewport, QEvent::MouseButtonPress, offset + QPoint(100, 400), Qt::LeftButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, offset + QPoint(200, 450), Qt::NoButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, offset + QPoint(200, 450), Qt::LeftButton, Qt::NoButton);
    // Blue first, so the picked colour appears reversed. The equality can be exact because the
    // page is a PNG.
    QCOMPARE(pixel(100, 400), cv::Vec4b(0x1e, 0x1e, 0xdc, 255));
    QCOMPARE(pixel(150, 425), cv::Vec4b(0x1e, 0x1e, 0xdc, 255));
    f.editor->previous_image();

    // Zoom 10 times: 5 at most; Up and Down change the page and reset it.
    for (int i = 0; i < 10; ++i) f.button("zoom_plus")->click();
    // Ten steps of 1.2 would go past 6, so the upper limit is reached and holds.
    QCOMPARE(f.editor->zoom_factor(), 5.0);
    QTest::keyClick(f.window, Qt::Key_Down);
    QCOMPARE(f.editor->pages().current_index(), 1);
    // A new page starts at zoom 1 again, whatever the zoom was before.
    QCOMPARE(f.editor->zoom_factor(), 1.0);
    QTest::keyClick(f.window, Qt::Key_Down);  // the last page: nothing
    QCOMPARE(f.editor->pages().current_index(), 1);
    QTest::keyClick(f.window, Qt::Key_Up);
    QCOMPARE(f.editor->pages().current_index(), 0);
  }

  void stampPreviewWheelAndPlacement() {
    Fixture f;
    QVERIFY(f.editor->open_pdf_file(f.coloured_pdf("p.pdf", 1)));
    QWidget* viewport = f.editor->canvas()->viewport();
    f.editor->change_mode(4);  // the student's answer boxes, 567 x 308
    QCOMPARE(f.editor->mode(), QStringLiteral("Ajouter une case reponse eleve"));
    // A press before any preview places nothing.
    const QPoint at = f.editor->image_offset() + QPoint(386, 300);
    // The stamp is still waiting afterwards: without a preview there is no size or position to
    // place it with.
    mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(f.editor->stamp_waiting());
    mouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    // At zoom 1 the preview starts at the picture's own size.
    QCOMPARE(f.editor->preview()->pixmap().size(), QSize(567, 308));
    for (int i = 0; i < 3; ++i) wheel(viewport, at, -120);  // towards the user: smaller
    // Three notches of 0.9 give 0.729: 567 * 0.729 = 413.3 and 308 * 0.729 = 224.5, both cut down.
    QCOMPARE(f.editor->preview()->pixmap().size(), QSize(413, 224));  // 0.729
    // While a stamp waits, the wheel belongs to it, and the canvas must not move under the
    // pointer.
    QCOMPARE(f.editor->canvas()->verticalScrollBar()->value(), 0);  // the wheel did not scroll
    save_screenshot(f.window, "page_editor_stamp");
    mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!f.editor->stamp_waiting());
    QVERIFY(!f.editor->preview());
    // The default reading mode drops alpha, so the pixels below have three channels.
    const cv::Mat page = cv::imread(f.editor->pages().images()[0].string());
    // The picture lands centred under the pointer: its white paper at the
    // centre, the page's red just outside its left edge.
    QVERIFY(page.at<cv::Vec3b>(300, 386)[0] > 150);
    // Half of 413 is 206.5, so the stamp starts near column 180 and column 176 is still page. A
    // stamp placed by its corner instead of its centre would fail one of these two checks.
    QVERIFY(page.at<cv::Vec3b>(300, 386 - 206 - 4)[2] > 180 && page.at<cv::Vec3b>(300, 386 - 206 - 4)[0] < 80);
    // Another left press does nothing now: no tool for it.
    const std::string placed = slurp(f.editor->pages().images()[0]);
    mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, at + QPoint(20, 20), Qt::LeftButton, Qt::NoButton);
    // The file has not changed, so a second click cannot place the stamp twice.
    QVERIFY(slurp(f.editor->pages().images()[0]) == placed);
    f.button("undo")->click();
    // One undo removes the stamp: blue falls from that of the white paper to that of the red page.
    QVERIFY(cv::imread(f.editor->pages().images()[0].string()).at<cv::Vec3b>(300, 386)[0] < 80);
  }
};

// Creates the QApplication that the widgets need and runs the slots. The generated include after
// it is required because a class with Q_OBJECT is defined in a source file, and it must come after
// that class.
QTEST_MAIN(PageEditorUiTest)
#include "page_editor_ui_test.moc"
