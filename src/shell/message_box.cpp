#include "shell/shell.h"

#include <gtk/gtk.h>

#include <string>

namespace vorlan::shell {

void show_startup_warning() {
  if (!gtk_init_check(nullptr, nullptr)) return;
  std::string text(kStartupWarningText);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_present(GTK_WINDOW(dialog));
  // Any way of closing it (OK, Return, Escape, the close button) goes on with start-up.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vorlan::shell
