#pragma once
// The editor as the host sees it: the "clap.gui" extension (an X11 window
// embedded in the host's, sized by the editor's zoom steps), and the host's
// timer and file-descriptor callbacks that keep it going.
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include "lithograph/clap/clap_ext.h"

namespace lithograph {

extern const clap_plugin_gui_t GUI_EXTENSION;
extern const clap_plugin_timer_support_t TIMER_EXTENSION;
extern const clap_plugin_posix_fd_support_t POSIX_FD_EXTENSION;

struct MainThread;
// Closes the editor's window, if any: the host's timer and fd registrations
// go, and edits the host has not collected are announced with a flush
// request.
void close_editor(MainThread& m);
// A zoom from a loaded state: kept for later while no editor is open; with
// one open, taken only if the host agrees to resize the editor to it.
void take_loaded_zoom(MainThread& m, float zoom);

}  // namespace lithograph
