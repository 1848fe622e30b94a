#pragma once
// Dragging a control with the mouse, from the press that began it to the release: the control
// follows the pointer inside its window, and neither the control nor its children see the mouse
// meanwhile, so a dragged button is not clicked and a dragged slider does not move.
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QEvent;

namespace melkora {

class ControlDrag {
public:
    // The press that begins the drag, in global coordinates, is noted before the handler decides.
    void note_press(const QPoint& global_position) { press_at_ = global_position; }
    void begin(QWidget& control, std::function<void()> on_release);
    // Takes the mouse events of a drag in progress; true when the event was the drag's.
    bool handle(QObject* watched, QEvent* event);
    bool active() const { return !control_.isNull(); }

private:
    QPointer<QWidget> control_;
    QPoint press_at_;
    QPoint start_place_;
    std::function<void()> on_release_;
};

}  // namespace melkora
