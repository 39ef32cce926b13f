/*
 * Connects the editor window to EditorState. Raw input goes through a recognizer that turns it
 * into control events. The controller applies those events to the model, and the view then carries
 * out the requests the model has queued. Widgets are built once from the layout; the ones that
 * change on their own also go into live_, so that each sync can poll them. Open panels form a
 * stack of overlays that takes all input before the faceplate does. sync reads the log through the
 * view's cursor and redraws only the controls that changed. tick must run every frame: it pumps
 * host changes, takes in telemetry, expires flashes, and ends in a sync that render repeats
 * whenever something is stale.
 */
#include "lithograph/editor/editor_view.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "lithograph/editor/browser.h"
#include "lithograph/editor/dialog.h"
#include "lithograph/editor/dropdown.h"
#include "lithograph/editor/live.h"
#include "lithograph/editor/preset_field.h"
#include "lithograph/editor/tooltip.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

using LiveList = std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>>;

// The compositor and the live list share one widget. The list is what update_live asks, on every
// sync, whether the widget needs repainting.
std::unique_ptr<Widget> drawn(ControlId id, std::unique_ptr<EditorWidget> w, LiveList& live) {
    std::shared_ptr<EditorWidget> shared = std::move(w);
    live.emplace_back(id, shared);
    return std::make_unique<widget::Drawn>(std::move(shared));
}

// Builds exactly one widget per control, in layout order. An installed factory wins over the
// control's kind. Scopes, meters and preset fields become live widgets, dropdowns become fields,
// and any other kind except Canvas is drawn from the skin cache.
std::vector<std::unique_ptr<Widget>> build_widgets(EditorState& state, SkinCache& skins, LiveList& live) {
    const Layout& layout = state.layout();
    std::vector<std::unique_ptr<Widget>> widgets;
    widgets.reserve(layout.controls.size());
    for (const Control& c : layout.controls) {
        if (const WidgetFactory* factory = state.widget_factory(c.id)) {
            // A factory is the only way a Canvas control gets past the throw below, because the
            // factory is checked before the kind.
            widgets.push_back(drawn(c.id, (*factory)(state), live));
        } else if (std::holds_alternative<control_kind::Scope>(c.kind)) {
            widgets.push_back(drawn(c.id, std::make_unique<LiveScope>(state.live().scope_style), live));
        } else if (std::holds_alternative<control_kind::Meter>(c.kind)) {
            widgets.push_back(drawn(c.id, std::make_unique<LiveMeter>(c.id, state.live().meter_style), live));
        } else if (std::holds_alternative<control_kind::Preset>(c.kind)) {
            widgets.push_back(drawn(c.id, std::make_unique<PresetField>(), live));
        } else if (std::holds_alternative<control_kind::Dropdown>(c.kind)) {
            // Dropdown fields are not put in live_, so update_live never polls them.
            widgets.push_back(DropDownField::for_control(state, c.id));
        } else if (std::holds_alternative<control_kind::Canvas>(c.kind)) {
            throw std::logic_error("control \"" + svg_id(c) +
                                   "\" has nothing to paint it: give it a widget with EditorState::set_widget");
        } else {
            widgets.push_back(widget_for(c, skins));
        }
    }
    return widgets;
}

// The pointer shape over a control whose binding asks for none, by its
// kind: knobs, faders and selectors move up and down; scopes, meters and
// canvases only show; the rest are pressed. One overload per kind, so that a
// new kind does not compile until it has its shape.
struct CursorByKind {
    CursorKind operator()(const control_kind::Knob&) const { return CursorKind::ResizeVertical; }
    CursorKind operator()(const control_kind::Fader&) const { return CursorKind::ResizeVertical; }
    CursorKind operator()(const control_kind::Selector&) const { return CursorKind::ResizeVertical; }
    CursorKind operator()(const control_kind::Toggle&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Button&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Dropdown&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Preset&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Action&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Scope&) const { return CursorKind::Arrow; }
    CursorKind operator()(const control_kind::Meter&) const { return CursorKind::Arrow; }
    CursorKind operator()(const control_kind::Canvas&) const { return CursorKind::Arrow; }
    CursorKind operator()(const control_kind::Radio&) const { return CursorKind::Hand; }
    CursorKind operator()(const control_kind::Tab&) const { return CursorKind::Hand; }
};

}  // namespace

