// The asset scheme: files embedded in the executable, served to the web view.

#include "gtk_backend.h"

namespace fw::gtk {
namespace {

// The default web context outlives any backend and takes a scheme only once, so the
// scheme is registered once per process and served by the backend that exists now.
// Main thread only, like every WebKit call.
GtkBackend* asset_server = nullptr;

}  // namespace

void GtkBackend::register_asset_scheme() {
  static const bool registered = [] {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &GtkBackend::on_asset_request,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    return true;
  }();
  (void)registered;
  asset_server = this;
}

void GtkBackend::unregister_asset_server() {
  if (asset_server == this) asset_server = nullptr;
}

void GtkBackend::set_asset_handler(std::function<AssetResponse(std::string_view url)> handler) {
  asset_handler_ = std::move(handler);
}

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  GtkBackend* self = asset_server;
  AssetResponse response{500, "text/plain", {}};
  try {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (self && self->asset_handler_) response = self->asset_handler_(uri ? uri : "");
  } catch (...) {
    response = AssetResponse{500, "text/plain", {}};
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        response.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace fw::gtk
