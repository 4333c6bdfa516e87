#pragma once
// "Paramètres avancés": reading thresholds, image corrections, contour
// switches, PDF quality and the proxies of the place service.
#include <string>

#include "common/working_folder.h"
#include "run/run_state.h"

class QDialog;
class QWidget;

namespace elvan::video::ui {

// One "+"/"-" setting: v + step when it stays within [lo, hi], rounded to two
// decimals; otherwise v.
double step_value(double v, double step, double lo, double hi, int direction);

// The label text of a value: "1" for the quality at first, then "2.0".
std::string value_text(double v);

// Reads "Proxy_IP.csv" and opens the modal window; returns when it closes.
// `on_open` lets tests act on the window while it is shown.
void parametres_avances(QWidget* parent, run::RunState& state, const common::WorkingFolder& folder,
                        const std::function<void(QDialog*)>& on_open = {});

}  // namespace elvan::video::ui
