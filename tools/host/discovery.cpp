/*
 * Crawls a plug-in library's preset-discovery providers as a host would, recording what each one
 * declares and reports. Any breach of the calling rules becomes a text problem instead of stopping
 * the crawl. crawl_presets finds the factory and runs crawl_provider for each descriptor.
 * crawl_provider creates the provider with a Crawler's indexer, calls init while declarations are
 * allowed, then reads metadata for each declared location, expanding file locations through
 * location_files. Crawler routes every C callback back to itself through the records' data
 * pointers and appends into the one ProviderCrawl it was given; only a missing or incomplete
 * factory throws.
 */
#include "discovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kestrel_host {

namespace {

namespace fs = std::filesystem;

// Null C strings become empty, so optional fields a provider leaves null read as "" in the report.
std::string text(const char* s) { return s ? s : ""; }
// Unlike text, this keeps null apart from empty, where the report must tell an absent name, key or
// path from an empty one.
std::optional<std::string> maybe(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// The indexer and the metadata receiver of one provider, recording into
// its crawl. The pointer to this sits in both records' data fields.
class Crawler {
public:
    // Captureless lambdas convert to the C function pointers these records need. Both records
    // point back at this object, so it must stay at one address while the provider can call back.
    explicit Crawler(ProviderCrawl& out) : out_(out) {
        indexer_.clap_version = CLAP_VERSION;
        indexer_.name = "kestrel";
        indexer_.vendor = "Marrow Labs";
        indexer_.url = "";
        indexer_.version = "0.3.0";
        indexer_.indexer_data = this;
        indexer_.declare_filetype = [](const clap_preset_discovery_indexer_t* i,
                                       const clap_preset_discovery_filetype_t* t) -> bool {
            return self(i).filetype(t);
        };
        indexer_.declare_location = [](const clap_preset_discovery_indexer_t* i,
                                       const clap_preset_discovery_location_t* l) -> bool {
            return self(i).location(l);
        };
        indexer_.declare_soundpack = [](const clap_preset_discovery_indexer_t* i,
                                        const clap_preset_discovery_soundpack_t* s) -> bool {
            return self(i).soundpack(s);
        };
        // No indexer extensions are offered, so a provider asking for one gets null.
        indexer_.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
            return nullptr;
        };

        receiver_.receiver_data = this;
        receiver_.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, int32_t os_error,
                                const char* message) {
            Crawler& me = self(r);
            // Each error is tagged with the location index and file being read at the time.
            me.out_.errors.push_back({me.location_, me.file_, os_error, text(message)});
        };
        // Opens a new preset stamped with the current location and file. Every later per-preset
        // call lands on it until the next begin_preset, and returning true lets the provider go
        // on.
        receiver_.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                                    const char* key) -> bool {
            Crawler& me = self(r);
            DiscoveredPreset p;
            p.location = me.location_;
            p.file = me.file_;
            p.name = maybe(name);
            p.load_key = maybe(key);
            me.out_.presets.push_back(std::move(p));
            me.open_ = true;
            return true;
        };
        receiver_.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                                     const clap_universal_plugin_id_t* id) {
            if (DiscoveredPreset* p = self(r).current("add_plugin_id")) {
                if (!id) {
                    self(r).problem("add_plugin_id with a null id");
                    return;
                }
                // Id pairs are kept as given, with null parts stored as empty strings.
                p->plugin_ids.emplace_back(text(id->abi), text(id->id));
            }
        };
        receiver_.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t* r, const char* id) {
            if (DiscoveredPreset* p = self(r).current("set_soundpack_id")) p->soundpack = text(id);
        };
        receiver_.set_flags = [](const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags) {
            if (DiscoveredPreset* p = self(r).current("set_flags")) p->flags = flags;
        };
        receiver_.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
            if (DiscoveredPreset* p = self(r).current("add_creator")) p->creators.push_back(text(creator));
        };
        receiver_.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
            if (DiscoveredPreset* p = self(r).current("set_description")) p->description = text(d);
        };
        receiver_.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t* r, clap_timestamp_t made,
                                      clap_timestamp_t changed) {
            if (DiscoveredPreset* p = self(r).current("set_timestamps")) p->timestamps = {made, changed};
        };
        receiver_.add_feature = [](const clap_preset_discovery_metadata_receiver_t* r, const char* feature) {
            if (DiscoveredPreset* p = self(r).current("add_feature")) p->features.push_back(text(feature));
        };
        receiver_.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t* r, const char* key,
                                      const char* value) {
            if (DiscoveredPreset* p = self(r).current("add_extra_info"))
                p->extra_info.emplace_back(text(key), text(value));
        };
    }
    Crawler(const Crawler&) = delete;
    Crawler& operator=(const Crawler&) = delete;

    const clap_preset_discovery_indexer_t* indexer() const { return &indexer_; }
    // crawl_provider turns this on only around init, so declaration() rejects any declare_* call
    // made at another time.
    void set_declaring(bool on) { declaring_ = on; }

    // Asks for one location's (or one of its files') metadata.
    void read(const clap_preset_discovery_provider_t* provider, std::size_t location, std::uint32_t kind,
              const std::optional<std::string>& file) {
        // Resetting open_ means a per-preset call made before this file's first begin_preset is
        // reported as a problem instead of being attached to the previous file's last preset.
        location_ = location;
        file_ = file;
        open_ = false;
        const std::size_t before = out_.presets.size();
        const bool ok = provider->get_metadata(provider, kind, file ? file->c_str() : nullptr, &receiver_);
        // A failed read is recorded, but any presets it began stay in the list and are still
        // checked below.
        if (!ok) out_.failed_reads.emplace_back(location, file);
        // A container (the plug-in, or a file holding several presets)
        // must name each preset and give its load key.
        const bool container = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || out_.presets.size() - before > 1;
        for (std::size_t k = before; k < out_.presets.size(); ++k) {
            const DiscoveredPreset& p = out_.presets[k];
            if (container && (!p.name || p.name->empty()))
                problem("a preset in a container without a name" + where(p));
            if (container && !p.load_key) problem("a preset in a container without a load key" + where(p));
        }
    }

