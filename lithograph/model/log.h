#pragma once
// The append-only record of every value change and edit bracket. Readers
// keep their own cursors (sequence numbers); entries every reader has seen
// are dropped by compaction.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

namespace lithograph {

enum class EditSource : std::uint8_t { User = 0, Host = 1, Replay = 2 };

struct LogEntry {
    enum class Kind : std::uint8_t { Value = 0, Begin = 1, End = 2 };
    Kind kind = Kind::Value;
    EditSource source = EditSource::User;
    std::uint32_t index = 0;
    float value = 0.0f;  // for Value entries only

    bool operator==(const LogEntry&) const = default;
};

class EventLog {
public:
    void append(const LogEntry& entry) { entries_.push_back(entry); }

    // The entries after the cursor, in order; moves the cursor to the end.
    std::vector<LogEntry> read(std::uint64_t& cursor) const;
    // Drops the entries that every listed reader has seen.
    void compact(std::span<const std::uint64_t> cursors);
    void compact(std::initializer_list<std::uint64_t> cursors) {
        compact(std::span<const std::uint64_t>(cursors.begin(), cursors.size()));
    }

    // The sequence number one past the last entry.
    std::uint64_t end() const { return base_ + entries_.size(); }
    std::uint64_t base() const { return base_; }
    std::size_t size() const { return entries_.size(); }
    const std::deque<LogEntry>& entries() const { return entries_; }

private:
    std::deque<LogEntry> entries_;
    std::uint64_t base_ = 0;
};

}  // namespace lithograph
