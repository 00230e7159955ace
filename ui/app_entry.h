#pragma once

namespace ui {
// Creates the application, shows the main window (loading a PDF given as the
// first argument) and runs the event loop; returns its exit code.
int run_application(int argc, char** argv);
}  // namespace ui