// The comma operator runs attach_view before build_widgets inside the compositor's argument.
// states_ holds one entry per control, and render indexes it by control id.
EditorView::EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate)
    // The view starts having read the whole log (attached before the widgets
    // are built, so that nothing they do is missed).
    : compositor_(state.layout(), (state.attach_view(), build_widgets(state, skins_, live_))),
      states_(state.layout().controls.size()),
      lettering_(Lettering::shared()),
      theme_(state.theme()),
      faceplate_(std::move(faceplate)) {
    // has_preset_field_ later decides whether a flash is shown as a notice in the tooltip's place.
    for (const Control& c : state.layout().controls)
        if (std::holds_alternative<control_kind::Preset>(c.kind)) has_preset_field_ = true;
    // Brings the compositor's pages and the recognizer's hit-testing into line with the state's
    // shown pages before any input arrives.
    sync_pages(state);
}

EditorView::~EditorView() = default;

// The tooltip's geometry depends on the scale, so the tip and the top overlay are dropped.
// Clearing synced_ makes the next render sync, and update_tip then rebuilds the tip, since it
// compares the stored scale.
void EditorView::set_scale(float scale) {
    compositor_.set_scale(scale);
    synced_ = false;
    tip_.reset();
    compositor_.set_top(nullptr);
}

std::optional<std::string> EditorView::tooltip() const {
    if (!tip_) return std::nullopt;
    return tip_->text;
}

// ---- input --------------------------------------------------------------------

void EditorView::handle(EditorState& state, const RawInput& input) {
    // Clearing synced_ makes render sync again. The pointer is tracked from presses, releases and
    // moves and is forgotten on Leave; cursor() reads it.
    synced_ = false;
    time_ = input.time;
    state.now_ms = input.time;
    const RawKind& r = input.kind;
    if (const auto* d = std::get_if<raw_kind::Down>(&r)) state.pointer = std::pair{d->x, d->y};
    if (const auto* u = std::get_if<raw_kind::Up>(&r)) state.pointer = std::pair{u->x, u->y};
    if (const auto* m = std::get_if<raw_kind::Move>(&r)) state.pointer = std::pair{m->x, m->y};
    if (std::holds_alternative<raw_kind::Leave>(r)) state.pointer.reset();

    // A drop that the preset session imports is consumed. Any other drop falls through to the
    // panel or to the recognizer like any other input.
    if (const auto* drop = std::get_if<raw_kind::Drop>(&r)) {
        if (state.presets().import_drop(drop->payload)) {
            sync(state);
            return;
        }
    }

    // While a panel is open, the faceplate sees no input. The top panel gets presses and wheel
    // turns inside it, every release and move, and every key except Escape pressed. Anything else,
    // such as a Leave or a wheel turn outside, is dropped.
    if (!panels_.empty()) {
        const std::shared_ptr<Panel> top = panels_.back();
        // The rect is taken before the panel handles input, so that apply_reply can damage where
        // the panel was if it moves or resizes.
        const Rect R = top->rect();
        auto inside = [&](float x, float y) { return x >= R.x && x < R.x + R.w && y >= R.y && y < R.y + R.h; };
        const auto* down = std::get_if<raw_kind::Down>(&r);
        const auto* wheel = std::get_if<raw_kind::Wheel>(&r);
        const auto* key = std::get_if<raw_kind::Key>(&r);
        const bool escape = key && key->down && key->key == Key{Key::Escape};
        if ((down && inside(down->x, down->y)) || std::holds_alternative<raw_kind::Up>(r) ||
            std::holds_alternative<raw_kind::Move>(r) || (wheel && inside(wheel->x, wheel->y)) || (key && !escape)) {
            apply_reply(state, R, top->input(input, state));
        } else if (down || escape) {
            // A press outside the top panel, or Escape, closes it and goes
            // no further.
            close_top();
        }
        sync(state);
        return;
    }
    // Any input other than a release or a key disarms a pending tooltip and asks dispatch to sync,
    // so the tip goes away.
    if (!std::holds_alternative<raw_kind::Up>(r) && !std::holds_alternative<raw_kind::Key>(r)) {
        if (tip_armed_) {
            tip_armed_.reset();
            resync_ = true;
        }
    }
    // The recognizer appends control events to events_, and dispatch consumes and clears them.
    recognizer_.handle(state.layout(), input, events_);
    dispatch(state);
}

