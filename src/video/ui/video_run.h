#pragma once
// The "Scanner" button on the camera, and the record and stop buttons.
#include <functional>
#include <memory>
#include <string>

#include "common/working_folder.h"
#include "reader/page_outcome.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "run/video_driver.h"

class QGraphicsScene;
class QWidget;

namespace elvan::reader {
class SheetReader;
}

namespace elvan::video::ui {

struct VideoRunWindow {
  std::function<void(const reader::PageDisplay&)> show;   // copy canvas, labels and page prompt
  std::function<void(int which, bool red)> status;
  std::function<void(bool)> browsing;
  std::function<void(int page_index)> show_page;
};

struct VideoRunContext {
  run::RunState& state;
  common::WorkingFolder folder;
  VideoRunWindow window;
  run::EndOfRunHooks end;
  run::VideoDriver driver;
  // Yes/no questions and messages; tests answer them.
  std::function<bool(QWidget*, const reader::Message&)> ask;
  std::function<void(QWidget*, const reader::Message&)> message;
  // The reader stays loaded between pages; it is built again when the proxies change.
  std::unique_ptr<reader::SheetReader> reader;
  std::string reader_proxies;
  // Tests and the bench give a reader of their own.
  std::function<std::unique_ptr<reader::SheetReader>(const reader::ReaderHooks&)> make_reader;

  VideoRunContext(run::RunState& s, common::WorkingFolder f);
  ~VideoRunContext();
};

run::VideoScan scanner_video(QWidget* parent, VideoRunContext& ctx);
void enregistrement_on(VideoRunContext& ctx);
void enregistrement_off(QWidget* parent, VideoRunContext& ctx);

// The page as the reader drew it: its preview and the drawn correction.
void draw_page_display(QGraphicsScene* scene, const reader::PageDisplay& display);

}  // namespace elvan::video::ui
