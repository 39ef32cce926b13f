// The file layer against real directories: links, devices, FIFOs, sockets,
// a full disk, and other writers racing for the same names.
#include "lithograph/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace lithograph;

// Reads the whole file in binary mode, so the bytes come back exactly as stored, with no
// line-ending changes.
std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of this statement, so the bytes are on disk before the
// caller's next line runs.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Lists only the direct entries, without recursing; a link is listed under its own name, not its
// target's. A set lets two listings be compared regardless of order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Gives each test its own fresh directory and removes it with everything inside once the test
// ends.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string handed over through data().
        std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Each case builds its scene in a subdirectory named after it, replaces "out" with "new", then
// checks where the bytes landed, that any link is still a link, and that the directory gained
// nothing but the written name.
TEST_F(FilesTest, ReplacingWritesTheFileTheLinkNamesAndKeepsEverythingElse) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> setup;
        // Where the new bytes must be found afterwards.
        const char* written;
        // What must still be a link afterwards (empty: nothing).
        const char* link;
    } cases[] = {
        {"a new file", [](const fs::path&) {}, "out", ""},
        {"an old file", [](const fs::path& d) { put(d / "out", "old old old"); }, "out", ""},
        {"a link to a file", [](const fs::path& d) {
             fs::create_directory(d / "real");
             put(d / "real" / "target", "old");
             fs::create_symlink("real/target", d / "out");
         }, "real/target", "out"},
        {"a dangling link", [](const fs::path& d) { fs::create_symlink("made", d / "out"); }, "made", "out"},
        {"a chain of links", [](const fs::path& d) {
             put(d / "end", "old");
             fs::create_symlink("end", d / "middle");
             fs::create_symlink("middle", d / "out");
         }, "end", "out"},
        // Whatever stands under names a careless writer would use is not
        // its to remove.
        {"temporary-looking files beside it", [](const fs::path& d) {
             put(d / "out.part", "someone's");
             put(d / "out.tmp", "someone's");
             put(d / ".out.tmp", "someone's");
             fs::create_symlink("victim", d / ".out.preset.tmp");
         }, "out", ""},
    };
    for (const auto& c : cases) {
        const fs::path d = dir / c.what;
        fs::create_directory(d);
        c.setup(d);
        // Afterwards: what was there, plus the written file, and nothing
        // temporary.
        std::set<std::string> expected = names_in(d);
        // Adds only the first part of the written path. For "real/target" that is "real", already
        // present, so nothing changes. For the dangling link it is "made", the file the link
        // named, which the replacement creates.
        expected.insert(fs::path(c.written).begin()->string());
        ASSERT_TRUE(replace_file((d / "out").string(), "new")) << c.what;
        EXPECT_EQ(get(d / c.written), "new") << c.what;
        // An empty link string starts with its terminating NUL, so this check is skipped.
        if (*c.link) {
            EXPECT_TRUE(fs::is_symlink(d / c.link)) << c.what;
        }
        EXPECT_EQ(names_in(d), expected) << c.what;
        // Files planted under temporary-looking names must still hold their own bytes afterwards.
        for (const char* other : {"out.part", "out.tmp", ".out.tmp"}) {
            if (fs::exists(d / other)) {
                EXPECT_EQ(get(d / other), "someone's") << c.what;
            }
        }
    }
}

TEST_F(FilesTest, AReplacedFileKeepsItsPermissions) {
    put(dir / "out", "old");
    // Sets mode 0640; the replaced file must end up with the same mode.
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(replace_file((dir / "out").string(), "new"));
    EXPECT_EQ(fs::status(dir / "out").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesTest, DevicesAndPipesAreWrittenThroughAndTheRestRefused) {
    // A device is written, never replaced by a regular file.
    ASSERT_TRUE(replace_file("/dev/null", "into the void"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string heard;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        heard = s.str();
    });
    // The reader may not have opened its end yet: a refusal then is right,
    // so try until it has.
    Status sent = Status::fail("not tried");
    // Retries for up to 2000 attempts, 1 ms apart. Any refusal other than the missing-reader
    // message stops the test.
    for (int i = 0; i < 2000 && !sent; ++i) {
        sent = replace_file(fifo.string(), "through the pipe");
        if (!sent) {
            ASSERT_EQ(sent.error(), "nothing is reading from the pipe");
            ::usleep(1000);
        }
    }
    // The thread is joined before `heard` is checked, so its value is final.
    reader.join();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(heard, "through the pipe");
    // Writing through the pipe leaves it a pipe; it is not swapped for a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));

    // With nobody reading, the writer is told at once instead of hanging.
    EXPECT_EQ(replace_file(fifo.string(), "x").error(), "nothing is reading from the pipe");

    // A reader that goes away mid-way is a failed write, not a SIGPIPE that
    // would end the process.
    {
        // Opening non-blocking keeps the open from waiting for a writer. The reset then closes the
        // only reader, so the next write meets a pipe with nobody on the other end.
        Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(reader);
        auto out = FileReplacement::open(fifo.string());
        ASSERT_TRUE(out) << out.error();
        reader.reset();
        EXPECT_EQ(out->write("nobody hears this").error(), "Broken pipe");
    }

    fs::create_directory(dir / "folder");
    EXPECT_EQ(replace_file((dir / "folder").string(), "x").error(), "Is a directory");
    EXPECT_EQ(replace_file((dir / "missing" / "out").string(), "x").error(), "No such file or directory");
    // An empty path is refused the same way as a missing file.
    EXPECT_EQ(replace_file("", "x").error(), "No such file or directory");

    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock").string();
    // The address struct is zeroed, so copying a path shorter than sun_path leaves its terminating
    // NUL in place.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // Binding creates the socket file at sock_path, giving replace_file a socket to refuse.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(replace_file(sock_path, "x").error(), "not a regular file, device or pipe");
    EXPECT_TRUE(fs::is_socket(sock_path));
    ::close(sock);
}

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    test_support::SmallDisk disk(64);
    // When no small disk can be mounted, the test is skipped with the reason instead of failing.
    if (!disk.mounted()) GTEST_SKIP() << "no full disk to test on: " << disk.why_not();
    const fs::path out = fs::path(disk.path()) / "state.bin";
    put(out, "the good old state");
    // One MiB of data, meant to be more than the small disk can take.
    const std::string big(1 << 20, 'x');
    EXPECT_EQ(replace_file(out.string(), big).error(), "No space left on device");
    EXPECT_EQ(get(out), "the good old state");
    // Only the original file remains, so no partly written file was left behind.
    EXPECT_EQ(names_in(disk.path()), std::set<std::string>{"state.bin"});

    // A replacement dropped before its commit changes nothing either.
    {
        // The replacement is written to but destroyed at the end of the block without a commit.
        auto half = FileReplacement::open(out.string());
        ASSERT_TRUE(half);
        ASSERT_TRUE(half->write("half"));
    }
    EXPECT_EQ(get(out), "the good old state");
    EXPECT_EQ(names_in(disk.path()), std::set<std::string>{"state.bin"});
}

