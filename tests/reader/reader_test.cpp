/*
 * Runs the reading of a page with scripted networks and a scripted places service: a Page holds
 * what they answer, builds a reader around those scripts and records what comes back through the
 * hooks. The tests call lance_reseau on plain images and compare the returned outcome, the display
 * and the run state, which carries the answers of a copy from one page to the next. Failed
 * readings start from a half read copy that must stay as it was. The closing tests work on the
 * installed model files and are skipped where those are absent.
 */
#include "reader/reader.h"

#include <cstring>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "places/wire.h"
#include "reader/answers.h"
#include "reader/header.h"
#include "reader/localisation.h"
#include "reader/doubles.h"
#include "test_support/temp_dir.h"

namespace elvan::reader {
namespace {

using testing::ScriptedNetwork;

using testing::rows_at;

// Script and record in one object. The scripts look at ys, code, subject and reply at the moment a
// network or the service is called, so a test may change them between two pages. The closures made
// in reader() keep a pointer to this object: the Page must outlive the reader and stay at the same
// address while the reader is in use.
struct Page {
  // Heights of the rows that localisation reports, in the same sheet pixels as the reply. The
  // default reply names the same two heights, so both places have candidates behind them.
  std::vector<double> ys = {105, 165};
  int code = 2;
  int subject = 0;
  std::string reply = "[[360, 105, 0.9], [360, 165, 0.9]]";
  bool reachable = true;
  bool seeded = true;  // a fixed noise seed, as elvan-lit --seed
  // Counts on across pages. Modulo 5 it gives the pass being answered, which stays in step because
  // a page takes five passes.
  int loc_calls = 0;
  std::vector<std::vector<float>> loc_inputs;
  std::vector<std::vector<Candidate>> sent;
  std::vector<Message> messages;
  std::vector<CorrectionCall> calls;

