/*
 * Runs the editor view inside the embedded X11 window. open_embedded builds the window, the
 * presenter and the shared Inner, then installs an EditorWindow handler; the handler owns Inner
 * and the plug-in's EmbeddedWindow only watches it weakly. Every entry marks Inner in use, so a
 * call arriving while another is inside (the window calling back during a resize, say) is skipped
 * or deferred, with resizes and exposures waiting for the next timer. Redraw records how much the
 * next frame must present beyond the view's own damage.
 */
#include "lithograph/native/window.h"

#include <cmath>
#include <stdexcept>

#include "lithograph/native/preset_io.h"

namespace lithograph {

namespace {

// Marks Inner in use for the length of a call.
class Using {
public:
    // Does not nest: the destructor clears the flag outright, so each caller checks in_use before
    // taking a Using.
    explicit Using(Inner& inner) : inner_(inner) { inner_.in_use = true; }
    ~Using() { inner_.in_use = false; }
    Using(const Using&) = delete;
    Using& operator=(const Using&) = delete;

private:
    Inner& inner_;
};

}  // namespace

// ---- Inner -------------------------------------------------------------------

Status Inner::apply_scale(double new_scale) {
    scale = new_scale;
    // Zoom 1.5 at scale 2 gives 3 device pixels per faceplate unit. The view is scaled first
    // because the frame size read next comes from it.
    effective_scale = zoom * new_scale;
    view->set_scale(static_cast<float>(effective_scale));
    translator.set_scale(effective_scale, new_scale);
    const auto [w, h] = view->frame_size();
    // An empty frame is thrown as a broken precondition rather than returned as a Status.
    if (w == 0 || h == 0) throw std::logic_error("non-empty editor");
    if (Status resized = presenter->resize(w, h, new_scale); !resized) return resized;
    // Reached only after a successful resize; a failure returns first and leaves redraw as it was.
    redraw = Redraw::Everything;
    return ok_status();
}

void Inner::draw() {
    // The view draws straight into the window's surface, once the server is
    // done reading the last frame from it. A failed frame is simply tried
    // again at the next draw.
    if (!presenter->ready()) return;
    const PixelView surface = presenter->surface();
    // A surface that does not yet match the view's frame is skipped; the redraw that apply_scale
    // set stays pending.
    if (std::pair{surface.width, surface.height} != view->frame_size()) return;
    std::span<const PixelRect> damage;
    // While the editor state is borrowed elsewhere nothing is rendered, and only a requested full
    // or whole present happens.
    if (auto state = editor.try_borrow()) damage = view->render(*state, surface);
    const Result<Presenter::Shown> shown =
        presenter->present(damage, redraw == Redraw::Everything, redraw == Redraw::Whole);
    // Everything clears only once the presenter reports it showed everything; Whole clears on any
    // successful present. A failed present leaves redraw set, so the next draw repeats it.
    if (shown && (*shown == Presenter::Shown::Everything || redraw == Redraw::Whole)) redraw = Redraw::None;
}

void Inner::tick() {
    const double now = clock_ms();
    // Both the host's timer and the window's call this; one tick per 8 ms.
    if (ticked && now - last_tick < 8.0) return;
    ticked = true;
    last_tick = now;
    if (auto state = editor.try_borrow()) view->tick(*state, now);
}

// False before the view exists, so needs_render can be asked at any time.
bool Inner::has_damage() const { return view && view->has_damage(); }

// ---- the handler -------------------------------------------------------------

EventStatus EditorWindow::on_event(const WindowEvent& event) {
    Inner& in = *inner_;
    if (in.in_use) return EventStatus::Ignored;
    Using using_inner(in);
    // With text_input set, keys go back to the host unless a text field in the view wants them.
    if (std::holds_alternative<window_event::KeyChanged>(event) && in.text_input && !in.view->takes_text())
        return EventStatus::Ignored;
    if (const auto raw = in.translator.translate(event)) {
        if (auto state = in.editor.try_borrow()) {
            in.view->handle(*state, RawInput{*raw, clock_ms()});
            const CursorKind kind = in.view->cursor(*state);
            // cursor starts empty, so the first event always sends a shape; after that only
            // changes reach the window.
            if (kind != in.cursor) {
                in.cursor = kind;
                window_->set_cursor(kind);
            }
            window_->set_key_input(in.view->takes_text());
        }
    }
    if (in.needs_render()) window_->request_redraw();
    // Only hovering drags answer AcceptDrop; the X11 layer takes a drop only when this is returned
    // and files are offered.
    if (std::holds_alternative<window_event::DragEntered>(event) || std::holds_alternative<window_event::DragMoved>(event))
        return EventStatus::AcceptDrop;
    return EventStatus::Captured;
}

void EditorWindow::resized(double width, double height, double scale) {
    Inner& in = *inner_;
    if (in.in_use) {
        // Applied by the next on_timer; only the scale is used, since apply_scale reads the size
        // from the view.
        pending_resize_ = PendingResize{width, height, scale};
        return;
    }
    Using using_inner(in);
    if (in.apply_scale(scale)) window_->request_redraw();
}

void EditorWindow::damage() {
    Inner& in = *inner_;
    // An exposure upgrades only None to Whole, since Everything already covers the whole picture.
    // While in use it is left to draw's pending_exposure_.
    if (!in.in_use && in.redraw == Redraw::None) in.redraw = Redraw::Whole;
}

void EditorWindow::draw() {
    Inner& in = *inner_;
    if (in.in_use) {
        // Made up at the next timer as an Everything redraw.
        pending_exposure_ = true;
        return;
    }
    Using using_inner(in);
    in.draw();
}

void EditorWindow::on_timer() {
    Inner& in = *inner_;
    if (in.in_use) return;
    Using using_inner(in);
    if (pending_resize_) {
        // It fails only when the connection broke, after which nothing is
        // shown anyway.
        in.apply_scale(pending_resize_->scale);
        pending_resize_.reset();
    }
    if (pending_exposure_) {
        in.redraw = Redraw::Everything;
        pending_exposure_ = false;
    }
    in.tick();
    if (in.needs_render()) window_->request_redraw();
}

// ---- the handle ----------------------------------------------------------------

Result<std::unique_ptr<EmbeddedWindow>> open_embedded(std::uint32_t parent, const EmbedOptions& options,
                                                      SharedCell<EditorState> editor,
                                                      std::unique_ptr<RasterSource> raster) {
    using Opened = Result<std::unique_ptr<EmbeddedWindow>>;
    // Zero, negative, NaN or infinite scales fall back to 1.
    const double scale = options.scale > 0.0 && std::isfinite(options.scale) ? options.scale : 1.0;
    auto opened = X11Window::open(X11Options{parent, options.title, options.base_w * static_cast<double>(options.zoom),
                                             options.base_h * static_cast<double>(options.zoom), scale});
    if (!opened) return Opened::fail(opened.error());
    std::unique_ptr<EmbeddedWindow> w(new EmbeddedWindow());
    w->x11_ = std::move(*opened);

    auto presenter = Presenter::create(w->x11_->connection(), w->x11_->window(), w->x11_->depth());
    if (!presenter) return Opened::fail(presenter.error());
    // The view is built before apply_scale because apply_scale reads its frame size.
    auto inner = std::make_shared<Inner>(std::move(editor));
    inner->presenter = std::move(*presenter);
    inner->base_w = options.base_w;
    inner->base_h = options.base_h;
    inner->zoom = options.zoom;
    inner->keyboard_zoom = options.keyboard_zoom;
    inner->text_input = options.text_input;
    {
        auto state = inner->editor.try_borrow();
        // The partly built window is torn down with w when this fails.
        if (!state) return Opened::fail("the editor state is busy");
        inner->view.emplace(*state, std::move(raster));
        // File dialogs opened from this window belong to it.
        state->set_preset_io(std::make_shared<NativePresetIo>(w->x11_->window()));
    }
    if (Status applied = inner->apply_scale(scale); !applied) return Opened::fail(applied.error());
    // The handle keeps only a weak reference; the handler's shared_ptr keeps Inner alive.
    w->inner_ = inner;
    w->handler_ = std::make_unique<EditorWindow>(inner, *w->x11_);
    // Installed after the first apply_scale, so no window callback can reach a half-built Inner.
    w->x11_->set_handler(w->handler_.get());
    inner->draw();
    return w;
}

EmbeddedWindow::~EmbeddedWindow() {
    // Skipped while Inner is inside a call, since the view may be in use there.
    if (auto in = inner_.lock(); in && !in->in_use && in->view) {
        // Whatever the user was doing ends here, so no gesture stays open.
        if (auto state = in->editor.try_borrow()) {
            in->view->cancel(*state);
            in->view->close(*state);
        }
    }
    if (x11_) x11_->set_handler(nullptr);
    // The presenter lets go of the connection's shared memory before the
    // connection closes.
    handler_.reset();
    x11_.reset();
}

void EmbeddedWindow::show() { x11_->show(); }
void EmbeddedWindow::hide() { x11_->hide(); }

void EmbeddedWindow::request_redraw_if_needed() {
    auto in = inner_.lock();
    if (in && in->needs_render()) x11_->request_redraw();
}

void EmbeddedWindow::tick() {
    auto in = inner_.lock();
    if (in && !in->in_use) {
        // fence_ahead before the tick and collect after the pump, both only while no call is
        // inside.
        in->presenter->fence_ahead();
        Using using_inner(*in);
        in->tick();
    }
    request_redraw_if_needed();
    // Once the host serves the descriptor, only events already queued are handled here.
    x11_->pump(!connection_served_);
    if (in && !in->in_use) in->presenter->collect();
}

void EmbeddedWindow::on_fd() {
    connection_served_ = true;
    x11_->pump();
}

void EmbeddedWindow::set_zoom(float zoom) {
    auto in = inner_.lock();
    if (!in || in->in_use) return;
    if (zoom == in->zoom) return;
    // Stored before the resize, because the resize calls the handler's resized, which reapplies
    // the scale with this zoom.
    in->zoom = zoom;
    x11_->resize(in->base_w * static_cast<double>(zoom), in->base_h * static_cast<double>(zoom));
    x11_->request_redraw();
}

void EmbeddedWindow::set_scale(double scale) {
    // The new size reaches Inner through the window calling the handler's resized.
    if (!(scale > 0.0) || !std::isfinite(scale) || scale == x11_->scale()) return;
    x11_->set_scale(scale);
    x11_->request_redraw();
}

void EmbeddedWindow::set_badge(std::string text) {
    if (auto in = inner_.lock(); in && in->view) in->view->set_badge(std::move(text));
}

}  // namespace lithograph
