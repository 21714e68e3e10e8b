// The plugin's page API, as embedded from page/page_api.js.

#include <framework/plugins/dialog.h>

namespace fw::plugins::dialog {
namespace embedded {
extern const std::string_view page_api;
}  // namespace embedded

std::string_view page_api_script() { return embedded::page_api; }

}  // namespace fw::plugins::dialog