  std::unique_ptr<SheetReader> reader() {
    Networks n = testing::blank_networks();
    n.localisation = std::make_unique<ScriptedNetwork>(640, 240, [this](std::span<const float> in) {
      // Copied, because a span does not own its floats and they may be gone once the call returns.
      loc_inputs.emplace_back(in.begin(), in.end());
      return rows_at(ys, loc_calls++ % 5);
    });
    n.id = std::make_unique<ScriptedNetwork>(60, 220, [this](std::span<const float>) {
      std::vector<float> out(100, 0.f);
      // One score out of 100 is 1 and the others are 0, so the vote can fall on one code alone.
      out[code] = 1;
      return out;
    });
    n.abo = std::make_unique<ScriptedNetwork>(60, 110, [this](std::span<const float>) {
      std::vector<float> out(3, 0.f);
      out[subject] = 1;
      return out;
    });
    // Box 1 scores 0.9 and box 2 scores 0.1 on whichever row is read; the tests expect box 1 alone
    // to count as ticked.
    n.ticks = testing::constant(45, 150, {0.9f, 0.1f, 0, 0, 0, 0, 0, 0});
    ReaderHooks hooks;
    hooks.message = [this](const Message& m) { messages.push_back(m); };
    // Confirmations are answered yes at once, so no test waits on a question.
    hooks.confirm = [](const Message&) { return true; };
    hooks.correction = [this](const CorrectionCall& c) { calls.push_back(c); };
    // The service answers with the text of `reply`, read as the client reads it.
    auto service = [this](const std::vector<Candidate>& c) -> std::optional<std::vector<Place>> {
      // Recorded before the reachability check, so a request that gets no answer is still found in
      // sent.
      sent.push_back(c);
      if (!reachable) return std::nullopt;
      return places::parse_reply(reply);
    };
    auto r = std::make_unique<SheetReader>(std::move(n), service, hooks);
    // Has to be left out when the reader's own choice of noise is under test, as in
    // OnePhotoAlwaysGetsTheSameNoise.
    if (seeded) r->set_noise_seed(3);
    return r;
  }
};

// A run of n questions with p pages per copy. Box 1 is worth a point in the first table and box 2
// in the second, so the ticks scripted in Page give full marks to subject A and nothing to subject
// B: with two questions, 2 and 0. The codes are keyed by text, and code 2 leads to MARTIN Léa.
run::RunState state(int n, int p) {
  run::RunState st;
  st.nq = std::to_string(n);
  st.v = p;
  st.recentrage_3 = 0;
  for (int i = 0; i < n; ++i) {
    st.tab_reps_points.push_back(testing::record({1, 0, 0, 0, 0, 0, 0, 0}, 0));
    st.tab_reps_points_2.push_back(testing::record({0, 1, 0, 0, 0, 0, 0, 0}, 0));
  }
  st.codes["0"] = "Erreur";
  st.codes["1"] = "DUPONT Jean";
  st.codes["2"] = "MARTIN Léa";
  return st;
}

// cv::Mat takes rows before columns: the photo is 640 high and 480 wide, the video frame 480 high
// and 640 wide. Kinds 1 and 2 go with the first shape and kind 0 with the second; swapped, they
// are refused.
const cv::Mat kPhoto(640, 480, CV_8UC3, cv::Scalar(200, 200, 200));
const cv::Mat kFrame(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));

TEST(LanceReseau, ReadsAFirstPhotoPage) {
  Page page;
  auto reader = page.reader();
  run::RunState st = state(2, 1);
  // Subject 1 is passed in, but page 0 opens a copy: its header is read, and the subject found
  // there replaces the argument.
  const auto out = reader->lance_reseau(kPhoto, 1, 0, 1, 0, 0, st);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 2);
  EXPECT_EQ(out->subject, 0);
  EXPECT_EQ(out->note_a, Number(2));
  // Fills the note of subject B, which this copy is not.
  EXPECT_EQ(out->note_b, Number(-20));
  EXPECT_EQ(out->problem, 0);
  ASSERT_EQ(out->centres.size(), 2u);
  EXPECT_EQ(out->centres[1], (run::Centre{360, 165, 0.9}));
  EXPECT_EQ(reader->display().student_label, "Elève : MARTIN Léa");
  EXPECT_EQ(reader->display().note_label, "Note : 2/2");
  EXPECT_TRUE(reader->display().items.empty());  // drawn for video pages only
  EXPECT_TRUE(reader->display().preview.empty());
  // Ten candidates, pass 0 first, each pass top to bottom.
  ASSERT_EQ(page.sent.size(), 1u);
  // Two rows, each seen in five passes.
  ASSERT_EQ(page.sent[0].size(), 10u);
  // The expected heights are the scripted ones divided by 30: 105 / 30 = 3.5 and 165 / 30 = 5.5.
  EXPECT_NEAR(page.sent[0][0].y, 3.5 - 0.5 + 0.5, 1e-6);
  EXPECT_NEAR(page.sent[0][1].y, 5.5, 1e-6);
  EXPECT_EQ(st.longueur.size(), 2u);
  EXPECT_EQ(st.longueur[0].ticks, (std::array<int, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
  // With one page per copy the copy is complete here: its answers stay in longueur, while
  // rep_quest is empty again for the next copy.
  EXPECT_TRUE(st.rep_quest.empty());
  EXPECT_TRUE(page.messages.empty());
}

// Photo pages get noise, but one photo always reads the same: twice the same
// sheet for the networks, another photo another noise.
TEST(LanceReseau, OnePhotoAlwaysGetsTheSameNoise) {
  cv::Mat photo(640, 480, CV_8UC3);
  cv::randu(photo, cv::Scalar::all(150), cv::Scalar::all(230));
  // Makes a new Page and reader on each call, so equal inputs cannot come from state kept between
  // two readings. The check inside is an EXPECT because a failing ASSERT returns without a value,
  // which does not compile in a lambda that returns a vector. What is compared is the input of the
  // first localisation pass.
  auto sheet_seen = [](const cv::Mat& img) {
    Page page;
    page.seeded = false;
    auto reader = page.reader();
    run::RunState st = state(2, 1);
    EXPECT_TRUE(reader->lance_reseau(img, 1, 0, 1, 0, 0, st));
    return page.loc_inputs.empty() ? std::vector<float>{} : page.loc_inputs.front();
  };
  const std::vector<float> a = sheet_seen(photo), b = sheet_seen(photo);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  cv::Mat other = photo.clone();
  // Flips the lowest bit of one channel in one pixel. A change of a single level must already lead
  // to another noise.
  other.at<cv::Vec3b>(0, 0)[0] ^= 1;
  EXPECT_NE(sheet_seen(other), a);
}

TEST(LanceReseau, VideoPageDrawsAndRecords) {
  Page page;
  page.subject = 1;
  auto reader = page.reader();
  run::RunState st = state(2, 1);
  st.enr = 1;
  const auto out = reader->lance_reseau(kFrame, 0, 5, 0, 0, 1, st);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->subject, 1);
  // Box 1 is ticked but subject B wants box 2, so both questions score 0.
  EXPECT_EQ(out->note_b, Number(0));
  const PageDisplay& d = reader->display();
  // cv::Size is width before height: the preview stands upright although the frame lies on its
  // side.
  EXPECT_EQ(d.preview.size(), cv::Size(405, 540));
  EXPECT_EQ(d.items.size(), 6u);
  EXPECT_EQ(d.items[0].colour, "red");
  EXPECT_EQ(d.prompt_label, "Scannez la page 1");
  EXPECT_EQ(d.page_label, "p.05");
  ASSERT_EQ(page.calls.size(), 1u);
  EXPECT_EQ(page.calls[0].page.size(), cv::Size(595, 842));
  EXPECT_EQ(page.calls[0].format_qcm, 1);
  // With one page per copy this page also ends the copy, so its result is entered at once.
  ASSERT_EQ(st.resultats.size(), 1u);
  EXPECT_EQ(st.resultats[0], (run::CopyResult{"MARTIN Léa", 0, 1}));
}

TEST(LanceReseau, LaterPagesUseTheGivenSubjectAndCode) {
  Page page;
  auto reader = page.reader();
  run::RunState st = state(4, 2);
  // Page indexes run on from copy to copy. With two pages per copy, index 2 opens the second copy
  // and has its header read; index 3 continues that copy.
  auto first = reader->lance_reseau(kPhoto, 1, 2, 0, 0, 0, st);
  ASSERT_TRUE(first);
  EXPECT_TRUE(reader->trace().header_read);
  // Two of the four answers are in, so there is no note yet and -11 holds its place.
  EXPECT_EQ(first->note_a, Number(-11));
  // The header networks would now give another student and subject. The second page must not ask
  // them, and must keep the code and subject handed over from the first.
  page.code = 1;
  page.subject = 1;
  auto second = reader->lance_reseau(kPhoto, 2, 3, first->subject, first->code, 0, st);
  ASSERT_TRUE(second);
  EXPECT_FALSE(reader->trace().header_read);
  EXPECT_FALSE(reader->display().student_label);
  EXPECT_EQ(second->code, 2);
  EXPECT_EQ(second->subject, 0);
  // Two answers from each page at one point apiece.
  EXPECT_EQ(second->note_a, Number(4));
  EXPECT_EQ(second->points.size(), 4u);
}

TEST(LanceReseau, AnonymousRunsAreSubjectA) {
  Page page;
  page.subject = 1;
  auto reader = page.reader();
  run::RunState st = state(2, 2);
  // With v_3 set the subject is forced to 0, first against header networks that would answer B,
  // then against a B passed in by the caller.
  st.v_3 = 1;
  auto out = reader->lance_reseau(kPhoto, 1, 0, 0, 0, 0, st);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->subject, 0);
  EXPECT_EQ(reader->display().student_label, "Elève : pas d'identité");
  out = reader->lance_reseau(kPhoto, 1, 1, 1, 2, 0, st);  // given B on the later page
  ASSERT_TRUE(out);
  EXPECT_EQ(out->subject, 0);
}

