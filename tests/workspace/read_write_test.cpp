/*
 * Tests reading and confirmed writing of spreadsheet files inside a workspace folder, through
 * read_local_spreadsheet and write_local_spreadsheet. A fixture owns a fake app, the shared
 * connector state and a temporary tree. Each write test first scripts the answer to the yes/no box
 * on the fake app, then makes the call. It checks the error text, how many boxes were shown and
 * snapshots of the tree, so a refused write is shown to leave every file as it was. The Escapes
 * suite runs each path-escape case twice, once for each open road chosen by its parameter, and
 * sets the road back to false afterwards.
 */
#include "workspace/read_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/json/record_writer.h"
#include "commands/dispatch.h"
#include "platform/fs/files.h"
#include "support/capabilities.h"
#include "support/fake_app.h"
#include "support/temp_tree.h"
#include "workspace/names.h"
#include "workspace/resolve.h"

namespace vorn::workspace {
namespace {

using testing::FakeApp;
using testing::RecordedDialog;
using testing::TempTree;

// Error text expected when a write meets a symbolic link where one is refused: a backup folder
// that is a link, or a folder or file swapped for a link while the box is open.
const std::string LOOP = "Too many levels of symbolic links (os error 40)";

// Copies the characters into a byte vector, the form of data that write_local_spreadsheet takes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Wall-clock seconds since the epoch. Backup names carry a second, so tests take this before and
// after a write to know which names to expect.
std::uint64_t seconds_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Registers the shared state with the fake app, creates ws and outside, and points the workspace
// at ws, so every relative path in these tests is taken below ws.
class ReadWrite : public ::testing::Test {
  protected:
    ReadWrite() {
        // The dispatcher test relies on this to reach the same state the direct calls use.
        app.manage(state);
        tree.folder("ws");
        tree.folder("outside");
        set_workspace(tree / "ws");
    }

    // Replaces the workspace folder under the state's lock. A test that resets it must call this
    // again to restore ws.
    void set_workspace(const std::filesystem::path& folder) { *state->workspace.lock() = folder; }

    // Gives the file's modification time in whole milliseconds, the unit writes expect and reads
    // report. Nanoseconds are cut, not rounded: 1'700'000'000 s with 123'999'999 ns gives
    // 1'700'000'000'123. A failed stat is recorded, and the zeroed struct then gives 0.
    std::uint64_t modified_ms(std::string_view relative) {
        struct stat info {};
        EXPECT_EQ(::stat((tree / "ws" / relative).c_str(), &info), 0) << relative;
        return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
               static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    }

    // Thin wrappers that pass the fixture's state. The write also passes the app's handle, through
    // which its box is shown.
    Result<ReadResult> read(std::string relative) {
        return read_local_spreadsheet(std::move(relative), *state);
    }

    Result<FileEntry> write(std::string relative, std::vector<std::uint8_t> data,
                            std::uint64_t expected) {
        return write_local_spreadsheet(std::move(relative), std::move(data), expected, *state,
                                       app.handle());
    }

    // A confirmed write of `content` over `relative`, with the time it has now.
    Result<FileEntry> write_yes(std::string_view relative, std::string_view content) {
        // Uses the file's current time as the expected one, so the conflict check passes unless
        // something changes the file after this.
        app.script_yes_no(true);
        return write(std::string(relative), bytes_of(content), modified_ms(relative));
    }

    // Counts all dialogs the fake app has recorded so far in the test, so 0 proves no box was
    // shown.
    std::size_t yes_no_boxes() const { return app.dialogs().size(); }

    // Lists the backup names, sorted so tests can compare against a fixed list. A missing backup
    // folder gives an empty list, because the error code takes the failure instead of an
    // exception.
    std::vector<std::string> backups() {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(tree / "ws" / ".vorn-backups", ignored)) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeApp app;
    // A fresh state for each test, handed by reference to each read and write.
    std::shared_ptr<workspace::ConnectorState> state =
        std::make_shared<workspace::ConnectorState>();
    TempTree tree;
};

// Covers every byte value 0 to 255 and three spellings of one path.
TEST_F(ReadWrite, ReadGivesTheBytesAndTheTimeTakenBefore) {
    std::vector<std::uint8_t> every_byte;
    for (int b = 0; b < 256; ++b) {
        every_byte.push_back(static_cast<std::uint8_t>(b));
    }
    tree.write_bytes("ws/sub/a.xlsx", every_byte);
    tree.set_time("ws/sub/a.xlsx", 1'700'000'000, 123'999'999);
    // Backslashes and "." components reach the same file, but relative_path echoes each spelling
    // exactly as sent.
    for (const char* relative : {"sub/a.xlsx", "sub\\a.xlsx", "./sub/./a.xlsx"}) {
        const auto result = read(relative);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->relative_path, relative);
        // 123'999'999 ns is cut to 123 ms.
        EXPECT_EQ(result->modified_ms, 1'700'000'000'123u);
        EXPECT_EQ(result->data, every_byte);
    }
    tree.write("ws/empty.csv", "");
    const auto empty = read("empty.csv");
    ASSERT_TRUE(empty);
    // An empty file serialises with an empty data array, not a missing or null field.
    EXPECT_EQ(json::to_json(*empty), R"({"relativePath":"empty.csv","modifiedMs":)" +
                                         std::to_string(empty->modified_ms) + R"(,"data":[]})");
}

TEST_F(ReadWrite, SizesAtTheLimit) {
    // A file of exactly MAX_FILE_BYTES reads; one more byte gives FILE_TOO_LARGE_TEXT.
    tree.write_size("ws/exact.xlsx", MAX_FILE_BYTES);
    tree.write_size("ws/over.xlsx", MAX_FILE_BYTES + 1);
    const auto exact = read("exact.xlsx");
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->data.size(), MAX_FILE_BYTES);
    EXPECT_EQ(read("over.xlsx").error(), FILE_TOO_LARGE_TEXT);

