// Message dialogs: a modal GtkMessageDialog on the focused window, else the first one.

#include <fstream>

#include <nlohmann/json.hpp>

#include "gtk_backend.h"

namespace fw::gtk {
namespace {

// Info, and any value outside the listed kinds, maps to an information dialog.
GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

// The parent is the active window. If no window is active, it is the earliest-created window that
// still has a widget; with no windows at all, the dialog has no parent. For example, with windows
// created first "main" and then "prefs", and neither active, "main" is the parent.
std::optional<std::string> GtkBackend::show_message_dialog(const MessageDialog& dialog) {
  GtkWindow* parent = nullptr;
  const WebViewWindow* first = nullptr;
  for (const auto& [label, record] : windows_) {
    if (!record->window) continue;
    if (gtk_window_is_active(GTK_WINDOW(record->window))) {
      parent = GTK_WINDOW(record->window);
      break;
    }
    if (!first || record->created < first->created) first = record.get();
  }
  if (!parent && first) parent = GTK_WINDOW(first->window);
  // Each shown dialog is appended to the trace file as one compact JSON line. Invalid UTF-8 is
  // replaced rather than thrown on.
  if (!options_.trace_file.empty()) {
    std::string parent_label;
    for (const auto& [label, record] : windows_)
      if (parent && record->window == GTK_WIDGET(parent)) parent_label = label;
    const nlohmann::json shown{
        {"parent", parent_label}, {"title", dialog.title}, {"message", dialog.message}, {"buttons", dialog.buttons}};
    std::ofstream(options_.trace_file, std::ios::app)
        << "message-dialog " << shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

  // With no buttons given, the dialog still gets a single "Ok" button.
  const std::vector<std::string> labels = dialog.buttons.empty() ? std::vector<std::string>{"Ok"} : dialog.buttons;
  GtkWidget* widget =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  // Closing the parent destroys the dialog under gtk_dialog_run; this reference keeps
  // the object valid until it is dropped here.
  g_object_ref(widget);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  // Button i answers with response id i; GTK's own ids are negative.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(widget), labels[i].c_str(), static_cast<gint>(i));
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);  // labels stand as given
  }
  // Response 0 is the first label, so Enter and the initial focus both pick it.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  if (GtkWidget* default_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), 0))
    gtk_widget_grab_focus(default_button);

  // This blocks in a nested main loop until a button is pressed or the dialog is closed.
  const gint response = gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  // Closing the dialog without a button gives a negative GTK response, which maps to no answer.
  // For example, with buttons {"Yes","No"}, response 1 returns "No".
  if (response < 0 || static_cast<std::size_t>(response) >= labels.size()) return std::nullopt;
  return labels[static_cast<std::size_t>(response)];
}

}  // namespace fw::gtk
