// One page call through the real web engine, against the bare round trip of a
// script-message reply with nothing of ours in between.
//
//   shell:  core.invoke → the "shell_ipc" handler → the framework's bridge (token, access
//           check against the application's own tables, the event module's "unlisten") →
//           the reply envelope settles the promise;
//   floor:  a second window, plain WebKitGTK, whose message handler with reply answers
//           every message at once with the same envelope, the page awaiting postMessage.
//
// Both windows live in one process on the framework's GTK loop. Each page times its own
// calls with performance.now(): after a warm-up, one sample is many awaited calls one
// after the other. The pages take turns, one sample at a time, the order swapped every
// pair, so both see about the same machine load.
//
// Usage: bench_bridge_page [--samples S] [--calls N]
// Needs an X display; stops with a message without one.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <framework/app.h>
#include <framework/backends/gtk.h>
#include <gtk/gtk.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>
#include <url/url.h>
#include <webkit2/webkit2.h>

namespace {

struct Settings {
  int samples = 30;
  int calls = 1000;
  int warmup = 1000;
};

// What both pages run: `call` makes one call and settles with its answer; `ready()` and
// `done(microseconds per call)` tell the driver, which starts each sample with go().
std::string measuring_script(const Settings& settings) {
  const std::string calls = std::to_string(settings.calls);
  return "const measure = async () => {\n"
         "  const start = performance.now();\n"
         "  for (let i = 0; i < " +
         calls +
         "; ++i) await call();\n"
         "  return ((performance.now() - start) * 1000 / " +
         calls +
         ").toFixed(3);\n"
         "};\n"
         "window.go = () => measure().then(done, (e) => failed(String(e)));\n"
         "(async () => { for (let i = 0; i < " +
         std::to_string(settings.warmup) + "; ++i) await call(); })().then(ready, (e) => failed(String(e)));\n";
}

// The call the core page API makes, and the message it posts for it.
constexpr std::string_view kCall =
    "window.__SHELL__.core.invoke('plugin:event|unlisten', { event: 'bench', eventId: 1 })";
constexpr std::string_view kPostedMessage =
    "{ cmd: 'plugin:event|unlisten', args: { event: 'bench', eventId: 1 }, token: '0123456789abcdef0123456789abcdef' }";
constexpr std::string_view kEnvelope = R"({"ok":true,"value":null})";

enum class Page { Shell, Floor };

struct Driver {
  Settings settings;
  std::optional<fw::AppHandle> app;  // set by the setup hook
  WebKitWebView* floor_view = nullptr;
  std::vector<Page> schedule;  // who measures next, one entry per sample
  std::size_t next = 0;
  int ready = 0;
  std::vector<double> shell, floor;
  std::optional<std::string> failure;

  explicit Driver(Settings chosen) : settings(chosen) {
    for (int pair = 0; pair < settings.samples; ++pair) {
      schedule.push_back(pair % 2 ? Page::Floor : Page::Shell);
      schedule.push_back(pair % 2 ? Page::Shell : Page::Floor);
    }
  }

  void start_next() {
    if (next == schedule.size()) {
      app->request_exit(0);
      return;
    }
    if (schedule[next++] == Page::Shell) {
      if (auto started = app->backend().evaluate_script("main", "go()"); !started) fail(started.error());
    } else {
      webkit_web_view_evaluate_javascript(floor_view, "go()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  void on_ready() {
    if (++ready == 2) start_next();
  }
  void on_sample(Page page, std::string_view text) {
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
      fail("a page reported \"" + std::string(text) + "\"");
      return;
    }
    (page == Page::Shell ? shell : floor).push_back(value);
    start_next();
  }
  void fail(std::string why) {
    if (!failure) failure = std::move(why);
    app->request_exit(1);
  }
};

// --- the shell's page, served by the framework's asset scheme ---

class BenchPage final : public fw::Assets {
 public:
  explicit BenchPage(std::string html) : html_(std::move(html)) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/index.html" && path != "index.html") return std::nullopt;
    return std::vector<std::uint8_t>(html_.begin(), html_.end());
  }
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<fw::CspHash> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::string html_;
};

// The shell's page reports by navigating to shell://localhost/<what>?<detail>, which the
// navigation callback reads and cancels.
std::string shell_page(const Settings& settings) {
  return "<!doctype html><body><script>\n"
         "const tell = (what, detail) => { location.href = 'shell://localhost/' + what + '?' + "
         "encodeURIComponent(detail); };\n"
         "const ready = () => tell('ready', ''), done = (figure) => tell('sample', figure),\n"
         "      failed = (why) => tell('failed', why);\n"
         "const call = () => " +
         std::string(kCall) + ";\n" + measuring_script(settings) + "</script>";
}

bool on_shell_navigation(Driver& driver, const url::Url& target) {
  if (target.scheme() != "shell" || target.pathname() == "/index.html") return true;
  std::string detail(target.search());
  if (!detail.empty()) detail.erase(0, 1);
  detail = url::percent_decode(detail);
  if (target.pathname() == "/ready")
    driver.on_ready();
  else if (target.pathname() == "/sample")
    driver.on_sample(Page::Shell, detail);
  else
    driver.fail("the shell's page: " + detail);
  return false;
}

// --- the floor: a plain web view and one message handler with reply ---

gboolean on_floor_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) noexcept {
  auto* driver = static_cast<Driver*>(data);
  JSCContext* context = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    JSCValue* answer = jsc_value_new_from_json(context, kEnvelope.data());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  // Not a call: "ready", "sample <figure>" or "failed <why>".
  JSCValue* nothing = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  gchar* text = jsc_value_to_string(value);
  try {
    const std::string_view report = text ? text : "";
    if (report == "ready")
      driver->on_ready();
    else if (report.starts_with("sample "))
      driver->on_sample(Page::Floor, report.substr(7));
    else
      driver->fail("the floor's page: " + std::string(report));
  } catch (...) {
  }
  g_free(text);
  return TRUE;
}

