#include "layout/layout_saver.h"

#include <utility>

namespace melkora {

namespace {

// At most five saves a second while the window moves; the last one comes at most this long after
// the window stops.
constexpr int k_save_delay_ms = 200;

}  // namespace

LayoutSaver::LayoutSaver(std::function<void()> save) : save_(std::move(save)) {
    timer_.setSingleShot(true);
    timer_.setInterval(k_save_delay_ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] { save_(); });
}

// A running timer is left alone: restarting it on every move would put the save off for as long
// as the window keeps moving.
void LayoutSaver::save_soon() {
    if (!timer_.isActive()) timer_.start();
}

void LayoutSaver::save_pending() {
    if (!timer_.isActive()) return;
    timer_.stop();
    save_();
}

void LayoutSaver::finish() {
    save_pending();
    writer_.finish();
}

}  // namespace melkora
