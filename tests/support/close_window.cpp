// Kept apart from session.h: Xlib's macros (None, Status, Success) clash with other headers.
#include <X11/Xlib.h>

namespace e2e {

bool CloseWindow(unsigned long window);

bool CloseWindow(unsigned long window) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy, window, False, NoEventMask, &e) != 0;
  XFlush(dpy);
  XCloseDisplay(dpy);
  return sent;
}

}  // namespace e2e
