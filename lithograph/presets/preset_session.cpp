#include "lithograph/editor/preset_session.h"

#include <algorithm>
#include <cmath>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/library.h"
#include "lithograph/editor/random.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

// One entry of the stepping list.
struct StepEntry {
    PresetPlace place;
    std::string name;
};

}  // namespace

std::string seed_text(std::uint32_t seed) {
    static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string out(5, '0');
    for (int k = 0; k < 5; ++k) out[static_cast<std::size_t>(k)] = ALPHABET[(seed >> (20 - 5 * k)) & 31u];
    return out;
}

Rect browser_rect(float width, float height) {
    float w = std::min(520.0f, width - 16.0f);
    float h = std::min(320.0f, height - 16.0f);
    if (!std::isfinite(w) || !std::isfinite(h)) {
        w = 520.0f;
        h = 320.0f;
    }
    const float x = std::round((width - w) / 2.0f);
    const float y = std::round((height - h) / 2.0f);
    return Rect{std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f, w, h};
}

void EditorState::set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory) {
    if (store) session_.store.emplace(std::move(store));
    session_.factory = std::move(factory);
}

std::optional<std::pair<SharedStore, std::vector<FactoryPreset>>> EditorState::preset_setup() const {
    if (!session_.store) return std::nullopt;
    return std::make_pair(*session_.store, session_.factory);
}

void EditorState::load_preset(const Preset& preset) {
    session_.comment = preset.comment;
    const std::vector<float> values = preset.values_for(model_.specs());
    flush_engine();
    session_.loading = true;
    Edit(model_, EditSource::User).group(values);
    flush_engine();
    session_.loading = false;
    session_.name = preset.name;
    session_.modified = false;
}

void EditorState::init_preset() {
    Preset init;
    init.name = "Init";
    load_preset(init);
    session_.name.reset();
    session_.place.reset();
}

Status EditorState::step_preset(bool forward) {
    if (!session_.store) return Status::fail("No presets yet");
    std::vector<StepEntry> list;
    for (const FactoryPreset& f : session_.factory) list.push_back({preset_place::Factory{f.group}, f.name});
    for (const Folder& folder : session_.store->tree())
        for (const std::string& name : folder.presets) list.push_back({preset_place::User{folder.name}, name});
    if (list.empty()) return Status::fail("No presets yet");

    std::size_t target = forward ? 0 : list.size() - 1;
    if (session_.place && session_.name) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].place != *session_.place || list[i].name != *session_.name) continue;
            target = forward ? (i + 1) % list.size() : (i + list.size() - 1) % list.size();
            break;
        }
    }
    const StepEntry& entry = list[target];
    std::optional<std::string> text;
    if (const auto* user = std::get_if<preset_place::User>(&entry.place)) {
        text = session_.store->read(PresetPath(user->folder, entry.name));
    } else {
        const auto& group = std::get<preset_place::Factory>(entry.place).group;
        for (const FactoryPreset& f : session_.factory)
            if (f.group == group && f.name == entry.name) {
                text = f.text;
                break;
            }
    }
    if (!text) return Status::fail(curly_quoted(entry.name) + " has gone");
    Result<Preset> preset = Preset::parse(*text);
    if (!preset) return Status::fail(curly_quoted(entry.name) + ": " + preset.error());
    preset->name = entry.name;
    load_preset(*preset);
    session_.place = entry.place;
    return ok_status();
}

Preset EditorState::capture_preset(const std::string& name) const {
    Preset p = Preset::capture(name, model_.specs(), model_.values());
    p.product = session_.app.name;
    p.version = session_.app.version;
    p.comment = session_.comment;
    return p;
}

std::pair<std::string, std::string> EditorState::current_preset_text() const {
    const std::string name = session_.name.value_or("Init");
    return {name, capture_preset(name).to_text(model_.specs())};
}

Status EditorState::write_user_preset(const std::string& name, const std::optional<std::string>& folder) {
    if (!session_.store) return Status::fail("no presets");
    const std::string text = capture_preset(name).to_text(model_.specs());
    const Status s = session_.store->write(PresetPath(folder, name), text);
    if (!s) return s;
    session_.name = name;
    session_.place = preset_place::User{folder};
    session_.modified = false;
    return ok_status();
}

