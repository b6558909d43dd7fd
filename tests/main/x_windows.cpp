#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

std::vector<XWindowInfo> x_toplevels() {
  std::vector<XWindowInfo> found;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return found;
  const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom state_atom = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom max_vert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], name_atom, 0, 1024, False, utf8, &type, &format,
                           &items, &rest, &data) != Success ||
        !data)
      continue;
    XWindowInfo info{std::string(reinterpret_cast<char*>(data), items), false};
    XFree(data);
    data = nullptr;
    if (XGetWindowProperty(display, children[i], state_atom, 0, 64, False, XA_ATOM, &type, &format,
                           &items, &rest, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < items; ++k) info.maximized |= atoms[k] == max_vert;
      XFree(data);
    }
    found.push_back(info);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return found;
}
