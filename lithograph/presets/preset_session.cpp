/*
 * Keeps the editor's current preset (its name, comment, place and modified flag) and ties it to
 * the parameters, an optional user preset store and the factory list. Every load goes through
 * load(Preset), which sets all parameters from values_for and clears modified; callers then set or
 * clear place. Saving captures the parameters as preset text, writes it to the store and makes
 * that preset current. Store edits that touch the current entry or folder keep name and place in
 * step. Imports arrive as text from drops or PresetIo events, and the settings methods carry the
 * current preset's identity across sessions.
 */
#include "lithograph/presets/preset_session.h"

#include <algorithm>

#include "lithograph/model/utf8.h"
#include "lithograph/presets/library.h"
#include "lithograph/presets/random.h"

namespace lithograph {

// Five characters of a 32-character alphabet, each taking 5 bits from bit 24 down, so only the low
// 25 bits show; seed 33 gives "00011".
std::string seed_text(std::uint32_t seed) {
    static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string out(5, '0');
    for (int k = 0; k < 5; ++k) out[static_cast<std::size_t>(k)] = ALPHABET[(seed >> (20 - 5 * k)) & 31u];
    return out;
}

std::string saved_message(std::string_view name) { return "Saved " + curly_quoted(name); }

// A null user store leaves any store already set in place; the factory list is always replaced.
void PresetSession::set_store(std::unique_ptr<PresetStore> user, std::vector<FactoryPreset> factory_presets) {
    if (user) store.emplace(std::move(user));
    factory = std::move(factory_presets);
}

// ---- listing ----------------------------------------------------------------------------

std::vector<PresetEntry> PresetSession::entries() const {
    // Factory presets come first, then user presets folder by folder in tree order; step walks
    // this same order.
    std::vector<PresetEntry> all;
    for (const FactoryPreset& f : factory) all.push_back({f.name, preset_place::Factory{f.group}});
    if (store)
        for (const Folder& folder : store->tree())
            for (const std::string& preset : folder.presets) all.push_back({preset, preset_place::User{folder.name}});
    return all;
}

std::vector<Folder> PresetSession::folders() const {
    if (!store) return {};
    std::vector<Folder> tree = store->tree();
    // Guarantees a root entry at the front, even for an empty store, so callers can always offer
    // the root as a destination.
    if (tree.empty() || tree.front().name) tree.insert(tree.begin(), Folder{});
    return tree;
}

std::optional<std::string> PresetSession::text_of(const PresetEntry& entry) const {
    // User entries are read from the store; factory ones take the text of the first preset
    // matching both group and name.
    if (entry.user()) return store ? store->read(entry.path()) : std::nullopt;
    const std::string& group = std::get<preset_place::Factory>(entry.place).group;
    for (const FactoryPreset& f : factory)
        if (f.group == group && f.name == entry.name) return f.text;
    return std::nullopt;
}

// ---- the current preset -------------------------------------------------------------------

void PresetSession::load(const Preset& preset) {
    // loading_ is true only while set_all runs; modified is cleared afterwards, so the loaded
    // preset counts as unchanged. Place is left for the caller.
    comment = preset.comment;
    const std::vector<float> values = preset.values_for(params_->specs());
    loading_ = true;
    params_->set_all(values);
    loading_ = false;
    name = preset.name;
    modified = false;
}

Status PresetSession::load_text(const PresetEntry& entry, const std::optional<std::string>& text) {
    // An absent text means the entry could not be read, such as a preset removed since it was
    // listed.
    if (!text) return Status::fail(curly_quoted(entry.name) + " has gone");
    Result<Preset> preset = Preset::parse(*text);
    if (!preset) return Status::fail(curly_quoted(entry.name) + ": " + preset.error());
    // The name it is listed under wins over the name line inside the file.
    preset->name = entry.name;
    load(*preset);
    place = entry.place;
    return ok_status();
}

Status PresetSession::load(const PresetEntry& entry) { return load_text(entry, text_of(entry)); }

void PresetSession::init() {
    // An empty preset, so values_for gives every parameter its default; clearing name afterwards
    // makes current_text fall back to "Init".
    Preset preset;
    preset.name = "Init";
    load(preset);
    name.reset();
    place.reset();
}

Status PresetSession::step(bool forward) {
    const std::vector<PresetEntry> list = entries();
    if (list.empty()) return Status::fail("No presets yet");

    // With no current entry, stepping forward starts at the first entry and backward at the last.
    std::size_t target = forward ? 0 : list.size() - 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!is_current(list[i])) continue;
        // Wraps both ways; with 3 entries and the first current, stepping back gives (0 + 3 - 1) %
        // 3 = 2, the last.
        target = forward ? (i + 1) % list.size() : (i + list.size() - 1) % list.size();
        break;
    }
    return load(list[target]);
}

