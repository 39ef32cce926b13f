#pragma once
// Preset import and export through the desktop's file dialogs. A dialog is
// a separate program (zenity, else kdialog) started without a shell; its
// answer, the chosen path on its standard output, is collected without ever
// waiting, and the file is then read or written here.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/presets/preset_io.h"
#include "lithograph/model/result.h"
#include "lithograph/files/fd.h"

namespace lithograph {


// What a file dialog is asked for.
struct DialogRequest {
    // A save dialog; else an open dialog for one existing file.
    bool save = false;
    std::string title;
    // The initial file name of a save dialog (may be empty).
    std::string suggested;
    // One filter: its display name and its extensions (without the dot).
    std::string filter_name;
    std::vector<std::string> extensions;
    // The X11 window the dialog belongs to; 0: none.
    std::uint32_t parent = 0;

    friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// The save dialog for a suggested name: a library for ".presetbank",
// otherwise one preset.
DialogRequest export_request(std::string_view suggested_name, std::uint32_t parent);
// The open dialog for a preset or a library.
DialogRequest import_request(std::uint32_t parent);

// The argument vectors (program name first) for each dialog program.
// `home` is the folder a save dialog starts in (empty: the program's
// choice).
std::vector<std::string> zenity_args(const DialogRequest& request, std::string_view home);
std::vector<std::string> kdialog_args(const DialogRequest& request, std::string_view home);

// Creates or replaces the file with `text` as replace_file does: never left
// half written, a link's target replaced, a device or pipe written through.
Status write_text_file(const std::string& path, std::string_view text);
// The file name part of a path for showing (invalid UTF-8 replaced), or the
// whole path when it has none.
std::string shown_file_name(std::string_view path);

class NativePresetIo final : public PresetIo {
public:
    // `parent_window`: the editor's X11 window, which the dialogs are
    // attached to where the dialog program allows it (0: none).
    explicit NativePresetIo(std::uint32_t parent_window = 0) : parent_(parent_window) {}
    // Ends (SIGTERM, then SIGKILL) and reaps a dialog still open.
    ~NativePresetIo() override;
    NativePresetIo(const NativePresetIo&) = delete;
    NativePresetIo& operator=(const NativePresetIo&) = delete;

    void export_text(std::string_view suggested_name, std::string_view text) override;
    void import() override;
    std::optional<IoEvent> take_event() override;

    // Whether a dialog is open.
    bool pending() const { return pending_.has_value(); }

private:
    struct Pending {
        pid_t pid = -1;
        // The read end of the dialog's standard output, non-blocking.
        Fd out;
        std::string program;
        std::string answer;
        // The text an export writes; absent for an import.
        std::optional<std::string> text;
    };

    void open(const DialogRequest& request, std::optional<std::string> text);
    // Reads what the dialog has written so far; true at its end of file.
    bool drain(Pending& p);
    void finish(Pending p, int wait_status, bool have_status);

    std::uint32_t parent_;
    std::optional<Pending> pending_;
    std::deque<IoEvent> events_;
};

}  // namespace lithograph
