#pragma once
// What the X server knows of the program's top-level windows. Kept apart from
// the tests: Xlib's macros clash with GoogleTest's names.
#include <string>
#include <vector>

struct XWindowInfo {
  std::string title;       // _NET_WM_NAME
  bool maximized = false;  // _NET_WM_STATE holds the vertical maximized state
};

// Without a window manager, GTK's toplevels are children of the root window
// and carry the initial state GTK asked for. Empty when there is no display.
std::vector<XWindowInfo> x_toplevels();
