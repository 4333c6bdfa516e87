// The video driver on frames of a video file of copies, read by the real
// reader over scripted networks: recording on and off, the "Confirmation"
// answered yes and no, two-page copies, no rows, a subject not read, the
// service down and a stop between two pages.
#include "run/video_driver.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "run/scripted_reader.h"
#include "test_support/temp_dir.h"
#include "video/capture.h"
#include "video/frame.h"

namespace elvan::run {
namespace {

using namespace elvan::run::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Frames of a camera filming copies: a video file written here, played
// through the capture and the preview's processing as the program does.
std::vector<cv::Mat> camera_frames(const fs::path& dir, int n) {
  const std::string file = (dir / "copies.avi").string();
  {
    // More frames than needed, at a slow rate: a loaded machine that misses
    // one (the capture keeps only the newest) still gets n.
    cv::VideoWriter out(file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 20, cv::Size(800, 600));
    for (int i = 0; i < n + 40; ++i) {
      cv::Mat f(600, 800, CV_8UC3, cv::Scalar(60, 60, 60));
      cv::rectangle(f, {150, 60}, {650, 560}, cv::Scalar(235, 235, 235), cv::FILLED);
      cv::putText(f, std::to_string(i), {350, 330}, cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0, 0, 0), 6);
      out.write(f);
    }
  }
  video::Capture cap;
  cap.open({-1, file});
  video::FrameProcessor proc;
  std::vector<cv::Mat> frames;
  std::uint64_t seen = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (frames.size() < static_cast<size_t>(n) && std::chrono::steady_clock::now() - t0 < 20s) {
    cv::Mat f;
    if (cap.latest(f, seen))
      frames.push_back(proc.process(f, {0, 10, 10, 0, 0}).cropped);
    else if (cap.state() == video::Capture::State::Ended || cap.state() == video::Capture::State::Failed)
      break;
    std::this_thread::sleep_for(2ms);
  }
  return frames;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct Case {
  const char* name;
  int pages;
  std::vector<Read> reads;       // by call of lance_reseau
  std::vector<int> enr;          // recording per scan (the last value holds on)
  std::vector<bool> answers;     // to "Confirmation", in order
  int scans;
  bool stop_at_end;
  // Expected.
  std::vector<std::string> names;
  int next_page;                 // nb_tot_scan_cam after the scans
  int images;                    // pages with their three images
  int dict_pos;
  std::vector<int> subject_errors = {};
};

const Read kB{2, 1}, kNeither{3, 2}, kEmpty{1, 0, Read::Empty}, kDown{1, 0, Read::Unreachable};

const Case kCases[] = {
    {"recording, three copies kept", 1, {{1}, kB, {0}}, {1}, {true, true, true}, 3, true,
     {"DUPONT Jean", "MARTIN Léa", "Erreur"}, 3, 3, 3},
    {"a copy declined: the next one takes its page", 1, {{1}, kB, {3}}, {1}, {true, false, true}, 3, true,
     {"DUPONT Jean", "PETIT Noé"}, 2, 2, 2},
    {"recording off keeps nothing", 1, {{1}, kB}, {0}, {}, 2, false, {}, 0, 0, 0},
    {"two-page copies", 2, {{1}, {1}, kB, kB}, {1}, {true, true}, 4, true, {"DUPONT Jean", "MARTIN Léa"}, 4, 4, 4},
    {"no rows on a second page: the copy starts again", 2, {{1}, kEmpty, {1}, {1}}, {1}, {true}, 4, true,
     {"DUPONT Jean"}, 2, 2, 2},
    {"subject not read on a two-page copy: not kept", 2, {kNeither, kNeither, {1}, {1}}, {1}, {true}, 4, true,
     {"DUPONT Jean"}, 2, 2, 2},
    {"subject not read on one page: kept without a question", 1, {kNeither, {1}}, {1}, {true}, 2, true,
     {"PETIT Noé", "DUPONT Jean"}, 2, 2, 2, {0}},
    {"service down: the page is read again", 1, {{1}, kDown, kB}, {1}, {true, true}, 3, true,
     {"DUPONT Jean", "MARTIN Léa"}, 2, 2, 2},
    {"stopped between two pages: the half copy goes", 2, {{1}, {1}, kB}, {1}, {true}, 3, true, {"DUPONT Jean"}, 2,
     2, 2},
    {"recording switched on after a test page", 1, {{1}, {1}, kB}, {0, 1}, {true, true}, 3, true,
     {"DUPONT Jean", "MARTIN Léa"}, 2, 2, 2},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VideoRuns : public ::testing::TestWithParam<Case> {};

TEST_P(VideoRuns, RecordTheKeptCopiesAndTheirImages) {
  const Case& c = GetParam();
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  const std::vector<cv::Mat> frames = camera_frames(dir.path(), c.scans);
  ASSERT_EQ(frames.size(), static_cast<size_t>(c.scans));

  RunState st = class_state(c.pages);
  VideoDriver driver(st, folder);
  Script script{c.reads};
  std::vector<reader::Message> messages;
  size_t asked = 0;
  reader::ReaderHooks rh;
  rh.confirm = [&](const reader::Message& m) {
    EXPECT_EQ(m.title, "Confirmation");
    return asked < c.answers.size() && c.answers[asked++];
  };
  rh.correction = [&](const reader::CorrectionCall& call) { EXPECT_TRUE(driver.write_page_images(call)); };
  auto reader = script.reader(messages, rh);
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  int ends = 0;
  hooks.end.result_files = [&](RunState&) { ++ends; };
  const PageReader read = [&](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, RunState& state) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(page.size(), cv::Size(640, 480));
    return reader->lance_reseau(page, a, s, a_b, ident, fmt, state);
  };

  st.video_declenchee = 1;
  for (int k = 0; k < c.scans; ++k) {
    st.enr = c.enr[std::min(static_cast<size_t>(k), c.enr.size() - 1)];
    st.cropped = frames[static_cast<size_t>(k)];
    const VideoScan scan = driver.scanner(read, hooks);
    EXPECT_NE(scan.kind, VideoScan::Kind::Refused) << k;
    if (scan.kind == VideoScan::Kind::Unreadable) EXPECT_EQ(st.nb_tot_scan_cam, scan.page_index);
  }
  if (c.stop_at_end) driver.stop(hooks);
  EXPECT_EQ(asked, c.answers.size());
  EXPECT_EQ(st.enr, c.stop_at_end ? 0 : st.enr);

  ASSERT_EQ(st.resultats.size(), c.names.size());
  for (size_t k = 0; k < c.names.size(); ++k) EXPECT_EQ(st.resultats[k].name, c.names[k]) << k;
  EXPECT_EQ(st.dict_points.size(), c.names.size());
  EXPECT_EQ(st.dict_reps.size(), c.names.size());
  EXPECT_EQ(st.dict_pos.size(), static_cast<size_t>(c.dict_pos));
  EXPECT_EQ(st.nb_tot_scan_cam, c.next_page);
  EXPECT_EQ(st.pages_erreurs_sujets, c.subject_errors);
  if (!c.names.empty()) {
    ASSERT_EQ(st.rapport.size(), 8 + c.names.size());
    EXPECT_EQ(cell_text(st.rapport[0][0]), "Date");
    // The first-page index of every copy under its name.
    size_t listed = 0;
    for (const auto& [name, firsts] : st.nbr_identites.items) {
      for (int first : firsts) EXPECT_EQ(st.resultats[static_cast<size_t>(first / c.pages)].name, name);
      listed += firsts.size();
    }
    EXPECT_EQ(listed, c.names.size());
    int counted = 0;
    for (const auto& row : st.stats_rep) counted += row[1] + row[10];
    EXPECT_EQ(counted, static_cast<int>(c.names.size()) * 2 * c.pages);
    EXPECT_EQ(ends, c.stop_at_end ? 1 : 0);
    EXPECT_EQ(st.bilan_feuilles.size(), c.stop_at_end ? static_cast<size_t>(c.images) : 0u);
    EXPECT_NE(st.message_erreur.find("Correction vidéo"), std::string::npos);
  } else {
    EXPECT_TRUE(st.rapport.empty());  // no run was opened
  }
  std::set<std::string> qcm, corr, vide;
  for (int s = 0; s < c.images; ++s) {
    qcm.insert(qcm_page_file(s));
    corr.insert(correction_file(s));
    vide.insert(correction_vide_file(s));
  }
  // Exactly the pages of the kept copies: a copy not recorded leaves nothing.
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesQcm)), qcm);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrections)), corr);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrectionsVide)), vide);
  for (const auto& f : corr) {
    const cv::Mat img = cv::imread((folder.path(common::paths::kImagesCorrections) / f).string());
    EXPECT_EQ(img.size(), cv::Size(595, 842)) << f;
  }
  EXPECT_TRUE(st.rep_quest.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRuns, ::testing::ValuesIn(kCases));

