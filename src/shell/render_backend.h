// How the windows' pages reach the screen, chosen once before the first window is made.
#pragma once

#include <optional>
#include <string>

namespace vocadra::shell {

// Where OpenGL would draw on the processor anyway, the pages are drawn by the engine's own software path
// instead. Through OpenGL every frame of a window is composed whole, on the thread that also carries the
// pages' commands: a spinner turning in the main window then held the paste that ends a dictation up by
// about a tenth of a second. A backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stands.
// Must run after the application object exists and before any window does. Returns the line to log when
// it chose the software path.
std::optional<std::string> chooseRenderBackend();

}  // namespace vocadra::shell
