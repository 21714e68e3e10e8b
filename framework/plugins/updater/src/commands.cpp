// The updater's page commands. Each runs on a runtime worker and answers from there; update
// objects and downloaded bytes stay in the application's resource table until the page closes them.

#include <framework/plugins/updater.h>

#include <cmath>
#include <limits>

#include <framework/command_args.h>
#include <framework/page_call.h>
#include <framework/page_channel.h>

namespace fw::plugins::updater {
namespace {

using nlohmann::json;

// The caller's request options: headers as [name, value] pairs, a timeout in milliseconds.
Result<> apply_options(const PageCall& call, Updater& updater) {
  // The command's name, used only to label argument errors.
  const std::string_view command = command_name(call.command);
  // The outer Result fails when the argument cannot be read as JSON; an empty optional means the
  // caller gave no headers and the updater keeps those it has.
  auto headers = optional_arg<json>(call, "headers");
  if (!headers) return error(headers.error());
  if (const std::optional<json>& given = *headers) {
    const json& list = *given;
    if (!list.is_array()) {
      return error(
          argument_error(command, "headers",
                         "invalid type: " + describe_json_value(list) + ", expected a list of name and value pairs"));
    }
    // Pairs are collected first and handed over only after every one passed, so a single bad pair
    // rejects the call and sets no headers at all.
    std::vector<RequestHeader> pairs;
    for (const auto& pair : list) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return error(argument_error(
            command, "headers",
            "invalid value: " + describe_json_value(pair) + ", expected a name and value pair of strings"));
      }
      pairs.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    updater.with_headers(std::move(pairs));
  }
  auto timeout = optional_arg<double>(call, "timeout");
  if (!timeout) return error(timeout.error());
  if (const std::optional<double>& given = *timeout) {
    // Whole milliseconds that a 64-bit count holds; 2^63 itself is the first that does not.
    const double milliseconds = *given;
    // The upper bound is exclusive because 2^63 does not fit in int64_t. Example: 1500.7 passes
    // and truncates to 1500 ms, while NaN, -1 and 2^63 are rejected.
    if (!std::isfinite(milliseconds) || milliseconds < 0 || milliseconds >= 0x1p63) {
      return error(argument_error(command, "timeout",
                                  "invalid value: " + describe_json_value(*call.arg("timeout")) +
                                      ", expected milliseconds from 0 to " +
                                      std::to_string(std::numeric_limits<std::int64_t>::max())));
    }
    // The cast truncates toward zero, so fractions of a millisecond are dropped.
    updater.with_timeout(std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
  }
  return {};
}

// Resource ids are 32-bit unsigned; a missing key or a value of another type is an error.
Result<std::uint32_t> rid_argument(const PageCall& call, std::string_view key) {
  return required_arg<std::uint32_t>(call, key);
}

// Download events for the page's channel, when the call named one.
DownloadEvents channel_events(const PageChannel& channel) {
  // Started sends the total length, or null when it is unknown; Progress sends each chunk's own
  // size, not a running total. Each lambda holds its own copy of the channel.
  return {
      .on_started =
          [channel](std::optional<std::uint64_t> length) {
            channel.send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
          },
      .on_chunk =
          [channel](std::size_t chunk) {
            channel.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
          }};
}

}  // namespace

// One record serves both kinds of resource: check fills updater and offer, download fills only
// bytes. The commands tell the kinds apart by which field is set.
struct UpdaterPlugin::Resource {
  std::optional<Updater> updater;
  std::optional<UpdateOffer> offer;
  std::optional<std::string> bytes;
};

// Returns false for commands it does not handle, before touching `call`. True means the answer
// comes later through the responder.
bool UpdaterPlugin::handle_command(const AppHandle& app, std::string_view command, PageCall& call) {
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
    return false;
  }
  // The arguments and the responder move to the worker; the page waits for the answer.
  auto owned = std::make_shared<PageCall>(std::move(call));
  // The worker keeps its own std::string copy of the name rather than the view, together with the
  // shared call.
  app.runtime().spawn([this, app, name = std::string(command), owned] {
    PageCall& page_call = *owned;
    auto answer = [&]() -> Result<json> {
      if (name == "check") {
        auto made = executable_ ? updater_for(app, *executable_) : updater(app);
        if (!made) return error(made.error());
        if (auto applied = apply_options(page_call, *made); !applied) return error(applied.error());
        auto offer = made->check();
        if (!offer) return error(offer.error());
        // No newer release: resolves with null and stores no resource.
        if (!*offer) return json(nullptr);
        json metadata = {{"currentVersion", (*offer)->current_version},
                         {"version", (*offer)->version},
                         {"date", (*offer)->pub_date ? json(*(*offer)->pub_date) : json(nullptr)},
                         {"body", (*offer)->notes ? json(*(*offer)->notes) : json(nullptr)},
                         {"rawJson", (*offer)->raw_json}};
        // The updater is stored with the headers and timeout applied above, and later downloads
        // start from it.
        auto held = std::make_shared<Resource>();
        held->updater.emplace(std::move(*made));
        held->offer = std::move(**offer);
        metadata["rid"] = app.resources().add(std::move(held));
        return metadata;
      }
      // Needs the rid from check and the rid from download. A bytes rid passed as updateRid fails
      // at 126 because its offer is empty.
      if (name == "install") {
        auto update_rid = rid_argument(page_call, "updateRid");
        if (!update_rid) return error(update_rid.error());
        auto bytes_rid = rid_argument(page_call, "bytesRid");
        if (!bytes_rid) return error(bytes_rid.error());
        auto update = app.resources().get<Resource>(*update_rid);
        auto bytes = app.resources().get<Resource>(*bytes_rid);
        if (!update || !update->offer) return error("no update object with resource id " + std::to_string(*update_rid));
        if (!bytes || !bytes->bytes) return error("no downloaded bytes with resource id " + std::to_string(*bytes_rid));
        // `updater` is set wherever `offer` is, since only check fills them, and it fills both.
        if (auto installed = update->updater->install(*update->offer, *bytes->bytes); !installed) {
          return error(installed.error());
        }
        return json(nullptr);
      }
      // download, download_and_install
      auto rid = rid_argument(page_call, "rid");
      if (!rid) return error(rid.error());
      auto update = app.resources().get<Resource>(*rid);
      if (!update || !update->offer) return error("no update object with resource id " + std::to_string(*rid));
      // A copy, so options given to a download apply to it alone and leave the stored updater
      // unchanged.
      Updater updater = *update->updater;
      if (auto applied = apply_options(page_call, updater); !applied) return error(applied.error());
      auto channel_id = optional_arg<std::uint64_t>(page_call, "onEvent");
      if (!channel_id) return error(channel_id.error());
      // Without onEvent, a default-constructed channel is used and the events are still built
      // against it.
      const PageChannel channel = *channel_id ? app.page_channel(page_call, **channel_id) : PageChannel();
      const DownloadEvents events = channel_events(channel);
      auto bytes = updater.download(
          *update->offer,
          [&] {
            channel.send({{"event", "Finished"}});
          },
          events);
      if (!bytes) return error(bytes.error());
      // download stores the bytes as a new resource and answers with its rid for install;
      // download_and_install installs at once and stores nothing.
      if (name == "download") {
        auto held = std::make_shared<Resource>();
        held->bytes = std::move(*bytes);
        return json(app.resources().add(std::move(held)));
      }
      if (auto installed = updater.install(*update->offer, *bytes); !installed) return error(installed.error());
      return json(nullptr);
    };
    auto result = answer();
    if (result) {
      page_call.responder.resolve(std::move(*result));
    } else {
      page_call.responder.reject(result.error());
    }
  });
  // Handled: the answer is sent by the worker.
  return true;
}

}  // namespace fw::plugins::updater
