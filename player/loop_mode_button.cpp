/*
 * Builds the loop-mode tool button, its checkable mode menu and shuffle action, and keeps it
 * placed beside the stop button through an event filter on that button. Clicks and menu choices
 * only emit signals; the caption, tooltip and menu check marks change only when show_modes is
 * called with the modes now in force. So the owner must answer each signal by calling show_modes,
 * or the button keeps showing the old modes.
 */
#include "player/loop_mode_button.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "shell/qt_text.h"

namespace melkora {

namespace {

// Pixels between the stop button's right edge and this button, and this button's fixed width.
constexpr int k_gap = 6;
constexpr int k_width = 62;

QString mode_name(LoopMode mode) {
    switch (mode) {
        case LoopMode::track: return ui_text("单曲循环");
        case LoopMode::playlist: return ui_text("列表循环");
        case LoopMode::none: break;
    }
    return ui_text("不循环");
}

// Click order none → playlist → track → none; any value outside the switch also falls back to
// none.
LoopMode next_in_cycle(LoopMode mode) {
    switch (mode) {
        case LoopMode::none: return LoopMode::playlist;
        case LoopMode::playlist: return LoopMode::track;
        case LoopMode::track: break;
    }
    return LoopMode::none;
}

}  // namespace

LoopModeButton::LoopModeButton(QWidget& stop_button, QWidget* parent) : QToolButton(parent), stop_button_(stop_button) {
    setObjectName(ui_text("按钮_循环"));
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    menu_ = new QMenu(this);
    auto* modes = new QActionGroup(menu_);
    for (const LoopMode mode : {LoopMode::none, LoopMode::playlist, LoopMode::track}) {
        QAction* action = menu_->addAction(mode_name(mode));
        action->setCheckable(true);
        // The mode is stored as data so show_modes can tell mode actions from the shuffle action,
        // which carries no data.
        action->setData(static_cast<int>(mode));
        modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { emit loop_mode_chosen(mode); });
    }
    menu_->addSeparator();
    QAction* shuffle = menu_->addAction(ui_text("随机播放"));
    shuffle->setCheckable(true);
    connect(shuffle, &QAction::triggered, this, [this](bool on) { emit shuffle_chosen(on); });
    // mode_ is not advanced here: two clicks with no show_modes in between both ask for the same
    // next mode.
    connect(this, &QToolButton::clicked, this, [this] { emit loop_mode_chosen(next_in_cycle(mode_)); });
    stop_button_.installEventFilter(this);
    stand_beside_stop_button();
    // Sets the first caption, tooltip and check marks before any mode is known.
    show_modes(LoopMode::none, false);
}

QString LoopModeButton::caption(LoopMode mode, bool shuffle) {
    if (!shuffle) return mode_name(mode);
    switch (mode) {
        case LoopMode::track: return ui_text("单曲随机");
        case LoopMode::playlist: return ui_text("随机循环");
        case LoopMode::none: break;
    }
    return ui_text("随机一轮");
}

QString LoopModeButton::description(LoopMode mode, bool shuffle) {
    return ui_text("循环：") + mode_name(mode) + ui_text("；随机播放：") + ui_text(shuffle ? "开" : "关") +
           ui_text("（单击换循环模式，右键或菜单键开关随机播放）");
}

void LoopModeButton::show_modes(LoopMode mode, bool shuffle) {
    mode_ = mode;
    shuffle_ = shuffle;
    setText(caption(mode, shuffle));
    setToolTip(description(mode, shuffle));
    setAccessibleDescription(description(mode, shuffle));
    const QList<QAction*> actions = menu_->actions();
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        // Mode actions are checked when their data equals the mode; the shuffle action, whose data
        // is invalid, follows `shuffle`.
        action->setChecked(action->data().isValid() ? action->data().toInt() == static_cast<int>(mode) : shuffle);
    }
    emit modes_shown();
}

void LoopModeButton::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request opens the menu at the pointer; a keyboard request opens it under the button.
    if (event->reason() == QContextMenuEvent::Mouse) {
        menu_->popup(event->globalPos());
    } else {
        open_menu_below();
    }
    event->accept();
}

// The menu key and Shift+F10 open the menu from the keyboard; taken here, the key makes no
// second menu through the platform's own context-menu event.
void LoopModeButton::keyPressEvent(QKeyEvent* event) {
    const bool menu_key = event->key() == Qt::Key_Menu ||
                          (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!menu_key) {
        QToolButton::keyPressEvent(event);
        return;
    }
    open_menu_below();
    event->accept();
}

void LoopModeButton::open_menu_below() { menu_->popup(mapToGlobal(rect().bottomLeft())); }

bool LoopModeButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &stop_button_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        stand_beside_stop_button();
    // The event is passed on, never swallowed, so the stop button still handles its own moves and
    // resizes.
    return QToolButton::eventFilter(watched, event);
}

// To the right of the stop button, as tall as it and centred on it.
void LoopModeButton::stand_beside_stop_button() {
    const QRect stop = stop_button_.geometry();
    // QRect::right() is the last pixel inside, hence +1. Stop at (100,50), 80×30: right()=179, so
    // x=186, y=52, width 62, height 26.
    setGeometry(stop.right() + 1 + k_gap, stop.top() + 2, k_width, stop.height() - 4);
}

}  // namespace melkora