void PresetSession::step_and_flash(bool forward) {
    const Status stepped = step(forward);
    if (!stepped) flash = stepped.error();
}

void PresetSession::randomise() {
    // The first draw becomes the next session seed and the second picks this seed, so repeated
    // calls differ.
    Rng generator = Rng::seeded(rng);
    rng = generator.next();
    randomise_seeded(static_cast<std::uint32_t>(generator.next() % SEED_LIMIT));
}

void PresetSession::randomise_seeded(std::uint32_t seed) {
    // Only seeds its five characters can name, so the comment remakes it.
    seed &= SEED_LIMIT - 1;
    Rng generator = Rng::seeded(seed);
    Preset p;
    p.name = "Random";
    p.comment = "Random, seed " + seed_text(seed);
    for (const ParamSpec& spec : params_->specs()) {
        // Exactly one draw per parameter in table order, so a seed and an unchanged table always
        // give the same values.
        const std::uint64_t out = generator.next();
        std::uint64_t n = 0;
        // A Choice without labels keeps n at zero and is drawn like a continuous parameter.
        if (spec.kind.tag == ParamKind::Tag::Toggle) n = 2;
        if (spec.kind.tag == ParamKind::Tag::Choice && !spec.kind.labels.empty()) n = spec.kind.labels.size();
        float value;
        if (n == 0) {
            // The top 24 bits over 2^24 give a normalized value in [0, 1).
            value = spec.denormalize(static_cast<float>(static_cast<double>(out >> 40) / 16777216.0));
        } else {
            // Picks one of n steps from min; a choice with 3 labels, min 0 and out % 3 == 2 gets
            // 2.
            value = spec.clamp(spec.min + static_cast<float>(out % n));
        }
        p.values.push_back({spec.id, value});
    }
    load(p);
    place.reset();
}

Preset PresetSession::capture(const std::string& preset_name) const {
    // Stamps this build's product and version and the session's comment, so the text passes
    // accepts when imported here.
    Preset p = Preset::capture(preset_name, params_->specs(), params_->values());
    p.product = app.name;
    p.version = app.version;
    p.comment = comment;
    return p;
}

std::pair<std::string, std::string> PresetSession::current_text() const {
    const std::string shown = name.value_or("Init");
    return {shown, capture(shown).to_text(params_->specs())};
}

// ---- saving ---------------------------------------------------------------------------------

Status PresetSession::write_user(const std::string& preset_name, const std::optional<std::string>& folder) {
    if (!store) return Status::fail("no presets");
    // Overwrites any preset at that path; on failure the session's name, place and modified flag
    // stay as they were.
    const std::string text = capture(preset_name).to_text(params_->specs());
    const Status s = store->write(PresetPath(folder, preset_name), text);
    if (!s) return s;
    name = preset_name;
    place = preset_place::User{folder};
    modified = false;
    return ok_status();
}

Result<std::string> PresetSession::create_user(const std::string& preset_name,
                                               const std::optional<std::string>& folder) {
    using R = Result<std::string>;
    if (!store) return R::fail("no presets");
    // Numbers run out long before this many names could be taken.
    constexpr int ATTEMPTS = 1000;
    // Tries "Pad", then "Pad 2", "Pad 3" and so on; the text is captured again for each try
    // because its name line carries the candidate.
    for (int n = 1; n <= ATTEMPTS; ++n) {
        const std::string candidate = n == 1 ? preset_name : preset_name + " " + std::to_string(n);
        const std::string text = capture(candidate).to_text(params_->specs());
        const Result<bool> made = store->create(PresetPath(folder, candidate), text);
        // A store error stops the search, while false only means the name is taken.
        if (!made) return R::fail(made.error());
        if (!*made) continue;
        name = candidate;
        place = preset_place::User{folder};
        modified = false;
        return candidate;
    }
    return R::fail("no free name for " + curly_quoted(preset_name));
}

