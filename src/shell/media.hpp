#pragma once
// Camera and microphone for the main window.

#include "webshell/app/app.hpp"

namespace palavero {

// Switches on media streams, WebRTC and Media Source Extensions in the
// main window's web view and answers its capture permission requests;
// logs why when that window is missing. Called from the setup hook.
void enable_media_capture(const webshell::AppHandle& app);

} // namespace palavero