void EditorView::dispatch(EditorState& state) {
    // Hover moves alone do not force a sync; any other event, or a pending resync, does.
    bool due = resync_;
    for (const AddressedEvent& e : events_)
        if (!std::holds_alternative<control_event::HoverMove>(e.event)) due = true;
    // The log's end is recorded before the events run, so a growth in the log shows that they made
    // edits.
    const std::uint64_t log_end = state.model().log().end();
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const AddressedEvent e = events_[i];
        if (std::holds_alternative<control_event::Press>(e.event) || std::holds_alternative<control_event::HoverLeave>(e.event))
            tip_armed_.reset();
        if (std::holds_alternative<control_event::HoverHold>(e.event)) tip_armed_ = e.control;
        if (std::holds_alternative<control_event::DragStart>(e.event)) dragging_ = e.control;
        if (std::holds_alternative<control_event::DragEnd>(e.event)) dragging_.reset();
        state.controller().handle_control(state.model(), e.control, e.event);
        // The engine is flushed after every single event, so it receives the edits in the same
        // order as the events.
        state.flush_engine();
    }
    events_.clear();
    // Swapping the queue out empties it before the requests are executed. A nested dispatch, such
    // as the one open_panel runs, therefore never executes these same requests again.
    std::vector<EditorRequest> requests = std::exchange(state.model().requests(), {});
    for (const EditorRequest& q : requests) {
        if (static_cast<std::uint8_t>(q.kind) > static_cast<std::uint8_t>(EditorRequest::Kind::MatchLevel)) break;
        execute(state, q);
    }
    // Executed requests or new log entries both count as visible change.
    if (!requests.empty() || state.model().log().end() != log_end) due = true;
    if (due) sync(state);
}

void EditorView::execute(EditorState& state, const EditorRequest& q) {
    using K = EditorRequest::Kind;
    switch (q.kind) {
        case K::OpenMenu:
            // A menu is opened only for a control and a parameter index that both exist.
            // Out-of-range requests are ignored.
            if (q.control < state.layout().controls.size() && q.index < state.params().size())
                open_panel(state, dropdown::menu(state, q.control, q.index, compositor_.scale()));
            break;
        case K::OpenPanel:
            if (const PanelFactory* factory = state.panel_factory(q.control)) {
                if (auto panel = (*factory)(state, q.control)) open_panel(state, std::move(panel));
            }
            break;
        case K::ShowTab:
            if (q.control < state.layout().controls.size()) {
                const Control& c = state.layout().control(q.control);
                // Only a Tab control whose group maps to a page group switches pages. Anything
                // else is ignored.
                if (const auto* tab = std::get_if<control_kind::Tab>(&c.kind)) {
                    if (const auto group = state.layout().page_group(tab->group)) state.show_page(*group, tab->page);
                }
            }
            break;
        case K::MatchLevel:
            // The meter number may be wider than 32 bits, so it is clamped to the largest 32-bit
            // value before match_level is called.
            state.match_level(static_cast<std::uint32_t>(std::min<std::uint64_t>(q.meter, 0xFFFFFFFFu)), q.index,
                              q.level);
            break;
        case K::OpenBrowser:
            if (auto browser = browser_for(state)) open_panel(state, std::move(browser));
            break;
        case K::StepPreset: state.presets().step_and_flash(q.forward); break;
        case K::SavePreset:
            // When save_and_flash answers false, the Save As dialog is opened instead.
            if (!state.presets().save_and_flash()) open_save_as(state);
            break;
        case K::SaveAs: open_save_as(state); break;
        case K::InitPreset: state.presets().init(); break;
        case K::RandomisePreset: state.presets().randomise(); break;
    }
}

