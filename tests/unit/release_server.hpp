#pragma once
// A release server on the loopback for the updater's tests.

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Answers from a table and notes what it was asked.
class ReleaseServer {
public:
    struct Answer {
        guint status = 200;
        std::string body;
    };
    struct Asked {
        std::string path, accept, agent;
    };

    // With a certificate, it speaks https.
    explicit ReleaseServer(GTlsCertificate* certificate = nullptr) {
        // The promise lives on the constructor's stack and the thread holds it by reference; this
        // holds up only because the constructor waits on it below before returning.
        std::promise<void> up;
        m_thread = std::thread([this, &up, certificate] {
            // Made the thread default so the server's sources attach to m_context, the context
            // that m_loop runs.
            g_main_context_push_thread_default(m_context);
            m_server = soup_server_new("tls-certificate", certificate, nullptr);
            soup_server_add_handler(m_server, nullptr, &ReleaseServer::handle, this, nullptr);
            soup_server_listen_local(m_server, 0,
                                     static_cast<SoupServerListenOptions>(
                                         SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0)),
                                     nullptr);
            GSList* uris = soup_server_get_uris(m_server);
            m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            up.set_value();
            g_main_loop_run(m_loop);
            g_object_unref(m_server);
            g_main_context_pop_thread_default(m_context);
        });
        up.get_future().wait();
    }
    // The quit is queued on the server's context, not called from this thread; the loop and
    // context are released only after the join.
    ~ReleaseServer() {
        g_main_context_invoke(
            m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    std::string url(const std::string& path, const char* scheme = "http") const {
        return fmt::format("{}://127.0.0.1:{}{}", scheme, m_port, path);
    }
    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    std::vector<Asked> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self_ptr) {
        auto* self = static_cast<ReleaseServer*>(self_ptr);
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        auto header = [&](const char* name) {
            const char* value = soup_message_headers_get_one(headers, name);
            return std::string(value != nullptr ? value : "");
        };
        // Held while recording and while looking up the answer, since set() and asked() may run at
        // the same moment on another thread.
        std::lock_guard lock(self->m_mutex);
        self->m_asked.push_back({path, header("Accept"), header("User-Agent")});
        auto found = self->m_answers.find(path);
        Answer answer = found != self->m_answers.end() ? found->second : Answer{404, ""};
        soup_server_message_set_status(message, answer.status, nullptr);
        // A 204 gets its status alone, with no body or content type.
        if (answer.status != 204)
            soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                             answer.body.data(), answer.body.size());
    }

    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    SoupServer* m_server = nullptr;
    guint m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<Asked> m_asked;
};

} // namespace testing_support
