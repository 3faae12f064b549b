/* The X tools of the window tests:
     capture_ecran FICHIER.png      saves the whole screen as a PNG
     capture_ecran --fermer ID      asks window ID to close, as its close button does */
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

static int fermer(const char* id) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = (Window)strtoul(id, NULL, 0);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--fermer") == 0) return fermer(argv[2]);
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  GdkWindow* racine = gdk_get_default_root_window();
  GdkPixbuf* image = gdk_pixbuf_get_from_window(racine, 0, 0, gdk_window_get_width(racine), gdk_window_get_height(racine));
  if (!image) return 1;
  gboolean ok = gdk_pixbuf_save(image, argv[1], "png", NULL, NULL);
  g_object_unref(image);
  return ok ? 0 : 1;
}
