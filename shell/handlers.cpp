// The handlers whose subsystems are not built yet: each does nothing until its subsystem fills it.
#include "shell/handlers.h"

namespace melkora {

void toggle_free_layout(MainWindow& /*window*/) {}
bool start_control_drag(MainWindow& /*window*/, QWidget& /*control*/) { return false; }
void window_moved(MainWindow& /*window*/) {}
void window_resized(MainWindow& /*window*/) {}
void sync_layout(MainWindow& /*window*/, bool /*load*/) {}

}  // namespace melkora
