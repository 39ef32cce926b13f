// Import and export through a file dialog program, with a stand-in program
// put first on PATH: it logs its arguments, answers what the test says and
// exits with the status the test says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lithograph/native/preset_io.h"

namespace {

namespace fs = std::filesystem;
using namespace lithograph;

// Writes in binary mode so no line endings are changed; the temporary stream is closed at the end
// of the statement, so the file is complete once put returns.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reads the whole file byte for byte; a file that can't be opened gives an empty string, which the
// pid polling in ClosingEndsTheDialog depends on.
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PresetIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-io-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        bin = dir / "bin";
        fs::create_directories(bin);
        // Only variables that were set are saved, so TearDown leaves an originally unset one
        // unset.
        for (const char* name : {"PATH", "HOME"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
    }
    // Both variables are cleared first, so one that was unset before SetUp doesn't keep the test's
    // value.
    void TearDown() override {
        ::unsetenv("PATH");
        ::unsetenv("HOME");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(dir);
    }

    // The stand-in dialog: waits while the file "hold" exists, then prints
    // the file "answer" and exits with the status in "code" (0 without).
    void install(const char* program) {
        // The script sets its own PATH because the test's PATH holds only bin, where sleep and cat
        // are not. Each run appends one line to calls, writes its arguments one per line to args
        // and its process id to pid.
        const fs::path p = bin / program;
        put(p, "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "d='" + dir.string() + "'\n"
               "echo call >> \"$d/calls\"\n"
               "printf '%s\\n' \"$@\" > \"$d/args\"\n"
               "echo $$ > \"$d/pid\"\n"
               "while [ -e \"$d/hold\" ]; do sleep 0.02; done\n"
               "if [ -e \"$d/answer\" ]; then cat \"$d/answer\"; fi\n"
               "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    // The code file is rewritten on every answer, so a status from an earlier request in the same
    // test never carries over.
    void answer(const std::string& path, int code = 0) {
        put(dir / "answer", path + "\n");
        put(dir / "code", std::to_string(code));
    }

    // Polls until the dialog has finished, then answers the event, if any.
    static std::optional<IoEvent> settle(NativePresetIo& io) {
        // The 20-second limit turns a dialog that never ends into a failed expectation instead of
        // a hung test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto e = io.take_event();
            // An event is returned as soon as one exists; nullopt with nothing pending is how a
            // cancelled dialog shows up.
            if (e || !io.pending()) return e;
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    fs::path dir, bin;
    std::vector<std::pair<std::string, std::string>> saved;
};

// Import yields the file's content, not its path.
TEST_F(PresetIoTest, ImportsTheChosenFile) {
    install("zenity");
    put(dir / "in.preset", "name = Pad\n");
    answer((dir / "in.preset").string());
    NativePresetIo io;
    io.import();
    EXPECT_TRUE(io.pending());
    EXPECT_EQ(settle(io), IoEvent(io_event::Imported{"name = Pad\n"}));
    EXPECT_EQ(get(dir / "args"),
              "--file-selection\n--title=Import Presets\n--file-filter=Preset or library | *.preset *.presetbank\n");
    // An event is handed out once; a second take finds nothing.
    EXPECT_FALSE(io.take_event());
}

TEST_F(PresetIoTest, ExportsToThePathAsChosen) {
    install("zenity");
    // The chosen path lacks the .preset that the suggestion had, and the file is written exactly
    // there; the event names only its last component.
    const fs::path out = dir / "Chosen without extension";
    answer(out.string());
    NativePresetIo io;
    io.export_text("Warm.v2.preset", "the text");
    EXPECT_EQ(settle(io), IoEvent(io_event::Exported{"Chosen without extension"}));
    EXPECT_EQ(get(out), "the text");
    // The suggested name is kept whole, dots included, after the start folder.
    EXPECT_EQ(get(dir / "args"), "--file-selection\n--title=Export Preset\n--save\n--filename=" + dir.string() +
                                     "/Warm.v2.preset\n--file-filter=Preset | *.preset\n");

    // Exporting again replaces the content and leaves no temporary file.
    io.export_text("User presets.presetbank", "the library");
    EXPECT_EQ(settle(io), IoEvent(io_event::Exported{"Chosen without extension"}));
    EXPECT_EQ(get(out), "the library");
    // Six regular files means the second export replaced the first in place; a left-over temporary
    // file would make seven.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 6u);  // calls, args, pid, answer, code, the export
}

// export_request builds the dialog request without running anything; the 7 is passed through
// unchanged as the parent.
TEST(ExportRequest, TheSuggestedNameChoosesTheKind) {
    const struct {
        const char* name;
        const char* title;
        const char* filter;
        const char* extension;
    } cases[] = {
        {"User presets.presetbank", "Export User Presets", "Preset library", "presetbank"},
        {"Warm.preset", "Export Preset", "Preset", "preset"},
        {"v1.presetbank.preset", "Export Preset", "Preset", "preset"},
        {"Odd.PRESETBANK", "Export Preset", "Preset", "preset"},
        {"No extension", "Export Preset", "Preset", "preset"},
    };
    for (const auto& c : cases) {
        const DialogRequest r = export_request(c.name, 7);
        EXPECT_TRUE(r.save);
        EXPECT_EQ(r.title, c.title) << c.name;
        EXPECT_EQ(r.filter_name, c.filter) << c.name;
        EXPECT_EQ(r.extensions, std::vector<std::string>{c.extension}) << c.name;
        EXPECT_EQ(r.suggested, c.name);
        EXPECT_EQ(r.parent, 7u);
    }
}

TEST_F(PresetIoTest, CancellingLeavesNoTrace) {
    install("zenity");
    NativePresetIo io;
    // Status 1 with a path and status 0 with an empty line both count as cancelling: no event,
    // nothing pending, no file written.
    for (int code : {1, 0}) {  // Cancel, or an empty answer
        answer(code == 1 ? (dir / "x").string() : "", code);
        io.export_text("Pad.preset", "text");
        EXPECT_FALSE(settle(io)) << code;
        EXPECT_FALSE(io.pending());
        EXPECT_FALSE(io.take_event());
        EXPECT_FALSE(fs::exists(dir / "x"));
    }
}

TEST_F(PresetIoTest, ADialogThatFailsIsSaid) {
    install("zenity");
    // A status other than the two cancel cases is reported with the program's name and the status.
    answer("", 255);
    NativePresetIo io;
    io.import();
    EXPECT_EQ(settle(io), IoEvent(io_event::Failed{"The file dialog failed (zenity exited with status 255)"}));
}

TEST_F(PresetIoTest, WithoutADialogProgramTheRequestFailsAtOnce) {
    NativePresetIo io;
    io.import();
    EXPECT_FALSE(io.pending());
    EXPECT_EQ(io.take_event(), IoEvent(io_event::Failed{"No file dialog is available here (install zenity or kdialog)"}));
    EXPECT_FALSE(io.take_event());
}

TEST_F(PresetIoTest, KdialogServesWhenZenityIsMissing) {
    install("kdialog");
    put(dir / "lib.presetbank", "library");
    answer((dir / "lib.presetbank").string());
    // 1234 is the parent window id, passed to kdialog with --attach; kdialog gets the title, start
    // folder and filter as separate arguments in its own syntax.
    NativePresetIo io(1234);
    io.import();
    EXPECT_EQ(settle(io), IoEvent(io_event::Imported{"library"}));
    EXPECT_EQ(get(dir / "args"), "--title\nImport Presets\n--attach\n1234\n--getopenfilename\n" + dir.string() +
                                     "/\nPreset or library (*.preset *.presetbank)\n");
}

TEST_F(PresetIoTest, FileNamesAreNeverInterpreted) {
    install("zenity");
    // The name holds command substitution, backticks, quotes and a wildcard; if any of them were
    // run by a shell, a pwned file would appear in the directory.
    const fs::path odd = dir / "$(touch pwned); `touch pwned2` 'q\" *.preset";
    put(odd, "odd");
    answer(odd.string());
    NativePresetIo io;
    // The answer is still the odd path, so the export writes x there and the import below reads
    // that x back.
    io.export_text("$(touch pwned3).preset", "x");
    EXPECT_EQ(settle(io), IoEvent(io_event::Exported{odd.filename().string()}));
    EXPECT_NE(get(dir / "args").find("--filename=" + dir.string() + "/$(touch pwned3).preset\n"), std::string::npos);
    io.import();
    EXPECT_EQ(settle(io), IoEvent(io_event::Imported{"x"}));
    for (const char* f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
}

TEST_F(PresetIoTest, ReadingAndWritingFailuresAreSaid) {
    install("zenity");
    // Bytes that the importer rejects as not UTF-8, given with an explicit length so the embedded
    // zero byte is kept.
    put(dir / "binary.preset", std::string("\xff\xfe\x00\x01", 4));
    {
        std::ofstream big(dir / "big.presetbank");
    }
    // Resizing makes a file one byte over the limit without writing its content.
    fs::resize_file(dir / "big.presetbank", IMPORT_LIMIT + 1);
    fs::create_directories(dir / "folder");
    const struct {
        bool export_;
        std::string path;
        std::string message;
    } cases[] = {
        {false, (dir / "missing.preset").string(), "Couldn't import: No such file or directory"},
        {false, (dir / "binary.preset").string(), "Couldn't import: the file is not UTF-8 text"},
        {false, (dir / "big.presetbank").string(), "Couldn't import: the file is larger than " + size_text(IMPORT_LIMIT)},
        {false, (dir / "folder").string(), "Couldn't import: Is a directory"},
        {true, (dir / "nowhere" / "x.preset").string(), "Couldn't export: No such file or directory"},
        {true, (dir / "folder").string(), "Couldn't export: Is a directory"},
    };
    // One object serves every case, so each failure must leave nothing pending or the next request
    // would be dropped.
    NativePresetIo io;
    for (const auto& c : cases) {
        answer(c.path);
        if (c.export_)
            io.export_text("x.preset", "text");
        else
            io.import();
        EXPECT_EQ(settle(io), IoEvent(io_event::Failed{c.message})) << c.path;
    }
}

// While hold exists the first dialog stays open, and the second import and the export made
// meanwhile are dropped, not queued: one call is logged and one event arrives.
TEST_F(PresetIoTest, OneDialogAtATime) {
    install("zenity");
    put(dir / "in.preset", "first");
    answer((dir / "in.preset").string());
    put(dir / "hold", "");
    NativePresetIo io;
    io.import();
    io.import();
    io.export_text("Pad.preset", "text");
    for (int i = 0; i < 20; ++i) {
        // take_event returns at once while the dialog is still open.
        EXPECT_FALSE(io.take_event());  // never waits for the open dialog
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::remove(dir / "hold");
    EXPECT_EQ(settle(io), IoEvent(io_event::Imported{"first"}));
    EXPECT_EQ(get(dir / "calls"), "call\n");
}

TEST_F(PresetIoTest, ClosingEndsTheDialog) {
    install("zenity");
    put(dir / "hold", "");
    pid_t pid = 0;
    {
        NativePresetIo io;
        io.import();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // If the pid file stays empty past the deadline, stoi throws and the test fails.
        while (get(dir / "pid").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid = std::stoi(get(dir / "pid"));
    }
    // Ended and reaped: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A file exactly at the limit is read; one byte more is refused, with the limit quoted in bytes.
TEST(ReadTextFile, TheLimitIsInclusive) {
    char tmpl[] = "/tmp/kestrel-read-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path d = tmpl;
    put(d / "four", "abcd");
    put(d / "five", "abcde");
    EXPECT_EQ(read_text_file((d / "four").string(), 4).value(), "abcd");
    EXPECT_EQ(read_text_file((d / "five").string(), 4).error(), "the file is larger than 4 bytes");
    fs::remove_all(d);
}

// Writing through a symlink keeps the link a link, puts the content into its target and keeps the
// target's owner-only permissions.
TEST(WriteTextFile, WritesThroughALinkAndKeepsPermissions) {
    char tmpl[] = "/tmp/kestrel-write-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path d = tmpl;
    put(d / "real", "old");
    fs::permissions(d / "real", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(d / "real", d / "link");
    ASSERT_TRUE(write_text_file((d / "link").string(), "new"));
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_EQ(get(d / "real"), "new");
    EXPECT_EQ(fs::status(d / "real").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(d);
}

// A trailing slash shows the folder's name; the root alone and a path ending in .. are shown
// whole; an ill-formed byte in the name is replaced, as the last case shows.
TEST(ShownFileName, TheLastComponentOrTheWholePath) {
    const struct {
        std::string path, shown;
    } cases[] = {
        {"/a/b/out.preset", "out.preset"}, {"/a/b/", "b"},         {"out", "out"},
        {"/", "/"},                        {"x/..", "x/.."},       {"/a/\xff.preset", "\xef\xbf\xbd.preset"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_file_name(c.path), c.shown) << c.path;
}

}  // namespace
