/* Saves the whole X screen as a PNG: the window tests' screenshots.
   capture_ecran FICHIER.png */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  GdkWindow* racine = gdk_get_default_root_window();
  GdkPixbuf* image = gdk_pixbuf_get_from_window(racine, 0, 0, gdk_window_get_width(racine), gdk_window_get_height(racine));
  if (!image) return 1;
  gboolean ok = gdk_pixbuf_save(image, argv[1], "png", NULL, NULL);
  g_object_unref(image);
  return ok ? 0 : 1;
}
