#pragma once
// Which pages of the main window may use the camera and the microphone.

#include <string_view>

namespace palavero {

// A page of the local web application server or of the development
// server: "http://" then exactly 127.0.0.1 or localhost, with an optional
// all-digit port. Character by character: no case folding, no decoding.
bool is_allowed_local_address(std::string_view uri);

} // namespace palavero