    // Writes: one byte more is refused before anything else is looked at.
    const std::vector<std::uint8_t> too_much(MAX_FILE_BYTES + 1, 'x');
    // Oversized data wins over a real file, a path leaving the workspace, and no workspace at all:
    // each of the three gives DATA_TOO_LARGE_TEXT.
    EXPECT_EQ(write("over.xlsx", too_much, modified_ms("over.xlsx")).error(), DATA_TOO_LARGE_TEXT);
    EXPECT_EQ(write("../escape.xlsx", too_much, 0).error(), DATA_TOO_LARGE_TEXT);
    state->workspace.lock()->reset();
    EXPECT_EQ(write("over.xlsx", too_much, 0).error(), DATA_TOO_LARGE_TEXT);
    // Restores ws for the rest of the test after the reset above.
    set_workspace(tree / "ws");
    // None of the oversized writes reached the box.
    EXPECT_EQ(yes_no_boxes(), 0u);

    // A write of exactly the limit over a file too large to read.
    app.script_yes_no(true);
    const std::vector<std::uint8_t> limit(MAX_FILE_BYTES, 'y');
    // The existing file is too large to read, yet it is backed up and replaced, so a write does
    // not need the old content to fit the read limit.
    const auto written = write("over.xlsx", limit, modified_ms("over.xlsx"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->size, MAX_FILE_BYTES);
    EXPECT_EQ(std::filesystem::file_size(tree / "ws" / "over.xlsx"), MAX_FILE_BYTES);
}

TEST_F(ReadWrite, TheConflictCheckIsExactAndComesBeforeTheBox) {
    tree.write("ws/a.csv", "old");
    tree.set_time("ws/a.csv", 1'700'000'000, 500'000'000);
    const std::uint64_t ms = modified_ms("a.csv");
    const auto before = tree.snapshot();
    // One millisecond either way, and zero, are each a conflict: the check is exact equality, not
    // "not newer than".
    for (const std::uint64_t expected : {ms - 1, ms + 1, std::uint64_t{0}}) {
        EXPECT_EQ(write("a.csv", bytes_of("new"), expected).error(), CONFLICT_TEXT) << expected;
    }
    // The conflicting writes showed no box and touched nothing.
    EXPECT_EQ(yes_no_boxes(), 0u);
    EXPECT_EQ(tree.snapshot(), before);
    // The matching time gets past the check to the box; unscripted here, the box ends in
    // SAVE_CANCELLED_TEXT.
    EXPECT_EQ(write("a.csv", bytes_of("new"), ms).error(), SAVE_CANCELLED_TEXT);
    ASSERT_EQ(yes_no_boxes(), 1u);
    // Pins the exact length of the conflict text, so any change to it is noticed.
    EXPECT_EQ(CONFLICT_TEXT.size(), 98u);
}

TEST_F(ReadWrite, TheBoxNamesThePathAsSentAndNoLeavesEverythingAsItWas) {
    tree.write("ws/sub/a.xlsx", "old");
    const auto before = tree.snapshot();
    app.script_yes_no(false);
    // The path goes in with mixed separators, and the box must quote it exactly as sent.
    EXPECT_EQ(write(".\\sub/a.xlsx", bytes_of("new"), modified_ms("sub/a.xlsx")).error(),
              SAVE_CANCELLED_TEXT);
    const auto boxes = app.dialogs();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, RecordedDialog::Kind::YesNo);
    EXPECT_EQ(boxes[0].title, "Simpan perubahan Vorn AI");
    EXPECT_EQ(boxes[0].text,
              "Terapkan perubahan AI ke .\\sub/a.xlsx? Cadangan akan dibuat terlebih dahulu.");
    // A warning-level box, raised on the UI thread.
    EXPECT_EQ(boxes[0].level, dialogs::MessageLevel::Warning);
    EXPECT_TRUE(boxes[0].on_ui_thread);
    EXPECT_EQ(tree.snapshot(), before);
    // No leaves no backup folder, because the backup is made only after Yes.
    EXPECT_FALSE(tree.exists("ws/.vorn-backups"));
}

TEST_F(ReadWrite, AConfirmedWriteBacksUpThenReplacesTheFile) {
    tree.write("ws/sub/Book.xlsx", "old content");
    ::chmod((tree / "ws/sub/Book.xlsx").c_str(), 0640);
    // The backup's name uses the second the write ran in, so either bracketing second is accepted.
    const std::uint64_t first_second = seconds_now();
    const auto written = write_yes("sub/Book.xlsx", "new content!");
    const std::uint64_t last_second = seconds_now();
    ASSERT_TRUE(written) << written.error();

    EXPECT_EQ(tree.read("ws/sub/Book.xlsx"), "new content!");
    // After success the temporary file beside the target is gone.
    EXPECT_FALSE(tree.exists("ws/sub/Book.xlsx.vorn-tmp"));
    const auto names = backups();
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names[0];
    EXPECT_TRUE(name == backup_name(first_second, "Book.xlsx") ||
                name == backup_name(last_second, "Book.xlsx"))
        << name;
    EXPECT_EQ(tree.read("ws/.vorn-backups/" + name), "old content");

    // id is "local:" plus the relative path, and size counts the new bytes: 12 for "new content!".
    EXPECT_EQ(written->id, "local:sub/Book.xlsx");
    EXPECT_EQ(written->name, "Book.xlsx");
    EXPECT_EQ(written->relative_path, "sub/Book.xlsx");
    EXPECT_EQ(written->size, 12u);
    // The reported time is the file's time on disk after the replacement.
    EXPECT_EQ(written->modified_ms, modified_ms("sub/Book.xlsx"));
    struct stat info {};
    ASSERT_EQ(::stat((tree / "ws/sub/Book.xlsx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replacement keeps the file's permissions";

    // The read after it sees what was written, with the same time.
    const auto reread = read("sub/Book.xlsx");
    ASSERT_TRUE(reread);
    // Equal times mean the returned modified_ms can be sent back as the expected time of the next
    // write without a conflict.
    EXPECT_EQ(reread->modified_ms, written->modified_ms);

    // Empty data leaves an empty file.
    const auto emptied = write_yes("sub/Book.xlsx", "");
    // Empty data is a valid write and gives a 0-byte file.
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(emptied->size, 0u);
    EXPECT_EQ(tree.read("ws/sub/Book.xlsx"), "");
}

// Backups made in one second, of one file or of files of one name in different sub-folders,
// each keep their old content: a taken name is passed over, never overwritten.
TEST_F(ReadWrite, EveryBackupKeepsItsOldContent) {
    // The expected names hold only if all three writes land in one second, so up to five attempts
    // are made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt starts with no backups and fresh content in both files.
        std::filesystem::remove_all(tree / "ws" / ".vorn-backups");
        tree.write("ws/a.csv", "first");
        tree.write("ws/sub/a.csv", "other folder");
        const std::uint64_t second = seconds_now();
        ASSERT_TRUE(write_yes("a.csv", "second"));
        ASSERT_TRUE(write_yes("a.csv", "third"));
        ASSERT_TRUE(write_yes("sub/a.csv", "written"));
        if (seconds_now() != second) {
            continue;  // crossed a second: try again
        }
        // The second backup of a.csv in the same second passes over the taken plain name.
        // sub/a.csv shares the file name, so its backup also takes a numbered name: backups from
        // all sub-folders share one folder, keyed by file name and second.
        EXPECT_EQ(backups(), (std::vector<std::string>{backup_name(second, "a.csv", 1),
                                                       backup_name(second, "a.csv", 2),
                                                       backup_name(second, "a.csv")}));
        // The plain-named backup holds the original "first", the next holds what the first write
        // left, and the third holds the sub-folder file's old content.
        EXPECT_EQ(tree.read("ws/.vorn-backups/" + backup_name(second, "a.csv")), "first");
        EXPECT_EQ(tree.read("ws/.vorn-backups/" + backup_name(second, "a.csv", 1)), "second");
        EXPECT_EQ(tree.read("ws/.vorn-backups/" + backup_name(second, "a.csv", 2)), "other folder");
        EXPECT_EQ(tree.read("ws/a.csv"), "third");
        return;
    }
    FAIL() << "every attempt crossed a second";
}

// With every name the next minute's backups could take already holding an earlier backup, the
// write stops before it changes anything, and each earlier backup stays as it was.
TEST_F(ReadWrite, AWriteWithNoFreeBackupNameChangesNothing) {
    tree.write("ws/a.csv", "current");
    const std::uint64_t now = seconds_now();
    // Fills every candidate name for each second from now through 59 seconds on, so whichever
    // second the write runs in, all its names are already taken.
    for (std::uint64_t second = now; second < now + 60; ++second) {
        for (const std::string& name : backup_names(second, "a.csv")) {
            // The planted backups are built beside ws and moved in with one rename.
            tree.write(".vorn-backups-planted/" + name, "earlier " + name);
        }
    }
    std::filesystem::rename(tree / ".vorn-backups-planted", tree / "ws" / ".vorn-backups");
    const auto before = tree.snapshot();
    // The write fails with the file-exists error rather than overwriting a planted backup. The
    // unchanged snapshot shows there is no temporary file, no new backup and an untouched target.
    EXPECT_EQ(write_yes("a.csv", "new").error(), "File exists (os error 17)");
    EXPECT_EQ(tree.snapshot(), before);
}

TEST_F(ReadWrite, TheBackupNames) {
    EXPECT_EQ(backup_name(1700000000, "a.csv"), "1700000000-a.csv");
    const auto names = backup_names(1700000000, "Book.xlsx");
    // One list per second: the plain name first, then numbered names starting at 2, the last being
    // 100, with no repeats.
    ASSERT_EQ(names.size(), BACKUP_NAMES_PER_SECOND);
    EXPECT_EQ(names[0], "1700000000-Book.xlsx");
    EXPECT_EQ(names[1], "1700000000-2-Book.xlsx");
    EXPECT_EQ(names.back(), "1700000000-100-Book.xlsx");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// After Yes the file is looked at again: whatever changed while the box stood open (its time, its
// size, or the file at its name) is the conflict, and nothing is written, copied or created.
TEST_F(ReadWrite, AFileChangedWhileTheBoxIsOpenIsNeverOverwritten) {
    const auto path = tree / "ws" / "a.csv";
    // Each change runs from the box's scripted callback, that is, after the check before the box
    // and before anything is written.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"saved again in place",
         [&] {
             tree.write("ws/a.csv", "NEW");
             tree.set_time("ws/a.csv", 1'700'000'001);
         }},
        {"grown, its time put back",
         [&] {
             // Appends 1 << 20 = 1'048'576 bytes and puts the time back, so only the size differs.
             std::ofstream(path, std::ios::app) << std::string(1 << 20, 'x');
             tree.set_time("ws/a.csv", 1'700'000'000);
         }},
        {"replaced by another file of the same size and time",
         [&] {
             tree.write("ws/other.csv", "NEW");
             tree.set_time("ws/other.csv", 1'700'000'000);
             // "NEW" and "old" are both 3 bytes with the same time, so only the identity of the
             // file at the name differs.
             std::filesystem::rename(tree / "ws" / "other.csv", path);
         }},
    };
    // Each case starts with no backups and a.csv reset to "old" with a fixed time.
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree / "ws" / ".vorn-backups");
        tree.write("ws/a.csv", "old");
        tree.set_time("ws/a.csv", 1'700'000'000);
        std::map<std::string, std::string> changed;
        // The snapshot inside the callback records the tree right after the change, so comparing
        // with it afterwards proves nothing was done after Yes.
        app.script_yes_no(true, [&] {
            c.change();
            changed = tree.snapshot();
        });
        // 1'700'000'000'000 ms matches the time set above, so the check before the box passes and
        // only the second look can catch the change.
        const auto result = write("a.csv", bytes_of("page"), 1'700'000'000'000);
        EXPECT_EQ(result ? std::string("written") : result.error(), CONFLICT_TEXT) << c.what;
        EXPECT_EQ(tree.snapshot(), changed) << c.what;
    }
}

// The page's second write of the same version, confirmed while the first one's box is open: the
// one confirmed first lands, the other is the conflict.
TEST_F(ReadWrite, OfTwoOverlappingWritesOfOneVersionExactlyOneLands) {
    tree.write("ws/a.csv", "old");
    const std::uint64_t version = modified_ms("a.csv");
    // Starts as a failure, so the ASSERT below also proves the inner write ran.
    Result<FileEntry> inner = fail("not run");
    // Scripted answers are used in order. The outer write's box takes the first, whose callback
    // runs a whole second write of the same version, and that write takes the second Yes.
    app.script_yes_no(true, [&] { inner = write("a.csv", bytes_of("second"), version); });
    app.script_yes_no(true);
    const auto outer = write("a.csv", bytes_of("first"), version);
    ASSERT_TRUE(inner) << inner.error();
    // The inner write changed the file's time, so the outer write's second look after Yes finds
    // the conflict.
    EXPECT_EQ(outer ? std::string("written") : outer.error(), CONFLICT_TEXT);
    EXPECT_EQ(tree.read("ws/a.csv"), "second");
    // Only the inner write made a backup, and it holds the original content.
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(tree.read("ws/.vorn-backups/" + backups()[0]), "old");
}

// Only a regular file is written, and anything else is refused before the box: a device or a
// pipe would fill the backup without end.
TEST_F(ReadWrite, OnlyARegularFileIsWritten) {
    ASSERT_EQ(::mkfifo((tree / "ws" / "pipe.csv").c_str(), 0644), 0);
    tree.folder("ws/folder.csv");
    // A pipe, and a device below, give OUTSIDE_OR_UNSUPPORTED_TEXT, while a folder gives the
    // system's is-a-directory error.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"pipe.csv", std::string(OUTSIDE_OR_UNSUPPORTED_TEXT)},
        {"folder.csv", "Is a directory (os error 21)"},
    };
    // A socket cannot even be opened.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding a Unix socket creates a socket file at sock.csv, and opening that file fails with
    // the no-device error.
    sockaddr_un address{.sun_family = AF_UNIX};
    const std::string socket_path = (tree / "ws" / "sock.csv").native();
    // Copies at most sun_path minus one byte, so the zeroed struct keeps a terminating null.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    cases.emplace_back("sock.csv", "No such device or address (os error 6)");
    // Making a character device needs privilege. Where mknod fails the case is dropped, but with
    // CI set to "true" it is expected to succeed.
    if (::mknod((tree / "ws" / "zero.csv").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) {
        cases.emplace_back("zero.csv", std::string(OUTSIDE_OR_UNSUPPORTED_TEXT));
    } else {
        const char* ci = std::getenv("CI");
        EXPECT_FALSE(ci && std::string_view(ci) == "true") << "CI runs as root, and makes devices";
    }
    const auto before = tree.snapshot();
    for (const auto& [relative, error] : cases) {
        app.script_yes_no(true);
        // Every case is refused before the box, even with Yes scripted and a matching time.
        const auto result = write(relative, bytes_of("x"), modified_ms(relative));
        EXPECT_EQ(result ? std::string("written") : result.error(), error) << relative;
    }
    EXPECT_EQ(yes_no_boxes(), 0u);
    EXPECT_EQ(tree.snapshot(), before);
    EXPECT_FALSE(tree.exists("ws/.vorn-backups"));
    ::close(sock);
}

// Reading and writing need only the right to pass through a folder, not to list it.
TEST_F(ReadWrite, AFolderThatMayBeEnteredButNotListedStillReadsAndWrites) {
    tree.write("ws/hidden/a.csv", "old");
    tree.write("ws/top.csv", "top");
    const auto hidden = tree / "ws" / "hidden";
    // Mode 0333 grants write and search but not read, so the folder can be entered but not listed.
    std::filesystem::permissions(hidden, std::filesystem::perms(0333));
    std::filesystem::permissions(tree / "ws", std::filesystem::perms(0333));
    const testing::WithoutFolderOverride as_a_user;
    // Skipped when this process can still open the folder for listing, because then the test
    // proves nothing.
    if (!as_a_user.cannot_open(hidden)) {
        GTEST_SKIP() << "this process can list a folder of mode 0333";
    }
    for (const char* relative : {"hidden/a.csv", "top.csv"}) {
        const auto read_back = read(relative);
        ASSERT_TRUE(read_back) << relative << ": " << read_back.error();
        const auto written = write_yes(relative, "new");
        ASSERT_TRUE(written) << relative << ": " << written.error();
    }
    // Modes are restored before the checks, so tree.read and backups() can list the folders.
    std::filesystem::permissions(tree / "ws", std::filesystem::perms(0755));
    std::filesystem::permissions(hidden, std::filesystem::perms(0755));
    EXPECT_EQ(tree.read("ws/hidden/a.csv"), "new");
    EXPECT_EQ(tree.read("ws/top.csv"), "new");
    // One backup for each of the two files, both made while ws could not be listed.
    EXPECT_EQ(backups().size(), 2u);
}

// The size is tested before the file is opened: too large is the answer, also for a file that
// could not be read.
TEST_F(ReadWrite, AFileTooLargeIsRefusedAsSuchBeforeItIsOpened) {
    tree.write_size("ws/over.xlsx", MAX_FILE_BYTES + 1);
    tree.write("ws/small.xlsx", "small");
    ::chmod((tree / "ws" / "over.xlsx").c_str(), 0);
    ::chmod((tree / "ws" / "small.xlsx").c_str(), 0);
    const testing::WithoutFolderOverride as_a_user;
    // Skipped when a mode-000 file still opens, since then the permission error below cannot
    // occur.
    if (const int fd = ::open((tree / "ws" / "small.xlsx").c_str(), O_RDONLY); fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "this process can read a file of mode 000";
    }
    // The unreadable oversized file still answers "too large", so the size comes from the file's
    // metadata before any open; the small one fails on the open.
    EXPECT_EQ(read("over.xlsx").error(), FILE_TOO_LARGE_TEXT);
    EXPECT_EQ(read("small.xlsx").error(), "Permission denied (os error 13)");
}

// Sets or clears the immutable flag, which makes even root's rename over the file fail.
bool set_immutable(const std::filesystem::path& path, bool on) {
    // Reads the flags first and flips only the immutable bit, keeping the others. Returns false if
    // the file will not open or either ioctl fails, as on a file system without these flags.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(ReadWrite, AFailedRenameLeavesTheCompleteTemporaryFileForTheNextWrite) {
    tree.write("ws/a.ods", "old");
    const auto target = tree / "ws" / "a.ods";
    // Skipped where the flag cannot be set.
    if (!set_immutable(target, true)) {
        GTEST_SKIP() << "this file system has no immutable flag";
    }
    // The backup and the temporary file are made, then the rename over the immutable file fails.
    const auto failed = write_yes("a.ods", "complete new content");
    // Cleared at once, so the later write and the tree's cleanup can change the file.
    set_immutable(target, false);
    EXPECT_EQ(failed.error(), "Operation not permitted (os error 1)");
    EXPECT_EQ(tree.read("ws/a.ods"), "old");
    // The temporary file is left holding the complete new content.
    EXPECT_EQ(tree.read("ws/a.ods.vorn-tmp"), "complete new content");
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(tree.read("ws/.vorn-backups/" + backups()[0]), "old");

    // The next write replaces the leftover temporary file and removes it after the rename.
    ASSERT_TRUE(write_yes("a.ods", "later"));
    EXPECT_EQ(tree.read("ws/a.ods"), "later");
    EXPECT_FALSE(tree.exists("ws/a.ods.vorn-tmp"));
}

TEST_F(ReadWrite, TheNameIsSpelledAsTheFileSystemHasIt) {
    tree.write("ws/Real.XLSX", "old");
    tree.link("ws/alias.xlsx", "Real.XLSX");
    app.script_yes_no(true);
    // modified_ms follows the link through stat, so the expected time is the target's.
    const auto written = write("alias.xlsx", bytes_of("new"), modified_ms("Real.XLSX"));
    ASSERT_TRUE(written) << written.error();
    // name comes from the link's target with its case as stored, while id and relative_path keep
    // the path as sent.
    EXPECT_EQ(written->name, "Real.XLSX");
    EXPECT_EQ(written->id, "local:alias.xlsx");
    EXPECT_EQ(written->relative_path, "alias.xlsx");
    // The link stays a link; only its target's content is replaced and backed up.
    EXPECT_TRUE(std::filesystem::is_symlink(tree / "ws" / "alias.xlsx"));
    EXPECT_EQ(tree.read("ws/Real.XLSX"), "new");
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_TRUE(backups()[0].ends_with("-Real.XLSX"));
}

TEST_F(ReadWrite, TheTemporaryName) {
    EXPECT_EQ(temporary_name("Book.xlsx"), "Book.xlsx.vorn-tmp");
    EXPECT_EQ(temporary_name("data.CSV"), "data.CSV.vorn-tmp");
    // Names with no spreadsheet extension, including one that is only an extension and "a.\xff",
    // get "file" added before the suffix.
    EXPECT_EQ(temporary_name("README"), "README.file.vorn-tmp");
    EXPECT_EQ(temporary_name(".xlsx"), ".xlsx.file.vorn-tmp");
    EXPECT_EQ(temporary_name("a.\xff"), "a.file.vorn-tmp");
}

// Every escape attempt is refused and nothing outside the folder is read, written or created.
class Escapes : public ReadWrite, public ::testing::WithParamInterface<bool> {
  protected:
    // Chooses by the test's parameter which road opens beneath the workspace folder; the
    // instantiation names true "portable" and false "kernel".
    Escapes() {
        fs::detail::use_portable_beneath_opens(GetParam());
        tree.write("ws/a.xlsx", "inside");
        tree.write("ws/sub/b.csv", "inside too");
        tree.write("outside/victim.xlsx", "victim");
        tree.write("outside/victim.csv", "victim");
        tree.folder("outside/backups");
    }
    // Set back to false so tests that follow do not inherit the portable road.
    ~Escapes() override { fs::detail::use_portable_beneath_opens(false); }
};

TEST_P(Escapes, RefusedBeforeAnythingHappens) {
    // Links out: one to /etc, a direct one, a two-hop chain whose last hop leaves, and a folder
    // link.
    tree.link("ws/etc", "/etc");
    tree.link("ws/out.xlsx", tree / "outside" / "victim.xlsx");
    tree.link("ws/chain1.xlsx", "chain2.xlsx");
    tree.link("ws/chain2.xlsx", tree / "outside" / "victim.xlsx");
    tree.link("ws/out-dir", tree / "outside");
    const auto outside = TempTree::snapshot_of(tree / "outside");
    const auto inside = tree.snapshot();
    const std::string not_allowed(PATH_NOT_ALLOWED_TEXT);
    const std::string outside_text(OUTSIDE_OR_UNSUPPORTED_TEXT);
    const std::string not_found(FILE_NOT_FOUND_TEXT);
    // 3000 "./" pairs plus "a.xlsx" make 6006 characters: the system refuses the path as sent
    // instead of it being shortened to a.xlsx.
    std::string dots_then_a;  // shrinks to a.xlsx, but is longer than the system takes
    for (int i = 0; i < 3000; ++i) {
        dots_then_a.append("./");
    }
    dots_then_a.append("a.xlsx");
    // Lexical refusals (parents, roots, drive prefixes) give PATH_NOT_ALLOWED_TEXT, links that
    // lead out give OUTSIDE_OR_UNSUPPORTED_TEXT, and the trailing slash and the overlong path give
    // FILE_NOT_FOUND_TEXT.
    const struct {
        const char* relative;
        const std::string& error;
    } cases[] = {
        {"..", not_allowed},
        {"../outside/victim.xlsx", not_allowed},
        {"/etc/passwd", not_allowed},
        {"\\..\\", not_allowed},
        {"sub\\..\\..\\outside\\victim.csv", not_allowed},
        {"C:", not_allowed},
        {"C:\\Windows\\win.ini", not_allowed},
        {"etc/passwd", outside_text},
        {"out.xlsx", outside_text},
        {"chain1.xlsx", outside_text},
        {"out-dir/victim.csv", outside_text},
        {"a.xlsx/", not_found},
        {dots_then_a.c_str(), not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.relative).error(), c.error) << c.relative;
        app.script_yes_no(true);
        // An expected time of 0 would conflict, so these errors can appear only because the path
        // is checked first.
        EXPECT_EQ(write(c.relative, bytes_of("attack"), 0).error(), c.error) << c.relative;
    }
    EXPECT_EQ(yes_no_boxes(), 0u);
    EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), outside);
    EXPECT_EQ(tree.snapshot(), inside);
}

// A link or a hard link planted at the temporary name or at the backup's name is never written
// through: the temporary name is replaced, a taken backup name passed over.
TEST_P(Escapes, PlantedLinksAreNeverWrittenThrough) {
    const auto outside = TempTree::snapshot_of(tree / "outside");
    const auto victim = tree / "outside" / "victim.xlsx";
    // Plants a symbolic link and a hard link to the outside file; a hard link shares the file
    // itself, so writing through it in place would change the file outside.
    const std::vector<std::function<void(const std::filesystem::path&)>> plants = {
        [&](const std::filesystem::path& at) { std::filesystem::create_symlink(victim, at); },
        [&](const std::filesystem::path& at) { std::filesystem::create_hard_link(victim, at); },
    };
    for (std::size_t kind = 0; kind < plants.size(); ++kind) {
        const auto& plant = plants[kind];
        std::filesystem::remove_all(tree / "ws" / ".vorn-backups");
        std::filesystem::create_directories(tree / "ws" / ".vorn-backups");
        // Planted at the temporary name, which must be replaced, not written through.
        plant(tree / "ws" / "a.xlsx.vorn-tmp");
        const std::uint64_t now = seconds_now();
        // Plants at the plain backup name for every second from two before to thirty after,
        // covering whichever second the write runs in.
        for (std::uint64_t second = now - 2; second <= now + 30; ++second) {
            plant(tree / "ws" / ".vorn-backups" / backup_name(second, "a.xlsx"));
        }
        const std::string before = tree.read("ws/a.xlsx");
        const auto written = write_yes("a.xlsx", "new " + std::to_string(kind));
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(tree.read("ws/a.xlsx"), "new " + std::to_string(kind));
        EXPECT_FALSE(tree.exists("ws/a.xlsx.vorn-tmp"));
        const auto names = backups();
        // With every plain name taken, the backup must be under the first numbered name, the one
        // containing "-2-".
        const auto made = std::find_if(names.begin(), names.end(), [](const std::string& name) {
            return name.find("-2-") != std::string::npos;
        });
        ASSERT_NE(made, names.end());
        EXPECT_EQ(tree.read("ws/.vorn-backups/" + *made), before);
        // The outside file is unchanged after each kind of plant.
        EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), outside) << kind;
    }

