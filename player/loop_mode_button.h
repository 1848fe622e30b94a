#pragma once
// The small button beside the stop button that shows and sets how the player goes on after a
// song: a click cycles the loop modes (不循环 → 列表循环 → 单曲循环), its context menu (right
// click, or the menu key) picks a mode and switches shuffle. It keeps its place beside the stop
// button, wherever the free layout moves that.
#include <QToolButton>

#include "player/play_order.h"

class QMenu;

namespace melkora {

class LoopModeButton : public QToolButton {
    Q_OBJECT
public:
    // `stop_button` is the control it stands beside; both share the parent.
    LoopModeButton(QWidget& stop_button, QWidget* parent);

    // Shows the modes as they are now, from whichever side changed them.
    void show_modes(LoopMode mode, bool shuffle);
    LoopMode shown_mode() const { return mode_; }
    bool shown_shuffle() const { return shuffle_; }
    QMenu& modes_menu() { return *menu_; }

    // The caption, and the description that the tooltip and assistive tools read.
    static QString caption(LoopMode mode, bool shuffle);
    static QString description(LoopMode mode, bool shuffle);

signals:
    void loop_mode_chosen(LoopMode mode);
    void shuffle_chosen(bool on);
    // Emitted by show_modes after every change.
    void modes_shown();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stand_beside_stop_button();
    void open_menu_below();

    QWidget& stop_button_;
    QMenu* menu_ = nullptr;
    LoopMode mode_ = LoopMode::none;
    bool shuffle_ = false;
};

}  // namespace melkora