void EditorView::tick(EditorState& state, double now) {
    // The time is reinterpreted bit for bit as a 64-bit integer to stir the session's random
    // presets once per view.
    if (!ticked_) {
        // The first frame's time makes each window's random presets differ.
        state.presets().stir(std::bit_cast<std::uint64_t>(now));
        ticked_ = true;
    }
    time_ = now;
    state.now_ms = now;
    // The recognizer may add events just because time has passed; dispatch handles them the same
    // way as events from input.
    recognizer_.tick(now, events_);
    dispatch(state);
    state.presets().take_io_events();
    if (!panels_.empty()) {
        const std::shared_ptr<Panel> top = panels_.back();
        const Rect R = top->rect();
        // The top panel is polled every frame, so it can change without input. Its reply is
        // applied exactly as an input reply is.
        apply_reply(state, R, top->poll(state));
    }
    // The flash's expiry is set by time_flash, to FLASH_MS after the sync that first saw its text.
    if (flash_ && now >= flash_->expiry) {
        // A flash set during this tick (a dialog's outcome) is newer than
        // the one that expired: it stays, to be seen and timed afresh.
        if (state.presets().flash == flash_->text) state.presets().flash.reset();
        flash_.reset();
    }
    // Host changes are pumped after the editor's own events, and telemetry is refreshed before the
    // closing sync.
    state.pump();
    state.refresh_live(now);
    sync(state);
}

void EditorView::cancel(EditorState& state) {
    synced_ = false;
    // Ends the current gesture, and whatever events that produces are dispatched like any others.
    recognizer_.cancel(events_);
    dispatch(state);
}

// ---- panels and the tooltip ------------------------------------------------------

void EditorView::open_save_as(EditorState& state) {
    // The Save As dialog covers the browser's rect for the faceplate's size.
    const Rect over = browser_rect(state.layout().size.w, state.layout().size.h);
    if (auto dialog = save_as_dialog(state, over, std::nullopt)) open_panel(state, std::move(dialog));
}

// Answers true when exactly one side has a flash, or when both do and the texts differ. render
// uses this to notice a flash that sync has not yet taken in.
bool EditorView::flash_changed(const EditorState& state) const {
    const std::optional<std::string>& flash = state.presets().flash;
    if (flash.has_value() != flash_.has_value()) return true;
    return flash && flash_->text != *flash;
}

void EditorView::open_panel(EditorState& state, std::unique_ptr<Panel> panel) {
    if (!panel) return;
    // Opening the first panel cancels the faceplate's gesture and feeds it a synthetic Leave. The
    // nested dispatch then clears hover and press, and no drag or armed tip survives under the
    // panel.
    if (panels_.empty()) {
        // The faceplate's gesture ends, and the pointer leaves it.
        recognizer_.cancel(events_);
        recognizer_.handle(state.layout(), RawInput{raw_kind::Leave{}, time_}, events_);
        dispatch(state);
        tip_armed_.reset();
        dragging_.reset();
    }
    push_panel(std::move(panel));
    // push_panel has already reset tip_, so this call only clears the tooltip overlay.
    show_tip(state);
}

