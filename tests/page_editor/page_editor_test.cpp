// The page editor's core: page files, display copies, write-back, the edits
// and their undo, the page set's positions, PDF in and out.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page_editor/page_files.h"
#include "page_editor/page_image.h"
#include "page_editor/page_set.h"
#include "page_editor/pdf_io.h"
#include "page_editor/pdf_fixture.h"
#include "page_editor/readers.h"
#include "run/page_source.h"
#include "test_support/temp_dir.h"

using namespace elvan::page_editor;
namespace fs = std::filesystem;

namespace {

// Width comes before height here, the reverse of the rows-then-columns order that cv::Mat takes.
// The colour is in OpenCV's blue, green, red, alpha order, so {0, 0, 255, 255} is opaque red.
cv::Mat solid(int w, int h, cv::Scalar bgra) { return cv::Mat(h, w, CV_8UC4, bgra); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a comparison with known contents is what exposes a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the calling
// test goes on, with the failure recorded. The format follows the extension in the path, so a
// ".jpg" path gives a JPEG in spite of the helper's name.
void write_png(const fs::path& p, const cv::Mat& m) { ASSERT_TRUE(cv::imwrite(p.string(), m)); }

// The first luminance quantiser value of a JPEG: 2 at quality 95, 8 at 75
// (the library's standard table, 16, scaled by 200 - 2q percent).
int first_quantiser(const std::string& jpeg) {
  // FF DB opens a quantisation table segment: two marker bytes, two length bytes, one byte for
  // precision and table number, then the values. The first value is therefore at offset 5. With
  // the library's rounding, (16 * 10 + 50) / 100 gives 2 at quality 95 and (16 * 50 + 50) / 100
  // gives 8 at 75.
  const size_t at = jpeg.find("\xFF\xDB");
  // -1 cannot be mistaken for a table value, because the byte returned below lies in 0 to 255.
  if (at == std::string::npos || at + 5 >= jpeg.size()) return -1;
  // Plain char may be signed; without the cast a value above 127 would come back negative.
  return static_cast<unsigned char>(jpeg[at + 5]);
}

}  // namespace

// Numbers are padded to five digits. The second argument of insert_page_name is the batch: batch 1
// adds no suffix, batch 2 adds "_2". A photo loses its own name and folder and keeps only its
// extension, in lower case, with "jpeg" not shortened to "jpg".
TEST(PageFiles, NamesFollowTheSourceAndNumber) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {pdf_page_name(1), "00001_01.png"},
      {pdf_page_name(2), "00002_01.png"},
      {pdf_page_name(123), "00123_01.png"},
      {insert_page_name(1, 1), "insert_00001.png"},
      {insert_page_name(12, 1), "insert_00012.png"},
      {insert_page_name(1, 2), "insert_00001_2.png"},
      {photo_page_name(1, "a.JPG"), "00001.jpg"},
      {photo_page_name(2, "dossier/b.png"), "00002.png"},
      {photo_page_name(3, "c.JPEG"), "00003.jpeg"},
      {photo_page_name(10, "Scan 4.PNG"), "00010.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An extension must be wholly lower case or wholly upper case, so "Jpg" and "Png" are refused.
// Only the last extension counts ("i.jpg.txt" is text), and a bare "png" without a dot has none.
TEST(PageFiles, OnlySixSpellingsOfThreeExtensionsArePictures) {
  struct Case {
    const char* name;
    bool picture;
  } cases[] = {{"a.JPG", true}, {"b.png", true},  {"c.Jpg", false}, {"d.jpeg", true}, {"e.JPEG", true},
               {"f.PNG", true}, {"g.Png", false}, {"h.gif", false}, {"png", false},   {"i.jpg.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(is_picture_name(c.name), c.picture) << c.name;
}

TEST(PageFiles, PicturesOfAFolderAreSortedAndSubFoldersLeftOut) {
  TempDir dir;
  // Each stream is a temporary that closes at the end of its statement, so the files are on disk
  // before the folder is listed.
  for (const char* name : {"c.Jpg", "b.png", "a.JPG", "notes.txt"}) std::ofstream(dir.path() / name) << "x";
  // A folder whose name would pass as a picture: the listing has to look at the kind of entry as
  // well as at the extension.
  fs::create_directory(dir.path() / "sous.png");
  const auto found = list_pictures(dir.path());
  // "c.Jpg", "notes.txt" and the sub-folder drop out, which leaves two. ASSERT is used because the
  // next lines index the list.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].filename(), "a.JPG");
  EXPECT_EQ(found[1].filename(), "b.png");
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(list_pictures(dir.path() / "absent").empty());
}

// The second argument is the number of pages about to be inserted. The batch returned must be free
// for that whole count, otherwise one page of a later insertion could overwrite a page of an
// earlier one.
TEST(PageFiles, ASecondInsertionDoesNotOverwriteTheFirst) {
  TempDir dir;
  EXPECT_EQ(free_insert_batch(dir.path(), 2), 1);
  std::ofstream(dir.path() / insert_page_name(1, 1)) << "x";
  EXPECT_EQ(free_insert_batch(dir.path(), 2), 2);
  // This takes "insert_00002_2.png", the second page of batch 2, while the first page of that
  // batch is still free. The answer must move on to 3, so testing only the first name of a batch
  // would not be enough.
  std::ofstream(dir.path() / insert_page_name(2, 2)) << "x";
  EXPECT_EQ(free_insert_batch(dir.path(), 2), 3);
}

// The order of use is prepare(), write into staging(), then commit(). Until the commit the target
// keeps its old contents, so a job that stops half way costs nothing.
TEST(PageFiles, AStagedFolderReplacesItsTargetOnlyWhenCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "Images Pdf";
  fs::create_directory(target);
  std::ofstream(target / "old.png") << "old";
  {
    // This one goes out of scope without a commit: its destructor has to remove the staging folder
    // and leave the target untouched.
    StagedFolder abandoned(target);
    ASSERT_TRUE(abandoned.prepare());
    std::ofstream(abandoned.staging() / "new.png") << "new";
  }
  EXPECT_TRUE(fs::exists(target / "old.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "Images Pdf.partiel"));
  StagedFolder kept(target);
  ASSERT_TRUE(kept.prepare());
  std::ofstream(kept.staging() / "new.png") << "new";
  // final_path() tells, before the commit, where a staged file will be afterwards. The paths in
  // staging() are no longer the right ones once the folder has taken its place.
  EXPECT_EQ(kept.final_path(kept.staging() / "new.png"), target / "new.png");
  // The commit replaces the folder, it does not merge into it: "old.png" disappears although no
  // new file bears its name.
  ASSERT_TRUE(kept.commit());
  EXPECT_FALSE(fs::exists(target / "old.png"));
  EXPECT_TRUE(fs::exists(target / "new.png"));
}

// A comparison of path text alone would accept "/w/Copies_images2/a.jpg", which begins with the
// same letters. The match has to end at a folder boundary, and the folder itself counts as inside.
TEST(PageFiles, InsideMeansTheFolderOrBelowIt) {
  EXPECT_TRUE(lies_inside("/w/Copies_images", "/w/Copies_images"));
  EXPECT_TRUE(lies_inside("/w/Copies_images/x/a.jpg", "/w/Copies_images"));
  EXPECT_FALSE(lies_inside("/w/Copies_images2/a.jpg", "/w/Copies_images"));
  EXPECT_FALSE(lies_inside("/w/a.pdf", "/w/Images Pdf"));
}

TEST(DisplayCopy, SizesAndTheQuarterTurn) {
  // The turn comes first, then the reduction to a height of 1000 with the width cut, not rounded.
  // For 1650 x 1275: turned to 1275 x 1650, then 1275 * 1000 / 1650 = 772.7, hence 772. Likewise
  // 2480 * 1000 / 3508 = 706.96 gives 706.
  struct Case {
    cv::Size file, display;
  } cases[] = {
      {{1275, 1650}, {772, 1000}},  // a Letter page rendered at 150 dpi
      {{1650, 1275}, {772, 1000}},  // landscape: turned, then reduced
      {{800, 600}, {600, 800}},     // turned, small enough
      {{500, 700}, {500, 700}},     // kept
      {{1000, 1000}, {1000, 1000}},  // square: not turned
      {{999, 1001}, {998, 1000}},   // 999 * 1000 / 1001 = 998.0, truncated
      {{2480, 3508}, {706, 1000}},  // A4 at 300 dpi
  };
  for (const auto& c : cases) {
    // The size computed in advance and the size of the copy really made are checked against the
    // same value, so the two functions cannot drift apart.
    EXPECT_EQ(display_size(c.file), c.display) << c.file;
    EXPECT_EQ(make_display_copy(solid(c.file.width, c.file.height, {255, 255, 255, 255})).size(), c.display)
        << c.file;
  }
  // Clockwise: the top-left corner of a landscape picture goes to the top right.
  cv::Mat landscape = solid(40, 20, {255, 255, 255, 255});
  // A red patch on columns 0 to 4 and rows 0 to 4 marks the corner. After a clockwise turn it
  // covers columns 15 to 19 of a picture 20 wide; a turn the other way would put it at the bottom
  // left.
  landscape(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(0, 0, 255, 255));
  // 20 x 40 is below the height limit, so nothing is resampled and the pixels can be compared
  // exactly.
  const cv::Mat shown = make_display_copy(landscape);
  // ASSERT, since at() takes a row and a column and would read outside a picture of another size.
  ASSERT_EQ(shown.size(), cv::Size(20, 40));
  EXPECT_EQ(shown.at<cv::Vec4b>(0, 19), cv::Vec4b(0, 0, 255, 255));
  EXPECT_EQ(shown.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
  // Thumbnails: upright, within 180 x 180, proportions kept.
  EXPECT_EQ(make_thumbnail(solid(1650, 1275, {0, 0, 0, 255})).size(), cv::Size(139, 180));
  // A small picture is turned but not enlarged: 100 x 50 becomes 50 x 100. The larger one above is
  // turned to 1275 x 1650, then 1275 * 180 / 1650 = 139.09 gives a width of 139.
  EXPECT_EQ(make_thumbnail(solid(100, 50, {0, 0, 0, 255})).size(), cv::Size(50, 100));
}

TEST(DisplayCopy, WriteBackIsJpegForJpegNamesAndPngWithAlphaOtherwise) {
  TempDir dir;
  cv::Mat page = solid(60, 80, {10, 20, 200, 100});  // alpha 100
  // For writing, "Jpg" in mixed case does count as JPEG, whereas is_picture_name refuses that
  // spelling. The two rules differ and are tested apart.
  struct Case {
    const char* name;
    bool jpeg;
  } cases[] = {{"00003.jpg", true}, {"00004.JPEG", true}, {"00005.Jpg", true}, {"00003_01.png", false},
               {"insert_00001.png", false}};
  for (const auto& c : cases) {
    const fs::path file = dir.path() / c.name;
    ASSERT_TRUE(write_back(file, page)) << c.name;
    const std::string bytes = slurp(file);
    if (c.jpeg) {
      // FF D8 is the marker that opens a JPEG stream. Looking at the bytes proves the format
      // really written, which the file name alone does not.
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << c.name;
      EXPECT_EQ(first_quantiser(bytes), 2) << c.name << ": quality 95";
      // IMREAD_UNCHANGED reports the channels as stored; the default mode would give three for a
      // PNG with alpha as well. JPEG has no alpha, so the page's value of 100 is dropped here.
      EXPECT_EQ(cv::imread(file.string(), cv::IMREAD_UNCHANGED).channels(), 3) << c.name;
    } else {
      // A PNG signature starts with a byte that is not a letter, so the three letters are found
      // from index 1.
      EXPECT_EQ(bytes.substr(1, 3), "PNG") << c.name;
      const cv::Mat back = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.channels(), 4) << c.name;
      // PNG is lossless, so the four values return exactly. It also shows that the colour is
      // stored as it was, not multiplied by its alpha of 100.
      EXPECT_EQ(back.at<cv::Vec4b>(5, 5), cv::Vec4b(10, 20, 200, 100)) << c.name;
    }
  }
  // No temporary file is left beside them.
  int files = 0;
  // Five names were written, so a sixth entry would be a leftover of the writing itself.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 5);
}

TEST(DisplayCopy, AnUndecodablePictureGivesAMessage) {
  TempDir dir;
  std::ofstream(dir.path() / "00001.jpg") << "not a picture";
  std::string error;
  // Failure is reported twice: by the empty picture, and by a message that names the file so that
  // the user knows which page is at fault.
  EXPECT_TRUE(read_page_file(dir.path() / "00001.jpg", error).empty());
  EXPECT_NE(error.find("00001.jpg"), std::string::npos);
  EXPECT_NE(error.find("illisible"), std::string::npos);
}

TEST(Tools, TurningAPageIsAHalfTurn) {
  cv::Mat page = solid(40, 60, {255, 255, 255, 255});
  page(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(0, 0, 0, 255));  // top left
  // The half turn works in place and keeps the size. The patch on rows 0 to 4 and columns 0 to 4
  // moves to rows 55 to 59 and columns 35 to 39.
  turn_half(page);
  EXPECT_EQ(page.size(), cv::Size(40, 60));
  EXPECT_EQ(page.at<cv::Vec4b>(59, 39), cv::Vec4b(0, 0, 0, 255));  // now bottom right
  EXPECT_EQ(page.at<cv::Vec4b>(59, 0), cv::Vec4b(255, 255, 255, 255));  // not mirrored to the bottom left
}

// Zooming in grows by a factor, not by a fixed step: ten additions of 0.2 would stop at 3.0, while
// 1.2 to the ninth power is 5.16 and already meets the upper limit. Thirty steps out are enough to
// go from 5 to the lower limit.
TEST(Tools, ZoomStaysBetweenATenthAndFive) {
  double z = 1.0;
  for (int i = 0; i < 10; ++i) z = zoom_in(z);
  EXPECT_DOUBLE_EQ(z, 5.0);
  for (int i = 0; i < 30; ++i) z = zoom_out(z);
  EXPECT_DOUBLE_EQ(z, 0.1);
  EXPECT_DOUBLE_EQ(zoom_in(1.0), 1.2);
}

// The page point is (canvas - offset) / zoom, cut towards zero on each axis. For 200, 100 at zoom
// 1.2: 166.67 and 83.33 give 166 and 83. For 265.9 with an offset of 264: 1.9 gives 1.
TEST(Tools, CanvasPointsMapThroughOffsetAndZoom) {
  struct Case {
    double x, y;
    cv::Point offset;
    double zoom;
    cv::Point want;
  } cases[] = {{100, 100, {0, 0}, 2.0, {50, 50}},    {300, 200, {0, 0}, 2.0, {150, 100}},
               {264, 10, {264, 0}, 1.0, {0, 10}},    {265.9, 10, {264, 0}, 1.0, {1, 10}},
               {263, 10, {264, 0}, 2.0, {0, 5}},     // -0.5 truncates towards zero
               {200, 100, {0, 0}, 1.2, {166, 83}}};
  for (const auto& c : cases) EXPECT_EQ(page_point(c.x, c.y, c.offset, c.zoom), c.want) << c.x << "," << c.y;
}

TEST(Tools, StampsAreScaledByTheWheelAndLandUnderTheirPreview) {
  const cv::Size picture(200, 100);
  double scale = 1.0;
  // Three notches give 1.331, that is 1.1 cubed. One notch down is 0.9, not 1 / 1.1, so a notch up
  // followed by a notch down ends at 0.99 of the size.
  for (int i = 0; i < 3; ++i) scale *= kStampGrow;
  const cv::Size preview = stamp_preview_size(picture, scale);
  EXPECT_EQ(preview, cv::Size(266, 133));  // 1.331 times, truncated
  // The preview is measured in canvas pixels and the placement in page pixels, so size and
  // position are both divided by the zoom. The pointer marks the centre of the stamp: at zoom 2
  // the width 266 becomes 133, and the left edge is 200 - 66.5 = 133.5, cut to 133.
  const StampPlacement at = stamp_placement(400, 300, {0, 0}, 2.0, preview);
  EXPECT_EQ(at.size, cv::Size(133, 66));  // half on the page at zoom 2
  EXPECT_EQ(at.top_left, cv::Point(133, 116));  // 200 - 66.5, 150 - 33.25
  EXPECT_EQ(stamp_preview_size(picture, kStampShrink), cv::Size(180, 90));
}

TEST(Tools, RectanglesCoverBothCornersInEitherDirection) {
  const Rgb red{255, 0, 0};
  // Both kinds of rectangle go through the same checks; only the expected edge colour differs.
  for (bool black : {false, true}) {
    cv::Mat a = solid(300, 200, {255, 255, 255, 255});
    cv::Mat b = a.clone();
    // At zoom 2 the canvas corners become (50, 50) and (150, 100) on the page. The second picture
    // gets the same corners in the other order, as when the mouse is dragged up and to the left.
    draw_rectangle(a, page_point(100, 100, {0, 0}, 2.0), page_point(300, 200, {0, 0}, 2.0), red, black);
    draw_rectangle(b, page_point(300, 200, {0, 0}, 2.0), page_point(100, 100, {0, 0}, 2.0), red, black);
    // The infinity norm is the largest difference of any channel of any pixel, so 0 means that the
    // two pictures are identical.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << black;
    // Rgb holds red first and the page holds blue first: red {255, 0, 0} is expected as (0, 0,
    // 255, 255).
    const cv::Vec4b edge = black ? cv::Vec4b(0, 0, 0, 255) : cv::Vec4b(0, 0, 255, 255);
    EXPECT_EQ(a.at<cv::Vec4b>(50, 50), edge);
    EXPECT_EQ(a.at<cv::Vec4b>(100, 150), edge);
    EXPECT_EQ(a.at<cv::Vec4b>(75, 100), cv::Vec4b(0, 0, 255, 255));  // inside: the fill colour
    // One pixel above the top edge, and below it one pixel right of the right edge: both corners
    // belong to the rectangle and the outline does not spill beyond them.
    EXPECT_EQ(a.at<cv::Vec4b>(49, 50), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(a.at<cv::Vec4b>(100, 151), cv::Vec4b(255, 255, 255, 255));
    // countNonZero accepts a single channel only, hence the reshape that lays the four channels
    // side by side.
    EXPECT_EQ(cv::countNonZero(a.reshape(1) != 255) > 0, true);
  }
}

TEST(Tools, StampsPasteThroughTheirAlphaAndAreCutAtThePageEdge) {
  cv::Mat page = solid(100, 100, {255, 255, 255, 255});
  cv::Mat stamp = solid(20, 20, {0, 0, 0, 255});
  // Transparent pixels are black with alpha 0, so a paste that ignored alpha would paint this half
  // black and be noticed.
  stamp(cv::Rect(0, 0, 20, 10)).setTo(cv::Scalar(0, 0, 0, 0));  // top half transparent
  // The stamp covers 85 to 104 on both axes and the page ends at 99, so 15 x 15 pixels are pasted.
  // Page row 90 is stamp row 5, transparent; page row 97 is stamp row 12, black.
  paste_stamp(page, stamp, {85, 85}, {20, 20});                  // partly outside
  EXPECT_EQ(page.at<cv::Vec4b>(90, 90), cv::Vec4b(255, 255, 255, 255));  // transparent half
  EXPECT_EQ(page.at<cv::Vec4b>(97, 97), cv::Vec4b(0, 0, 0, 255));
  EXPECT_EQ(page.at<cv::Vec4b>(97, 84), cv::Vec4b(255, 255, 255, 255));
  // Here the part in common with the page is empty, and it has to be skipped before a region of
  // the page is taken.
  paste_stamp(page, stamp, {-50, -50}, {20, 20});  // entirely outside: nothing
  EXPECT_EQ(page.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
}

TEST(Tools, ColoursAreLowerCaseHex) {
  EXPECT_EQ(colour_text({255, 0, 0}), "#ff0000");
  EXPECT_EQ(colour_text({10, 171, 205}), "#0aabcd");
  // Two digits per channel, with the leading zero kept: 10 is "0a", 171 is "ab", 205 is "cd". The
  // extra parentheses stop the macro from splitting its arguments at the commas.
  EXPECT_EQ(parse_colour("#0aabcd"), (Rgb{10, 171, 205}));
  EXPECT_FALSE(parse_colour("red"));
}

// The answer is the last frame whose top is at or above the pointer: 214 is still frame 0 and 215
// is frame 1. Pointers above the first frame or below the last are held to the ends, and an empty
// column gives 0.
TEST(Tools, DropPositionIsTheFrameUnderThePointer) {
  const std::vector<int> tops = {5, 215, 425, 635};
  struct Case {
    int y, want;
  } cases[] = {{-40, 0}, {0, 0}, {214, 0}, {215, 1}, {500, 2}, {640, 3}, {5000, 3}};
  for (const auto& c : cases) EXPECT_EQ(drop_position(c.y, tops), c.want) << c.y;
  EXPECT_EQ(drop_position(100, {}), 0);
}

// ---- the page set ----

class PageSetTest : public ::testing::Test {
 protected:
  // n pages 60 x 80, page k grey level 100 + 20 * k, as PNG or JPEG page files.
  std::vector<fs::path> make_pages(int n, const char* ext = ".png") {
    std::vector<fs::path> out;
    for (int k = 0; k < n; ++k) {
      // Names run from "00001", so the expected orders below can be read as page numbers.
      const fs::path p = dir.path() / (page_number(k + 1) + ext);
      // The grey tells the pages apart only as far as the eighth: from k = 8 the value passes 255
      // and is held there. The pages have three channels, without alpha.
      write_png(p, cv::Mat(80, 60, CV_8UC3, cv::Scalar::all(100 + 20 * k)));
      out.push_back(p);
    }
    return out;
  }
  // Stems only, so that the same expected names serve for PNG and for JPEG pages.
  std::vector<std::string> names(const PageSet& s) {
    std::vector<std::string> out;
    for (const auto& p : s.images()) out.push_back(p.stem().string());
    return out;
  }
  TempDir dir;
};

TEST_F(PageSetTest, InsertPositions) {
  struct Case {
    InsertPlace where;
    std::vector<std::string> order;
    // Inserting before everything makes the first new page current. With the two other places,
    // page 3 stays current at index 2.
    int current;
  } cases[] = {
      {InsertPlace::BeforeAll, {"n1", "n2", "00001", "00002", "00003", "00004", "00005"}, 0},
      {InsertPlace::AfterCurrent, {"00001", "00002", "00003", "n1", "n2", "00004", "00005"}, 2},
      {InsertPlace::AfterAll, {"00001", "00002", "00003", "00004", "00005", "n1", "n2"}, 2},
  };
  for (const auto& c : cases) {
    PageSet set;
    set.replace(make_pages(5));
    ASSERT_TRUE(set.select(2));  // page 3 of 5
    // No file is written for n1 and n2: only the order of the paths and the current index are
    // looked at.
    set.insert({dir.path() / "n1.png", dir.path() / "n2.png"}, c.where);
    EXPECT_EQ(names(set), c.order);
    EXPECT_EQ(set.current_index(), c.current);
  }
  PageSet empty;
  // With no current page to follow, the page goes in first and becomes the current one.
  empty.insert({dir.path() / "n1.png"}, InsertPlace::AfterCurrent);
  EXPECT_EQ(names(empty), std::vector<std::string>{"n1"});
  EXPECT_EQ(empty.current_index(), 0);
}

TEST_F(PageSetTest, MovingAPageKeepsTheCurrentPage) {
  struct Case {
    // The target is the index the page has after the move. Current follows the page and not the
    // index: moving 0 to 3 brings page 3 from index 2 to index 1, and moving 3 to 0 pushes page 2
    // from index 1 to index 2.
    int from, to, current_before, current_after;
    std::vector<std::string> order;
  } cases[] = {
      {0, 3, 2, 1, {"00002", "00003", "00004", "00001", "00005"}},  // page 3 current moves up
      {0, 3, 0, 3, {"00002", "00003", "00004", "00001", "00005"}},  // the moved page itself
      {0, 3, 4, 4, {"00002", "00003", "00004", "00001", "00005"}},
      {3, 0, 1, 2, {"00004", "00001", "00002", "00003", "00005"}},
      {3, 0, 3, 0, {"00004", "00001", "00002", "00003", "00005"}},
      {1, 99, 0, 0, {"00001", "00003", "00004", "00005", "00002"}},  // below the last: last
  };
  for (const auto& c : cases) {
    PageSet set;
    set.replace(make_pages(5));
    set.select(c.current_before);
    set.move(c.from, c.to);
    EXPECT_EQ(names(set), c.order) << c.from << "->" << c.to;
    EXPECT_EQ(set.current_index(), c.current_after) << c.from << "->" << c.to;
  }
}

TEST_F(PageSetTest, DeletingRemovesTheFileAndKeepsAPageCurrent) {
  PageSet set;
  const auto pages = make_pages(3);
  set.replace(pages);
  set.select(2);
  ASSERT_TRUE(set.delete_current());
  EXPECT_FALSE(fs::exists(pages[2]));
  EXPECT_EQ(set.current_index(), 1);  // the page before the deleted last one
  set.select(0);
  set.delete_current();
  // Deleting any page but the last leaves the index where it is, so the following page becomes
  // current.
  EXPECT_EQ(names(set), std::vector<std::string>{"00002"});
  EXPECT_EQ(set.current_index(), 0);
  set.delete_current();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.current_index(), -1);
  EXPECT_FALSE(set.delete_current());
  // On an empty set deleting and stepping answer false, while an edit answers success. Callers can
  // thus use a tool without checking for pages first.
  EXPECT_FALSE(set.step(1));
  EXPECT_TRUE(set.flip_current());  // nothing to do, nothing fails
}

TEST_F(PageSetTest, EveryToolIsUndoneOnItsPageFile) {
  // Black on the page's grey of 100 gives a difference of 100, above the threshold of 80 used
  // below.
  const cv::Mat stamp = solid(30, 30, {0, 0, 0, 255});
  struct Case {
    const char* tool;
    std::function<elvan::common::Status(PageSet&)> apply;
  } cases[] = {
      {"retourner", [](PageSet& s) { return s.flip_current(); }},
      {"bordure noire", [](PageSet& s) { return s.rectangle({5, 5}, {30, 40}, true); }},
      {"uniforme", [](PageSet& s) { return s.rectangle({30, 40}, {5, 5}, false); }},
      {"tampon", [&](PageSet& s) { return s.stamp(stamp, {{10, 10}, {20, 20}}); }},
  };
  for (const char* ext : {".png", ".jpg"}) {
    for (const auto& c : cases) {
      PageSet set;
      const auto pages = make_pages(2, ext);
      // A band on top of the page, so that turning it over shows.
      cv::Mat first = cv::imread(pages[0].string());
      // The first page is otherwise one flat grey, and a half turn of it could not be told from no
      // turn at all.
      first(cv::Rect(0, 0, 60, 10)).setTo(cv::Scalar(0, 0, 255));
      cv::imwrite(pages[0].string(), first);
      set.replace(pages);
      std::string error;
      // The set returns a pointer to its own picture, which the edit is about to change; the clone
      // keeps the state before it.
      const cv::Mat before = set.display(pages[0], error)->clone();
      ASSERT_TRUE(c.apply(set)) << c.tool;
      // Read from the disk and not from the set, so an edit kept only in memory would fail here.
      const cv::Mat edited = read_page_file(pages[0], error);
      EXPECT_GT(cv::norm(edited, before, cv::NORM_INF), 80) << c.tool << ext << ": written back at once";
      EXPECT_GT(cv::norm(*set.thumbnail(pages[0], error), make_thumbnail(before), cv::NORM_INF), 80)
          << c.tool << ": the thumbnail follows";
      set.select(1);  // another page shown: undo still goes to the edited one
      elvan::common::Status written;
      ASSERT_TRUE(set.undo(written)) << c.tool;
      ASSERT_TRUE(written);
      // Undo also brings the page it restored back on screen.
      EXPECT_EQ(set.current_index(), 0);
      const cv::Mat back = read_page_file(pages[0], error);
      // PNG pages must return exactly. JPEG pages are compressed again at each write, hence the
      // tolerance of 30.
      EXPECT_LE(cv::norm(back, before, cv::NORM_INF), std::string(ext) == ".png" ? 0 : 30) << c.tool << ext;
      EXPECT_FALSE(set.undo(written));  // empty stack: nothing
    }
  }
}

TEST_F(PageSetTest, TwoRectanglesAndTwoUndosBringThePageBack) {
  PageSet set;
  const auto pages = make_pages(1);
  set.replace(pages);
  std::string error;
  // At 60 x 80 the display copy has the size of the file, so it can be compared directly with what
  // is read back at the end.
  const cv::Mat before = set.display(pages[0], error)->clone();
  ASSERT_TRUE(set.rectangle({1, 1}, {20, 20}, true));
  ASSERT_TRUE(set.pick_colour({5, 5}));  // inside the first: white
  ASSERT_TRUE(set.rectangle({10, 10}, {50, 70}, false));
  elvan::common::Status written;
  // Last edit first: this removes the second rectangle, and the next call the first one, which it
  // overlaps between 10 and 20.
  EXPECT_TRUE(set.undo(written));
  EXPECT_TRUE(set.undo(written));
  EXPECT_EQ(cv::norm(read_page_file(pages[0], error), before, cv::NORM_INF), 0);
}

TEST_F(PageSetTest, UndoSkipsSnapshotsOfDeletedPages) {
  PageSet set;
  const auto pages = make_pages(2);
  set.replace(pages);
  ASSERT_TRUE(set.flip_current());  // page 1
  set.select(1);
  ASSERT_TRUE(set.rectangle({0, 0}, {5, 5}, true));  // page 2
  set.select(0);
  set.delete_current();  // page 1 and its snapshot's page gone
  elvan::common::Status written;
  // The newest snapshot belongs to page 2, which still exists. The one beneath it belongs to the
  // deleted page and is discarded, so the next call finds nothing to do and does not create the
  // file again.
  EXPECT_TRUE(set.undo(written));  // page 2's rectangle
  EXPECT_FALSE(set.undo(written));  // page 1's flip: dropped, not put on page 2
  EXPECT_FALSE(fs::exists(pages[0]));
}

TEST_F(PageSetTest, PickingAColourReadsThePixelAndIgnoresOutside) {
  const fs::path page = dir.path() / "00001.png";
  cv::Mat img(80, 60, CV_8UC3, cv::Scalar(255, 255, 255));
  // Row 10, column 20; the pick further down gives the same pixel as the point x 20, y 10. With
  // the axes swapped it would read white.
  img.at<cv::Vec3b>(10, 20) = cv::Vec3b(0, 0, 255);  // pure red (BGR)
  write_png(page, img);
  PageSet set;
  EXPECT_FALSE(set.pick_colour({0, 0}));  // empty set
  set.replace({page});
  EXPECT_EQ(set.fill_color(), "#ffffff");
  EXPECT_TRUE(set.pick_colour({20, 10}));
  EXPECT_EQ(set.fill_color(), "#ff0000");
  // The page is 60 wide, so x goes from 0 to 59 and 60 is the first column outside. A refused pick
  // keeps the previous colour.
  EXPECT_FALSE(set.pick_colour({60, 10}));
  EXPECT_FALSE(set.pick_colour({-1, 10}));
  EXPECT_EQ(set.fill_color(), "#ff0000");
  // A following plain rectangle is red, without a black outline.
  ASSERT_TRUE(set.rectangle({30, 30}, {40, 40}, false));
  std::string error;
  const cv::Mat back = read_page_file(page, error);
  EXPECT_EQ(back.at<cv::Vec4b>(30, 30), cv::Vec4b(0, 0, 255, 255));
  EXPECT_EQ(back.at<cv::Vec4b>(35, 35), cv::Vec4b(0, 0, 255, 255));
}

TEST_F(PageSetTest, TheDisplayCacheIsBoundedAndRefilledFromTheFiles) {
  // Five pages more than the display cache holds, so the earliest ones must have been pushed out
  // by the end of the loop.
  const auto pages = make_pages(static_cast<int>(PageSet::kDisplayCacheSize) + 5);
  PageSet set;
  set.replace(pages);
  std::string error;
  for (const auto& p : pages) ASSERT_TRUE(set.thumbnail(p, error));
  EXPECT_FALSE(set.has_display(pages[0]));
  EXPECT_TRUE(set.has_display(pages.back()));
  // The bound applies to the display copies, not to thumbnails: the first page has lost the one
  // and kept the other.
  EXPECT_TRUE(set.has_thumbnail(pages[0]));
  ASSERT_TRUE(set.flip_current());  // page 1, no longer cached: read again
  const cv::Mat* shown = set.display(pages[0], error);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->size(), cv::Size(60, 80));
}

// ---- PDF in and out ----

TEST(Pdf, ALetterPageIsRenderedAt150PixelsPerInch) {
  TempDir dir;
  elvan_test::write_pdf(dir.path() / "a.pdf", {elvan_test::coloured_page(0)});
  PdfDocument doc;
  ASSERT_TRUE(doc.open(dir.path() / "a.pdf"));
  ASSERT_EQ(doc.count(), 1);
  std::string error;
  const cv::Mat page = doc.render(0, error);
  // Letter is 8.5 x 11 inches, and 150 pixels per inch give 1275 x 1650.
  EXPECT_EQ(page.size(), cv::Size(1275, 1650));
  EXPECT_EQ(make_display_copy(to_bgra(page)).size(), cv::Size(772, 1000));
  // Index 1 is one past the only page: the answer is an empty picture.
  EXPECT_TRUE(doc.render(1, error).empty());
}

TEST(Pdf, FilesThatCannotBeOpenedGiveAClearMessage) {
  TempDir dir;
  std::ofstream(dir.path() / "faux.pdf") << "ceci n'est pas un PDF";
  elvan_test::write_pdf(dir.path() / "ok.pdf", {elvan_test::coloured_page(0)});
  // The locked file is made from "ok.pdf", which must therefore be written first.
  ASSERT_TRUE(elvan_test::lock_with_password(dir.path() / "ok.pdf", dir.path() / "verrou.pdf"));
  // A page tree without pages.
  std::string empty = elvan_test::pdf_bytes({});
  // This file is a PDF by its form, so the refusal has to come from the page count and not from
  // the parsing.
  std::ofstream(dir.path() / "vide.pdf", std::ios::binary) << empty;
  struct Case {
    const char* name;
    const char* says;
  } cases[] = {{"faux.pdf", "n'est pas un PDF lisible"},
               {"absent.pdf", "n'est pas un PDF lisible"},
               {"verrou.pdf", "mot de passe"},
               {"vide.pdf", "aucune page"}};
  for (const auto& c : cases) {
    PdfDocument doc;
    const auto opened = doc.open(dir.path() / c.name);
    EXPECT_FALSE(opened) << c.name;
    // The message must hold both the reason and the file name, as the user may have several files
    // in mind.
    EXPECT_NE(opened.message.find(c.says), std::string::npos) << c.name << ": " << opened.message;
    EXPECT_NE(opened.message.find(c.name), std::string::npos) << c.name;
  }
}

TEST(Pdf, SavedPagesAreA4WithOneJpegOf1500PixelsEach) {
  TempDir dir;
  // A page file of a Letter page, a landscape photo and a small PNG.
  write_png(dir.path() / "00001_01.png", cv::Mat(1650, 1275, CV_8UC3, cv::Scalar(30, 30, 220)));
  cv::Mat landscape(600, 900, CV_8UC3, cv::Scalar(255, 255, 255));
  landscape(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(0, 0, 0));  // top left of the photo
  ASSERT_TRUE(cv::imwrite((dir.path() / "00002.jpg").string(), landscape));
  const fs::path target = dir.path() / "sortie.pdf";
  int calls = 0;
  // The callback gets the number of pages done, starting at 1, and the total. Returning true lets
  // the work go on.
  const WorkResult saved = save_pdf({dir.path() / "00001_01.png", dir.path() / "00002.jpg"}, target,
                                    [&](int done, int total) {
                                      EXPECT_EQ(total, 2);
                                      EXPECT_EQ(done, ++calls);
                                      return true;
                                    });
  ASSERT_EQ(saved.outcome, Outcome::Done) << saved.message;
  EXPECT_EQ(elvan_test::pdfinfo_field(target, "Pages"), "2");
  EXPECT_NE(elvan_test::pdfinfo_field(target, "Page size").find("595 x 842"), std::string::npos);
  // The searches below depend on the column spacing of this listing. The width is 1500 for both,
  // enlarged if need be: 1650 * 1500 / 1275 = 1941, and the photo turned to 600 x 900 gives 2250.
  const std::string images = elvan_test::run_output("pdfimages -list " + elvan_test::quoted(target));
  // page num type width height color comp bpc enc
  EXPECT_NE(images.find("1     0 image    1500  1941  rgb     3   8  jpeg"), std::string::npos) << images;
  EXPECT_NE(images.find("2     1 image    1500  2250  rgb     3   8  jpeg"), std::string::npos) << images;
  std::string error;
  EXPECT_EQ(first_quantiser(saved_page_jpeg(dir.path() / "00002.jpg", error)), 8) << "quality 75";
  // The landscape photo is saved upright, turned clockwise: its top-left
  // corner is now at the top right of the page.
  const auto pages = elvan_test::poppler_pages(target, dir.path() / "rendu", 20);
  ASSERT_EQ(pages.size(), 2u);
  cv::Mat dark;
  // Keeps the pixels with all three channels at 60 or less. The margin allows for the blur that
  // compression and drawing leave around the black patch.
  cv::inRange(pages[1], cv::Scalar(0, 0, 0), cv::Scalar(60, 60, 60), dark);
  const cv::Rect corner = cv::boundingRect(dark);
  ASSERT_FALSE(corner.empty());
  // In the upright photo the patch starts at 500 of 600 across and ends at 100 of 900 down, so
  // half the width and a quarter of the height leave ample room.
  EXPECT_GT(corner.x, pages[1].cols / 2) << "black corner on the right";
  EXPECT_LT(corner.br().y, pages[1].rows / 4) << "and at the top";
  const cv::Vec3b centre = pages[0].at<cv::Vec3b>(pages[0].rows / 2, pages[0].cols / 2);
  EXPECT_GT(centre[2], 180);  // red page (BGR)
  EXPECT_LT(centre[0], 80);
}

TEST(Pdf, SavingOverAPdfReplacesItWholeOrNotAtAll) {
  TempDir dir;
  const fs::path target = dir.path() / "copies.pdf";
  std::ofstream(target) << "ancien";
  write_png(dir.path() / "a.png", cv::Mat(100, 80, CV_8UC3, cv::Scalar(0, 0, 0)));
  std::ofstream(dir.path() / "b.png") << "abimé";
  const std::vector<fs::path> good = {dir.path() / "a.png", dir.path() / "a.png"};

  // The first call has done = 1 and returns false, which stops the work with one page out of two
  // finished.
  EXPECT_EQ(save_pdf(good, target, [](int done, int) { return done < 1; }).outcome, Outcome::Cancelled);
  EXPECT_EQ(slurp(target), "ancien");
  // The bad picture is the second one, so the failure comes after a page has already been handled,
  // and the old PDF must still survive.
  const WorkResult failed = save_pdf({dir.path() / "a.png", dir.path() / "b.png"}, target, nullptr);
  EXPECT_EQ(failed.outcome, Outcome::Failed);
  EXPECT_NE(failed.message.find("b.png"), std::string::npos);
  EXPECT_EQ(slurp(target), "ancien");
  EXPECT_EQ(save_pdf({}, target, nullptr).outcome, Outcome::Failed);
  EXPECT_EQ(save_pdf(good, dir.path() / "absent" / "x.pdf", nullptr).outcome, Outcome::Failed);

  ASSERT_EQ(save_pdf(good, target, nullptr).outcome, Outcome::Done);
  EXPECT_EQ(elvan_test::pdfinfo_field(target, "Pages"), "2");
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // The two pictures and the PDF make three.
  EXPECT_EQ(files, 3) << "no temporary file left";
}

TEST(Pdf, TheCorrectionDriversPageSourceReadsASavedPdf) {
  TempDir dir;
  std::vector<fs::path> pages;
  for (int k = 0; k < 3; ++k) {
    const auto c = elvan_test::coloured_page(k);
    pages.push_back(dir.path() / (page_number(k + 1) + "_01.png"));
    // A different colour for each page, so that the check of the centres below also proves the
    // order.
    write_png(pages.back(), cv::Mat(1650, 1275, CV_8UC3, cv::Scalar(c.b, c.g, c.r)));
  }
  ASSERT_EQ(save_pdf(pages, dir.path() / "s.pdf", nullptr).outcome, Outcome::Done);
  elvan::run::PdfPages source;
  std::string error;
  ASSERT_TRUE(source.open(dir.path() / "s.pdf", error)) << error;
  ASSERT_EQ(source.count(), 3);
  for (int k = 0; k < 3; ++k) {
    const cv::Mat page = source.render(k, 100, error);
    ASSERT_FALSE(page.empty()) << error;
    // A4 is about 595 x 842 points; at 100 per inch of 72 points that is 826.4 x 1169.4, and the
    // tolerance of 1 covers the rounding.
    EXPECT_NEAR(page.cols, 827, 1) << "A4 at 100 dpi";
    EXPECT_NEAR(page.rows, 1170, 1);
    const auto c = elvan_test::coloured_page(k);
    const cv::Vec3b centre = page.at<cv::Vec3b>(page.rows / 2, page.cols / 2);
    // The colours went through JPEG and a drawing of the page, so they are close and not equal.
    EXPECT_NEAR(centre[2], c.r, 12) << k;
    EXPECT_NEAR(centre[1], c.g, 12) << k;
    EXPECT_NEAR(centre[0], c.b, 12) << k;
  }
}
