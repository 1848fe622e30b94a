/*
 * Creates the download engine at start-up. At exit it empties the shared player and download items
 * and has the engine destroy itself before the pointer frees it.
 */
#include "shell/program_state.h"

namespace melkora {

void setup_program_state(ProgramState& state) {
    state.lyric_lines = {};
    state.task_params = TaskParams{};
    state.download_object = std::make_unique<DownloadEngine>();
}

void teardown_program_state(ProgramState& state) {
    state.lyric_lines = {};
    state.download_name.clear();
    state.task_params = TaskParams{};
    if (state.download_object) state.download_object->destroy();
    state.download_object.reset();
}

}  // namespace melkora
