#include "lithograph/editor/editor_view.h"

#include <stdexcept>

#include "lithograph/editor/live.h"

namespace lithograph {

namespace {

using LiveList = std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>>;

std::unique_ptr<Widget> drawn(ControlId id, std::unique_ptr<EditorWidget> w, LiveList& live) {
    std::shared_ptr<EditorWidget> shared = std::move(w);
    live.emplace_back(id, shared);
    return std::make_unique<widget::Drawn>(std::move(shared));
}

std::vector<std::unique_ptr<Widget>> build_widgets(EditorState& state, SkinCache& skins, LiveList& live) {
    const Layout& layout = state.layout();
    std::vector<std::unique_ptr<Widget>> widgets;
    widgets.reserve(layout.controls.size());
    for (const Control& c : layout.controls) {
        if (const WidgetFactory* factory = state.widget_factory(c.id)) {
            widgets.push_back(drawn(c.id, (*factory)(state), live));
        } else if (std::holds_alternative<control_kind::Scope>(c.kind)) {
            widgets.push_back(drawn(c.id, std::make_unique<LiveScope>(state.live().scope_style), live));
        } else if (std::holds_alternative<control_kind::Meter>(c.kind)) {
            widgets.push_back(drawn(c.id, std::make_unique<LiveMeter>(c.id, state.live().meter_style), live));
        } else if (std::holds_alternative<control_kind::Canvas>(c.kind)) {
            throw std::logic_error("control \"" + svg_id(c) +
                                   "\" has nothing to paint it: give it a widget with EditorState::set_widget");
        } else {
            widgets.push_back(widget_for(c, skins));
        }
    }
    return widgets;
}

}  // namespace

EditorView::EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate)
    // The view starts having read the whole log (attached before the widgets
    // are built, so that nothing they do is missed).
    : compositor_(state.layout(), (state.attach_view(), build_widgets(state, skins_, live_))),
      states_(state.layout().controls.size()),
      lettering_(Lettering::shared()),
      theme_(state.theme()),
      faceplate_(std::move(faceplate)) {
    sync_pages(state);
}

EditorView::~EditorView() = default;

void EditorView::set_scale(float scale) {
    compositor_.set_scale(scale);
    synced_ = false;
}

void EditorView::sync_pages(EditorState& state) {
    const std::span<const std::uint16_t> pages = state.shown_pages();
    const Layout& layout = state.layout();
    for (std::size_t g = 0; g < pages.size(); ++g) {
        if (pages[g] == compositor_.shown_pages()[g]) continue;
        compositor_.show_page(static_cast<std::uint16_t>(g), pages[g]);
        for (const Control* tab : layout.tabs(static_cast<std::uint16_t>(g))) compositor_.damage_control(tab->id);
    }
}

void EditorView::sync(EditorState& state) {
    if (!(state.theme() == theme_)) {
        theme_ = state.theme();
        compositor_.damage_all();
    }
    for (const LogEntry& e : state.read_view()) {
        if (e.index >= state.params().size()) continue;
        for (const ControlId c : state.controls_of(e.index)) compositor_.damage_control(c);
    }
    if (state.take_pages_changed()) sync_pages(state);
    for (const auto& [id, w] : live_)
        if (w->update(state)) compositor_.damage_control(id);
    synced_ = true;
}

void EditorView::tick(EditorState& state, double now) {
    time_ = now;
    state.now_ms = now;
    state.pump();
    state.refresh_live(now);
    sync(state);
}

const std::vector<PixelRect>& EditorView::render(EditorState& state, PixelView target) {
    if (!synced_ || state.view_behind() || state.pages_changed() || !(state.theme() == theme_)) sync(state);
    compositor_.prepare();
    const Layout& layout = state.layout();
    for (const Control& c : layout.controls) {
        if (!compositor_.will_draw(c.id)) continue;
        WidgetState s = state.controller().binding(c.id).display(state.model());
        if (const auto* tab = std::get_if<control_kind::Tab>(&c.kind)) {
            const auto group = layout.page_group(tab->group);
            s.selected = group && *group < state.shown_pages().size() && state.shown_pages()[*group] == tab->page;
        }
        states_[c.id] = s;
    }
    return theme::with(theme_, [&]() -> const std::vector<PixelRect>& {
        return compositor_.render(target, *faceplate_, states_);
    });
}

}  // namespace lithograph
