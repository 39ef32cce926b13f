/*
 * Answers the CLAP parameter extension from the product's ParamSpec table. Each callback hands
 * guarded a default result and a lambda over the Instance, requires an initialised instance and
 * logs null records before refusing them. Count and info work by index into the spec table; value,
 * text conversion and flush take the host's stable id and map it to an index through the
 * instance's ParamIds. Values are read from the editor state after pumping the host's pending
 * changes into it, and a flush goes to the processor while active and to the main-thread part
 * otherwise.
 */
#include "lithograph/clap/params.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lithograph/clap/callback.h"
#include "lithograph/clap/clap_ext.h"
#include "lithograph/model/utf8.h"

namespace lithograph {
namespace {

// Unknown ids give null; the index is written only when the id is found.
const ParamSpec* spec_of(Instance& self, clap_id id, std::uint32_t* index_out = nullptr) {
    const auto index = self.shared()->param_ids.index(id);
    if (!index) return nullptr;
    if (index_out) *index_out = *index;
    return &self.product().params()[*index];
}

uint32_t params_count(const clap_plugin_t* p) {
    return guarded(p, uint32_t{0}, [](Instance& self) -> uint32_t {
        if (!require_init(self, "params count")) return 0;
        return static_cast<uint32_t>(self.product().params().size());
    });
}

bool params_get_info(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "params get info")) return false;
        if (!info) {
            self.log().error("params get info with a null record");
            return false;
        }
        const auto specs = self.product().params();
        // An index past the table fails without a log line, unlike a null record.
        if (index >= specs.size()) return false;
        const ParamSpec& s = specs[index];
        *info = clap_param_info_t{};
        info->id = s.id;
        // Stepped kinds are announced as both stepped and enum; a parameter that is not
        // automatable is marked hidden instead.
        if (s.kind.stepped()) info->flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
        info->flags |= s.automatable ? CLAP_PARAM_IS_AUTOMATABLE : CLAP_PARAM_IS_HIDDEN;
        info->cookie = nullptr;
        // The name is cut to the field size less one byte for the terminator, so 300 bytes in a
        // 256-byte field keeps 255.
        const std::size_t n = std::min(s.name.size(), sizeof info->name - 1);
        std::memcpy(info->name, s.name.data(), n);
        info->name[n] = '\0';
        info->module[0] = '\0';
        info->min_value = s.min;
        info->max_value = s.max;
        info->default_value = s.default_value;
        return true;
    });
}

bool params_get_value(const clap_plugin_t* p, clap_id id, double* value) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "params get value")) return false;
        if (!value) {
            self.log().error("params get value with a null record");
            return false;
        }
        std::uint32_t index = 0;
        if (!spec_of(self, id, &index)) return false;
        MainThread& main = *self.main();
        // Pumping first lets the answer include host changes not yet taken into the editor state.
        main.pump();
        auto editor = main.editor.try_borrow();
        if (!editor) return false;  // re-entered from inside an editor call
        *value = editor->value(index);
        return true;
    });
}

bool params_value_to_text(const clap_plugin_t* p, clap_id id, double value, char* out,
                          uint32_t size) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "params value to text")) return false;
        if (!out || size == 0) {
            self.log().error("params value to text with no buffer");
            return false;
        }
        const ParamSpec* spec = spec_of(self, id);
        if (!spec) return false;
        // The spec formats at float precision, so the host's double is narrowed first.
        const std::string text = spec->format(static_cast<float>(value));
        // Longer text is cut to size - 1 bytes plus a terminator; size 0 was refused above, where
        // size - 1 would wrap.
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return true;
    });
}

bool params_text_to_value(const clap_plugin_t* p, clap_id id, const char* text, double* value) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "params text to value")) return false;
        if (!text || !value) {
            self.log().error("params text to value with a null record");
            return false;
        }
        const ParamSpec* spec = spec_of(self, id);
        if (!spec) return false;
        const std::string_view t(text);
        // Invalid UTF-8 is refused before the spec's parser sees it, and a failed parse also
        // returns false without a log line.
        if (!valid_utf8(t)) return false;
        const auto parsed = spec->parse(t);
        if (!parsed) return false;
        *value = *parsed;
        return true;
    });
}

void params_flush(const clap_plugin_t* p, const clap_input_events_t* in,
                  const clap_output_events_t* out) {
    guarded(p, 0, [&](Instance& self) {
        if (!require_init(self, "params flush")) return 0;
        // Refused whole, so edits waiting for the host stay queued for a
        // flush that can take them.
        if (!usable(in) || !usable(out)) {
            self.log().error("params flush with a null event list or event function");
            return 0;
        }
        // While active the processor holds the Link and the flush runs on the audio thread; while
        // inactive the main-thread part holds it.
        if (is_active(self.state())) {
            self.processor()->flush(in, out);  // audio thread
        } else {
            self.main()->flush(self.product(), in, out);
        }
        // The 0 only gives guarded a result type, since flush returns nothing.
        return 0;
    });
}

}  // namespace

// The order follows the fields of clap_plugin_params_t: count, get info, get value, value to text,
// text to value, flush.
const clap_plugin_params_t PARAMS_EXTENSION = {
    params_count, params_get_info, params_get_value, params_value_to_text,
    params_text_to_value, params_flush,
};

}  // namespace lithograph
