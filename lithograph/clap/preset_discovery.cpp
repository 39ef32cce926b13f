/*
 * Lists a product's presets to a host's preset-discovery indexer, and reads one preset file for
 * both that listing and for loading. PresetDiscovery fills a factory table whose create call makes
 * one heap Provider per indexer. The Provider's C table leads back to it through provider_data,
 * and destroy deletes it. init declares the two file types and the factory and user locations,
 * making the user folder on the way. get_metadata then walks a location, turns each file into
 * LocatedPresets through read_preset_file, and passes them to the host's callbacks through a
 * Receiver.
 */
#include "lithograph/clap/preset_discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "lithograph/files/files.h"
#include "lithograph/model/utf8.h"
#include "lithograph/native/presets.h"
#include "lithograph/presets/library.h"
#include "lithograph/presets/preset_io.h"
#include "lithograph/presets/presets.h"

namespace lithograph {

namespace {

// Null C strings from the plug-in info and from descriptors become empty strings, since building a
// std::string from a null pointer is undefined.
std::string text_or_empty(const char* s) { return s ? s : ""; }

// The path with every link and "." or ".." resolved; none when it does not
// exist.
std::optional<std::string> canonical(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, hence the free below; it
    // answers null when any part of the path is missing.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// stat follows links, so a link to a folder counts as a folder here.
bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// (folder part, file name) of a path; the folder is "." for a bare name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    // For example "a/b.preset" gives ("a", "b.preset"), "/x" gives ("/", "x") and "x" gives (".",
    // "x"); a trailing slash leaves an empty file name.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file name without its last extension.
std::string stem_of(const std::string& file) {
    // For example "Warm.preset" gives "Warm", "a.b.c" gives "a.b", and ".preset" stays whole
    // because its only dot is at 0.
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// Where the store lists the preset file at `path`, when it is one of the
// store's: named "{name}.preset" in the root or in one of its folders (a
// link to a file counts, as the store counts it; the folders are compared
// without links, as the store never follows a linked folder out of itself).
std::optional<PresetEntry> store_entry(const std::string& path, const std::optional<std::string>& user_root) {
    // Without a user root, no file can be the store's.
    if (!user_root) return std::nullopt;
    const auto [dir, file] = split_path(path);
    static constexpr std::string_view SUFFIX = ".preset";
    // The size test needs at least one character before the suffix, so a file named just ".preset"
    // is not the store's; it also makes front() below safe.
    if (file.size() <= SUFFIX.size() || file.compare(file.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) != 0)
        return std::nullopt;
    const std::string name = file.substr(0, file.size() - SUFFIX.size());
    if (name.front() == '.' || !valid_utf8(name)) return std::nullopt;
    // Only the folder is resolved, not the file, so a linked file keeps its own name.
    const std::optional<std::string> real_dir = canonical(dir);
    if (!real_dir) return std::nullopt;
    std::optional<std::string> folder;
    // A file directly in the root has no folder. Otherwise the resolved folder's parent must be
    // the root itself: with root "/u/p", "/u/p/Bass" gives folder "Bass", but "/u/p/Bass/Deep" has
    // parent "/u/p/Bass" and is refused.
    if (*real_dir != *user_root) {
        const auto [parent, folder_name] = split_path(*real_dir);
        if (parent != *user_root || folder_name.empty() || folder_name.front() == '.') return std::nullopt;
        folder = folder_name;
    }
    // Only names the store would write and list under the same spelling.
    const Result<PresetPath> checked = valid_path(PresetPath(folder, name));
    // valid_path may respell a name, so a check that passes but changes the folder or name still
    // refuses the file.
    if (!checked || checked->name != name || checked->folder != folder) return std::nullopt;
    return PresetEntry{name, preset_place::User{folder}};
}

// The preset in `text`, if it is one the instance would load from outside
// its store.
Result<Preset> imported_preset(std::string_view text, const AppVersion& app) {
    // Parse faults come back as they are; a parsed preset is then refused unless the app accepts
    // its product and version, with the refusal's text as the error.
    Result<Preset> preset = Preset::parse(text);
    if (!preset) return preset;
    if (const Status ok = app.accepts(preset->product, preset->version); !ok) return Result<Preset>::fail(ok.error());
    return preset;
}

}  // namespace

// Only a DirStore with an absolute root has a folder; any other store, or a relative or empty
// root, gives none.
std::optional<std::string> user_preset_folder(const LithographPlugin& product, bool create) {
    const std::unique_ptr<PresetStore> store = product.preset_store();
    const auto* dir = dynamic_cast<const DirStore*>(store.get());
    if (!dir || dir->root().empty() || dir->root().front() != '/') return std::nullopt;
    std::optional<std::string> real;
    if (create) {
        // prepare_root answers the folder's resolved path once it exists; a failure leaves real
        // empty.
        if (Result<std::string> made = dir->prepare_root()) real = std::move(*made);
    } else {
        real = canonical(dir->root());
    }
    // Both branches must end at an existing folder, so a root that resolves to a file gives none.
    if (!real || !is_folder(*real)) return std::nullopt;
    return real;
}

// For example group "Bass" and name "Sub" give "Bass/Sub".
std::string factory_load_key(const FactoryPreset& preset) { return preset.group + "/" + preset.name; }

std::variant<std::vector<LocatedPreset>, LocationFault> read_preset_file(const std::string& path,
                                                                         const std::optional<std::string>& user_root,
                                                                         const AppVersion& app) {
    // Every message shows the path with its control characters escaped.
    const std::string shown = escape_controls(path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // errno is copied at once, before building the message can change it.
        const int err = errno;
        return LocationFault{err, shown + ": " + describe_errno(err)};
    }
    if (S_ISDIR(st.st_mode)) return LocationFault{EISDIR, shown + " is a folder, not a preset file"};
    // A fifo or device is not the system's fault, so os_error stays 0.
    if (!S_ISREG(st.st_mode)) return LocationFault{0, shown + " is not a regular file"};
    // The read is capped at the library limit; a single preset is held to the smaller PRESET_LIMIT
    // further down.
    Result<std::string> text = read_text_file(path, LIBRARY_LIMIT);
    if (!text) return LocationFault{0, shown + ": " + text.error()};

    std::vector<LocatedPreset> out;
    if (is_library(*text)) {
        Result<Library> library = parse_library(*text);
        if (!library) return LocationFault{0, shown + ": " + library.error()};
        // A library of another product or version fails as a whole file, before any entry is
        // listed.
        if (const Status ok = app.accepts(library->product, library->version); !ok)
            return LocationFault{0, shown + ": " + ok.error()};
        out.reserve(library->presets.size());
        for (auto& [where, entry_text] : library->presets) {
            LocatedPreset p;
            p.name = where.name;
            p.load_key = where.text();
            p.folder = where.folder;
            // Each entry is still checked on its own, so a bad entry carries its own error while
            // the others stay loadable.
            p.preset = imported_preset(entry_text, app);
            out.push_back(std::move(p));
        }
        return out;
    }
    // Checked only after the library test, so a library may be larger than any single preset.
    if (text->size() > PRESET_LIMIT)
        return LocationFault{0, shown + ": larger than a preset can be (" + size_text(PRESET_LIMIT) + ")"};
    LocatedPreset p;
    p.user_entry = store_entry(path, user_root);
    if (p.user_entry) {
        // The store reads it without asking whose it is; so does the browser.
        p.name = p.user_entry->name;
        p.folder = std::get<preset_place::User>(p.user_entry->place).folder;
        // A store preset is parsed without the app's product and version check.
        p.preset = Preset::parse(*text);
    } else {
        p.preset = imported_preset(*text, app);
        // Listed by its file name, like the store's presets; a file named
        // only by its extension goes by its name line.
        p.name = utf8_replace_invalid(stem_of(split_path(path).second));
        // A file that failed to parse, or whose name line is blank, keeps its stem even when
        // hidden or empty.
        if (p.preset && (p.name.empty() || p.name.front() == '.') && !trim_white_space(p.preset->name).empty())
            p.name = std::string(trim_white_space(p.preset->name));
    }
    out.push_back(std::move(p));
    return out;
}

// ---- the provider ---------------------------------------------------------------------------

namespace {

// The files a folder location holds, as the store lists its presets: preset
// and library files in the root and in one level of folders, hidden names
// and linked folders left out, each folder's files in name order.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened holds nothing.
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name(e->d_name);
        if (name.empty() || name.front() == '.' || !is_import_file(name)) continue;
        struct stat st;
        // stat follows links, so a link to a regular file is listed, as store_entry accepts it.
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(d);
    // Names are sorted before the folder is put in front of them, so only the bare names decide
    // the order.
    sort_names(names);
    for (std::string& n : names) n = dir + "/" + n;
    return names;
}

// A folder location's files: the root's first, then each folder's.
std::vector<std::string> walk(const std::string& root) {
    std::vector<std::string> out = files_in(root);
    std::vector<std::string> folders;
    if (DIR* d = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name(e->d_name);
            // Folder names must pass the same UTF-8 and folder-name tests as the store's folders.
            if (name.empty() || name.front() == '.' || !valid_utf8(name) || !valid_folder_name(name)) continue;
            struct stat st;
            // lstat does not follow links, so a linked folder is not S_ISDIR and is skipped.
            if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(name);
        }
        ::closedir(d);
    }
    sort_names(folders);
    for (const std::string& f : folders) {
        // Only one level is walked: files_in lists a folder's files and never its subfolders.
        std::vector<std::string> more = files_in(root + "/" + f);
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return out;
}

// The host's receiver, called only through the pointers it filled in.
class Receiver {
public:
    // Holds only a reference to the host's receiver, so it lives no longer than one get_metadata
    // call.
    explicit Receiver(const clap_preset_discovery_metadata_receiver_t& r) : r_(r) {}

    void error(std::int32_t os_error, const std::string& message) {
        // Marked as failed even when the host has no on_error, so get_metadata still answers
        // false.
        failed_ = true;
        if (r_.on_error) r_.on_error(&r_, os_error, message.c_str());
    }
    // False once the host has said to stop.
    bool begin(const std::string& name, const std::optional<std::string>& key) {
        if (stopped_) return false;
        // A null key passes null, as a plain preset file has no load key. begin_preset is called
        // without a check, because the lambda in fill_provider refuses a receiver lacking it.
        if (!r_.begin_preset(&r_, name.c_str(), key ? key->c_str() : nullptr)) stopped_ = true;
        return !stopped_;
    }
    void plugin_id(const char* id) {
        // The id is given under the "clap" ABI name, with the product's own plug-in id.
        const clap_universal_plugin_id_t pid{"clap", id};
        if (r_.add_plugin_id) r_.add_plugin_id(&r_, &pid);
    }
    void flags(std::uint32_t f) {
        // Each optional host callback is skipped when the host left it null.
        if (r_.set_flags) r_.set_flags(&r_, f);
    }
    void creator(const std::string& c) {
        if (r_.add_creator) r_.add_creator(&r_, c.c_str());
    }
    void description(const std::string& d) {
        if (r_.set_description) r_.set_description(&r_, d.c_str());
    }
    void feature(const std::string& f) {
        if (r_.add_feature) r_.add_feature(&r_, f.c_str());
    }
    bool stopped() const { return stopped_; }
    bool failed() const { return failed_; }

private:
    const clap_preset_discovery_metadata_receiver_t& r_;
    bool stopped_ = false;
    bool failed_ = false;
};

// One provider, made for one indexer; provider_data leads back here.
struct Provider {
    // The C table the host holds; provider_data points back to this object.
    clap_preset_discovery_provider_t table;
    // A copy of the factory's descriptor, its strings pointed at this object's own members.
    clap_preset_discovery_provider_descriptor_t descriptor;
    std::string id, name, vendor;
    // A reference to the product, not a copy.
    const LithographPlugin& product;
    const clap_preset_discovery_indexer_t* indexer;
    // Found by init, which makes the folder.
    std::optional<std::string> user_root;
    // Set by init, so that get_metadata knows whether the user folder was made.
    bool initialised = false;

    Provider(const LithographPlugin& p, const clap_preset_discovery_provider_descriptor_t& d,
             const clap_preset_discovery_indexer_t* i)
        : table{}, descriptor(d), id(text_or_empty(d.id)), name(text_or_empty(d.name)),
          vendor(text_or_empty(d.vendor)), product(p), indexer(i) {
        // The copies outlive the factory's, should the host end the library
        // before it destroys the provider.
        descriptor.id = id.c_str();
        descriptor.name = name.c_str();
        descriptor.vendor = vendor.c_str();
    }

    // A null host pointer gives null, which each caller checks before use.
    static Provider* from(const clap_preset_discovery_provider_t* p) {
        return p ? static_cast<Provider*>(p->provider_data) : nullptr;
    }

    std::string product_name() const { return text_or_empty(product.info().name); }
    // The product's name and version, against which foreign presets are checked.
    AppVersion app() const { return AppVersion{product_name(), text_or_empty(product.info().version)}; }

    bool init() {
        const std::string product_title = product_name();
        // The file-type structs only point at the strings above, which live until the end of this
        // block.
        if (indexer->declare_filetype) {
            const std::string preset_name = product_title + " preset";
            const std::string preset_about = "One " + product_title + " preset";
            const std::string library_name = product_title + " preset library";
            const std::string library_about = "Many " + product_title + " presets in folders, in one file";
            const clap_preset_discovery_filetype_t types[] = {
                {preset_name.c_str(), preset_about.c_str(), PRESET_FILE_EXTENSION},
                {library_name.c_str(), library_about.c_str(), LIBRARY_FILE_EXTENSION},
            };
            // A type the host turns down leaves the others standing.
            for (const auto& t : types) indexer->declare_filetype(indexer, &t);
        }
        // Made before the locations are declared, so the user location can be declared only when
        // the folder exists. initialised is set even when no folder could be made.
        user_root = user_preset_folder(product, true);
        initialised = true;
        if (indexer->declare_location) {
            // The factory location is declared only when there are factory presets; a PLUGIN
            // location has no path.
            if (!product.factory_presets().empty()) {
                const std::string title = product_title + " factory presets";
                const clap_preset_discovery_location_t factory{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, title.c_str(),
                                                               CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
                indexer->declare_location(indexer, &factory);
            }
            if (user_root) {
                const std::string title = product_title + " user presets";
                const clap_preset_discovery_location_t user{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, title.c_str(),
                                                            CLAP_PRESET_DISCOVERY_LOCATION_FILE, user_root->c_str()};
                indexer->declare_location(indexer, &user);
            }
        }
        // Answers true even when the host has no declare callbacks or no folder could be made.
        return true;
    }

    // What every listed preset says besides its name and key.
    void describe(Receiver& r, const Preset& p, const std::optional<std::string>& folder, std::uint32_t flags,
                  const std::optional<std::string>& default_creator) const {
        r.plugin_id(product.info().id);
        r.flags(flags);
        // The author is trimmed. A blank author falls back to default_creator: the vendor for
        // factory presets, none for files.
        const std::string author(p.author ? trim_white_space(*p.author) : std::string_view());
        if (!author.empty()) {
            r.creator(author);
        } else if (default_creator) {
            r.creator(*default_creator);
        }
        // Only a comment that is not blank is passed, and it is passed untrimmed.
        if (p.comment && !trim_white_space(*p.comment).empty()) r.description(*p.comment);
        if (folder) r.feature(*folder);
        if (p.category) {
            const std::string category(trim_white_space(*p.category));
            // An empty optional folder never equals a string, so with no folder any category is
            // added. Folder "Bass" with category "Bass" gives only one feature.
            if (!category.empty() && category != folder) r.feature(category);
        }
    }

    void factory_presets(Receiver& r) const {
        // A null vendor leaves factory presets without a default creator.
        const std::optional<std::string> vendor_name =
            product.info().vendor ? std::optional<std::string>(product.info().vendor) : std::nullopt;
        for (const FactoryPreset& f : product.factory_presets()) {
            const std::string key = factory_load_key(f);
            // Factory presets are parsed again at each listing. One that fails is reported and
            // skipped, and the rest are still listed.
            const Result<Preset> preset = Preset::parse(f.text);
            if (!preset) {
                r.error(0, "factory preset " + curly_quoted(key) + ": " + preset.error());
                continue;
            }
            // A host that says stop ends the listing of all remaining factory presets.
            if (!r.begin(f.name, key)) return;
            describe(r, *preset, f.group, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, vendor_name);
        }
    }

    void file(Receiver& r, const std::string& path) const {
        auto read = read_preset_file(path, user_root, app());
        if (const auto* fault = std::get_if<LocationFault>(&read)) {
            // A fault in the whole file is reported once, and nothing from that file is listed.
            r.error(fault->os_error, fault->message);
            return;
        }
        for (const LocatedPreset& p : std::get<std::vector<LocatedPreset>>(read)) {
            if (!p.preset) {
                // A library entry's message names its load key; a plain file's names only the
                // path.
                const std::string which = p.load_key ? " " + curly_quoted(*p.load_key) : std::string();
                r.error(0, escape_controls(path) + which + ": " + p.preset.error());
                continue;
            }
            // Stopping ends this file; the folder walk in get_metadata checks stopped() before the
            // next one.
            if (!r.begin(p.name, p.load_key)) return;
            describe(r, *p.preset, p.folder, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, std::nullopt);
        }
    }

    // True when everything at the location was told; a fault is reported
    // through the receiver and makes it false, after the rest is told.
    bool get_metadata(std::uint32_t kind, const char* location,
                      const clap_preset_discovery_metadata_receiver_t& receiver) {
        // Asked before init: the folder is looked for, not made.
        if (!initialised) user_root = user_preset_folder(product, false);
        Receiver r(receiver);
        if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            factory_presets(r);
        } else if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
            // A null or empty location is refused at once, with EINVAL.
            if (!location || !*location) {
                r.error(EINVAL, "a file location needs a path");
                return false;
            }
            const std::string path(location);
            // Each file of the walk is read in turn until the host stops; a file's fault is
            // reported and the walk goes on.
            if (is_folder(path)) {
                for (const std::string& f : walk(path)) {
                    if (r.stopped()) break;
                    file(r, f);
                }
            } else {
                file(r, path);
            }
        } else {
            r.error(EINVAL, "unknown location kind " + std::to_string(kind));
            return false;
        }
        // False when any error was reported, even though every other preset was still told.
        return !r.failed();
    }
};

void fill_provider(clap_preset_discovery_provider_t& t) {
    // Every entry point is noexcept, so each exception is caught here and turned into false.
    t.init = [](const clap_preset_discovery_provider_t* p) noexcept -> bool {
        try {
            Provider* self = Provider::from(p);
            return self && self->init();
        } catch (...) {
            return false;
        }
    };
    // Deletes the Provider that create released to the host; deleting null does nothing.
    t.destroy = [](const clap_preset_discovery_provider_t* p) noexcept { delete Provider::from(p); };
    t.get_metadata = [](const clap_preset_discovery_provider_t* p, uint32_t kind, const char* location,
                        const clap_preset_discovery_metadata_receiver_t* receiver) noexcept -> bool {
        // Without somewhere to begin presets nothing can be told.
        if (!receiver || !receiver->begin_preset) return false;
        try {
            Provider* self = Provider::from(p);
            return self && self->get_metadata(kind, location, *receiver);
        } catch (...) {
            // Reporting is itself guarded, as a throw escaping a noexcept lambda would end the
            // program.
            try {
                if (receiver->on_error) receiver->on_error(receiver, 0, "internal error while reading presets");
            } catch (...) {
            }
            return false;
        }
    };
    // The provider offers no extensions.
    t.get_extension = [](const clap_preset_discovery_provider_t*, const char*) noexcept -> const void* {
        return nullptr;
    };
}

}  // namespace

// A plug-in id "lith" gives the provider id "lith.presets".
PresetDiscovery::PresetDiscovery(const LithographPlugin& product)
    : product_(product), descriptor_{}, factory_{} {
    const PluginInfo& info = product.info();
    id_ = text_or_empty(info.id) + ".presets";
    name_ = text_or_empty(info.name) + " presets";
    vendor_ = text_or_empty(info.vendor);
    // The descriptor points into the members above. Copying is deleted, so those pointers stay
    // valid while this object lives.
    descriptor_.clap_version = CLAP_VERSION;
    descriptor_.id = id_.c_str();
    descriptor_.name = name_.c_str();
    descriptor_.vendor = vendor_.c_str();

    // owner is what from() reads back out of the host's factory pointer.
    factory_.owner = this;
    // Always one provider, or none for a null factory.
    factory_.table.count = [](const clap_preset_discovery_factory_t* f) noexcept -> uint32_t { return f ? 1 : 0; };
    factory_.table.get_descriptor = [](const clap_preset_discovery_factory_t* f,
                                       uint32_t index) noexcept -> const clap_preset_discovery_provider_descriptor_t* {
        if (!f || index != 0) return nullptr;
        return from(f).descriptor();
    };
    factory_.table.create = [](const clap_preset_discovery_factory_t* f, const clap_preset_discovery_indexer_t* indexer,
                               const char* provider_id) noexcept -> const clap_preset_discovery_provider_t* {
        if (!f || !indexer || !provider_id) return nullptr;
        try {
            const PresetDiscovery& self = from(f);
            // Only this factory's own provider id makes a provider.
            if (std::string_view(provider_id) != self.id_) return nullptr;
            // Each call makes a new Provider with its own copy of the descriptor.
            auto provider = std::make_unique<Provider>(self.product_, self.descriptor_, indexer);
            // The table can point into the Provider only once the Provider sits at its final heap
            // address.
            provider->table.desc = &provider->descriptor;
            provider->table.provider_data = provider.get();
            fill_provider(provider->table);
            // Ownership passes to the host; the table's destroy deletes the Provider.
            return &provider.release()->table;
        } catch (...) {
            return nullptr;
        }
    };
}

// The cast holds because table is Factory's first member, so the host's pointer to it is the
// Factory's own address.
const PresetDiscovery& PresetDiscovery::from(const clap_preset_discovery_factory_t* f) {
    return *reinterpret_cast<const Factory*>(f)->owner;
}

}  // namespace lithograph
