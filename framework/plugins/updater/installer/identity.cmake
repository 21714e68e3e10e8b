# cmake -DIDENTIFIER=... -DKEY_FILE=... -DOUTPUT=... -P identity.cmake
# Writes the installer's built-in identity: the application identifier and the public key
# (base64 of a minisign public-key file) that signs its releases.
file(READ "${KEY_FILE}" key)
string(STRIP "${key}" key)
if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "${KEY_FILE}: not base64 text")
endif()
if(NOT IDENTIFIER MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "installer identifier \"${IDENTIFIER}\" has characters a bundle cannot carry")
endif()
set(text "#pragma once
// Generated from ${KEY_FILE}.
inline constexpr char kInstallerIdentifier[] = \"${IDENTIFIER}\";
inline constexpr char kInstallerPublicKey[] = \"${key}\";
")
file(WRITE "${OUTPUT}" "${text}")
