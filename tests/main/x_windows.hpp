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

// A client window as the window manager placed it, in root coordinates: its
// own area and that of the frame around it (the root's child that holds it).
struct XClientWindow {
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  int frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0;
};

// Every window below the root that has a _NET_WM_NAME, depth first.
std::vector<XClientWindow> x_clients();
// Asks the window manager to minimize the client window with this title.
bool x_iconify(const std::string& title);
// The screen's size and the pointer's place on it.
struct XScreen {
  int width = 0, height = 0, pointer_x = 0, pointer_y = 0;
};
XScreen x_screen();
