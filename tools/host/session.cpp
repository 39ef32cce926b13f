#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "events.h"

namespace kestrel_host {

Assignment parse_assignment(const PluginReport& report, const clap_plugin_t* plugin,
                            const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw HostError("expected \"Name=value\", got \"" + text + "\"");
    const ParamReport& p = find_param(report, text.substr(0, eq));
    const std::string value = text.substr(eq + 1);
    const auto v = text_value(plugin, p.id, value);
    if (!v) throw HostError("\"" + value + "\" is not a value " + p.name + " can take");
    return {p.id, p.name, *v};
}

void set_values(const clap_plugin_t* plugin, const std::vector<Assignment>& values) {
    if (values.empty()) return;
    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    if (!params) throw HostError("the plug-in has no parameters");
    InputEvents in;
    OutputEvents out;
    for (const Assignment& a : values) in.add_param(0, a.id, a.value);
    params->flush(plugin, in.clap(), out.clap());
}

namespace {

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
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
                           auto* b = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                           const auto* p = static_cast<const std::uint8_t*>(buf);
                           b->insert(b->end(), p, p + size);
                           return static_cast<int64_t>(size);
                       }};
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
                          const auto n = std::min<uint64_t>(size, r->bytes->size() - r->at);
                          std::memcpy(buf, r->bytes->data() + r->at, n);
                          r->at += n;
                          return static_cast<int64_t>(n);
                      }};
    host.clear_logs();
    if (!state->load(plugin, &in)) throw HostError(last_log(host, "the plug-in refused the state"));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw HostError("cannot read " + path + ": " + std::strerror(errno));
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw HostError("cannot write " + path + ": " + std::strerror(errno));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            std::remove(tmp.c_str());
            throw HostError("cannot write " + path);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        throw HostError("cannot write " + path + ": " + why);
    }
}

}  // namespace kestrel_host
