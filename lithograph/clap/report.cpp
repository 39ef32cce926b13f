#include "lithograph/clap/report.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace lithograph {
namespace {

// One write per line so that lines from several instances do not interleave.
// Short messages are assembled on the stack, so a refusal reported from the
// audio thread does not allocate.
void write_line(std::string_view a, std::string_view b) {
    char buf[512];
    const std::size_t n = a.size() + b.size() + 1;
    if (n <= sizeof buf) {
        std::memcpy(buf, a.data(), a.size());
        std::memcpy(buf + a.size(), b.data(), b.size());
        buf[n - 1] = '\n';
        [[maybe_unused]] auto r = ::write(STDERR_FILENO, buf, n);
        return;
    }
    std::string line;
    line.reserve(n);
    line.append(a).append(b).push_back('\n');
    [[maybe_unused]] auto r = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

HostLog::HostLog(const clap_host_t* host) : host_(host) {
    if (host && host->get_extension) {
        log_ = static_cast<const clap_host_log_t*>(host->get_extension(host, CLAP_EXT_LOG));
        if (log_ && !log_->log) log_ = nullptr;
    }
}

void HostLog::error(std::string_view message) const {
    if (log_) {
        char buf[512];
        if (message.size() < sizeof buf) {
            std::memcpy(buf, message.data(), message.size());
            buf[message.size()] = '\0';
            log_->log(host_, CLAP_LOG_ERROR, buf);
        } else {
            std::string text(message);
            log_->log(host_, CLAP_LOG_ERROR, text.c_str());
        }
        return;
    }
    write_line("[CLAP_PLUGIN_ERROR] ", message);
}

void write_detail_line(std::string_view plugin_id, std::string_view details) {
    std::string head(plugin_id);
    head += ": ";
    write_line(head, details);
}

}  // namespace lithograph
