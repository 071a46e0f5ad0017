// Drives the real bridge from a page of the internal scheme in a real
// window: thousands of calls whose answers come from the GTK thread, from
// worker threads, and from answers dropped unanswered on a worker. Each
// promise must settle exactly once; run under the sanitizers, any reply
// object touched or released off the GTK thread shows up. Needs a display.
#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "test_pages.hpp"
#include "webshell/app/app.hpp"
#include "webshell/app/window.hpp"
#include "webshell/process/process_service.hpp"
#include "webshell/runtime/runtime.hpp"

namespace {

using webshell::AppHandle;
using webshell::Invocation;
using webshell::Reply;
using webshell::Respond;

constexpr int k_calls_of_each = 1500;
int g_status = 3; // no report

// Answers from a worker thread, as long-running commands do.
class StressService final : public webshell::Service {
public:
    std::string_view name() const override { return "stress"; }
    std::expected<void, std::string> init(const AppHandle&, const nlohmann::json*) override { return {}; }
    std::vector<webshell::CommandSet> command_sets() const override {
        return {{"stress", {"stress|echo", "stress|drop"}}};
    }
    std::vector<webshell::ShellCommand> commands() const override {
        return {{"stress|echo", nullptr,
                 [](const AppHandle& app, const Invocation& call, Respond respond) {
                     asio::post(app.runtime().context(),
                                [respond, n = call.args.value("n", -1)] { respond(n); });
                 }},
                {"stress|drop", nullptr, [](const AppHandle& app, const Invocation&, Respond respond) {
                     asio::post(app.runtime().context(), [respond] {});
                 }}};
    }
};

std::optional<Reply> report(const AppHandle& app, const Invocation& call) {
    if (call.command != "stress_report") return std::nullopt;
    const nlohmann::json& r = call.args;
    std::printf("%s\n", r.dump(2).c_str());
    const auto count = [&](const char* key) {
        return r.value("counts", nlohmann::json::object()).value(key, 0);
    };
    const bool good =
        r.value("settled", 0) == 4 * k_calls_of_each && count("spawner|execute ok") == k_calls_of_each &&
        count("stress|echo ok") == k_calls_of_each && count("stress|drop rejected") == k_calls_of_each &&
        count("window|inner_size ok") == k_calls_of_each &&
        r.value("errors", nlohmann::json::array()) == nlohmann::json{"the command gave no answer"};
    g_status = good ? 0 : 1;
    if (webshell::Window* window = app.window("main")) gtk_window_close(window->gtk());
    return Reply(nullptr);
}

} // namespace

int main() {
    if (!use_fresh_user_dirs("bridge-stress")) return 2;

    webshell::Config config;
    config.identity = {"Stress", "bridge-stress", "1.0"};
    webshell::WindowConfig window;
    window.label = "main";
    window.url = "/";
    window.title = "bridge stress";
    window.size = {400, 300};
    config.windows = {window};
    config.grants = {{{"main"}, true, {}, {"default", "stress", "spawner-execute"}}};

    webshell::Builder builder;
    builder.service(webshell::make_process_service())
        .service(std::make_unique<StressService>())
        .config(config)
        .assets(stress::embedded_assets())
        .invoke_handler(report, [](std::string_view name) { return name == "stress_report"; });
    auto app = builder.build();
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 2;
    }
    g_timeout_add_seconds(
        120,
        [](gpointer) -> gboolean {
            std::fprintf(stderr, "no report within 120 s\n");
            std::_Exit(4);
        },
        nullptr);
    app->run([](const AppHandle&, webshell::RunEvent event) {
        if (event != webshell::RunEvent::Exit) return;
        std::fflush(stdout);
        std::_Exit(g_status);
    });
}
