#pragma once
// A window made when it is first needed rather than when the program starts: the
// install function of a subsystem says how to make it, and the window is built the
// first time a command shows it (or a test reaches it). Copies share the one window,
// so the commands' handlers can hold the handle by value.
//
//   w.configDrv = LazyWindow<TConfig_Drv>([&form] { return new TConfig_Drv(links, &form); });
//   ShowModeless(w.configDrv.get());                  // built here the first time
//   if (auto* cfg = w.configDrv.built()) cfg->...;    // only if it exists: builds nothing
//
// A window destroyed since (closed with Qt::WA_DeleteOnClose, or deleted) is built again
// on the next use. What must outlive the window is kept outside it.
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

template <class Window>
class LazyWindow {
public:
    LazyWindow() = default;
    explicit LazyWindow(std::function<Window*()> make) : state_(std::make_shared<State>()) {
        state_->make = std::move(make);
    }

    // The window, built now when it does not exist.
    Window* get() const {
        if (!state_) return nullptr;
        if (!state_->window) state_->window = state_->make();
        return state_->window.data();
    }
    // The window when it has been built, else nullptr; never builds it.
    Window* built() const { return state_ ? state_->window.data() : nullptr; }

    Window* operator->() const { return get(); }
    Window& operator*() const { return *get(); }
    operator Window*() const { return get(); }  // NOLINT: a handle stands for its window

private:
    struct State {
        std::function<Window*()> make;
        QPointer<Window> window;
    };
    std::shared_ptr<State> state_;
};
