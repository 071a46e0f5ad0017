/*
 * Decides whether WebKit's DMA-BUF renderer is turned off. renderer_facts gathers the user's two
 * renderer variables, whether the NVIDIA driver's proc file exists and each render node under
 * /dev/dri with its kernel driver; choose_renderer turns these into a choice and a log line;
 * apply_renderer_choice sets the disable variable when the choice asks. choose_renderer reads
 * nothing itself, so made-up facts test it.
 */
#include "webshell/app/renderer.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "webshell/base/paths.hpp"

namespace webshell {
namespace {

// Drivers whose render nodes render nothing on a GPU.
bool software_only(const RenderNode& node) { return node.driver == "vgem" || node.driver == "vkms"; }

} // namespace

RendererChoice choose_renderer(const RendererFacts& facts) {
    // Checked in order: the user's DMA-BUF variable, the user's compositing variable, NVIDIA, then
    // render nodes; either user variable leaves the renderer as the user set it.
    if (facts.user_dmabuf)
        return {false, fmt::format("[render] DMA-BUF renderer as set by the user: {}={}", k_dmabuf_variable,
                                   *facts.user_dmabuf)};
    if (facts.user_compositing)
        return {false, fmt::format("[render] renderer left to the user's {}={}", k_compositing_variable,
                                   *facts.user_compositing)};
    if (facts.nvidia_driver) return {true, "[render] DMA-BUF renderer off: proprietary NVIDIA driver"};
    const RenderNode* gpu = nullptr;
    // The first node whose driver is not vgem or vkms is taken; a node whose driver could not be
    // read has an empty name and counts as a GPU.
    for (const RenderNode& node : facts.render_nodes)
        if (!software_only(node)) {
            gpu = &node;
            break;
        }
    // Names the first node, e.g. "render node renderD128 has no GPU (vgem)".
    if (gpu == nullptr)
        return {true, facts.render_nodes.empty()
                          ? "[render] DMA-BUF renderer off: no GPU render node"
                          : fmt::format("[render] DMA-BUF renderer off: render node {} has no GPU ({})",
                                        facts.render_nodes.front().name, facts.render_nodes.front().driver)};
    return {false, fmt::format("[render] DMA-BUF renderer on: GPU render node {}{}", gpu->name,
                               gpu->driver.empty() ? "" : fmt::format(" ({})", gpu->driver))};
}

RendererFacts renderer_facts() {
    namespace fs = std::filesystem;
    RendererFacts facts;
    facts.user_dmabuf = env(k_dmabuf_variable);
    facts.user_compositing = env(k_compositing_variable);
    // Errors go into error instead of throwing; a missing /dev/dri leaves render_nodes empty,
    // which reads as no GPU.
    std::error_code error;
    facts.nvidia_driver = fs::exists("/proc/driver/nvidia/version", error);
    for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        std::error_code unknown;
        // The driver is the last part of the sysfs symlink's target; if it cannot be read the
        // driver stays empty.
        const fs::path driver = fs::read_symlink(fs::path("/sys/class/drm") / name / "device" / "driver", unknown);
        facts.render_nodes.push_back({name, unknown ? "" : driver.filename().string()});
    }
    return facts;
}

RendererChoice apply_renderer_choice() {
    RendererChoice choice = choose_renderer(renderer_facts());
    if (choice.disable_dmabuf) setenv(k_dmabuf_variable, "1", 1);
    return choice;
}

} // namespace webshell
