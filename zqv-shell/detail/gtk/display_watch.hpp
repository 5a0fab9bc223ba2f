#pragma once
// The app ends when its X display goes away, whatever its threads are doing.
// GTK ends the process itself when its main loop notices, but a main thread
// held up (waiting for a stuck worker, or in a shutdown that can't finish)
// never does, and the app would live on without a display. So a thread of
// its own holds a second connection to the display and ends the process a
// moment after that connection breaks.

#include <string>

namespace zqv::shell::gtk {

// Starts the watch of the X display `name` (main thread, once).
void watch_display(const std::string& name);

}  // namespace zqv::shell::gtk