Result<std::string> EditorState::create_user_preset(const std::string& name, const std::optional<std::string>& folder) {
    using R = Result<std::string>;
    if (!session_.store) return R::fail("no presets");
    // Numbers run out long before this many names could be taken.
    constexpr int ATTEMPTS = 1000;
    for (int n = 1; n <= ATTEMPTS; ++n) {
        const std::string candidate = n == 1 ? name : name + " " + std::to_string(n);
        const std::string text = capture_preset(candidate).to_text(model_.specs());
        const Result<bool> made = session_.store->create(PresetPath(folder, candidate), text);
        if (!made) return R::fail(made.error());
        if (!*made) continue;
        session_.name = candidate;
        session_.place = preset_place::User{folder};
        session_.modified = false;
        return candidate;
    }
    return R::fail("no free name for " + curly_quoted(name));
}

std::optional<Status> EditorState::save_preset_in_place() {
    if (!session_.place || !session_.name) return std::nullopt;
    const auto* user = std::get_if<preset_place::User>(&*session_.place);
    if (!user) return std::nullopt;
    const std::optional<std::string> folder = user->folder;
    const std::string name = *session_.name;
    return write_user_preset(name, folder);
}

void EditorState::randomise_preset() {
    Rng rng = Rng::seeded(session_.rng);
    session_.rng = rng.next();
    randomise_preset_seeded(static_cast<std::uint32_t>(rng.next() % SEED_LIMIT));
}

void EditorState::randomise_preset_seeded(std::uint32_t seed) {
    // Only seeds its five characters can name, so the comment remakes it.
    seed &= SEED_LIMIT - 1;
    Rng rng = Rng::seeded(seed);
    Preset p;
    p.name = "Random";
    p.comment = "Random, seed " + seed_text(seed);
    for (const ParamSpec& spec : model_.specs()) {
        const std::uint64_t out = rng.next();
        std::uint64_t n = 0;
        if (spec.kind.tag == ParamKind::Tag::Toggle) n = 2;
        if (spec.kind.tag == ParamKind::Tag::Choice && !spec.kind.labels.empty()) n = spec.kind.labels.size();
        float value;
        if (n == 0) {
            value = spec.denormalize(static_cast<float>(static_cast<double>(out >> 40) / 16777216.0));
        } else {
            value = spec.clamp(spec.min + static_cast<float>(out % n));
        }
        p.values.push_back({spec.id, value});
    }
    load_preset(p);
    session_.place.reset();
}

Result<std::string> EditorState::import_preset_text(std::string_view text) {
    Result<Preset> preset = Preset::parse(text);
    if (!preset) return Result<std::string>::fail(preset.error());
    const Status accepted = session_.app.accepts(preset->product, preset->version);
    if (!accepted) return Result<std::string>::fail(accepted.error());
    load_preset(*preset);
    session_.place.reset();
    return preset->name;
}

void EditorState::import_and_flash(std::string_view text) {
    auto failed = [&](const std::string& message) { flash_preset("Couldn't import: " + message); };
    if (is_library(text)) {
        Result<Library> library = parse_library(text);
        if (!library) return failed(library.error());
        const Status accepted = session_.app.accepts(library->product, library->version);
        if (!accepted) return failed(accepted.error());
        if (!session_.store) return failed("this editor keeps no user presets");
        flash_preset(import_library(*session_.store, *library, session_.app).summary());
        return;
    }
    Result<std::string> name = import_preset_text(text);
    if (!name) return failed(name.error());
    flash_preset("Imported " + curly_quoted(*name));
}

bool import_drop(EditorState& state, const DropPayload& drop) {
    if (const auto* items = std::get_if<drop_payload::Items>(&drop)) {
        const auto& io = state.presets().io;
        return io && io->import_dropped(items->items);
    }
    const auto& files = std::get<drop_payload::Files>(drop);
    if (!files.refused.empty()) {
        state.flash_preset("Couldn't import: " + files.refused);
        return true;
    }
    bool taken = false;
    for (const std::string& path : files.paths) {
        // The name ends the path, so its ending is the path's.
        if (!is_import_file(path)) continue;
        taken = true;
        Result<std::string> text = read_text_file(path);
        if (!text) {
            state.flash_preset("Couldn't import: " + text.error());
            continue;
        }
        state.import_and_flash(*text);
    }
    return taken;
}

}  // namespace lithograph
