#pragma once
// Reporting failures to the host: through its log extension at error
// severity when it offers one, otherwise one line on standard error.
#include <string_view>

#include "lithograph/clap/clap_ext.h"

namespace lithograph {

class HostLog {
public:
    HostLog() = default;
    // Looks the host's log extension up; only valid once the instance is initialised.
    explicit HostLog(const clap_host_t* host);

    // Safe on any thread: the host's log is thread-safe, and the fallback is
    // a single write of a preformatted line.
    void error(std::string_view message) const;

private:
    const clap_host_t* host_ = nullptr;
    const clap_host_log_t* log_ = nullptr;
};

// "{plugin id}: {details}" on standard error, for details that do not fit
// in the host's answer.
void write_detail_line(std::string_view plugin_id, std::string_view details);

}  // namespace lithograph