TEST_F(FilesTest, TheLongestNameTheFileSystemHoldsCanBeReplaced) {
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    // A name of exactly the largest length this directory's file system accepts.
    const std::string name(name_limit(folder.get()), 'n');
    ASSERT_TRUE(replace_file((dir / name).string(), "one"));
    ASSERT_TRUE(replace_file((dir / name).string(), "two"));
    EXPECT_EQ(get(dir / name), "two");
    // Replacing twice leaves one entry, so no helper file of any name stayed behind.
    EXPECT_EQ(names_in(dir).size(), 1u);
}

TEST_F(FilesTest, CreatingNeverReplacesEvenWhenRacing) {
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    // Done the first time; Taken the second, when the name already exists and is left untouched.
    ASSERT_EQ(*create_file_at(folder.get(), "a", "first"), Created::Done);
    EXPECT_EQ(*create_file_at(folder.get(), "a", "second"), Created::Taken);
    EXPECT_EQ(get(dir / "a"), "first");

    // Two writers after the same hundred names: each name is made once and
    // keeps the bytes of whoever made it.
    constexpr int NAMES = 100;
    // Each writer pushes only into its own vector, so the threads share no container.
    std::vector<int> wins[2];
    auto writer = [&](int who) {
        for (int i = 0; i < NAMES; ++i) {
            const auto made = create_file_at(folder.get(), "n" + std::to_string(i), "writer " + std::to_string(who));
            // A failed call counts as a win for neither writer.
            if (made && *made == Created::Done) wins[who].push_back(i);
        }
    };
    std::thread one(writer, 0), two(writer, 1);
    one.join();
    two.join();
    // The two counts adding up to NAMES means each name was made exactly once across both threads.
    EXPECT_EQ(wins[0].size() + wins[1].size(), static_cast<std::size_t>(NAMES));
    for (int who : {0, 1})
        for (int i : wins[who]) EXPECT_EQ(get(dir / ("n" + std::to_string(i))), "writer " + std::to_string(who));
    // The hundred raced names plus "a" from the first check.
    EXPECT_EQ(names_in(dir).size(), static_cast<std::size_t>(NAMES) + 1);
}

TEST_F(FilesTest, ReadingTakesRegularFilesToTheirEndWithinTheLimit) {
    put(dir / "small", "twelve bytes");
    fs::create_symlink("small", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const struct {
        std::string path;
        std::size_t limit;
        // Holds the file's contents when ok is true, otherwise the expected error message.
        std::string text;  // or the message
        bool ok;
    } cases[] = {
        {(dir / "small").string(), 12, "twelve bytes", true},
        {(dir / "link").string(), 100, "twelve bytes", true},
        {(dir / "small").string(), 11, "the file is larger than 11 bytes", false},
        // Neither waits for a writer nor reads forever.
        {(dir / "fifo").string(), 100, "not a regular file", false},
        {"/dev/zero", STATE_LIMIT, "not a regular file", false},
        {(dir / "folder").string(), 100, "Is a directory", false},
        {(dir / "missing").string(), 100, "No such file or directory", false},
    };
    for (const auto& c : cases) {
        const auto got = read_file(c.path, c.limit);
        // Asserting first ensures a failed result is never dereferenced below.
        ASSERT_EQ(bool(got), c.ok) << c.path;
        EXPECT_EQ(c.ok ? *got : got.error(), c.text) << c.path;
    }
    // STATE_LIMIT is rendered as "1 MiB" by size_text.
    EXPECT_EQ(size_text(STATE_LIMIT), "1 MiB");
}

}  // namespace
