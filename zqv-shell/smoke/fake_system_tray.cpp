// A stand-in XEmbed system tray for the end-to-end tests, as desktops without
// a StatusNotifier host have: it owns the _NET_SYSTEM_TRAY_S0 selection, docks
// every icon that asks into a strip at the top left of the screen (icon N at
// x = 24 * N, 24 x 24 pixels), and appends each docked window's id to a file:
//
//   zqv_fake_system_tray LOG_FILE [--without-save-set]
//
// The log file is made (empty) once the selection is owned. As a real tray
// does, it puts each icon in its save-set, so that the X server gives the
// icon back to the root window when the tray ends, however it ends. With
// --without-save-set it doesn't: its end takes the icons' windows along.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <fstream>
#include <string_view>

namespace {

constexpr int kIconSize = 24;
constexpr long kRequestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY

void send_message(Display* display, Window to, Atom type, long mask, long a, long b, long c, long d, long e) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  event.xclient.data.l[3] = d;
  event.xclient.data.l[4] = e;
  XSendEvent(display, to, False, mask, &event);
}

}  // namespace

int main(int argc, char** argv) {
  const bool save_set = argc == 2;
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "--without-save-set")) {
    std::fputs("usage: zqv_fake_system_tray LOG_FILE [--without-save-set]\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("zqv_fake_system_tray: no display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // stays where it is put, whatever the window manager
  attributes.background_pixel = 0xcccccc;
  const Window strip = XCreateWindow(display, root, 0, 0, 8 * kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, strip);
  const long horizontal = 0;
  XChangeProperty(display, strip, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(display, selection, strip, CurrentTime);
  if (XGetSelectionOwner(display, selection) != strip) {
    std::fputs("zqv_fake_system_tray: another tray owns the selection\n", stderr);
    return 1;
  }
  // Tells icons that wait for a tray that there is one now.
  send_message(display, root, XInternAtom(display, "MANAGER", False), StructureNotifyMask, CurrentTime,
               static_cast<long>(selection), static_cast<long>(strip), 0, 0);
  XFlush(display);
  std::ofstream(argv[1], std::ios::app).flush();

  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != kRequestDock)
      continue;
    const Window icon = static_cast<Window>(event.xclient.data.l[2]);
    if (save_set) XAddToSaveSet(display, icon);
    XReparentWindow(display, icon, strip, docked * kIconSize, 0);
    XResizeWindow(display, icon, kIconSize, kIconSize);
    send_message(display, icon, xembed, NoEventMask, CurrentTime, kEmbeddedNotify, 0, static_cast<long>(strip), 0);
    XMapRaised(display, icon);
    XSync(display, False);
    ++docked;
    std::ofstream(argv[1], std::ios::app) << "0x" << std::hex << icon << "\n";
  }
}