    // When .vorn-backups is itself a link, to a folder or to a file, the write fails with the loop
    // error and nothing outside changes.
    const auto refused = [&](const char* what) {
        const auto result = write_yes("a.xlsx", "attack");
        EXPECT_EQ(result ? std::string("written") : result.error(), LOOP) << what;
        EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), outside) << what;
    };
    std::filesystem::remove_all(tree / "ws" / ".vorn-backups");
    tree.link("ws/.vorn-backups", tree / "outside" / "backups");
    refused("the backup folder as a link");
    std::filesystem::remove(tree / "ws" / ".vorn-backups");
    tree.link("ws/.vorn-backups", victim);
    refused("the backup folder as a link to a file");
}

TEST_P(Escapes, ALinkSwappedInWhileTheBoxIsOpenLeadsNowhere) {
    tree.write("outside/sub/b.csv", "victim");
    const auto outside = TempTree::snapshot_of(tree / "outside");
    // The sub-folder becomes a link to a folder outside while the user reads the box.
    app.script_yes_no(true, [&] {
        // Inside the box's callback the real sub is moved aside and a link to outside/sub takes
        // its name.
        std::filesystem::rename(tree / "ws" / "sub", tree / "ws" / "sub-moved");
        std::filesystem::create_symlink(tree / "outside" / "sub", tree / "ws" / "sub");
    });
    // modified_ms is evaluated before the call and so before the swap, which lets the check before
    // the box pass.
    const auto swapped_folder = write("sub/b.csv", bytes_of("attack"), modified_ms("sub/b.csv"));
    EXPECT_EQ(swapped_folder ? std::string("written") : swapped_folder.error(), LOOP);
    EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), outside);

    // The file itself becomes a link.
    app.script_yes_no(true, [&] {
        // Here the file itself becomes a link to the outside file after the check.
        std::filesystem::rename(tree / "ws" / "a.xlsx", tree / "ws" / "a-moved.xlsx");
        std::filesystem::create_symlink(tree / "outside" / "victim.xlsx", tree / "ws" / "a.xlsx");
    });
    const auto swapped_file = write("a.xlsx", bytes_of("attack"), modified_ms("a.xlsx"));
    EXPECT_EQ(swapped_file ? std::string("written") : swapped_file.error(), LOOP);
    EXPECT_EQ(TempTree::snapshot_of(tree / "outside"), outside);
}