// "Fiche réponses" on the camera: every frame is a whole copy's answer
// sheet. Recorded sheets (the teacher said yes) are copies 0, 1, ... with
// their sheet and correction images; a declined sheet, one read with
// recording off and a frame without the sheet's marks leave nothing, and the
// next sheet takes their copy index.
TEST(VideoDriver, AnswerSheetsAreWholeCopies) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  const std::vector<cv::Mat> frames = camera_frames(dir.path(), 6);
  ASSERT_EQ(frames.size(), 6u);
  RunState st = class_state(2);  // two pages of questions, one sheet per copy
  st.fiche_rep = 1;
  VideoDriver driver(st, folder);
  struct Step {
    int enr;
    int code;       // -1: not a sheet
    int subject;    // 0 A, 1 B, 2 neither
    bool yes;       // to "Confirmation"
  };
  const Step steps[] = {{0, 1, 0, true},    // a test sheet before recording: not kept
                        {1, 2, 1, true},    // copy 0
                        {1, -1, 0, true},   // the sheet half out of the frame
                        {1, 3, 0, false},   // declined
                        {1, 1, 2, true},    // copy 1, subject not read
                        {1, 0, 0, true}};   // copy 2, student not identified
  std::vector<reader::Message> messages;
  size_t asked = 0, k = 0;
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  hooks.confirm = [&](const reader::Message& m) {
    EXPECT_EQ(m.title, "Confirmation");
    ++asked;
    return steps[k].yes;
  };
  int ends = 0;
  hooks.end.result_files = [&](RunState&) { ++ends; };
  const AnswerSheetReader read = [&](const cv::Mat& page, int a, const RunState& state) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(page.size(), cv::Size(640, 480));
    reader::answer_sheet::Reading r;
    if (steps[k].code < 0) {
      r.refusal = "Les quatre repères carrés de la fiche réponses n'ont pas été trouvés.";
      return r;
    }
    r.code = steps[k].code;
    r.subject = steps[k].subject;
    r.answers.resize(static_cast<size_t>(state.question_count()));
    r.answers[0].ticks[1] = 1;  // right on subject B only
    r.rectified = cv::Mat(reader::answer_sheet::kImageHeight, reader::answer_sheet::kImageWidth, CV_8UC3,
                          cv::Scalar(255, 255, 255));
    return r;
  };
  st.video_declenchee = 1;
  std::vector<VideoScan> scans;
  for (k = 0; k < std::size(steps); ++k) {
    st.enr = steps[k].enr;
    st.cropped = frames[k];
    scans.push_back(driver.scanner_sheet(read, hooks));
  }
  EXPECT_EQ(asked, 4u);  // recording on, every sheet read
  EXPECT_EQ(scans[0].kind, VideoScan::Kind::Finished);
  EXPECT_FALSE(scans[0].kept);
  EXPECT_EQ(scans[0].display.preview.size(), cv::Size(405, 540));
  EXPECT_EQ(scans[0].display.note_label, "Note : 0/4");
  EXPECT_EQ(scans[1].display.note_label, "Note : 1/4");
  EXPECT_EQ(scans[1].display.student_label, "Elève : MARTIN Léa");
  EXPECT_EQ(scans[2].kind, VideoScan::Kind::Unreadable);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Attention !");
  EXPECT_EQ(scans[3].outcome->problem, reader::problem::kDeclined);
  std::vector<int> indices;
  for (const auto& scan : scans) indices.push_back(scan.page_index);
  EXPECT_EQ(indices, (std::vector<int>{0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(st.nb_tot_scan_cam, 3);

  driver.stop(hooks);
  EXPECT_EQ(ends, 1);
  ASSERT_EQ(st.resultats.size(), 3u);
  EXPECT_EQ(st.resultats[0].name, "MARTIN Léa");
  EXPECT_EQ(st.resultats[0].subject, 1);
  EXPECT_EQ(st.resultats[1].name, "DUPONT Jean");
  EXPECT_EQ(st.resultats[1].subject, 0);  // not read: scored with A's barème
  EXPECT_EQ(st.resultats[2].name, "Erreur");
  EXPECT_EQ(st.rapport.size(), 8u + 3);
  EXPECT_EQ(st.dict_reps.size(), 3u);
  EXPECT_EQ(st.pages_erreurs_sujets, std::vector<int>{1});
  EXPECT_EQ(st.nbr_identites["Erreur"], std::vector<int>{2});
  EXPECT_EQ(st.bilan_feuilles.size(), 3u);
  EXPECT_EQ(st.stats_rep[0][9 + 2], 1);  // answer 2 of subject B once
  EXPECT_EQ(st.stats_rep[0][2], 2);      // and of subject A twice
  std::set<std::string> sheets, corr, vide;
  for (int c = 0; c < 3; ++c) {
    sheets.insert(fiche_reponse_file(c));
    corr.insert(correction_file(c));
    vide.insert(correction_vide_file(c));
  }
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesQcm)), sheets);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrections)), corr);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrectionsVide)), vide);
  EXPECT_NE(st.message_erreur.find("3 copies enregistrée(s)"), std::string::npos) << st.message_erreur;
}