// What a page that is not read must leave alone.
void expect_untouched(const run::RunState& st) {
  // A failing ASSERT leaves this helper only, and the calling test goes on. The expected numbers
  // are those set by half_read_state.
  ASSERT_EQ(st.rep_quest.size(), 1u);
  EXPECT_EQ(st.longueur.size(), 1u);
  EXPECT_EQ(st.nb_rep_prec, 7);
  EXPECT_TRUE(st.resultats.empty());
  EXPECT_TRUE(st.modele_A.empty());
}

// A copy of three questions between its two pages: one answer is in, with box 2 ticked.
// nb_rep_prec is given 7, unlike the other counts here, so that an overwrite shows.
run::RunState half_read_state() {
  run::RunState st = state(3, 2);
  st.rep_quest = {testing::answer({2})};
  st.longueur = st.rep_quest;
  st.nb_rep_prec = 7;
  return st;
}

TEST(LanceReseau, UnusableServiceShowsTheWarningAndChangesNothing) {
  // Two ways to get no usable answer: no reply at all, then a reply that arrives but is not a list
  // of places. Both give the same warning and no outcome, and the half read copy is ready for the
  // same page to be read again.
  for (const bool reachable : {false, true}) {
    Page page;
    page.reachable = reachable;
    page.reply = "<html>503</html>";
    auto reader = page.reader();
    run::RunState st = half_read_state();
    EXPECT_FALSE(reader->lance_reseau(kPhoto, 1, 1, 0, 1, 0, st));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0],
              (Message{"Attention !", "Le serveur est chargé, veuillez vous reconnecter dans quelques minutes"}));
    expect_untouched(st);
  }
}