// Each Escapes test runs once per road, and the suffix names which road.
INSTANTIATE_TEST_SUITE_P(Roads, Escapes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "portable" : "kernel"; });

// Through the dispatcher: the answers' JSON texts.
TEST_F(ReadWrite, AnswersThroughTheDispatcher) {
    // The bytes 0x01 and 0xff come back as [1,255], each byte as an unsigned number.
    tree.write("ws/a.csv", "\x01\xff");
    // 7'000'000 ns is 7 ms, so the time is 1700000000007.
    tree.set_time("ws/a.csv", 1'700'000'000, 7'000'000);
    // make_call gives the call and a slot where its answer is recorded.
    auto [call, answer] = app.make_call("read_local_spreadsheet", R"({"relativePath":"./a.csv"})");
    EXPECT_TRUE(commands::dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->response);
    EXPECT_FALSE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text,
              R"({"relativePath":"./a.csv","modifiedMs":1700000000007,"data":[1,255]})");

    app.script_yes_no(true);
    auto [write_call, write_answer] = app.make_call(
        "write_local_spreadsheet",
        R"({"relativePath":"a.csv","data":[104,105],"expectedModifiedMs":1700000000007})");
    EXPECT_TRUE(commands::dispatch_command(std::move(write_call)));
    ASSERT_TRUE(write_answer->response);
    EXPECT_EQ(
        write_answer->response->json_text,
        R"({"id":"local:a.csv","name":"a.csv","relativePath":"a.csv","size":2,"modifiedMs":)" +
            std::to_string(modified_ms("a.csv")) + "}");
    EXPECT_EQ(tree.read("ws/a.csv"), "hi");

    auto [missing, missing_answer] =
        app.make_call("read_local_spreadsheet", R"({"relativePath":"gone.csv"})");
    EXPECT_TRUE(commands::dispatch_command(std::move(missing)));
    ASSERT_TRUE(missing_answer->response);
    // A missing file is a rejected answer whose JSON is the error string.
    EXPECT_TRUE(missing_answer->response->rejected);
    EXPECT_EQ(missing_answer->response->json_text, "\"Berkas lokal tidak ditemukan\"");
}

}  // namespace
}  // namespace vorn::workspace
