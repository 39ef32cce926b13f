/*
 * Holds an editor's working state and keeps the engine in step with it. The constructor attaches
 * one binding per control, maps each parameter to its controls, and sends page 0 of every page
 * group over the link. Edits land in the model's log; flush_engine forwards each non-host entry
 * past the engine cursor, then compacts the log, also keeping the view cursor's entries while a
 * view is attached. Host changes, undo, redo, level matching and session loads all end in
 * flush_engine, and pages and session settings round-trip through ui_state and restore_ui_state.
 */
#include "lithograph/editor/editor_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace lithograph {
namespace {

Controller build_controller(const Layout& layout, std::span<const ParamSpec> params,
                            std::vector<std::unique_ptr<Binding>> bindings) {
    // Bindings pair with controls by index, so the counts must match; an attach problem throws
    // with the control's SVG id prefixed.
    if (bindings.size() != layout.controls.size())
        throw std::logic_error("one binding per control is required");
    for (std::size_t c = 0; c < bindings.size(); ++c) {
        const Control& control = layout.controls[c];
        if (auto problem = bindings[c]->attach(control, params))
            throw std::logic_error("control \"" + svg_id(control) + "\" " + *problem);
    }
    return Controller(std::move(bindings), params.size());
}

// A decimal 16-bit number with an optional leading '+'; nothing else.
std::optional<std::uint16_t> page_number(std::string_view text) {
    // Only one leading '+' is dropped, so "++5" fails, as does a leading '-' or space, before
    // from_chars runs.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must parse and fit 16 bits: "12x" and "70000" both give none, "+12" gives 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

EditorState::EditorState(const Layout& layout, std::span<const ParamSpec> params,
                         std::vector<std::unique_ptr<Binding>> bindings,
                         std::unique_ptr<EngineLink> link)
    : layout_(&layout),
      model_(params),
      controller_(build_controller(layout, params, std::move(bindings))),
      link_(std::move(link)),
      param_controls_(params.size()),
      live_(layout) {
    // Group indices travel as 16 bits, which covers at most 65536 groups, 0 … 65535.
    if (layout.page_groups.size() > 65536) throw std::logic_error("too many page groups");
    for (ControlId c = 0; c < layout.controls.size(); ++c) {
        // param_controls_ maps each parameter to the controls whose bindings list it; out-of-range
        // parameter indices are skipped.
        for (const std::uint32_t p : controller_.binding(c).params())
            if (p < param_controls_.size()) param_controls_[p].push_back(c);
    }
    shown_pages_.assign(layout.page_groups.size(), 0);
    // Every group starts on page 0, and the engine is told so explicitly.
    for (std::size_t g = 0; g < layout.page_groups.size(); ++g)
        link_->send(LinkMessage::page(static_cast<std::uint16_t>(g), 0));
    // Both cursors start at the log's end, so entries written before construction are never sent
    // or viewed.
    engine_cursor_ = model_.log().end();
    view_cursor_ = engine_cursor_;
}

void EditorState::set_product(std::string name, std::string version) {
    product_name_ = std::move(name);
    product_version_ = std::move(version);
    session_.app = AppVersion{product_name_, product_version_};
}

std::uint64_t EditorState::pump() {
    std::uint64_t applied = 0;
    link_->poll_host([&](std::uint32_t index, float value) {
        // Host indices outside the model are dropped and not counted; the return value counts only
        // the changes passed to the controller.
        if (index >= model_.size()) return;
        controller_.handle_host(model_, host_change::Single{index, value});
        ++applied;
    });
    // The flush forwards any non-host entries the controller wrote while applying host values.
    flush_engine();
    return applied;
}

void EditorState::handle_host(const HostChange& change) {
    controller_.handle_host(model_, change);
    flush_engine();
    // Only a whole-state change loads the complete value set into the engine.
    if (std::holds_alternative<host_change::Whole>(change)) {
        // The engine takes every value at its next block; the host already
        // has them, but is asked to collect them through a flush.
        link_->load(model_.values());
        pending_host_flush_ = true;
    }
}

void EditorState::flush_engine() {
    bool value_sent = false;
    for (const LogEntry& e : model_.log().read(engine_cursor_)) {
        // Host-sourced entries are not sent back over the link.
        if (e.source == EditSource::Host) continue;
        switch (e.kind) {
            case LogEntry::Kind::Value:
                link_->send(LinkMessage::param_value(e.index, e.value));
                value_sent = true;
                break;
            case LogEntry::Kind::Begin: link_->send(LinkMessage::gesture_begin(e.index)); break;
            case LogEntry::Kind::End: link_->send(LinkMessage::gesture_end(e.index)); break;
        }
        // Any forwarded entry, gesture markers included, sets pending_host_flush_; only value
        // entries mark the session edited.
        pending_host_flush_ = true;
    }
    if (value_sent) session_.edited();
    // While a view is attached its cursor takes part in compaction, so entries it has not read yet
    // survive.
    if (view_attached_) {
        model_.log().compact({engine_cursor_, view_cursor_});
    } else {
        model_.log().compact({engine_cursor_});
    }
}

bool EditorState::undo() {
    const bool changed = model_.undo();
    // The flush forwards whatever entries the undo wrote; the result says only whether the model
    // changed.
    flush_engine();
    return changed;
}

bool EditorState::redo() {
    const bool changed = model_.redo();
    flush_engine();
    return changed;
}

void EditorState::show_page(std::uint16_t group, std::uint16_t page) {
    const PageGroup& g = layout_->page_groups[group];
    // A page past the group's end throws; showing the page already shown sends nothing and leaves
    // pages_changed_ as it was.
    if (page >= g.pages.size())
        throw std::logic_error("page group " + std::string(g.name) + " has no page " + std::to_string(page));
    if (shown_pages_[group] == page) return;
    shown_pages_[group] = page;
    pages_changed_ = true;
    link_->send(LinkMessage::page(group, page));
}

std::optional<std::string> EditorState::describe(ControlId control) const {
    const Binding& b = controller_.binding(control);
    // Order: the binding's own description, then the session comment for a preset control, then
    // the first parameter's name, two spaces and its formatted value; none when the binding lists
    // no parameters.
    if (auto own = b.describe(model_)) return own;
    if (std::holds_alternative<control_kind::Preset>(layout_->control(control).kind)) {
        return session_.comment;
    }
    const auto params = b.params();
    if (params.empty()) return std::nullopt;
    const ParamSpec& spec = model_.specs()[params[0]];
    return std::string(spec.name) + "  " + spec.format(model_.value(params[0]));
}

SettingPairs EditorState::ui_state() const {
    SettingPairs pairs;
    for (std::size_t g = 0; g < layout_->page_groups.size(); ++g)
        pairs.emplace_back("page." + std::string(layout_->page_groups[g].name), std::to_string(shown_pages_[g]));
    session_.write_settings(pairs);
    return pairs;
}

void EditorState::restore_ui_state(const SettingPairs& pairs) {
    // The session is reset first, so settings missing from the pairs do not carry over.
    session_.forget();
    for (const auto& [key, value] : pairs) {
        // A key the session takes is never also read as a page.
        if (session_.read_setting(key, value)) continue;
        if (key.rfind("page.", 0) == 0) {
            const auto group = layout_->page_group(std::string_view(key).substr(5));
            const auto page = page_number(value);
            // Unknown groups, unparsable numbers and pages beyond the group are ignored; a valid
            // page goes through show_page and so reaches the engine.
            if (group && page && *page < layout_->page_groups[*group].pages.size()) show_page(*group, *page);
        }
    }
}

bool EditorState::match_level(std::uint32_t meter, std::uint32_t param, float target_db) {
    // Only meter indices 0 … 3 are accepted.
    if (meter > 3 || param >= model_.size()) return false;
    const auto [a, b] = live_.engine_meters[meter];
    const float reading = std::max(a, b);
    // The louder channel must exceed 0.001; NaN, silence and near-silence return false with no
    // edit made.
    if (std::isnan(reading) || !(reading > 0.001f)) return false;
    // The target's linear gain over the reading: −6 dB is about 0.501, so a reading of 0.25 sets
    // about 2.0.
    const float value = std::pow(10.0f, target_db / 20.0f) / reading;
    const float before = model_.value(param);
    Edit edit = model_.edit(EditSource::User);
    edit.begin(param);
    edit.set(param, value);
    edit.end(param);
    flush_engine();
    // True only when same_value judges the stored value changed by the edit.
    return !same_value(before, model_.value(param));
}

void EditorState::SessionParams::set_all(const std::vector<float>& values) {
    // Edits made before the load leave first, as edits of their own.
    state_.flush_engine();
    // All values land as one grouped user edit, then go to the engine.
    Edit(state_.model_, EditSource::User).group(values);
    state_.flush_engine();
}

void EditorState::refresh_live(double now) { live_.refresh(now, link_->telemetry()); }

void EditorState::set_widget(ControlId control, WidgetFactory factory) {
    // Any earlier factory for the control is dropped first, so set_widget leaves one per control.
    remove_widget(control);
    widgets_.emplace_back(control, std::move(factory));
}

void EditorState::remove_widget(ControlId control) {
    std::erase_if(widgets_, [&](const auto& w) { return w.first == control; });
}

// The pointer refers into widgets_ and is valid only until a later set_widget or remove_widget
// changes that vector.
const WidgetFactory* EditorState::widget_factory(ControlId control) const {
    for (const auto& [c, f] : widgets_) {
        if (c == control) return &f;
    }
    return nullptr;
}

void EditorState::set_panel(ControlId control, PanelFactory factory) {
    // Replaces the control's earlier panel factory, if any; the pointer panel_factory returns is
    // valid only until the next set_panel.
    std::erase_if(panels_, [&](const auto& p) { return p.first == control; });
    panels_.emplace_back(control, std::move(factory));
}

const PanelFactory* EditorState::panel_factory(ControlId control) const {
    for (const auto& [c, f] : panels_) {
        if (c == control) return &f;
    }
    return nullptr;
}

void EditorState::attach_view() {
    // The view sees only entries written after attaching.
    view_cursor_ = model_.log().end();
    view_attached_ = true;
    model_.log().compact({engine_cursor_, view_cursor_});
}

// From the next flush on, the view cursor no longer holds back compaction.
void EditorState::detach_view() { view_attached_ = false; }

std::vector<LogEntry> EditorState::read_view() {
    // Returns the entries past the view cursor, then compacts what both cursors have passed.
    auto entries = model_.log().read(view_cursor_);
    model_.log().compact({engine_cursor_, view_cursor_});
    return entries;
}

}  // namespace lithograph
