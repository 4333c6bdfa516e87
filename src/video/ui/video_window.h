#pragma once
// "Acquisition vidéo": the choice of the camera, crop and lens correction,
// their file, and the live preview that feeds `cropped` every 15 ms.
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "common/working_folder.h"
#include "run/run_state.h"
#include "video/capture.h"
#include "video/frame.h"

class QDialog;
class QToolButton;
class QWidget;

namespace elvan::video::ui {

// The program-wide video values: `source`, `ip_camera`, `vid`.
struct VideoContext {
  run::RunState& state;
  common::WorkingFolder folder;
  Capture vid;
  int source = 0;          // -1: the IP camera
  std::string ip_camera;
  VideoSettings settings;  // the window's lists; they live with the window
  // Message boxes; tests record them instead.
  std::function<void(QWidget*, const QString& title, const QString& text)> message;
  // The IP address entry; tests answer it. Empty optional: "Quitter".
  std::function<std::optional<QString>(QWidget*)> ask_ip;
  QPointer<QDialog> window;

  VideoContext(run::RunState& s, common::WorkingFolder f, SourceFactory factory = opencv_source,
               std::chrono::milliseconds timeout = Capture::kTimeout);
  VideoSource current() const { return source < 0 ? VideoSource{-1, ip_camera} : VideoSource{source, {}}; }
  void open_current() { vid.open(current()); }
};

// Opens the window (not modal, kept above the main window) and a capture on
// `source`; closing it stops the preview and releases the capture.
QDialog* acquisition_video(QWidget* parent, VideoContext& ctx);

// The modal "IP caméra" entry.
std::optional<QString> ip_cam_dialog(QWidget* parent);

// The small "+" and "-" buttons of the settings windows.
QToolButton* step_button(QWidget* parent, const QString& text, const char* name, int width);

// The message of a capture that gave no frame, or "" when there is none to give.
QString capture_failure_text(const VideoSource& source, Capture::State state, std::uint64_t frames_before);

}  // namespace elvan::video::ui
