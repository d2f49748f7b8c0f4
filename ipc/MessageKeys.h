#pragma once

namespace Corvane::IPC::MessageKeys {

// Names shared by both transports and their services.
inline constexpr const char* servicePrefix = "com.Corvane."; // system service name = prefix + server name
inline constexpr const char* socketPrefix = "/tmp/Corvane."; // socket path = prefix + server name
inline constexpr const char* source = "source";              // the sender's name
inline constexpr const char* message = "message";            // the payload
inline constexpr const char* reply = "reply";                // socket frames: whether a reply is expected
inline constexpr const char* notif = "notif";                // socket frames: a notification's payload

} // namespace Corvane::IPC::MessageKeys
