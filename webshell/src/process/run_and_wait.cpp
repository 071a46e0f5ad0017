#include "process/run_and_wait.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/gerror.hpp"
#include "base/gobject.hpp"

namespace webshell {

Finished run_and_wait(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                               (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
    GError* error = nullptr;
    Finished ran;
    auto child = GRef<GSubprocess>::adopt(g_subprocess_newv(args.data(), flags, &error));
    if (!child) {
        ran.error = take_message(error);
        return ran;
    }
    ran.started = true;
    gchar* out = nullptr;
    gchar* err = nullptr;
    if (!g_subprocess_communicate_utf8(child.get(), input ? input->c_str() : nullptr, nullptr, &out, &err, &error)) {
        ran.error = take_message(error);
    } else {
        ran.ok = g_subprocess_get_if_exited(child.get()) && g_subprocess_get_exit_status(child.get()) == 0;
        ran.out = out != nullptr ? out : "";
        ran.error = err != nullptr ? g_strstrip(err) : "";
        if (!ran.ok && ran.error.empty()) ran.error = fmt::format("{} failed", argv[0]);
    }
    g_free(out);
    g_free(err);
    return ran;
}

} // namespace webshell