private:
    // Picks indexer_data or receiver_data by the record type, so one helper serves both callback
    // tables.
    template <class R>
    static Crawler& self(const R* r) {
        if constexpr (std::is_same_v<R, clap_preset_discovery_indexer_t>) {
            return *static_cast<Crawler*>(r->indexer_data);
        } else {
            return *static_cast<Crawler*>(r->receiver_data);
        }
    }

    static std::string where(const DiscoveredPreset& p) {
        // Produces text such as " (the plug-in)" when there is no file, or the file path followed
        // by the preset name when both exist.
        return " (" + (p.file ? *p.file : std::string("the plug-in")) + (p.name ? ", " + *p.name : "") + ")";
    }

    void problem(std::string what) { out_.problems.push_back(std::move(what)); }

    // Returns the newest preset only while one is open. Otherwise it logs the call's name with
    // "before begin_preset", and the caller drops the data.
    DiscoveredPreset* current(const char* call) {
        if (!open_ || out_.presets.empty()) {
            problem(std::string(call) + " before begin_preset");
            return nullptr;
        }
        return &out_.presets.back();
    }

    // Returning false also tells the provider its declaration was refused.
    bool declaration(const char* what) {
        if (declaring_) return true;
        problem(std::string(what) + " outside init");
        return false;
    }

    bool filetype(const clap_preset_discovery_filetype_t* t) {
        if (!declaration("declare_filetype")) return false;
        // A file type needs a non-empty name; the description and extension may be null.
        if (!t || !t->name || !*t->name) {
            problem("a file type without a name");
            return false;
        }
        const std::string ext = text(t->file_extension);
        // Extensions must be given without a leading dot, because location_files compares them
        // with a path's extension minus its dot.
        if (!ext.empty() && ext.front() == '.') {
            problem("file type \"" + std::string(t->name) + "\" has its extension with a dot: " + ext);
            return false;
        }
        out_.filetypes.push_back({t->name, text(t->description), ext});
        return true;
    }

    bool location(const clap_preset_discovery_location_t* l) {
        if (!declaration("declare_location")) return false;
        if (!l || !l->name) {
            problem("a location without a name");
            return false;
        }
        // A plug-in location must have no path and a file location must have an absolute one
        // starting with '/'. Anything else is refused and never stored, so it is never read.
        if (l->kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            if (l->location) {
                problem("plug-in location \"" + std::string(l->name) + "\" has a path");
                return false;
            }
        } else if (l->kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
            if (!l->location || l->location[0] != '/') {
                problem("file location \"" + std::string(l->name) + "\" has no absolute path: " + text(l->location));
                return false;
            }
        } else {
            problem("location \"" + std::string(l->name) + "\" of unknown kind " + std::to_string(l->kind));
            return false;
        }
        // The index this entry gets in locations is what read later tags presets and errors with.
        out_.locations.push_back({l->flags, l->name, l->kind, maybe(l->location)});
        return true;
    }

    bool soundpack(const clap_preset_discovery_soundpack_t* s) {
        if (!declaration("declare_soundpack")) return false;
        // Id and name are required; the other text fields fall back to empty.
        if (!s || !s->id || !s->name) {
            problem("a sound pack without an id or name");
            return false;
        }
        out_.soundpacks.push_back({s->flags, s->id, s->name, text(s->description), text(s->homepage_url),
                                   text(s->vendor), text(s->image_path), s->release_timestamp});
        return true;
    }

    ProviderCrawl& out_;
    clap_preset_discovery_indexer_t indexer_{};
    clap_preset_discovery_metadata_receiver_t receiver_{};
    bool declaring_ = false;
    bool open_ = false;
    std::size_t location_ = 0;
    std::optional<std::string> file_;
};

