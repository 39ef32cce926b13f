/*
 * Copies each compiled-in factory text, in order, into a framework preset that owns its group,
 * name and text.
 */
#include "kestrel/factory.h"

#include <string>

namespace kestrel {

std::vector<lithograph::FactoryPreset> factory_presets() {
    std::vector<lithograph::FactoryPreset> list;
    for (const FactoryText& f : factory_texts())
        list.push_back({std::string(f.group), std::string(f.name), std::string(f.text)});
    return list;
}

}  // namespace kestrel