std::optional<Status> PresetSession::save_in_place() {
    // Absent when there is nothing to save in place: no name, no place, or a factory place.
    if (!place || !name) return std::nullopt;
    const auto* user = std::get_if<preset_place::User>(&*place);
    if (!user) return std::nullopt;
    // Copies rather than references, since write_user reassigns name and place while it runs.
    const std::optional<std::string> folder = user->folder;
    const std::string current = *name;
    return write_user(current, folder);
}

bool PresetSession::save_and_flash() {
    const std::optional<Status> saved = save_in_place();
    if (!saved) return false;
    // Returns whether a save was attempted; the flash reports either the saved name or the
    // failure.
    flash = *saved ? saved_message(name.value_or("")) : saved->error();
    return true;
}

// ---- changing the store ---------------------------------------------------------------------

Status PresetSession::rename(const PresetEntry& entry, std::string_view new_name) {
    if (!store) return Status::fail("no presets");
    const Status renamed = store->rename(entry.path(), new_name);
    // Only a successful rename of the current entry changes the session's name, and it takes the
    // trimmed new name.
    if (renamed && is_current(entry)) name = std::string(trim_white_space(new_name));
    return renamed;
}

Status PresetSession::move(const PresetEntry& entry, const std::optional<std::string>& folder) {
    if (!store) return Status::fail("no presets");
    const Status moved = store->move_to(entry.path(), folder);
    if (moved && is_current(entry)) place = preset_place::User{folder};
    return moved;
}

Result<std::string> PresetSession::remove(const PresetEntry& entry) {
    using R = Result<std::string>;
    if (!store) return R::fail("no presets");
    const Status removed = store->remove(entry.path());
    if (!removed) return R::fail(removed.error());
    // The name is kept but the place is cleared, so save_in_place no longer writes to the deleted
    // path.
    if (is_current(entry)) place.reset();
    return "Deleted " + curly_quoted(entry.name);
}

bool PresetSession::current_in(const std::string& folder) const {
    // Only a named folder can match, never the root.
    return place && *place == PresetPlace{preset_place::User{folder}};
}

Status PresetSession::rename_folder(const std::string& folder, std::string_view new_name) {
    if (!store) return Status::fail("no presets");
    const Status renamed = store->rename_folder(folder, new_name);
    if (renamed && current_in(folder)) place = preset_place::User{std::string(trim_white_space(new_name))};
    return renamed;
}

Result<std::string> PresetSession::remove_folder(const std::string& folder) {
    using R = Result<std::string>;
    if (!store) return R::fail("no presets");
    const Status removed = store->remove_folder(folder);
    if (!removed) return R::fail(removed.error());
    if (current_in(folder)) place.reset();
    return "Deleted " + curly_quoted(folder);
}

Result<std::string> PresetSession::create_folder() {
    if (!store) return Result<std::string>::fail("no presets");
    return store->create_folder();
}

// ---- importing and exporting -----------------------------------------------------------------

Result<std::string> PresetSession::import_preset(std::string_view text) {
    Result<Preset> preset = Preset::parse(text);
    if (!preset) return Result<std::string>::fail(preset.error());
    // Checks product and version before any parameter changes, so a refused preset leaves the
    // current sound untouched.
    const Status accepted = app.accepts(preset->product, preset->version);
    if (!accepted) return Result<std::string>::fail(accepted.error());
    load(*preset);
    // An imported preset is loaded but not stored, so it has no place until it is saved.
    place.reset();
    return preset->name;
}

void PresetSession::import_text(std::string_view text) {
    auto failed = [&](const std::string& message) { flash = "Couldn't import: " + message; };
    // Libraries are recognized by their header line; any other text is read as a single preset.
    if (is_library(text)) {
        Result<Library> library = parse_library(text);
        if (!library) return failed(library.error());
        // The library's head is checked as a whole, and import_library then checks each preset
        // against the app as well.
        const Status accepted = app.accepts(library->product, library->version);
        if (!accepted) return failed(accepted.error());
        if (!store) return failed("this editor keeps no user presets");
        flash = import_library(*store, *library, app).summary();
        return;
    }
    Result<std::string> imported = import_preset(text);
    if (!imported) return failed(imported.error());
    flash = "Imported " + curly_quoted(*imported);
}

