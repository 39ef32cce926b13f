/*
 * Serves log entries to readers by sequence number and drops the ones every reader has passed;
 * base_ is the sequence number of the front entry.
 */
#include "lithograph/model/log.h"

#include <algorithm>

namespace lithograph {

std::vector<LogEntry> EventLog::read(std::uint64_t& cursor) const {
    // A reader that fell behind the oldest kept entry starts there.
    const std::uint64_t start = cursor >= base_ ? cursor - base_ : 0;
    std::vector<LogEntry> out;
    if (start < entries_.size())
        out.assign(entries_.begin() + static_cast<std::ptrdiff_t>(start), entries_.end());
    cursor = end();
    return out;
}

void EventLog::compact(std::span<const std::uint64_t> cursors) {
    if (cursors.empty()) return;
    const std::uint64_t m = *std::min_element(cursors.begin(), cursors.end());
    // For example, base_ 10 with cursors 12 and 15 drops entries 10 and 11, leaving base_ at 12.
    std::uint64_t k = m >= base_ ? m - base_ : 0;
    k = std::min<std::uint64_t>(k, entries_.size());
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k));
    base_ += k;
}

}  // namespace lithograph
