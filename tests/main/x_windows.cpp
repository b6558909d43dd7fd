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

namespace {

std::string net_wm_name(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &rest,
                         &data) != Success ||
      !data)
    return {};
  std::string name(reinterpret_cast<char*>(data), items);
  XFree(data);
  return name;
}

struct Found {
  Window window;
  Window frame;
  std::string title;
};

void walk(Display* display, Window window, Window frame, std::vector<Found>& out) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    const Window top = frame ? frame : children[i];
    std::string title = net_wm_name(display, children[i]);
    if (!title.empty()) out.push_back({children[i], top, std::move(title)});
    walk(display, children[i], top, out);
  }
  if (children) XFree(children);
}

std::vector<Found> named_windows(Display* display) {
  std::vector<Found> out;
  walk(display, DefaultRootWindow(display), 0, out);
  return out;
}

}  // namespace

std::vector<XClientWindow> x_clients() {
  std::vector<XClientWindow> clients;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return clients;
  const Window root = DefaultRootWindow(display);
  for (const Found& f : named_windows(display)) {
    XClientWindow c{.title = f.title};
    XWindowAttributes attributes;
    Window child = 0;
    if (XGetWindowAttributes(display, f.window, &attributes)) {
      c.width = attributes.width;
      c.height = attributes.height;
      XTranslateCoordinates(display, f.window, root, 0, 0, &c.x, &c.y, &child);
    }
    if (XGetWindowAttributes(display, f.frame, &attributes)) {
      c.frame_width = attributes.width;
      c.frame_height = attributes.height;
      XTranslateCoordinates(display, f.frame, root, 0, 0, &c.frame_x, &c.frame_y, &child);
    }
    clients.push_back(c);
  }
  XCloseDisplay(display);
  return clients;
}

bool x_iconify(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool sent = false;
  for (const Found& f : named_windows(display))
    if (f.title == title) sent = XIconifyWindow(display, f.window, DefaultScreen(display)) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

XScreen x_screen() {
  XScreen screen;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return screen;
  screen.width = DisplayWidth(display, DefaultScreen(display));
  screen.height = DisplayHeight(display, DefaultScreen(display));
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &screen.pointer_x, &screen.pointer_y, &wx, &wy,
                &mask);
  XCloseDisplay(display);
  return screen;
}
