#pragma once
// The library's entry: the plug-in factory and descriptor for one product,
// its preset-discovery factory, and the process-wide holder behind
// clap_entry's init, deinit and get_factory.
#include <cstdint>
#include <memory>
#include <mutex>

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include "lithograph/clap/plugin.h"
#include "lithograph/clap/preset_discovery.h"

namespace lithograph {

// Ties one product to CLAP: its descriptor and its factory table.
class Clap {
public:
    explicit Clap(const LithographPlugin& product);
    Clap(const Clap&) = delete;
    Clap& operator=(const Clap&) = delete;

    const clap_plugin_factory_t* factory() const { return &factory_.table; }
    const clap_plugin_descriptor_t* descriptor() const { return &descriptor_; }
    const LithographPlugin& product() const { return product_; }
    // The factory a host's preset browser lists the presets through.
    const clap_preset_discovery_factory_t* discovery_factory() const { return discovery_.factory(); }

private:
    struct Factory {
        clap_plugin_factory_t table;  // first, so the host's pointer leads back here
        Clap* owner;
    };
    static const Clap& from(const clap_plugin_factory_t* f);

    const LithographPlugin& product_;
    clap_plugin_descriptor_t descriptor_;
    Factory factory_;
    PresetDiscovery discovery_;
};

// One per loaded library. Every operation takes the lock.
class EntryHolder {
public:
    explicit constexpr EntryHolder(const LithographPlugin& product) : product_(product) {}

    bool init(const char* plugin_path);
    void deinit();
    const void* get_factory(const char* factory_id);

    // For tests: the count of init calls not yet matched by deinit (0 when
    // uninitialised).
    std::uint64_t count();

private:
    void init_locked();

    const LithographPlugin& product_;
    std::mutex lock_;
    std::unique_ptr<Clap> clap_;
    std::uint64_t count_ = 0;
};

}  // namespace lithograph
