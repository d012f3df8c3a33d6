// The request thread: a GMainContext of its own run by a GMainLoop, work handed in through idle
// sources, the slot counts by kind (shared with the calling threads) and the cancel hooks of running requests.
#include "update/http_loop.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace velmora {

struct HttpLoop::Impl {
    std::size_t max_requests;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    // Taken by the calling threads, given back on the loop thread.
    std::atomic<std::size_t> taken[2] = {0, 0};  // by RequestKind
    std::size_t total_taken() const { return taken[0] + taken[1]; }
    std::atomic<bool> stopping{false};
    // Loop thread only.
    std::map<const void*, std::function<void()>> cancels;

    static gboolean run_work(gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }
    static void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

    void post(std::function<void()> work) {
        // An idle source rather than g_main_context_invoke: that would run inline on the loop thread.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Impl::run_work, new std::function<void()>(std::move(work)), &Impl::free_work);
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

HttpLoop::HttpLoop(std::size_t max_requests) : impl_(std::make_unique<Impl>()) {
    impl_->max_requests = max_requests;
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([impl = impl_.get()] {
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        // Requests cancelled at the stop still hand back their last callbacks: let them run briefly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (impl->total_taken() > 0 && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(impl->context, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (g_main_context_iteration(impl->context, FALSE)) {}
        g_main_context_pop_thread_default(impl->context);
    });
}

HttpLoop::~HttpLoop() {
    impl_->post([impl = impl_.get()] {
        impl->stopping = true;
        auto cancels = std::move(impl->cancels);
        impl->cancels.clear();
        for (auto& [owner, cancel] : cancels) cancel();
        g_main_loop_quit(impl->loop);
    });
    if (impl_->thread.joinable()) impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

void HttpLoop::post(std::function<void()> work) { impl_->post(std::move(work)); }

GMainContext* HttpLoop::context() const { return impl_->context; }

bool HttpLoop::try_take_slot(RequestKind kind) {
    auto& count = impl_->taken[static_cast<int>(kind)];
    std::size_t taken = count.load();
    do {
        if (impl_->stopping || taken >= impl_->max_requests) return false;
    } while (!count.compare_exchange_weak(taken, taken + 1));
    return true;
}

void HttpLoop::give_slot(RequestKind kind) {
    auto& count = impl_->taken[static_cast<int>(kind)];
    std::size_t taken = count.load();
    while (taken > 0 && !count.compare_exchange_weak(taken, taken - 1)) {}
}

bool HttpLoop::stopping() const { return impl_->stopping; }

void HttpLoop::on_stop(const void* owner, std::function<void()> cancel) { impl_->cancels[owner] = std::move(cancel); }

void HttpLoop::forget(const void* owner) { impl_->cancels.erase(owner); }

std::string HttpLoop::busy_text() const {
    return "Zu viele gleichzeitige Update-Anfragen (höchstens " + std::to_string(impl_->max_requests) +
           ") — bitte später erneut versuchen.";
}

}  // namespace velmora
