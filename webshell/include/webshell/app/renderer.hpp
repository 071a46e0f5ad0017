#pragma once
// Which of WebKitGTK's renderers to use on this machine. Its DMA-BUF
// renderer costs a whole core where GL falls back to a software rasteriser
// (no GPU render node: virtual machines, remote desktops, Xvfb), and shows
// blank windows with the proprietary NVIDIA driver; a choice the user made
// in the environment always wins. Decided before GTK and WebKit start.
// This goes when WebKitGTK picks a working renderer by itself.

#include <optional>
#include <string>
#include <vector>

namespace webshell {

inline constexpr const char* k_dmabuf_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* k_compositing_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";

struct RenderNode {
    std::string name;    // "renderD128"
    std::string driver;  // the kernel driver behind it, "i915", or empty if unknown
};

struct RendererFacts {
    std::optional<std::string> user_dmabuf;       // the user's WEBKIT_DISABLE_DMABUF_RENDERER
    std::optional<std::string> user_compositing;  // the user's WEBKIT_DISABLE_COMPOSITING_MODE
    std::vector<RenderNode> render_nodes;
    bool nvidia_driver = false;  // /proc/driver/nvidia/version exists
};

struct RendererChoice {
    bool disable_dmabuf = false;  // set WEBKIT_DISABLE_DMABUF_RENDERER=1
    std::string log_line;         // says what was chosen and why
};

RendererChoice choose_renderer(const RendererFacts& facts);

// Reads the facts of this machine and process.
RendererFacts renderer_facts();

// Chooses, sets the variable where needed, and returns the choice.
RendererChoice apply_renderer_choice();

} // namespace webshell
