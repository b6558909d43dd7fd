#include "x_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace {

// A short pause between events, as a hand gives them: menus act on each.
void between_events() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

}  // namespace

bool x_move_pointer(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool x_press_keys(const std::vector<std::string>& keys) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool known = true;
  for (const std::string& name : keys) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    if (code == 0) {
      known = false;
      continue;
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    between_events();
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    between_events();
  }
  XCloseDisplay(display);
  return known;
}
