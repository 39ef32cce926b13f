/*
 * Builds the CLAP descriptor and plug-in factory for one product, and keeps them in a process-wide
 * holder that init, deinit and get_factory share under one mutex. The holder counts init calls,
 * creates the Clap object on the first and drops it when the last is matched by deinit. Each
 * factory callback is a captureless lambda that finds its Clap again from the table pointer the
 * host passes back, then checks the plug-in id before handing creation to create_instance.
 */
#include "lithograph/clap/entry.h"

#include <cstring>
#include <string_view>

#include "lithograph/clap/instance.h"
#include "lithograph/native/presets.h"

namespace lithograph {

std::string badge_text(const PluginInfo& info) {
    // A null build leaves a trailing space: version "1.2" with no build gives "v1.2 ".
    return std::string("v") + info.version + " " + (info.build ? info.build : "");
}

std::unique_ptr<PresetStore> LithographPlugin::preset_store() const {
    const PluginInfo& i = info();
    std::optional<DirStore> store = DirStore::default_for(i.vendor ? i.vendor : "", i.name ? i.name : "");
    // With no default preset directory, the plug-in offers no preset store.
    if (!store) return nullptr;
    return std::make_unique<DirStore>(std::move(*store));
}

Clap::Clap(const LithographPlugin& product)
    : product_(product), descriptor_{}, factory_{}, discovery_(product) {
    const PluginInfo& info = product.info();
    descriptor_.clap_version = CLAP_VERSION;
    descriptor_.id = info.id;
    descriptor_.name = info.name;
    descriptor_.vendor = info.vendor;
    descriptor_.url = "";
    descriptor_.manual_url = "";
    descriptor_.support_url = "";
    descriptor_.version = info.version;
    descriptor_.description = "";
    descriptor_.features = const_cast<const char**>(info.features);

    factory_.owner = this;
    factory_.table.get_plugin_count = [](const clap_plugin_factory_t*) -> uint32_t { return 1; };
    factory_.table.get_plugin_descriptor =
        [](const clap_plugin_factory_t* f, uint32_t index) -> const clap_plugin_descriptor_t* {
        // Only the one descriptor exists, so any index other than 0 has none.
        if (!f || index != 0) return nullptr;
        return from(f).descriptor();
    };
    factory_.table.create_plugin = [](const clap_plugin_factory_t* f, const clap_host_t* host,
                                      const char* plugin_id) noexcept -> const clap_plugin_t* {
        if (!f || !host || !plugin_id) return nullptr;
        // No exception may cross the C boundary into the host, so any throw becomes a refused
        // creation.
        try {
            const Clap& self = from(f);
            if (std::string_view(plugin_id) != self.descriptor_.id) return nullptr;
            return create_instance(self.product_, &self.descriptor_, host);
        } catch (...) {
            return nullptr;
        }
    };
}

const Clap& Clap::from(const clap_plugin_factory_t* f) {
    // Works because the table is Factory's first member, so the host's table pointer is also the
    // Factory's address.
    return *reinterpret_cast<const Factory*>(f)->owner;
}

void EntryHolder::init_locked() {
    if (!clap_) {
        clap_ = std::make_unique<Clap>(product_);
        // The first init starts the count at 1; later ones only add to it.
        count_ = 1;
    } else {
        ++count_;
    }
}

bool EntryHolder::init(const char*) {
    std::lock_guard<std::mutex> guard(lock_);
    init_locked();
    return true;
}

void EntryHolder::deinit() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!clap_) return;
    // The last matching deinit frees the factory tables, so pointers the host got from get_factory
    // stop being valid.
    if (count_ < 2) {
        clap_.reset();
        count_ = 0;
    } else {
        --count_;
    }
}

const void* EntryHolder::get_factory(const char* factory_id) {
    std::lock_guard<std::mutex> guard(lock_);
    // A host that skipped init still gets a working factory.
    if (!clap_) init_locked();
    if (!factory_id) return nullptr;
    const std::string_view id(factory_id);
    if (id == CLAP_PLUGIN_FACTORY_ID) return clap_->factory();
    // Hosts built against CLAP 1.1 headers ask by the draft id.
    if (id == CLAP_PRESET_DISCOVERY_FACTORY_ID || id == CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT)
        return clap_->discovery_factory();
    return nullptr;
}

std::uint64_t EntryHolder::count() {
    std::lock_guard<std::mutex> guard(lock_);
    // Reads 0 whenever nothing is built, whatever count_ holds.
    return clap_ ? count_ : 0;
}

}  // namespace lithograph
