/*
 * Runs the comma-separated steps from MELKORA_TEST_STEPS against the main window, one per pass of
 * the event loop. run_test_steps splits the list and queues the first pass. run_from runs one
 * step, traces it and queues itself with the rest. It stops once the window is gone or closing, or
 * the list is empty.
 */
#include "shell/test_steps.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <string>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"
#include "shell/test_hook.h"

namespace melkora {

namespace {

// Named steps are matched first, so a button whose object name equals one of them can't be clicked
// this way. Any other step is looked up as a QAbstractButton child by object name, and false means
// none exists.
bool run_step(MainWindow& window, const QString& step) {
    if (step == QStringLiteral("move")) {
        window.move(window.pos() + QPoint(10, 10));
        return true;
    }
    if (step == QStringLiteral("play")) {
        window.controls().超级列表框1->set_current_selection(0);
        play_selected_song(window);
        return true;
    }
    if (step.startsWith(QStringLiteral("search:"))) {
        // mid(7) drops the seven characters of "search:"; for example, search:mira loads mira.
        load_song_list(window, from_qstring(step.mid(7)));
        return true;
    }
    if (step == QStringLiteral("tick")) {
        SongListWidget& list = *window.controls().超级列表框1;
        for (int row = 0; row < list.row_count(); ++row) list.set_ticked(row, true);
        return true;
    }
    auto* button = window.findChild<QAbstractButton*>(step);
    if (button == nullptr) return false;
    button->click();
    return true;
}

// Each step waits for the one before: a handler that waits for the service returns only then.
void run_from(QPointer<MainWindow> window, QStringList steps) {
    // QPointer becomes null when the window is destroyed, so a pass queued before that does
    // nothing.
    if (window.isNull() || window->is_closing() || steps.isEmpty()) return;
    const QString step = steps.takeFirst();
    const bool known = run_step(*window, step);
    trace_for_tests((known ? "step " : "unknown step ") + std::string(step.toUtf8().constData()));
    // A zero timer puts the rest behind events already pending. The lambda holds its own copy of
    // the shortened list.
    QTimer::singleShot(0, window, [window, steps] { run_from(window, steps); });
}

}  // namespace

void run_test_steps(MainWindow& window) {
    const QString list = qEnvironmentVariable("MELKORA_TEST_STEPS");
    if (list.isEmpty()) return;
    QPointer<MainWindow> target(&window);
    // SkipEmptyParts drops empty steps, such as one after a trailing comma.
    const QStringList steps = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QTimer::singleShot(0, &window, [target, steps] { run_from(target, steps); });
}

}  // namespace melkora
