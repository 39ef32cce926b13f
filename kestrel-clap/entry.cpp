// The library's one exported symbol: the CLAP entry serving Kestrel.
#include <clap/entry.h>

#include "kestrel/plugin.h"
#include "lithograph/clap/entry.h"

namespace {

// Wraps one holder built from Kestrel's plug-in in the three CLAP entry functions, each catching
// any exception and returning its failure value (false, nothing, or a null factory) so that none
// crosses into the host.
lithograph::EntryHolder holder(kestrel::KESTREL);

bool entry_init(const char* path) noexcept {
    try {
        return holder.init(path);
    } catch (...) {
        return false;
    }
}

void entry_deinit() noexcept {
    try {
        holder.deinit();
    } catch (...) {
    }
}

const void* entry_get_factory(const char* id) noexcept {
    try {
        return holder.get_factory(id);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION, entry_init, entry_deinit, entry_get_factory};