TEST(LanceReseau, RefusesAnImageOfAnotherSizeBeforeAnyStage) {
  // Each image breaks one condition: a frame offered as a photo, a photo offered as a frame, one
  // channel instead of three at the right size, and an empty image. The refusal comes before the
  // networks and the service, as the zero call count and the empty sent list show.
  for (const auto& [image, kind] : std::vector<std::pair<cv::Mat, int>>{
           {kFrame, 1}, {kPhoto, 0}, {cv::Mat(640, 480, CV_8UC1, cv::Scalar(0)), 1}, {cv::Mat(), 1}}) {
    Page page;
    auto reader = page.reader();
    run::RunState st = half_read_state();
    EXPECT_FALSE(reader->lance_reseau(image, kind, 1, 0, 1, 0, st));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].title, "Erreur");
    EXPECT_EQ(page.loc_calls, 0);
    EXPECT_TRUE(page.sent.empty());
    expect_untouched(st);
  }
}

TEST(LanceReseau, EmptyReplyToCandidatesIsProblemThree) {
  Page page;
  page.reply = "[]";
  auto reader = page.reader();
  run::RunState st = half_read_state();
  // Candidates went out and no place came back. Unlike a refused page this one returns an outcome,
  // a fixed one with problem 3, and it empties the pending answers of the copy, while the subject
  // and the note are left off the display.
  const auto out = reader->lance_reseau(kPhoto, 1, 1, 1, 1, 0, st);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (PageOutcome{999, 999, 0, {}, 3, 0, 0, {}}));
  EXPECT_TRUE(st.rep_quest.empty());
  EXPECT_FALSE(reader->display().subject_label);
  EXPECT_FALSE(reader->display().note_label);
}

TEST(LanceReseau, NoCandidateAndAnEmptyReplyGoOnWithoutRows) {
  Page page;
  page.ys = {};
  page.reply = "[]";
  auto reader = page.reader();
  run::RunState st = half_read_state();
  const auto out = reader->lance_reseau(kPhoto, 1, 1, 0, 1, 0, st);
  ASSERT_TRUE(out);
  // The service is asked even when there is nothing to offer. An empty reply agrees with an empty
  // request, so this is not problem 3 and the reading goes on to the end of the copy.
  ASSERT_EQ(page.sent.size(), 1u);
  EXPECT_TRUE(page.sent[0].empty());
  EXPECT_TRUE(out->centres.empty());
  // The copy's earlier answer is all there is: one of three.
  EXPECT_EQ(out->problem, 1);
  EXPECT_EQ(out->count_fault, 1);
  EXPECT_EQ(st.longueur.size(), 1u);
}

TEST(LanceReseau, UnsupportedAndUnrecentredPlacesAreDropped) {
  Page page;
  // The second row has no candidates behind it; the third is scored 2 and recentring drops it.
  page.ys = {105, 345};
  // A flat list is read in threes as x, y and score, just as the nested form in Page is: the
  // heights here are 105, 225 and 345.
  page.reply = "[360, 105, 0.9, 360, 225, 0.9, 360, 345, 2.0]";
  auto reader = page.reader();
  run::RunState st = state(1, 1);
  st.recentrage_3 = 1;
  const auto out = reader->lance_reseau(kPhoto, 1, 0, 0, 0, 0, st);
  ASSERT_TRUE(out);
  // Support is judged before recentring, so the place at 345 is still counted at this point.
  EXPECT_EQ(reader->trace().supported.size(), 2u);
  // The blank page has no box for recentring to find either.
  EXPECT_TRUE(out->centres.empty());
  // The same reply with recentring off: the place scored 2 now stays, and keeps its score.
  st.recentrage_3 = 0;
  const auto kept = reader->lance_reseau(kPhoto, 1, 1, 0, 0, 0, st);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->centres.size(), 2u);
  EXPECT_EQ(kept->centres[1], (run::Centre{360, 345, 2.0}));
}