ProviderCrawl crawl_provider(const clap_preset_discovery_factory_t& factory,
                             const clap_preset_discovery_provider_descriptor_t& d) {
    ProviderCrawl out;
    out.id = text(d.id);
    out.name = text(d.name);
    out.vendor = text(d.vendor);
    out.clap_version = d.clap_version;
    Crawler crawler(out);
    // The crawler's indexer is passed in here, but declarations made through it only count during
    // init.
    const clap_preset_discovery_provider_t* provider = factory.create(&factory, crawler.indexer(), d.id);
    if (!provider) {
        out.problems.push_back("the factory could not create provider " + out.id);
        return out;
    }
    out.created = true;
    // A missing desc, or any differing id, name or vendor, is only a problem; the crawl still goes
    // on.
    if (!provider->desc || text(provider->desc->id) != out.id || text(provider->desc->name) != out.name ||
        text(provider->desc->vendor) != out.vendor)
        out.problems.push_back("provider " + out.id + " describes itself unlike the factory's descriptor");
    if (!provider->init || !provider->get_metadata || !provider->destroy) {
        out.problems.push_back("provider " + out.id + " lacks init, get_metadata or destroy");
        // destroy is still called when present, so a provider lacking other entry points is
        // released.
        if (provider->destroy) provider->destroy(provider);
        return out;
    }
    crawler.set_declaring(true);
    // Declarations arrive during this call and fill out.locations, out.filetypes and
    // out.soundpacks.
    out.initialised = provider->init(provider);
    crawler.set_declaring(false);
    if (!out.initialised) {
        out.problems.push_back("provider " + out.id + " failed to initialise");
        provider->destroy(provider);
        return out;
    }
    // The location index i doubles as the location tag on every preset and error read from it.
    for (std::size_t i = 0; i < out.locations.size(); ++i) {
        const DeclaredLocation l = out.locations[i];
        if (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            crawler.read(provider, i, l.kind, std::nullopt);
            continue;
        }
        std::error_code ec;
        // A failed existence check counts as absent and the location is skipped.
        if (!fs::exists(*l.location, ec)) {
            out.problems.push_back("file location \"" + l.name + "\" does not exist: " + *l.location);
            continue;
        }
        // A file location naming one file is read once with its own path; a directory is read once
        // per matching file, in sorted order.
        for (const std::string& file : location_files(*l.location, out.filetypes)) crawler.read(provider, i, l.kind, file);
    }
    provider->destroy(provider);
    return out;
}

}  // namespace

