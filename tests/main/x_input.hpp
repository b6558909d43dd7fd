#pragma once
// Input as a user gives it, through the X server's test extension: pointer
// moves and key presses reach whichever window holds the grab. Kept apart from
// the tests: Xlib's macros clash with GoogleTest's names.
#include <string>
#include <vector>

// Moves the pointer to (x, y) on the root window; false without a display.
bool x_move_pointer(int x, int y);
// Presses and releases each key in turn (X key names: "Down", "Return").
bool x_press_keys(const std::vector<std::string>& keys);
