/* A host's main window owned by another process: a plain native X window at
 * the geometry given on the command line ("X Y WIDTH HEIGHT"). Prints the
 * window's id in hex once the window is mapped, then keeps it until its
 * standard input closes. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: native_window X Y WIDTH HEIGHT\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, (int16_t)atoi(argv[1]), (int16_t)atoi(argv[2]),
                    (uint16_t)atoi(argv[3]), (uint16_t)atoi(argv[4]), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  static const char title[] = "host main window";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  xcb_map_window(c, w);
  xcb_flush(c);
  for (xcb_generic_event_t* e; (e = xcb_wait_for_event(c)) != NULL;) {
    const int mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
    free(e);
    if (mapped) break;
  }
  printf("0x%x\n", (unsigned)w);
  fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
