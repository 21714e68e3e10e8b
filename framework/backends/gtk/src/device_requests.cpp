// What pages ask of the device through the web engine (camera, microphone, location,
// notifications, ...): denied. Which commands a page may call is the access check's (acl).

#include "gtk_backend.h"

namespace fw::gtk {
namespace {

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void deny_permission_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), nullptr);
}

}  // namespace fw::gtk
