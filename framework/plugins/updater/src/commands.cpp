// The updater's page commands. Each runs on a runtime worker and answers from there; update
// objects and downloaded bytes stay in the application's resource table until the page closes them.

#include <framework/plugins/updater.h>

#include <limits>

#include <framework/page_call.h>
#include <framework/page_channel.h>

namespace fw::plugins::updater {
namespace {

using nlohmann::json;

// The caller's request options: headers as [name, value] pairs, a timeout in milliseconds.
Result<> apply_options(const PageCall& call, Updater& updater) {
  if (const json* headers = call.arg("headers"); headers && !headers->is_null()) {
    if (!headers->is_array())
      return error("invalid args `headers` for command: expected a list of name and value pairs");
    std::vector<RequestHeader> pairs;
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return error("invalid args `headers` for command: expected a list of name and value pairs");
      }
      pairs.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    updater.with_headers(std::move(pairs));
  }
  if (const json* timeout = call.arg("timeout"); timeout && !timeout->is_null()) {
    if (!timeout->is_number() || timeout->get<double>() < 0) {
      return error("invalid args `timeout` for command: expected a number of milliseconds");
    }
    updater.with_timeout(std::chrono::milliseconds(static_cast<std::int64_t>(timeout->get<double>())));
  }
  return {};
}

Result<std::uint32_t> rid_argument(const PageCall& call, std::string_view key) {
  const json* rid = call.arg(key);
  if (!rid || !rid->is_number_integer() || rid->get<std::int64_t>() < 0 ||
      rid->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return error("invalid args `" + std::string(key) + "` for command: expected a resource id");
  }
  return rid->get<std::uint32_t>();
}

// Download events for the page's channel, when the call named one.
DownloadEvents channel_events(const PageChannel& channel) {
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

std::optional<std::uint64_t> channel_id(const PageCall& call) {
  const json* id = call.arg("onEvent");
  if (id && id->is_number_unsigned()) return id->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

struct UpdaterPlugin::Resource {
  std::optional<Updater> updater;
  std::optional<UpdateOffer> offer;
  std::optional<std::string> bytes;
};

bool UpdaterPlugin::handle_command(const AppHandle& app, std::string_view command, PageCall& call) {
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
    return false;
  }
  // The arguments and the responder move to the worker; the page waits for the answer.
  auto owned = std::make_shared<PageCall>(std::move(call));
  app.runtime().spawn([this, app, name = std::string(command), owned] {
    PageCall& page_call = *owned;
    auto answer = [&]() -> Result<json> {
      if (name == "check") {
        auto made = executable_ ? updater_for(app, *executable_) : updater(app);
        if (!made) return error(made.error());
        if (auto applied = apply_options(page_call, *made); !applied) return error(applied.error());
        auto offer = made->check();
        if (!offer) return error(offer.error());
        if (!*offer) return json(nullptr);
        json metadata = {{"currentVersion", (*offer)->current_version},
                         {"version", (*offer)->version},
                         {"date", (*offer)->pub_date ? json(*(*offer)->pub_date) : json(nullptr)},
                         {"body", (*offer)->notes ? json(*(*offer)->notes) : json(nullptr)},
                         {"rawJson", (*offer)->raw_json}};
        auto held = std::make_shared<Resource>();
        held->updater.emplace(std::move(*made));
        held->offer = std::move(**offer);
        metadata["rid"] = app.resources().add(std::move(held));
        return metadata;
      }
      if (name == "install") {
        auto update_rid = rid_argument(page_call, "updateRid");
        if (!update_rid) return error(update_rid.error());
        auto bytes_rid = rid_argument(page_call, "bytesRid");
        if (!bytes_rid) return error(bytes_rid.error());
        auto update = app.resources().get<Resource>(*update_rid);
        auto bytes = app.resources().get<Resource>(*bytes_rid);
        if (!update || !update->offer) return error("no update object with resource id " + std::to_string(*update_rid));
        if (!bytes || !bytes->bytes) return error("no downloaded bytes with resource id " + std::to_string(*bytes_rid));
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
      Updater updater = *update->updater;
      if (auto applied = apply_options(page_call, updater); !applied) return error(applied.error());
      const auto id = channel_id(page_call);
      const PageChannel channel = id ? app.page_channel(page_call, *id) : PageChannel();
      const DownloadEvents events = channel_events(channel);
      auto bytes = updater.download(
          *update->offer,
          [&] {
            channel.send({{"event", "Finished"}});
          },
          events);
      if (!bytes) return error(bytes.error());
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
  return true;
}

}  // namespace fw::plugins::updater