void EditorView::push_panel(std::unique_ptr<Panel> panel) {
    synced_ = false;
    std::shared_ptr<Panel> shared = std::move(panel);
    // The overlay and the panels_ entry share the panel, and overlay order follows the stack, so
    // the top overlay is always panels_.back().
    compositor_.push_overlay(std::make_unique<panel::Drawn>(shared, panel_opaque()));
    panels_.push_back(std::move(shared));
    tip_.reset();
}

// Rebuilds every overlay from the stack, for example after a theme change.
void EditorView::show_panels() {
    std::vector<std::unique_ptr<Overlay>> overlays;
    for (const auto& p : panels_) overlays.push_back(std::make_unique<panel::Drawn>(p, panel_opaque()));
    compositor_.set_overlays(std::move(overlays));
}

// The stack entry, its overlay and any tooltip overlay go together, so the stack and the
// compositor never disagree.
void EditorView::close_top() {
    if (panels_.empty()) return;
    panels_.pop_back();
    synced_ = false;
    tip_.reset();
    compositor_.pop_overlay();
    compositor_.set_top(nullptr);
}

// Handled damages both the old rect and the current top's rect, in case the panel moved. Push
// keeps the current panel beneath the new one, while Replace closes it first.
void EditorView::apply_reply(EditorState& state, const Rect& before, Reply reply) {
    if (std::holds_alternative<reply::Handled>(reply.kind)) {
        damage_rect(before);
        if (!panels_.empty()) damage_rect(panels_.back()->rect());
    } else if (auto* redraw = std::get_if<reply::Redraw>(&reply.kind)) {
        for (const Rect& r : redraw->rects) damage_rect(r);
    } else if (std::holds_alternative<reply::Close>(reply.kind)) {
        close_top();
    } else if (auto* push = std::get_if<reply::Push>(&reply.kind)) {
        damage_rect(before);
        push_panel(std::move(push->panel));
        show_tip(state);
    } else if (auto* replace = std::get_if<reply::Replace>(&reply.kind)) {
        close_top();
        push_panel(std::move(replace->panel));
        show_tip(state);
    }
}

void EditorView::show_tip(EditorState& state) {
    if (!tip_) {
        compositor_.set_top(nullptr);
        return;
    }
    const Layout& layout = state.layout();
    // A notice sits just above the faceplate's bottom edge, centred.
    const Rect anchor = tip_->notice ? Rect{layout.size.w / 2, layout.size.h - 8, 0, 0} : layout.control(tip_->control).rect;
    compositor_.set_top(
        std::make_unique<lithograph::Tip>(tip_->text, anchor, lettering_, layout.size.w, layout.size.h, tip_->scale));
}

// ---- keeping the picture in step ----------------------------------------------------

void EditorView::sync_pages(EditorState& state) {
    const std::span<const std::uint16_t> pages = state.shown_pages();
    const Layout& layout = state.layout();
    for (std::size_t g = 0; g < pages.size(); ++g) {
        // Only groups whose page differs are switched, and their tabs are damaged so that the
        // selected mark is redrawn.
        if (pages[g] == compositor_.shown_pages()[g]) continue;
        compositor_.show_page(static_cast<std::uint16_t>(g), pages[g]);
        for (const Control* tab : layout.tabs(static_cast<std::uint16_t>(g))) compositor_.damage_control(tab->id);
    }
    // The recognizer hit-tests against the pages the compositor shows.
    recognizer_.set_shown_pages(layout, compositor_.shown_pages());
}

void EditorView::sync(EditorState& state) {
    // The flash is timed first, because wanted_tip reads flash_. Whether the log held anything is
    // passed on, so update_tip knows to ask for the description again.
    time_flash(state);
    resync_ = false;
    follow_theme(state);
    const bool values_read = damage_logged(state);
    if (state.take_pages_changed()) sync_pages(state);
    move_marks();
    const bool tip_control_updated = update_live(state);
    update_panels(state);
    update_tip(state, wanted_tip(), values_read || tip_control_updated);
    synced_ = true;
}