bool PresetSession::import_drop(const DropPayload& drop) {
    // Dropped data goes to the I/O service and is not taken when there is none.
    if (const auto* items = std::get_if<drop_payload::Items>(&drop)) return io && io->import_dropped(items->items);
    const auto& files = std::get<drop_payload::Files>(drop);
    if (!files.refused.empty()) {
        flash = "Couldn't import: " + files.refused;
        // A refused drop counts as taken, so its message is the one shown.
        return true;
    }
    bool taken = false;
    for (const std::string& path : files.paths) {
        // The name ends the path, so its ending is the path's.
        if (!is_import_file(path)) continue;
        // Counts as taken even if reading fails; each failure overwrites flash, so only the last
        // message shows.
        taken = true;
        Result<std::string> text = read_text_file(path);
        if (!text) {
            flash = "Couldn't import: " + text.error();
            continue;
        }
        import_text(*text);
    }
    return taken;
}

Result<std::string> PresetSession::export_all() const {
    using R = Result<std::string>;
    if (!store) return R::fail("No user presets to export");
    std::vector<std::string> left_out;
    // Left-out presets are checked before the count, so a store whose presets all failed reports
    // why rather than "no presets".
    auto [text, count] = export_library(*store, app, &left_out);
    // A backup that quietly lacks presets is worse than none.
    if (!left_out.empty())
        return R::fail("Couldn't export " + left_out.front() +
                       (left_out.size() > 1 ? " (and " + std::to_string(left_out.size() - 1) + " more)" : ""));
    if (count == 0) return R::fail("No user presets to export");
    // A library larger than IMPORT_LIMIT could not be read back in, so it is refused here.
    if (text.size() > IMPORT_LIMIT)
        return R::fail("Couldn't export: the library would be larger than " + size_text(IMPORT_LIMIT));
    return std::move(text);
}

void PresetSession::take_io_events() {
    // Held by its own handle: an import may install another service.
    const std::shared_ptr<PresetIo> service = io;
    if (!service) return;
    // Drains every pending event; when several set flash, the last one shown wins.
    while (std::optional<IoEvent> event = service->take_event()) {
        if (const auto* imported = std::get_if<io_event::Imported>(&*event)) {
            import_text(imported->text);
        } else if (const auto* exported = std::get_if<io_event::Exported>(&*event)) {
            flash = "Exported " + curly_quoted(exported->name);
        } else {
            flash = std::get<io_event::Failed>(*event).message;
        }
    }
}

// ---- settings -----------------------------------------------------------------------------------

void PresetSession::write_settings(SettingPairs& pairs) const {
    if (name) pairs.emplace_back("preset.name", *name);
    if (comment) pairs.emplace_back("preset.comment", *comment);
    if (place) {
        if (const auto* f = std::get_if<preset_place::Factory>(&*place)) {
            pairs.emplace_back("preset.place", "factory:" + f->group);
        } else {
            // The root folder is written as an empty name after "user:".
            pairs.emplace_back("preset.place", "user:" + std::get<preset_place::User>(*place).folder.value_or(""));
        }
    }
    // Only true is written; read_setting treats any value but "1" as unmodified.
    if (modified) pairs.emplace_back("preset.modified", "1");
}

void PresetSession::forget() {
    name.reset();
    comment.reset();
    place.reset();
    modified = false;
}

bool PresetSession::read_setting(std::string_view key, const std::string& value) {
    if (key == "preset.name") {
        name = value;
    } else if (key == "preset.comment") {
        comment = value;
    } else if (key == "preset.place") {
        // Cleared first, so an unknown prefix or a factory group no longer listed leaves no place.
        place.reset();
        if (value.rfind("factory:", 0) == 0) {
            // Only a group the product still lists.
            const std::string group = value.substr(8);
            for (const FactoryPreset& f : factory) {
                if (f.group == group) place = preset_place::Factory{group};
            }
        } else if (value.rfind("user:", 0) == 0) {
            std::string folder = value.substr(5);
            // An empty folder name reads back as the root, matching how write_settings writes it.
            place = preset_place::User{folder.empty() ? std::nullopt : std::optional(std::move(folder))};
        }
    } else if (key == "preset.modified") {
        modified = value == "1";
    } else {
        // Unknown keys are left for other readers to handle.
        return false;
    }
    return true;
}

}  // namespace lithograph
