#pragma once
// The program's one window. It owns every control and binds each control event to its handler
// (shell/handlers.h); the handlers reach the controls by name through controls().
#include <QWidget>

#include <memory>

#include "layout/control_drag.h"
#include "layout/layout_saver.h"
#include "shell/program_state.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace melkora {

class Clock;
class FeedbackLabel;
class Hyperlink;
class LoopModeButton;
class MediaPlayer;
class Mp3FilePlayer;
class NoticeRelay;
class Slider;
class SongListWidget;
class SpacedListBox;

// The controls under the names of the window description, which are also their object names
// and the keys of the layout file.
struct Controls {
    Hyperlink* 超级链接框2 = nullptr;
    Hyperlink* 超级链接框1 = nullptr;
    QCheckBox* 选择框2 = nullptr;
    SpacedListBox* 列表框_预热 = nullptr;
    Slider* 滑块条_音量 = nullptr;
    QLabel* 标签_音量 = nullptr;
    QPushButton* 按钮_搜 = nullptr;
    QLabel* 标签1 = nullptr;
    QLineEdit* 编辑框_搜 = nullptr;
    QTextEdit* 编辑框_歌词 = nullptr;
    QLabel* 图片框_image = nullptr;
    FeedbackLabel* 标签_name = nullptr;
    Clock* 时钟1 = nullptr;
    QLabel* 标签_时间 = nullptr;
    QPushButton* 按钮_停止 = nullptr;
    LoopModeButton* 按钮_循环 = nullptr;  // beside 按钮_停止; not a control of the free layout
    Slider* 滑块条_进度 = nullptr;
    MediaPlayer* 媒体播放 = nullptr;
    QCheckBox* 选择框1 = nullptr;
    QLineEdit* 编辑框_保存目录 = nullptr;
    QPushButton* 按钮_下载 = nullptr;
    QPushButton* 按钮_获取 = nullptr;
    SongListWidget* 超级列表框1 = nullptr;
    QLineEdit* 编辑框_输入 = nullptr;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(ProgramState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    Controls& controls() { return controls_; }
    ProgramState& state() { return state_; }
    // The toolkit's MP3 file player, which plays the temporary copy of a song that cannot stream.
    Mp3FilePlayer& file_player() { return *file_player_; }
    // How the download engine's notices reach this window from the engine's thread.
    const std::shared_ptr<NoticeRelay>& notice_relay() const { return notice_relay_; }
    // True from the moment the window is closed: loops that wait inside a handler give up.
    bool is_closing() const { return closing_; }
    // Moves the keyboard focus between the suggestions and the input box. Qt gives no focus to a
    // hidden widget, so while the suggestions are hidden the input box hands them its keys.
    void focus_suggestions(bool to_suggestions);

    // The drag of a play-page control in free-layout mode, from press to release.
    ControlDrag& control_drag() { return control_drag_; }
    // The layout file's saves: coalesced while the window moves, written off this thread.
    LayoutSaver& layout_saver() { return layout_saver_; }

    // The window's size with its frame, as the layout file keeps it.
    QSize outer_size() const;
    void set_outer_size(int width, int height);

    // Opens the window centred on its screen, at its size with frame.
    void show_centred();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void create_controls();
    void create_top_row();
    void create_play_page();
    void create_download_row();
    void stack_overlapping_controls();
    void describe_controls_for_screen_readers();
    void order_tab_chain();
    void bind_events();
    void bind_mouse_and_key_events();
    bool route_key_to_hidden_suggestions(QObject* watched, QEvent* event);

    ProgramState& state_;
    Controls controls_;
    Mp3FilePlayer* file_player_ = nullptr;
    std::shared_ptr<NoticeRelay> notice_relay_;
    bool closing_ = false;
    bool keys_to_hidden_suggestions_ = false;
    ControlDrag control_drag_;
    LayoutSaver layout_saver_;
};

}  // namespace melkora
