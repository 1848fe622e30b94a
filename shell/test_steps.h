#pragma once
// What a test that starts the real program, installed, has it do as a user would with the mouse.
// It comes from the environment, so the program still reads no command line:
//   MELKORA_TEST_STEPS  comma-separated steps, run one after another once the message loop runs:
//                       the object name of a button or check box clicks it, "move" moves the
//                       window by 10 pixels, "play" plays the first row of the song list as a
//                       double click does, "search:<keyword>" loads the list of a keyword as
//                       Enter in the search box does, "tick" ticks every row. Each step is traced ("step <name>", see test_hook.h)
//                       once its handler has returned; an unknown step is traced as such.
// Without it nothing happens.
namespace melkora {

class MainWindow;

void run_test_steps(MainWindow& window);

}  // namespace melkora
