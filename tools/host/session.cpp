/*
 * Host-side operations on a live CLAP instance: turning "Name=value" text into a parameter
 * assignment through the plug-in's own text-to-value conversion, pushing assignments through one
 * parameter flush, and saving or loading state through in-memory streams. The state calls clear
 * the host's logs first, so a refusal can be reported with the plug-in's last logged message.
 * State bytes reach and leave disk through lithograph's bounded read and its whole-file
 * replacement.
 */
#include "session.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "events.h"
#include "lithograph/files/files.h"

namespace kestrel_host {

Assignment parse_assignment(const PluginReport& report, const clap_plugin_t* plugin,
                            const std::string& text) {
    // The split is at the first '=', so "Gain=a=b" names Gain with the value "a=b".
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw HostError("expected \"Name=value\", got \"" + text + "\"");
    const ParamReport& p = find_param(report, text.substr(0, eq));
    const std::string value = text.substr(eq + 1);
    // The plug-in reads a number's leading digits and ignores what follows
    // (a unit), so "1e400" would quietly mean 1: an exponent is refused.
    std::size_t end = value.find_first_not_of(" \t");
    // At least one digit or dot must be skipped, then an 'e' or 'E' followed by a digit, or by a
    // sign and a digit: "-2.5e3" is refused, while "1em" and "1e" pass through to the plug-in.
    if (end != std::string::npos && (value[end] == '+' || value[end] == '-')) ++end;
    const std::size_t digits = end;
    while (end < value.size() && (std::isdigit(static_cast<unsigned char>(value[end])) || value[end] == '.')) ++end;
    if (end > digits && end + 1 < value.size() && (value[end] == 'e' || value[end] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(value[end + 1])) ||
         ((value[end + 1] == '+' || value[end + 1] == '-') && end + 2 < value.size() &&
          std::isdigit(static_cast<unsigned char>(value[end + 2])))))
        throw HostError("\"" + value + "\": write the number out in full (an exponent is not read)");
    // An empty result means the plug-in could not read the text as a value of this parameter.
    const auto v = text_value(plugin, p.id, value);
    if (!v) throw HostError("\"" + value + "\" is not a value " + p.name + " can take");
    return {p.id, p.name, *v};
}

void set_values(const clap_plugin_t* plugin, const std::vector<Assignment>& values) {
    // Returning before the extension lookup means a plug-in without parameters is refused only
    // when something is to be set.
    if (values.empty()) return;
    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    if (!params) throw HostError("the plug-in has no parameters");
    InputEvents in;
    OutputEvents out;
    // Every event is stamped at time 0; anything the plug-in sends back into `out` is not read
    // afterwards.
    for (const Assignment& a : values) in.add_param(0, a.id, a.value);
    params->flush(plugin, in.clap(), out.clap());
}

namespace {

// Only messages logged since the last clear_logs count, so callers clear first; with none logged,
// the fallback text is used.
std::string last_log(Host& host, const std::string& fallback) {
    const auto logs = host.logs();
    return logs.empty() ? fallback : logs.back().message;
}

}  // namespace

std::vector<std::uint8_t> save_state(const clap_plugin_t* plugin, Host& host) {
    const auto* state =
        static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    if (!state) throw HostError("the plug-in does not save state");
    std::vector<std::uint8_t> bytes;
    // The write callback appends all bytes and reports the full size, so the plug-in never sees a
    // short write.
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
                           auto* b = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                           const auto* p = static_cast<const std::uint8_t*>(buf);
                           b->insert(b->end(), p, p + size);
                           return static_cast<int64_t>(size);
                       }};
    // Cleared here so that a failure message comes from this save and not from earlier calls.
    host.clear_logs();
    if (!state->save(plugin, &out)) throw HostError(last_log(host, "the plug-in refused to save its state"));
    return bytes;
}

void load_state(const clap_plugin_t* plugin, Host& host, const std::vector<std::uint8_t>& bytes) {
    const auto* state =
        static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    if (!state) throw HostError("the plug-in does not load state");
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&bytes};
    clap_istream_t in{&reader, [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
                          auto* r = static_cast<Reader*>(s->ctx);
                          // `at` never passes the size, so the subtraction cannot wrap: for 150
                          // bytes read 100 at a time, the reads return 100, 50, then 0, which
                          // marks the end of the stream.
                          const auto n = std::min<uint64_t>(size, r->bytes->size() - r->at);
                          std::memcpy(buf, r->bytes->data() + r->at, n);
                          r->at += n;
                          return static_cast<int64_t>(n);
                      }};
    host.clear_logs();
    if (!state->load(plugin, &in)) throw HostError(last_log(host, "the plug-in refused the state"));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    // A state is about 150 bytes: anything past the limit is not one, and
    // a FIFO or a device given by mistake is refused rather than waited on.
    const auto bytes = lithograph::read_file(path, lithograph::STATE_LIMIT);
    if (!bytes) throw HostError("cannot read " + path + ": " + bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The bytes are viewed as characters in place and handed over as one buffer.
    const lithograph::Status written =
        lithograph::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) throw HostError("cannot write " + path + ": " + written.error());
}

}  // namespace kestrel_host
