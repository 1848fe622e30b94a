/*
 * Moves a widget with the mouse. note_press stores the press point, and begin records the widget
 * and where it stood. handle moves the widget by the pointer's travel since the press on each move
 * and ends the drag on release. The widget is held through a QPointer, so once it is deleted
 * handle ignores every event.
 */
#include "layout/control_drag.h"

#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace melkora {

namespace {

// Kept inside the window, so a control can never be dragged out of reach.
QPoint inside_parent(const QWidget& control, QPoint place) {
    const QWidget* parent = control.parentWidget();
    if (parent == nullptr) return place;
    // With a control larger than its parent the range would be empty; max pins such a control at
    // 0.
    const int right = std::max(0, parent->width() - control.width());
    const int bottom = std::max(0, parent->height() - control.height());
    return {std::clamp(place.x(), 0, right), std::clamp(place.y(), 0, bottom)};
}

bool belongs_to(const QWidget& control, QObject* watched) {
    // Walks up the parent chain, so events sent to any descendant of the control count as the
    // drag's.
    for (QObject* object = watched; object != nullptr; object = object->parent())
        if (object == &control) return true;
    return false;
}

}  // namespace

void ControlDrag::begin(QWidget& control, std::function<void()> on_release) {
    control_ = &control;
    start_place_ = control.pos();
    on_release_ = std::move(on_release);
}

bool ControlDrag::handle(QObject* watched, QEvent* event) {
    if (control_.isNull() || !belongs_to(*control_, watched)) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            // The offset is measured in global coordinates, which do not change when the control
            // itself moves, unlike positions local to the control.
            const QPoint moved = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - press_at_;
            control_->move(inside_parent(*control_, start_place_ + moved));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const QPoint moved = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - press_at_;
            control_->move(inside_parent(*control_, start_place_ + moved));
            // Cleared before the callback runs, so active() is already false inside it.
            control_.clear();
            // exchange empties on_release_ first, so the callback runs once even if it starts a
            // new drag.
            if (auto finished = std::exchange(on_release_, {})) finished();
            return true;
        }
        case QEvent::MouseButtonPress:
        // Presses and double clicks are swallowed so neither the control nor its children react
        // during the drag.
        case QEvent::MouseButtonDblClick: return true;
        default: return false;
    }
}

}  // namespace melkora
