/*
 * Checks choose_renderer against a table of cases. Each case gives two optional user settings, a
 * list of render nodes (name and driver) and a flag, and expects whether DMA-BUF is turned off
 * together with the exact log line.
 */
#include <gtest/gtest.h>

#include "webshell/app/renderer.hpp"

namespace {

using webshell::RenderNode;

TEST(Renderer, TheUserFirstThenTheDriverThenTheRenderNodes) {
    struct Case {
        const char* name;
        webshell::RendererFacts facts;
        bool disable_dmabuf;
        const char* log_line;
    };
    // Both nodes are named renderD128 and differ only in driver, so only the driver decides
    // whether a node counts as a GPU.
    const RenderNode intel{"renderD128", "i915"};
    const RenderNode virtual_gem{"renderD128", "vgem"};
    // For example, in "a GPU after a node without one" the vgem node is passed over and renderD129
    // (amdgpu) is chosen. Any user setting wins, and then disable_dmabuf stays false even for "1",
    // because the user's own value is left in place.
    const Case cases[] = {
        {"no render node", {}, true, "[render] DMA-BUF renderer off: no GPU render node"},
        {"a GPU", {std::nullopt, std::nullopt, {intel}, false}, false,
         "[render] DMA-BUF renderer on: GPU render node renderD128 (i915)"},
        {"a GPU whose driver is unknown", {std::nullopt, std::nullopt, {{"renderD129", ""}}, false}, false,
         "[render] DMA-BUF renderer on: GPU render node renderD129"},
        {"only a node without a GPU", {std::nullopt, std::nullopt, {virtual_gem}, false}, true,
         "[render] DMA-BUF renderer off: render node renderD128 has no GPU (vgem)"},
        {"a GPU after a node without one", {std::nullopt, std::nullopt, {virtual_gem, {"renderD129", "amdgpu"}}, false},
         false, "[render] DMA-BUF renderer on: GPU render node renderD129 (amdgpu)"},
        {"the NVIDIA driver, even with a node", {std::nullopt, std::nullopt, {{"renderD128", "nvidia"}}, true}, true,
         "[render] DMA-BUF renderer off: proprietary NVIDIA driver"},
        {"the user keeps it on", {"0", std::nullopt, {}, true}, false,
         "[render] DMA-BUF renderer as set by the user: WEBKIT_DISABLE_DMABUF_RENDERER=0"},
        {"the user turns it off", {"1", std::nullopt, {intel}, false}, false,
         "[render] DMA-BUF renderer as set by the user: WEBKIT_DISABLE_DMABUF_RENDERER=1"},
        {"the user's compositing choice", {std::nullopt, "1", {}, false}, false,
         "[render] renderer left to the user's WEBKIT_DISABLE_COMPOSITING_MODE=1"},
    };
    for (const Case& c : cases) {
        const auto choice = webshell::choose_renderer(c.facts);
        EXPECT_EQ(choice.disable_dmabuf, c.disable_dmabuf) << c.name;
        EXPECT_EQ(choice.log_line, c.log_line) << c.name;
    }
}

} // namespace