const clap_preset_discovery_factory_t* discovery_factory(const PluginLibrary& library, std::string* answered_id) {
    // The standard id is asked first, and the compat one only if the standard id gives nothing.
    for (const char* id : {CLAP_PRESET_DISCOVERY_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT}) {
        const auto* f = static_cast<const clap_preset_discovery_factory_t*>(library.entry().get_factory(id));
        if (!f) continue;
        // When the caller asks, this records which of the two ids was answered.
        if (answered_id) *answered_id = id;
        return f;
    }
    return nullptr;
}

DiscoveryReport crawl_presets(const PluginLibrary& library) {
    DiscoveryReport report;
    const clap_preset_discovery_factory_t* f = discovery_factory(library, &report.factory_id);
    if (!f) throw HostError("the library offers no preset-discovery factory: " + library.path());
    // Only a missing factory or missing entry points throw; everything a provider does wrong ends
    // up in its crawl's problems.
    if (!f->count || !f->get_descriptor || !f->create)
        throw HostError("the library's preset-discovery factory lacks count, get_descriptor or create");
    const std::uint32_t n = f->count(f);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap_preset_discovery_provider_descriptor_t* d = f->get_descriptor(f, i);
        // The placeholder entry keeps report.providers aligned with the factory's indices, one
        // entry per i.
        if (!d || !d->id) {
            ProviderCrawl missing;
            missing.problems.push_back("the factory answers no descriptor for provider " + std::to_string(i));
            report.providers.push_back(std::move(missing));
            continue;
        }
        report.providers.push_back(crawl_provider(*f, *d));
    }
    return report;
}

std::vector<std::string> location_files(const std::string& location, const std::vector<DeclaredFiletype>& types) {
    std::error_code ec;
    // A non-directory, including a path whose check fails, is returned as the only file.
    if (!fs::is_directory(location, ec)) return {location};
    // With no declared types, or any type with an empty extension, every file matches.
    const bool every_file = types.empty() || std::any_of(types.begin(), types.end(),
                                                         [](const DeclaredFiletype& t) { return t.extension.empty(); });
    auto declared = [&](const fs::path& p) {
        if (every_file) return true;
        const std::string ext = p.extension().string();
        // Matching is exact and case-sensitive: "a.fxp" has extension ".fxp", which matches a
        // declared "fxp" but not "FXP".
        return !ext.empty() && std::any_of(types.begin(), types.end(),
                                           [&](const DeclaredFiletype& t) { return ext.substr(1) == t.extension; });
    };
    std::vector<std::string> out;
    fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // Hidden names are skipped, and a hidden directory is not descended into.
        if (!name.empty() && name.front() == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // A separate error code lets a failed type check skip just this entry without setting ec,
        // which would end the walk.
        std::error_code kind;
        if (it->is_regular_file(kind) && declared(p)) out.push_back(p.string());
    }
    // Sorting makes the read order, and so the report, independent of directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

// Lists the names of the four known bits in table order: the factory and favorite bits give
// "factory favorite". Unlisted bits are ignored, and flags with no listed bit give "-".
std::string discovery_flag_names(std::uint32_t flags) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "factory"},
        {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "user"},
        {CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT, "demo"},
        {CLAP_PRESET_DISCOVERY_IS_FAVORITE, "favorite"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(flags & bit)) continue;
        if (!out.empty()) out += ' ';
        out += name;
    }
    return out.empty() ? "-" : out;
}

}  // namespace kestrel_host