void EditorView::time_flash(const EditorState& state) {
    if (const std::optional<std::string>& flash = state.presets().flash) {
        // The expiry is set only when new text appears, so the same flash seen on later syncs
        // keeps its first deadline.
        if (!flash_ || flash_->text != *flash) flash_ = FlashCopy{*flash, time_ + FLASH_MS};
    } else {
        flash_.reset();
    }
}

void EditorView::follow_theme(const EditorState& state) {
    // On a theme change, the panel overlays are rebuilt and the whole picture is repainted.
    if (state.theme() == theme_) return;
    theme_ = state.theme();
    show_panels();
    compositor_.damage_all();
}

// Damages the controls of every parameter the log says changed; answers
// whether the log held anything new.
bool EditorView::damage_logged(EditorState& state) {
    bool values_read = false;
    for (const LogEntry& e : state.read_view()) {
        values_read = true;
        // Log entries for indices past the parameter table are skipped, but they still count as
        // something read.
        if (e.index >= state.params().size()) continue;
        for (const ControlId c : state.controls_of(e.index)) compositor_.damage_control(c);
    }
    return values_read;
}

// Hover, press and focus marks: the controls they leave and reach.
void EditorView::move_marks() {
    const Mark hover{recognizer_.hovered()}, press{recognizer_.pressed_control()}, focus{recognizer_.focus()};
    // When a mark moves, both the control it leaves and the control it reaches are damaged, so the
    // highlight is drawn off the one and onto the other.
    for (auto [old_mark, new_mark] : {std::pair{&hover_, &hover}, std::pair{&press_, &press}, std::pair{&focus_, &focus}}) {
        if (*old_mark == *new_mark) continue;
        if (old_mark->control) compositor_.damage_control(*old_mark->control);
        if (new_mark->control) compositor_.damage_control(*new_mark->control);
    }
    hover_ = hover;
    press_ = press;
    focus_ = focus;
}

// Damages the live widgets that changed; answers whether the one the
// tooltip describes did.
bool EditorView::update_live(EditorState& state) {
    bool tip_control_updated = false;
    for (const auto& [id, w] : live_) {
        if (!w->update(state)) continue;
        compositor_.damage_control(id);
        // Only a change in the control the tip describes makes update_tip ask for its text again.
        if (tip_ && tip_->control == id) tip_control_updated = true;
    }
    return tip_control_updated;
}

void EditorView::update_panels(EditorState& state) {
    for (const auto& p : panels_) {
        const PanelRepaint repaint = p->update(state);
        if (const auto* rects = std::get_if<panel_repaint::Rects>(&repaint)) {
            for (const Rect& r : rects->rects) damage_rect(r);
        } else if (std::holds_alternative<panel_repaint::Whole>(repaint)) {
            // Whole repaints the panel's full rect, while Rects repaints just the listed areas.
            damage_rect(p->rect());
        }
    }
}

EditorView::WantedTip EditorView::wanted_tip() const {
    using Kind = WantedTip::Kind;
    // A faceplate without a preset field shows the flash (a dropped file's
    // outcome) as a notice in the tooltip's place, so it is not lost;
    // tooltips wait until it goes.
    if (flash_ && !has_preset_field_ && panels_.empty()) return {Kind::Notice};
    if (!panels_.empty()) return {Kind::None};
    // The control dragged, or the one the pointer rests on since the tip
    // was armed.
    if (dragging_) return {Kind::Control, *dragging_};
    // An armed tip shows only while the pointer is still over the control that armed it.
    if (tip_armed_ && recognizer_.hovered() == tip_armed_) return {Kind::Control, *tip_armed_};
    return {Kind::None};
}

