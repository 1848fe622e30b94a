#pragma once
// Waiting on the window's thread: the window goes on handling its events, and the thread sleeps
// between them instead of spinning a core.
namespace melkora {

void wait_handling_events(int milliseconds);

}  // namespace melkora