// A camera answer sheet whose framed page lacks its marks or cuts its
// header (the framing took a shadow's edge or the header's frame for the
// sheet's) is read again off the whole frame, desk included, and that
// reading replaces the first when it does better; a framed page that reads
// whole stands, and without framing the frame is read once.
TEST(VideoDriver, CameraSheetFallsBackOnTheWholeFrame) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(50, 50, 50));
  cv::rectangle(frame, {80, 40}, {560, 440}, cv::Scalar(235, 235, 235), cv::FILLED);
  enum Got { Refused, HeaderCut, Whole };
  struct Case {
    bool framing;
    std::vector<Got> calls;
    int kept;  // the call whose reading is returned, from 1
  } cases[] = {{true, {Whole}, 1},
               {true, {Refused, Whole}, 2},
               {true, {Refused, HeaderCut}, 2},
               {true, {Refused, Refused}, 1},
               {true, {HeaderCut, Whole}, 2},
               {true, {HeaderCut, HeaderCut}, 1},
               {true, {HeaderCut, Refused}, 1},
               {false, {Refused}, 1},
               {false, {HeaderCut}, 1}};
  for (const Case& c : cases) {
    std::vector<double> means;
    const auto r = read_camera_sheet(frame, c.framing, [&](const cv::Mat& page) {
      EXPECT_EQ(page.size(), cv::Size(640, 480));
      means.push_back(cv::mean(page)[0]);
      reader::answer_sheet::Reading reading;
      const Got got = c.calls.at(means.size() - 1);
      if (got == Refused) reading.refusal = "Les quatre repères carrés n'ont pas été trouvés.";
      reading.header_cut = got == HeaderCut;
      reading.code = static_cast<int>(means.size());
      return reading;
    });
    const size_t k = static_cast<size_t>(&c - cases);
    ASSERT_EQ(means.size(), c.calls.size()) << "case " << k;
    EXPECT_EQ(r.code, c.kept) << "case " << k;
    if (means.size() == 2) EXPECT_LT(means[1], means[0] - 20) << "case " << k;  // the desk is in the second
  }
}

TEST(VideoDriver, RefusesWithoutFramesAndChangesNothing) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  RunState st = class_state(1);
  st.enr = 1;
  VideoDriver driver(st, folder);
  std::vector<reader::Message> messages;
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  int calls = 0;
  const PageReader read = [&](const cv::Mat&, int, int, int, int, int, RunState&) {
    ++calls;
    return std::optional<reader::PageOutcome>();
  };
  EXPECT_EQ(driver.scanner(read, hooks).kind, VideoScan::Kind::Refused);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Erreur");
  EXPECT_NE(messages[0].text.find("Voir la vidéo"), std::string::npos);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(st.rapport.empty());
  st.classe_choisie = 0;  // and the run's own preconditions first
  st.video_declenchee = 1;
  st.cropped = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(200));
  EXPECT_EQ(driver.scanner(read, hooks).kind, VideoScan::Kind::Refused);
  EXPECT_NE(messages.back().text.find("classe"), std::string::npos);
}

}  // namespace
}  // namespace elvan::run
