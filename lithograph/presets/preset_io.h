#pragma once
// How presets leave and enter the editor as files the user picks: the
// import and export service. A request opens the platform's file dialog and
// returns at once; the outcome comes back later as an IoEvent, which the
// editor view collects at every tick.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lithograph/files/files.h"
#include "lithograph/model/result.h"

namespace lithograph {

namespace io_event {
// The text of the file the user picked.
struct Imported {
    std::string text;
    friend bool operator==(const Imported&, const Imported&) = default;
};
// The file name the text was written to.
struct Exported {
    std::string name;
    friend bool operator==(const Exported&, const Exported&) = default;
};
// A message to show.
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace io_event

using IoEvent = std::variant<io_event::Imported, io_event::Exported, io_event::Failed>;

class PresetIo {
public:
    virtual ~PresetIo() = default;
    // Asks where to write `text`, suggesting `suggested_name`; a name ending
    // in ".presetbank" is a library, anything else one preset.
    virtual void export_text(std::string_view suggested_name, std::string_view text) = 0;
    // Asks for one preset or library file to read.
    virtual void import() = 0;
    // Dropped data (not files); whether it was taken.
    virtual bool import_dropped(const std::vector<std::uint32_t>& items) { return false; }
    virtual bool can_share() const { return false; }
    // None on success, else why not.
    virtual std::optional<std::string> share(std::string_view name, std::string_view text) {
        return std::string("sharing isn't available here");
    }
    // The oldest finished outcome, or none.
    virtual std::optional<IoEvent> take_event() = 0;
};

// The largest file read as a preset or library text: what an export of a
// very large store writes, low enough that a wrong, huge file picked or
// dropped by mistake cannot exhaust memory.
inline constexpr std::size_t IMPORT_LIMIT = LIBRARY_LIMIT;

// The whole file as UTF-8 text; the message is the failure's description
// alone (the caller says what failed). Refuses files over `limit` bytes and
// anything that is not a regular file, and never waits on a FIFO.
Result<std::string> read_text_file(const std::string& path, std::size_t limit = IMPORT_LIMIT);

}  // namespace lithograph