TEST(LanceReseau, MissingOrBrokenModelFileIsAnError) {
  TempDir dir;
  std::vector<Message> messages;
  ReaderHooks hooks;
  hooks.message = [&](const Message& m) { messages.push_back(m); };
  int service_calls = 0;
  // Takes a folder instead of networks. The models are looked for when a page is read, and a
  // failed load is tried again on the next one: the second call below reports on the file that
  // appeared in between.
  SheetReader reader(common::WorkingFolder(dir.path()),
                     [&](const std::vector<Candidate>&) -> std::optional<std::vector<Place>> {
                       ++service_calls;
                       return std::vector<Place>{};
                     },
                     hooks);
  run::RunState st = half_read_state();
  EXPECT_FALSE(reader.lance_reseau(kPhoto, 1, 1, 0, 1, 0, st));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Erreur");
  EXPECT_NE(messages[0].text.find("model_localisation.tflite"), std::string::npos);
  EXPECT_NE(messages[0].text.find("absent ou illisible"), std::string::npos);
  expect_untouched(st);

  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the reader opens it.
  std::ofstream(dir.path() / "model_localisation.tflite") << "not a model";
  EXPECT_FALSE(reader.lance_reseau(kPhoto, 1, 1, 0, 1, 0, st));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].text.find("model_localisation.tflite"), std::string::npos);
  // A file that is there but cannot be used gets another text than a missing one.
  EXPECT_EQ(messages[1].text.find("absent"), std::string::npos);
  EXPECT_EQ(service_calls, 0);
  EXPECT_FALSE(reader.networks_loaded());
  expect_untouched(st);
}

}  // namespace
}  // namespace elvan::reader

namespace elvan::reader {
namespace {

// The installation's model files, once the models are trained: each loads
// with the input and output shapes the stages rely on.
TEST(ModelContract, InstalledModelsHaveTheirShapes) {
  const std::filesystem::path share = std::filesystem::path(ELVAN_SOURCE_DIR) / "share";
  for (const auto& c : kContracts)
    if (!std::filesystem::exists(share / c.file)) GTEST_SKIP() << c.file << " not installed yet";
  auto loaded = load_networks(common::WorkingFolder(share));
  // The streamed text is evaluated only when the assertion fails, so std::get<Message> cannot
  // throw after a successful load.
  ASSERT_TRUE(std::holds_alternative<Networks>(loaded)) << std::get<Message>(loaded).text;
  Networks& n = std::get<Networks>(loaded);
  // Must keep the order of kContracts, as one index walks both.
  Network* nets[] = {n.localisation.get(), n.entete.get(), n.id.get(), n.abo.get(), n.ticks.get(), n.type.get()};
  for (size_t i = 0; i < kContracts.size(); ++i) {
    const std::vector<float> blank(static_cast<size_t>(kContracts[i].rows) * kContracts[i].cols, 0.f);
    const auto out = nets[i]->run(blank);
    EXPECT_GE(static_cast<int>(out.size()), kContracts[i].min_outputs) << kContracts[i].file;
    EXPECT_LE(static_cast<int>(out.size()), kContracts[i].max_outputs) << kContracts[i].file;
  }
}

// A network that hides its batching, so that every input runs alone.
class OneByOne final : public Network {
 public:
  // Borrows the network, which must outlive the wrapper. run_batch is not among the overrides, so
  // a call to it ends in the base class and not in the batching of the real network.
  explicit OneByOne(Network& real) : real_(real) {}
  int rows() const override { return real_.rows(); }
  int cols() const override { return real_.cols(); }
  std::span<const float> run(std::span<const float> input) override { return real_.run(input); }

