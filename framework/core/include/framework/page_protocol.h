#pragma once
// The names the native side and the core page API share on the wire, defined once. The
// page-script embedding reads this header too: core.js names each constant as
// '@kName@' and gets its value at build time, so the two ends cannot drift. Keep every
// constant in the form `inline constexpr char kName[] = "text";`, the text free of
// quotes and backslashes.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

// The script-message handler that every call travels through.
inline constexpr char kPageMessageHandler[] = "shell_ipc";

// Keys of a posted message: {cmd, args, token} or {cmd, bytes, token}.
inline constexpr char kMessageCommandKey[] = "cmd";
inline constexpr char kMessageArgsKey[] = "args";
inline constexpr char kMessageBytesKey[] = "bytes";
inline constexpr char kMessageTokenKey[] = "token";

// Keys of the reply envelope {ok, value}: resolved or rejected with the value.
inline constexpr char kReplyResolvedKey[] = "ok";
inline constexpr char kReplyValueKey[] = "value";

// The global page-API object, and its hidden function that hands a callback its data.
inline constexpr char kPageApiObject[] = "__SHELL__";
inline constexpr char kPageRunCallback[] = "__runCallback";

// What a call settles with when nobody answered it: the handler dropped it, or the
// answer never reached the page.
inline constexpr char kUnansweredRejection[] = "the command got no answer";

// The script that hands `data` to the page's callback `callback_id`. The data is
// written as ASCII JSON, a valid script literal that nothing in it can end.
std::string page_callback_script(std::uint64_t callback_id, const nlohmann::json& data);

}  // namespace fw
