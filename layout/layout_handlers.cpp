// Free layout in the window: the mode's switch, dragging the play-page controls, and the layout
// file read at start-up and written after each drag, move or resize while the mode is on. A drag
// saves once, at its release; moves and resizes come in bursts and are saved a few times a second.
#include <QCheckBox>
#include <QPalette>

#include <array>

#include "layout/control_drag.h"
#include "layout/ini_file.h"
#include "layout/layout_rules.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"

namespace melkora {

namespace {

// The eight controls in the file's order; their object names are their keys.
std::array<QWidget*, 8> movable_controls(MainWindow& window) {
    std::array<QWidget*, 8> controls{};
    for (std::size_t k = 0; k < controls.size(); ++k)
        controls[k] = window.findChild<QWidget*>(ui_text(k_layout_controls[k]), Qt::FindDirectChildrenOnly);
    return controls;
}

void save_layout(MainWindow& window) {
    std::array<LayoutPair, 8> places{};
    const std::array<QWidget*, 8> controls = movable_controls(window);
    for (std::size_t k = 0; k < controls.size(); ++k) places[k] = {controls[k]->x(), controls[k]->y()};
    const QSize size = window.outer_size();
    // The places are read here, on the window's thread; the disk is left to the writer's worker.
    window.layout_saver().writer().write(layout_file_path(), layout_entries(places, size.width(), size.height()));
}

void load_layout(MainWindow& window) {
    const std::string path = layout_file_path();
    const LayoutPlan plan = plan_layout_load([&path](std::string_view section, std::string_view key) {
        return read_ini_value(path, section, key, "");
    });
    const std::array<QWidget*, 8> controls = movable_controls(window);
    for (std::size_t k = 0; k < controls.size(); ++k)
        if (plan.places[k]) controls[k]->move(plan.places[k]->first, plan.places[k]->second);
    if (plan.size) window.set_outer_size(plan.size->first, plan.size->second);
}

}  // namespace

void sync_layout(MainWindow& window, bool load) {
    if (load) {
        load_layout(window);
    } else {
        save_layout(window);
    }
}

void toggle_free_layout(MainWindow& window) {
    ProgramState& state = window.state();
    state.free_layout_mode = window.controls().选择框2->isChecked();
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, state.free_layout_mode ? QColor(Qt::white) : QPalette().color(QPalette::Window));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
}

// The control follows the mouse until the button is released; the file is written then, once.
bool start_control_drag(MainWindow& window, QWidget& control) {
    if (!window.state().free_layout_mode) return false;
    control.raise();
    window.control_drag().begin(control, [&window] { sync_layout(window, false); });
    return true;
}

void window_moved(MainWindow& window) {
    if (window.state().free_layout_mode) window.layout_saver().save_soon();
}

void window_resized(MainWindow& window) {
    if (window.state().free_layout_mode) window.layout_saver().save_soon();
}

}  // namespace melkora