// Shows the wanted tip unless it is the one shown. A control's description
// is asked for again only when something it tells of may have changed.
void EditorView::update_tip(EditorState& state, WantedTip wanted, bool described_changed) {
    const float scale = compositor_.scale();
    std::optional<TipRecord> tip;
    switch (wanted.kind) {
        case WantedTip::Kind::None: break;
        // A notice carries control 0 with the notice flag set. show_tip anchors it by the flag,
        // not by the control.
        case WantedTip::Kind::Notice: tip = TipRecord{flash_->text, 0, scale, true}; break;
        case WantedTip::Kind::Control:
            // The same control at the same scale with nothing changed keeps its tip, and describe
            // is not called.
            if (tip_ && !tip_->notice && tip_->control == wanted.control && tip_->scale == scale && !described_changed)
                return;
            // A control with no description gets no tip.
            if (std::optional<std::string> text = state.describe(wanted.control))
                tip = TipRecord{std::move(*text), wanted.control, scale};
            break;
    }
    // An equal record leaves the overlay untouched.
    if (tip == tip_) return;
    tip_ = std::move(tip);
    show_tip(state);
}

const std::vector<PixelRect>& EditorView::render(EditorState& state, PixelView target) {
    // Any stale condition triggers a sync before drawing: input since the last sync, unread log
    // entries, a page change, a theme change or a new flash.
    if (!synced_ || state.view_behind() || state.pages_changed() || !(state.theme() == theme_) || flash_changed(state))
        sync(state);
    compositor_.prepare();
    const Layout& layout = state.layout();
    for (const Control& c : layout.controls) {
        if (!compositor_.will_draw(c.id)) continue;
        // Only controls the compositor will draw get fresh states. The binding's display state is
        // overlaid with the hover, press and focus marks.
        WidgetState s = state.controller().binding(c.id).display(state.model());
        s.hovered = hover_.control == c.id;
        s.pressed = press_.control == c.id;
        s.focused = focus_.control == c.id;
        if (const auto* tab = std::get_if<control_kind::Tab>(&c.kind)) {
            const auto group = layout.page_group(tab->group);
            // A tab is selected when its group maps to a page group within range whose shown page
            // equals the tab's page. For example, if shown_pages[1] is 2, a tab for page 2 of that
            // group is selected.
            s.selected = group && *group < state.shown_pages().size() && state.shown_pages()[*group] == tab->page;
        }
        states_[c.id] = s;
    }
    // The view's copy of the theme is in force for the duration of compositing.
    return theme::with(theme_, [&]() -> const std::vector<PixelRect>& {
        return compositor_.render(target, *faceplate_, states_);
    });
}

// ---- what the window asks -------------------------------------------------------

bool EditorView::takes_text() const { return !panels_.empty() && panels_.back()->takes_text(); }

CursorKind EditorView::cursor(const EditorState& state) const {
    // Over an open panel, the cursor is an arrow unless the pointer is known and inside the top
    // panel, which then chooses.
    if (!panels_.empty()) {
        if (!state.pointer) return CursorKind::Arrow;
        const Rect R = panels_.back()->rect();
        const auto [x, y] = *state.pointer;
        if (x >= R.x && x < R.x + R.w && y >= R.y && y < R.y + R.h) return panels_.back()->cursor(x, y);
        return CursorKind::Arrow;
    }
    const PressState& p = recognizer_.press();
    std::optional<ControlId> of_interest;
    // During a press or drag the pressed control decides. During a hold it is the pressed control
    // if there is one, otherwise the hovered control, and when idle it is the hovered control.
    switch (p.phase) {
        case PressPhase::Pressed:
        case PressPhase::Dragging: of_interest = p.control; break;
        case PressPhase::Held: of_interest = p.control ? p.control : recognizer_.hovered(); break;
        case PressPhase::Idle: of_interest = recognizer_.hovered(); break;
    }
    if (!of_interest) return CursorKind::Arrow;
    // A binding's own cursor wins; otherwise CursorByKind picks one by the control's kind.
    if (const auto kind = state.controller().binding(*of_interest).cursor()) return *kind;
    return std::visit(CursorByKind{}, state.layout().control(*of_interest).kind);
}

}  // namespace lithograph
