#pragma once
// The shell's diagnostic lines on standard error, one per event:
//   "[orvane-desktop][deep-link][{event}] {detail}\n"
//
// Sign-in values never appear in clear: the values of the query parameters "code", "state"
// and "next" become kRedactedValue wherever a line shows a URL, a URL list or an argument
// list. Callers build such details only through the formatters below (or the log_* helpers
// that use them) and pass one of the event names of `log_event`.

#include <span>
#include <string>
#include <string_view>

#include <url/url.h>

namespace orvane {

// The event names of the lines.
namespace log_event {
inline constexpr std::string_view get_current = "get_current";
inline constexpr std::string_view on_open_url = "on_open_url";
inline constexpr std::string_view run_event_opened = "run_event_opened";
inline constexpr std::string_view single_instance = "single-instance";
inline constexpr std::string_view handle = "handle";
inline constexpr std::string_view startup = "startup";
inline constexpr std::string_view updater = "updater";
inline constexpr std::string_view webview = "webview";
}  // namespace log_event

// Stands for every masked sign-in value.
inline constexpr std::string_view kRedactedValue = "[redacted]";

// Writes the whole line with one write to descriptor 2 while holding the process-wide
// standard-error lock, so lines of different threads never interleave. A closed standard
// error drops the line; nothing is reported to the caller. `detail` is written as given,
// except that its control characters are escaped (fw::one_line): a detail that carries
// outside text still makes exactly one line.
void log_deep_link_event(std::string_view event, std::string_view detail);

// A query (without "?") with the values of "code", "state" and "next" masked. Names are
// compared as the hand-off reads them: without tabs and line breaks, form-urlencoded
// decoded. Pairs without "=" and everything else stay unchanged.
std::string mask_sign_in_query(std::string_view query);

// A URL's text or any other text: the query (after the first "?" up to the first "#" or the
// end) masked as above.
std::string mask_sign_in_values(std::string_view text);

// "[" + each URL in its structured form with the query masked, separated by ", " + "]".
std::string format_url_list(std::span<const url::Url> urls);

// "[" + each argument masked, double-quoted and escaped, separated by ", " + "]".
std::string format_argument_list(std::span<const std::string> arguments);

// `prefix` + the URL's text, masked.
void log_url(std::string_view event, std::string_view prefix, std::string_view url_text);
// "urls=" + format_url_list.
void log_url_list(std::string_view event, std::span<const url::Url> urls);
// "args=" + format_argument_list.
void log_argument_list(std::string_view event, std::span<const std::string> arguments);

}  // namespace orvane