 private:
  Network& real_;
};

// Gives nothing both when a file is absent and when loading fails. The caller skips in either
// case; a failed load then shows as a failure of InstalledModelsHaveTheirShapes.
std::optional<Networks> installed_networks() {
  const std::filesystem::path share = std::filesystem::path(ELVAN_SOURCE_DIR) / "share";
  for (const auto& c : kContracts)
    if (!std::filesystem::exists(share / c.file)) return std::nullopt;
  auto loaded = load_networks(common::WorkingFolder(share));
  if (!std::holds_alternative<Networks>(loaded)) return std::nullopt;
  return std::move(std::get<Networks>(loaded));
}

cv::Mat photo_sheet() {
  // imread returns an empty image instead of throwing when it cannot read the file, and the sheet
  // then stays empty for the caller to check. cv::Size is width first, so the result has 640 rows
  // and 480 columns.
  cv::Mat page = cv::imread(std::string(ELVAN_TEST_DATA) + "/reader/pages/copy0000_p0.jpg", cv::IMREAD_GRAYSCALE);
  cv::Mat sheet;
  if (!page.empty()) cv::resize(page, sheet, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  return sheet;
}

// Batches of the installed networks give, bit for bit, the outputs of one
// input at a time: on patches of a real page, across the largest batch of
// one invocation, and through the stages that read a page.
TEST(ModelContract, BatchesGiveTheOutputsOfOneByOne) {
  auto nets = installed_networks();
  if (!nets) GTEST_SKIP() << "models not installed yet";
  const cv::Mat sheet = photo_sheet();
  ASSERT_FALSE(sheet.empty());
  Network* all[] = {nets->localisation.get(), nets->entete.get(), nets->id.get(),
                    nets->abo.get(),          nets->ticks.get(),  nets->type.get()};
  for (Network* net : all) {
    // Inputs of up to 45 x 150 = 6750 values get 131 patches, larger ones 6, which limits the work
    // on the big networks.
    const std::size_t count = net->rows() * net->cols() <= 45 * 150 ? 131 : 6;
    std::vector<float> inputs, patch;
    for (std::size_t i = 0; i < count; ++i) {
      // The remainder keeps the window inside the sheet. For a network 150 wide, x runs from 0 to
      // 330: i = 50 gives 350 mod 331 = 19. For one as high as the sheet the divisor is 1, so y
      // stays 0.
      const int x = static_cast<int>(7 * i) % (sheet.cols - net->cols() + 1);
      const int y = static_cast<int>(11 * i) % (sheet.rows - net->rows() + 1);
      shifted_window(sheet, static_cast<int>(i % 5), x, y, net->cols(), net->rows(), patch);
      inputs.insert(inputs.end(), patch.begin(), patch.end());
    }
    const auto batched = net->run_batch(inputs, count);
    ASSERT_EQ(batched.size(), count);
    // The patches of one network share one size, so input i starts at i * in.
    const std::size_t in = patch.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto alone = net->run(std::span<const float>(inputs).subspan(i * in, in));
      ASSERT_EQ(batched[i].size(), alone.size());
      // Compares bits, not values: 0 and -0 would differ. The sizes are asserted first because
      // memcmp reads the same number of floats from both sides.
      EXPECT_EQ(std::memcmp(batched[i].data(), alone.data(), alone.size() * sizeof(float)), 0)
          << "input " << i << " of " << count << ", network of " << net->rows() << " x " << net->cols();
    }
  }

  // The same comparison through the stages, which arrange their own batches: a single differing
  // pixel of the map is enough to fail.
  const Localisation a = localise(sheet, *nets->localisation, 0.5);
  OneByOne loc(*nets->localisation);
  const Localisation b = localise(sheet, loc, 0.5);
  EXPECT_EQ(cv::countNonZero(a.map != b.map), 0);
  EXPECT_EQ(a.candidates, b.candidates);

  // Its wrappers refer to the networks in nets, which is declared earlier and therefore destroyed
  // later.
  Networks single;
  single.localisation = std::make_unique<OneByOne>(*nets->localisation);
  single.entete = std::make_unique<OneByOne>(*nets->entete);
  single.id = std::make_unique<OneByOne>(*nets->id);
  single.abo = std::make_unique<OneByOne>(*nets->abo);
  single.ticks = std::make_unique<OneByOne>(*nets->ticks);
  single.type = std::make_unique<OneByOne>(*nets->type);
  const HeaderReading ha = read_header(sheet, *nets, 100), hb = read_header(sheet, single, 100);
  EXPECT_EQ(ha.code_votes, hb.code_votes);
  EXPECT_EQ(ha.subject_votes, hb.subject_votes);
  std::vector<run::Centre> centres;
  // Twenty rows at heights 45, 75 and so on up to 615, inside the 640 of the sheet. They need not
  // fall on real questions, since only the agreement of the two readings is checked.
  for (int i = 0; i < 20; ++i) centres.push_back({360, 45.0 + 30 * i, std::nullopt});
  for (const run::Centre& c : centres) {
    const RowReading ra = read_row(sheet, *nets, c), rb = read_row(sheet, single, c);
    EXPECT_EQ(ra.sums, rb.sums);
    EXPECT_EQ(ra.type_votes, rb.type_votes);
  }
  EXPECT_EQ(read_answers(sheet, *nets, centres), read_answers(sheet, single, centres));
}

}  // namespace
}  // namespace elvan::reader