std::string floor_page(const Settings& settings) {
  return "<!doctype html><body><script>\n"
         "const channel = window.webkit.messageHandlers.bench;\n"
         "const ready = () => channel.postMessage('ready'), done = (figure) => channel.postMessage('sample ' + "
         "figure),\n"
         "      failed = (why) => channel.postMessage('failed ' + why);\n"
         "const message = " +
         std::string(kPostedMessage) +
         ";\n"
         "const call = () => channel.postMessage(message).then((reply) => {\n"
         "  if (!reply || reply.ok !== true) throw new Error('unexpected reply');\n"
         "  return reply.value;\n"
         "});\n" +
         measuring_script(settings) + "</script>";
}

// Opens the floor's window on the running loop. GTK is up: the backend started it.
WebKitWebView* open_floor(Driver& driver) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_floor_message), &driver);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_move(GTK_WINDOW(window), 1000, 0);  // beside the shell's, both in view
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);  // the view holds it
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), floor_page(driver.settings).c_str(), "http://localhost/");
  return WEBKIT_WEB_VIEW(view);
}

// --- figures ---

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void report(const Driver& driver) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < driver.shell.size() && i < driver.floor.size(); ++i)
    ratios.push_back(driver.shell[i] / driver.floor[i]);
  const double shell = median(driver.shell), floor = median(driver.floor);
  const double fastest_shell = *std::min_element(driver.shell.begin(), driver.shell.end());
  const double fastest_floor = *std::min_element(driver.floor.begin(), driver.floor.end());
  std::printf("one page call through the web engine, microseconds per call\n");
  std::printf("(%zu samples of %d awaited calls each, taking turns)\n\n", driver.shell.size(), driver.settings.calls);
  std::printf("%-8s %10s %10s %8s\n", "", "shell", "floor", "ratio");
  std::printf("%-8s %10.1f %10.1f %7.2fx   (median of the paired ratios %.2fx)\n", "median", shell, floor,
              shell / floor, median(ratios));
  std::printf("%-8s %10.1f %10.1f %7.2fx\n", "fastest", fastest_shell, fastest_floor, fastest_shell / fastest_floor);
}

bool read_count(std::string_view text, int& into) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0) return false;
  into = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    const bool ok = i + 1 < argc && ((option == "--samples" && read_count(argv[i + 1], settings.samples)) ||
                                     (option == "--calls" && read_count(argv[i + 1], settings.calls)));
    if (!ok) {
      std::fputs("usage: bench_bridge_page [--samples S] [--calls N]\n", stderr);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fputs("bench_bridge_page: needs an X display (DISPLAY is not set; e.g. Xvfb :99 & DISPLAY=:99)\n", stderr);
    return 1;
  }

  auto backend = fw::gtk::create_backend({});
  if (!backend) {
    std::fprintf(stderr, "bench_bridge_page: %s\n", backend.error().c_str());
    return 1;
  }
  Driver driver(settings);
  fw::Builder builder;
  builder.setup([&driver](fw::AppHandle app) -> fw::Result<> {
    driver.app = app;
    fw::WindowBuilder window;
    window.label = "main";
    window.initial_url = *url::parse("shell://localhost/index.html");
    window.on_navigation = [&driver](const url::Url& target) { return on_shell_navigation(driver, target); };
    if (auto created = app.create_window(std::move(window)); !created) return std::unexpected(created.error());
    driver.floor_view = open_floor(driver);
    return {};
  });
  // The application's own permission tables and page-API scripts; only the page is ours.
  fw::AppContext context = orvane::build_app_context(orvane::make_asset_table());
  context.assets = std::make_unique<BenchPage>(shell_page(settings));
  auto app = builder.build(std::move(context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "bench_bridge_page: %s\n", app.error().c_str());
    return 1;
  }
  std::atomic<bool> finished = false;
  std::thread watchdog([&finished, handle = app->handle()] {
    for (int i = 0; i < 6000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) handle.request_exit(3);
  });
  const auto code = app->run_until_exit({});
  finished = true;
  watchdog.join();
  if (driver.failure || code != 0 || driver.shell.empty() || driver.floor.empty()) {
    std::fprintf(stderr, "bench_bridge_page: %s\n",
                 driver.failure ? driver.failure->c_str()
                 : code == 3    ? "the pages did not finish within 10 minutes"
                                : "the run ended before the pages finished");
    return 1;
  }
  report(driver);
  return 0;
}
