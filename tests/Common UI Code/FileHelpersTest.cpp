// File reading, writing, copying and replacing; sizes; strings in the file manager's order;
// folders, the daily marker and the PDF redraw.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "Common UI Code/OVXUtil.h"
#include "platform/PdfDocument.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/ScopedEnv.h"
#include "support/TestPdf.h"
#include "../../tools/RawPdf.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which the comparisons then catch.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it.
void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Deterministic bytes: the same size and seed always give the same contents. Each 32-bit draw
// fills four bytes, low byte first, and the last draw is cut short; size 5 uses all of one draw
// and the low byte of the next.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t v = random();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
    return bytes;
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission, set-id and sticky bits only; when stat fails, st stays zeroed and the
    // mode reads 0.
    return st.st_mode & 07777;
}

// Whether `cmp`, not our code, finds the two files equal.
bool SameBytes(const fs::path& a, const fs::path& b) {
    // cmp -s exits with 0 exactly when the files are equal.
    return testimage::RunCommand("cmp -s " + testimage::ShellQuote(a) + " " + testimage::ShellQuote(b)) == 0;
}

// A folder on another file system than the tests' temporary folder, when the machine has one.
std::optional<fs::path> OtherFileSystem() {
    // Only /dev/shm is tried. It counts when it exists, lies on another device than the temporary
    // folder and is writable.
    struct stat tmp {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0) return std::nullopt;
    if (tmp.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
    return fs::path("/dev/shm");
}

// Records, in order, every chunk the copy reports while the log lives. The destructor clears the
// observer, so the lambda, which captures this, is never called after the log is gone.
struct ChunkLog {
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
    ChunkLog() {
        SetCopyChunkObserver([this](std::uint64_t offset, std::size_t length) { chunks.emplace_back(offset, length); });
    }
    ~ChunkLog() { SetCopyChunkObserver({}); }
};

}  // namespace

// --- Reading and writing ---------------------------------------------------------------------

TEST(FileHelpers, WriteAndReadRoundTrip) {
    testpdf::TempDir dir;
    // Empty, one byte, and an odd size of several MB that is not a multiple of 4, so Pattern's
    // short last draw is exercised too.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5'000'003}}) {
        SCOPED_TRACE(size);
        const fs::path file = dir / ("f" + std::to_string(size));
        const std::string bytes = Pattern(size, 7);
        ASSERT_EQ(writeFile(file.c_str(), bytes.data(), bytes.size()), 0);
        EXPECT_EQ(Read(file), bytes);
        // New files are expected to be the owner's alone: mode 0600.
        EXPECT_EQ(ModeOf(file), 0600);
        // The one-byte buffer and the 99 are stale values readFile must replace: an empty file
        // gives size 0 and a null buffer, not the old allocation.
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[1]);
        std::size_t read = 99;
        ASSERT_EQ(readFile(file.c_str(), buffer, read), 0) << "an empty file is read as well";
        ASSERT_EQ(read, size);
        EXPECT_EQ(size == 0, buffer == nullptr);
        if (size) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), read), bytes);
        }
    }
    // Writing again truncates.
    const fs::path file = dir / "again";
    // Longer content first: a write that did not truncate would leave its tail after "short".
    Write(file, "a much longer text than the next");
    ASSERT_EQ(writeFile(file.c_str(), "short", 5), 0);
    EXPECT_EQ(Read(file), "short");
}

TEST(FileHelpers, FailuresAreErrorCodesAndLeaveNothing) {
    testpdf::TempDir dir;
    const fs::path missing = dir / "no" / "such";
    // The folder "no" does not exist, so both the write and the read fail with ENOENT.
    EXPECT_EQ(writeFile(missing.c_str(), "x", 1), ENOENT);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[1]);
    std::size_t size = 5;
    EXPECT_EQ(readFile(missing.c_str(), buffer, size), ENOENT);
    // A failed read still resets the buffer and the size.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    // A folder opens but cannot be read as a file.
    EXPECT_NE(readFile(dir.path().c_str(), buffer, size), 0);
    EXPECT_EQ(writeFile(dir.path().c_str(), "x", 1), EISDIR);
    // A full device takes no bytes: the write fails and says so.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(writeFile("/dev/full", "x", 1), ENOSPC);
    }
    std::uint64_t fileSize = 42;
    EXPECT_EQ(GetFileSizeAtURL(missing, fileSize), ENOENT);
    // On failure, the size argument keeps its old value.
    EXPECT_EQ(fileSize, 42u);
}

// A program started with its standard input closed gets descriptor 0 for the first file it
// opens: that is a file like any other.
TEST(FileHelpersDeathTest, DescriptorZeroIsAFile) {
    // Runs in a child process, so closing descriptor 0 leaves the test runner alone; the child's
    // checks are folded into its exit code.
    testpdf::TempDir dir;
    const fs::path file = dir / "zero";
    EXPECT_EXIT(
        {
            ::close(0);
            const int written = writeFile(file.c_str(), "data", 4);
            std::unique_ptr<std::uint8_t[]> buffer;
            std::size_t size = 0;
            const int read = readFile(file.c_str(), buffer, size);
            std::exit(written == 0 && read == 0 && size == 4 && std::memcmp(buffer.get(), "data", 4) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// One read() call stops at about 2 GiB; the whole file is read all the same. The file is sparse,
// and in memory when the machine has a memory file system (whose holes read without taking
// pages), so this costs memory but little time.
TEST(FileHelpers, ReadsFilesLargerThanOneCallCanTake) {
    testpdf::TempDir dir;
    // Placed on /dev/shm when that is another file system, else in the temporary folder; the pid
    // keeps concurrent runs apart.
    const fs::path file =
        OtherFileSystem().value_or(dir.path()) / ("vellipse-large-read-" + std::to_string(::getpid()));
    // Removes the file when the test ends, including early returns from a failed ASSERT, since the
    // file may lie outside the TempDir.
    struct Remove {
        fs::path file;
        ~Remove() { fs::remove(file); }
    } remove{file};
    // 2^31 + 123457 = 2147607105 bytes, past the 2 GiB one read returns.
    const std::uint64_t size = (std::uint64_t{1} << 31) + 123'457;
    {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate gives the file its full size as a hole. The three one-byte writes then mark
        // the first byte, the first byte past 2^31 and the last byte.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
        ASSERT_EQ(::pwrite(fd, "B", 1, static_cast<off_t>(std::uint64_t{1} << 31)), 1);
        ASSERT_EQ(::pwrite(fd, "C", 1, static_cast<off_t>(size - 1)), 1);
        ::close(fd);
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t read = 0;
    ASSERT_EQ(readFile(file.c_str(), buffer, read), 0);
    ASSERT_EQ(read, size);
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(buffer[std::size_t{1} << 31], 'B');
    EXPECT_EQ(buffer[size - 1], 'C');
    // The byte before the last lies in the hole and must read as zero.
    EXPECT_EQ(buffer[size - 2], 0);
    std::uint64_t reported = 0;
    EXPECT_EQ(GetFileSizeAtURL(file, reported), 0);
    EXPECT_EQ(reported, size);
}

// --- Copying and replacing ---------------------------------------------------------------------

TEST(FileHelpers, CopyGoesInChunksAtTheirOffsets) {
    testpdf::TempDir dir;
    const fs::path source = dir / "source";
    // 45,000,000 bytes give chunks of 20,000,000, 20,000,000 and 5,000,000 at offsets 0,
    // 20,000,000 and 40,000,000, the expected log below.
    Write(source, Pattern(45'000'000, 3));
    std::vector<fs::path> destinations{dir / "copy"};
    // Across file systems the kernel cannot copy: the bytes go through memory.
    if (std::optional<fs::path> other = OtherFileSystem())
        destinations.push_back(*other / ("vellipse-copy-test-" + std::to_string(::getpid())));
    for (const fs::path& destination : destinations) {
        SCOPED_TRACE(destination);
        // A copy that did not truncate would keep the last 5,000,000 x's, and cmp would catch
        // them.
        Write(destination, std::string(50'000'000, 'x'));  // longer than the source: emptied first
        ChunkLog log;
        ASSERT_EQ(CopyFileContents(source.c_str(), destination.c_str()), 0);
        const std::vector<std::pair<std::uint64_t, std::size_t>> expected{
            {0, 20'000'000}, {20'000'000, 20'000'000}, {40'000'000, 5'000'000}};
        EXPECT_EQ(log.chunks, expected);
        EXPECT_TRUE(SameBytes(source, destination));
        // Removed here so the /dev/shm copy does not outlive the test.
        fs::remove(destination);
    }
    // A new destination is the user's alone; an empty source gives an empty copy.
    const fs::path empty = dir / "empty", copy = dir / "empty copy";
    Write(empty, "");
    ASSERT_EQ(CopyFileContents(empty.c_str(), copy.c_str()), 0);
    EXPECT_EQ(fs::file_size(copy), 0u);
    EXPECT_EQ(ModeOf(copy), 0600);
    // A missing source gives ENOENT.
    EXPECT_EQ(CopyFileContents((dir / "missing").c_str(), copy.c_str()), ENOENT);
}

// Replacing (or copying onto) a file by itself under another name keeps its data.
TEST(FileHelpers, ReplacingAFileByItselfKeepsIt) {
    testpdf::TempDir dir;
    fs::create_directory(dir / "a");
    const fs::path file = dir / "a" / "b";
    const std::string bytes = Pattern(100'000, 11);
    Write(file, bytes);
    // The hard link shares the file's data, and the symbolic link points at its path; the dotted
    // cases below reach the same file through other spellings.
    fs::create_hard_link(file, dir / "hard");
    fs::create_symlink(file, dir / "soft");
    struct Case {
        const char* what;
        fs::path other;
    };
    const Case cases[] = {
        {"same path", file},
        {"hard link", dir / "hard"},
        {"symbolic link", dir / "soft"},
        {"dot in the path", dir / "a" / "." / "b"},
        {"relative way round", dir / "a" / ".." / "a" / "b"},
    };
    // Each case replaces and copies in both directions. None may delete or empty the file, or turn
    // the symbolic link into a regular file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ReplaceFileAtURL(c.other, file));
        EXPECT_TRUE(ReplaceFileAtURL(file, c.other));
        EXPECT_EQ(CopyFileContents(file.c_str(), c.other.c_str()), 0);
        EXPECT_EQ(CopyFileContents(c.other.c_str(), file.c_str()), 0);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(Read(file), bytes);
        EXPECT_TRUE(fs::is_symlink(dir / "soft"));
    }
    // An empty path on either side is accepted and changes nothing.
    EXPECT_TRUE(ReplaceFileAtURL({}, file));
    EXPECT_TRUE(ReplaceFileAtURL(file, {}));
    EXPECT_EQ(Read(file), bytes);
}

TEST(FileHelpers, ReplacePutsTheNewFileInPlace) {
    testpdf::TempDir dir;
    // The replacement is made in the target's folder and, when there is one, on another file
    // system.
    std::vector<fs::path> newFolders{dir.path()};
    if (std::optional<fs::path> other = OtherFileSystem()) newFolders.push_back(*other);
    for (const fs::path& folder : newFolders) {
        SCOPED_TRACE(folder);
        const fs::path target = dir / "target.pdf";
        const fs::path replacement = folder / ("vellipse-new-" + std::to_string(::getpid()));
        Write(target, "old contents");
        ::chmod(target.c_str(), 0644);
        const std::string bytes = Pattern(3'000'000, 5);
        ASSERT_EQ(writeFile(replacement.c_str(), bytes.data(), bytes.size()), 0);  // mode 0600
        ASSERT_TRUE(ReplaceFileAtURL(replacement, target));
        EXPECT_EQ(Read(target), bytes);
        EXPECT_FALSE(fs::exists(replacement));
        EXPECT_EQ(ModeOf(target), 0644) << "the target keeps its permissions";
        // Nothing is left beside the target.
        std::vector<std::string> names;
        // In the same-folder case this also shows the replacement's name is gone; in both cases no
        // other file may be left.
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"target.pdf"});
    }
    // A target that does not exist yet is made.
    const fs::path fresh = dir / "fresh", replacement = dir / "replacement";
    Write(replacement, "new");
    // The replacement is in the same folder, so the target is simply made from it.
    EXPECT_TRUE(ReplaceFileAtURL(replacement, fresh));
    EXPECT_EQ(Read(fresh), "new");
}

TEST(FileHelpers, ReplaceRefusesWhatItCannotDoAndKeepsBoth) {
    testpdf::TempDir dir;
    const fs::path target = dir / "target";
    Write(target, "old");
    // No new file.
    EXPECT_FALSE(ReplaceFileAtURL(dir / "missing", target));
    EXPECT_EQ(Read(target), "old");
    // A folder at the target, empty or not.
    const fs::path replacement = dir / "new";
    Write(replacement, "new");
    // A folder target is refused whether empty or not; the folder, its content and the replacement
    // all stay.
    for (const char* folderName : {"empty folder", "full folder"}) {
        const fs::path folder = dir / folderName;
        fs::create_directory(folder);
        if (std::string(folderName) == "full folder") Write(folder / "inside", "kept");
        EXPECT_FALSE(ReplaceFileAtURL(replacement, folder)) << folderName;
        EXPECT_TRUE(fs::is_directory(folder)) << folderName;
        EXPECT_EQ(Read(replacement), "new") << folderName;
    }
    EXPECT_EQ(Read(dir / "full folder" / "inside"), "kept");
}

TEST(FileHelpers, UrlComparison) {
    struct Case {
        const char *a, *b;
        bool equal;
    };
    const Case cases[] = {
        {"file://localhost/tmp/x.pdf", "file:///tmp/x.pdf", true},
        {"file:///tmp/x.pdf", "file:///tmp/x.pdf", true},
        {"file:///tmp/x.pdf", "file:///tmp/y.pdf", false},
        {"https://a.example/x", "https://b.example/x", false},
        {"https://a.example/x", "file:///x", false},
    };
    // Each pair is compared both ways. "localhost" and an empty host name the same local file,
    // while other hosts or schemes differ.
    for (const Case& c : cases) {
        EXPECT_EQ(isEqualToURL(QUrl(c.a), QUrl(c.b)), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(isEqualToURL(QUrl(c.b), QUrl(c.a)), c.equal) << c.b << " " << c.a;
    }
}

// --- Strings ---------------------------------------------------------------------------------

TEST(StringHelpers, SizeStrings) {
    struct Case {
        double bytes;
        const char *binary, *decimal;
    };
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1023, "1023 B", "1.0 KB"},
        {1500, "1.5 KB", "1.5 KB"},
        {1536, "1.5 KB", "1.5 KB"},
        {1048576, "1.00 MB", "1.05 MB"},
        {1073741824.0, "1.000 GB", "1.074 GB"},
        {1099511627776.0, "1.0000 TB", "1.0995 TB"},
        {2.5 * 1099511627776.0, "2.5000 TB", "2.7488 TB"},
    };
    // Binary sizes divide by 1024 and decimal ones by 1000; the decimals shown grow with the unit:
    // one for KB, two for MB, three for GB, four for TB. Worked: 1023 is under 1024 so stays in
    // bytes, but it is 1.023 decimal KB, shown "1.0 KB"; 1048576 is 1.048576 decimal MB, shown
    // "1.05 MB".
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileSizeString(c.bytes), c.binary) << c.bytes;
        EXPECT_EQ(GetFileSizeStringDecimal(c.bytes), c.decimal) << c.bytes;
    }
}

TEST(StringHelpers, FinderOrder) {
    // A fixed locale, so the collation does not depend on the machine.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // Sorted by it, names come out as the file manager lists them.
    QStringList names{QStringLiteral("File10"), QStringLiteral("file1"), QStringLiteral("File2"),
                      QStringLiteral("File\uFF19"), QStringLiteral("File11"), QStringLiteral("File1")};
    // Digits compare as numbers: 2 < full-width 9 < 10 < 11, which fixes positions 2 to 5.
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return FinderCompareStrings(a, b, locale) < 0; });
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(names.mid(2), (QStringList{QStringLiteral("File2"), QStringLiteral("File\uFF19"),
                                         QStringLiteral("File10"), QStringLiteral("File11")}));
    // file1 and File1 differ only in case; the comparison orders them, but the test does not fix
    // which comes first.
    EXPECT_TRUE((names.mid(0, 2) == QStringList{QStringLiteral("file1"), QStringLiteral("File1")}) ||
                (names.mid(0, 2) == QStringList{QStringLiteral("File1"), QStringLiteral("file1")}));

    struct Case {
        QString a, b;
        int expected;  // 2: ordered one way or the other, never equal
    };
    // Full-width 10 compares as 10, so it sorts after 9 and before 11 yet is never equal to ASCII
    // 10; a null QString sorts before any text.
    const Case cases[] = {
        {QStringLiteral("File2"), QStringLiteral("File10"), -1},
        {QStringLiteral("File10"), QStringLiteral("File2"), 1},
        {QStringLiteral("file2"), QStringLiteral("FILE10"), -1},
        // Full-width digits are the same numbers: one sorts right beside the other.
        {QStringLiteral("File\uFF12"), QStringLiteral("File10"), -1},
        {QStringLiteral("File\uFF11\uFF10"), QStringLiteral("File9"), 1},
        {QStringLiteral("File\uFF11\uFF10"), QStringLiteral("File11"), -1},
        {QStringLiteral("File\uFF11\uFF10"), QStringLiteral("File10"), 2},
        {QStringLiteral("a"), QStringLiteral("A"), 2},
        {QStringLiteral("report"), QStringLiteral("Report"), 2},
        {QStringLiteral("same"), QStringLiteral("same"), 0},
        {QString(), QStringLiteral("a"), -1},
    };
    // ba must be the negation of ab, so a case-only difference is decided the same way from both
    // sides.
    for (const Case& c : cases) {
        const int ab = FinderCompareStrings(c.a, c.b, locale), ba = FinderCompareStrings(c.b, c.a, locale);
        if (c.expected == 2) {
            EXPECT_NE(ab, 0) << c.a.toStdString() << " " << c.b.toStdString();
        } else {
            EXPECT_EQ(ab, c.expected) << c.a.toStdString() << " " << c.b.toStdString();
        }
        EXPECT_EQ(ba, -ab) << c.a.toStdString() << " " << c.b.toStdString();
    }
}

TEST(StringHelpers, PathsAndCStrings) {
    struct Case {
        fs::path url;
        const char* base;
        bool found;
    };
    // The base name drops only the last extension, keeps a leading-dot name whole, takes a
    // folder's name despite the trailing slash and passes UTF-8 bytes through; an empty path gives
    // "" and not found.
    const Case cases[] = {
        {"/docs/report.tar.gz", "report.tar", true},
        {"/docs/report", "report", true},
        {"/docs/.pdf", ".pdf", true},
        {"/docs/folder/", "folder", true},
        {"/docs/\xc3\xa9t\xc3\xa9.pdf", "\xc3\xa9t\xc3\xa9", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the test sees that the call wrote it.
        bool found = !c.found;
        EXPECT_EQ(GetFileBaseNameString(c.url, &found), c.base) << c.url;
        EXPECT_EQ(found, c.found) << c.url;
    }
    bool found = false;
    EXPECT_EQ(GetFilePathString("/a b/c.pdf", &found), "/a b/c.pdf");
    EXPECT_TRUE(found);
    EXPECT_EQ(GetFilePathString({}, &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(GetUTF8String(QStringLiteral("\u00e9t\u00e9 \U0001F600")), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(GetUTF8String(QString()), "");

    // Both copying functions return heap strings released with std::free; an empty path, a null
    // QString and an empty QString all give null rather than an empty C string.
    char* path = CopyFilePathCString("/x/y.pdf");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/x/y.pdf");
    std::free(path);
    EXPECT_EQ(CopyFilePathCString({}), nullptr);
    char* text = CopyCString(QStringLiteral("\u00e9"));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\xc3\xa9");
    std::free(text);
    EXPECT_EQ(CopyCString(QString()), nullptr);
    EXPECT_EQ(CopyCString(QStringLiteral("")), nullptr);

    int value = 7;
    // The holder keeps the pointer it was given: data() returns &value itself.
    auto holder = OVXDataHolder::dataHolderWithData(&value);
    EXPECT_EQ(holder->data(), &value);
    holder->setData(nullptr);
    EXPECT_EQ(holder->data(), nullptr);
}

// --- Folders and the marker ------------------------------------------------------------------

TEST(FolderHelpers, FolderSizeCountsVisibleFiles) {
    testpdf::TempDir dir;
    Write(dir / "a", std::string(10, 'a'));
    fs::create_directories(dir / "sub" / "deeper");
    Write(dir / "sub" / "b", std::string(20, 'b'));
    Write(dir / "sub" / "deeper" / "c", std::string(300, 'c'));
    Write(dir / ".hidden", std::string(4000, 'h'));
    fs::create_directory(dir / ".hiddenfolder");
    Write(dir / ".hiddenfolder" / "d", std::string(50000, 'd'));
    fs::create_symlink(dir / "sub" / "deeper" / "c", dir / "link");
    // Only visible files count: 10 + 20 + 300 = 330. The hidden file (4000), the hidden folder's
    // file (50000) and the symbolic link to c are left out; sub alone holds 320, and a missing
    // folder gives 0.
    EXPECT_EQ(GetFolderSize(dir.path()), 330u);
    EXPECT_EQ(GetFolderSize(dir / "sub"), 320u);
    EXPECT_EQ(GetFolderSize(dir / "missing"), 0u);
}

TEST(FolderHelpers, ApplicationSupportFolder) {
    testpdf::TempDir dir;
    {
        // ScopedEnv sets the variable for its block and restores it afterwards. With an absolute
        // XDG_DATA_HOME, no name gives the default folder and a name its own folder, each created
        // on the way.
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        const std::optional<fs::path> standard = GetApplicationSupportFolder(std::nullopt);
        ASSERT_TRUE(standard);
        EXPECT_EQ(*standard, dir / "data" / "OVXApplication");
        EXPECT_TRUE(fs::is_directory(*standard));
        EXPECT_EQ(GetApplicationSupportFolder("Vellipse"), dir / "data" / "Vellipse");
        EXPECT_TRUE(fs::is_directory(dir / "data" / "Vellipse"));
    }
    {
        // A relative $XDG_DATA_HOME does not count: the home folder's data folder is used.
        ScopedEnv data("XDG_DATA_HOME", std::string("relative"));
        // HOME points into the test folder, so the .local/share fallback lands there.
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(GetApplicationSupportFolder("Vellipse"), dir / "home" / ".local" / "share" / "Vellipse");
    }
    {
        // A folder that cannot be had is reported to the caller; the program goes on.
        Write(dir / "a file", "x");
        // A regular file where the data folder should be makes the folder impossible to create;
        // the alert is checked on captured standard error.
        ScopedEnv data("XDG_DATA_HOME", (dir / "a file").string());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GetApplicationSupportFolder(std::nullopt));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Alert - Can't find application support folder"),
                  std::string::npos);
    }
}

TEST(FolderHelpers, DailyMarker) {
    testpdf::TempDir dir;
    // TMPDIR decides where the marker lives: ".OVXStore" in that folder.
    ScopedEnv tmp("TMPDIR", dir.path().string());
    const fs::path marker = DailyMarkerPath();
    EXPECT_EQ(marker, dir / ".OVXStore");

    // No marker at all counts as stale.
    EXPECT_TRUE(IsDailyMarkerStale()) << "no marker";
    ASSERT_TRUE(CreateDailyMarker());
    ASSERT_TRUE(fs::exists(marker));
    // The marker is an empty file; only its date matters.
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_FALSE(IsDailyMarkerStale()) << "made today";
    EXPECT_TRUE(fs::exists(marker));

    // Dated yesterday: stale, and removed.
    const std::time_t yesterday = std::time(nullptr) - 24 * 60 * 60;
    // Access and modification times are both set 24 hours back.
    const struct timespec times[2] = {{yesterday, 0}, {yesterday, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
    EXPECT_TRUE(IsDailyMarkerStale());
    // Checking a stale marker also deletes it.
    EXPECT_FALSE(fs::exists(marker));

    // Making it again replaces an old one with a fresh one.
    Write(marker, "old");
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
    // An old marker with content is replaced by a fresh empty one, not merely touched.
    ASSERT_TRUE(CreateDailyMarker());
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_FALSE(IsDailyMarkerStale());
}

// --- Redrawing a PDF -------------------------------------------------------------------------

namespace {

struct Box {
    // Lower-left and upper-right corners in PDF units.
    double x0, y0, x1, y1;
};

// The page boxes as poppler's pdfinfo reads them, page by page.
std::vector<std::pair<Box, int>> PdfInfoBoxes(const fs::path& file, int pages) {
    std::string out;
    testimage::RunCommand("pdfinfo -box -f 1 -l " + std::to_string(pages) + " " + testimage::ShellQuote(file), &out);
    // Pages that pdfinfo does not report keep a zero box and rotation 0.
    std::vector<std::pair<Box, int>> result(static_cast<std::size_t>(pages));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int page = 0;
        Box b{};
        int rot = 0;
        // Lines that match neither scan, or name a page outside 1..pages, are ignored.
        if (std::sscanf(line.c_str(), "Page %d MediaBox: %lf %lf %lf %lf", &page, &b.x0, &b.y0, &b.x1, &b.y1) == 5 &&
            page >= 1 && page <= pages)
            result[static_cast<std::size_t>(page - 1)].first = b;
        else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2 && page >= 1 && page <= pages)
            result[static_cast<std::size_t>(page - 1)].second = rot;
    }
    return result;
}

// Renders one page through MuPDF at 36 dpi in RGB and decodes the PNG before its temporary folder
// goes away; a failed render returns the log as the error.
testimage::Decoded Draw(const fs::path& file, int page) {
    testpdf::TempDir dir;
    const fs::path png = dir / "page.png";
    std::string log;
    if (testimage::RunCommand("mutool draw -q -r 36 -c rgb -o " + testimage::ShellQuote(png) + " " +
                                  testimage::ShellQuote(file) + " " + std::to_string(page),
                              &log) != 0) {
        testimage::Decoded failed;
        failed.error = log;
        return failed;
    }
    return testimage::DecodeWithPil(png, "RGB");
}

}  // namespace

TEST(CreatePDFDataFromDocument, PagesRedrawnOnTheirTurnedCropBoxes) {
    testpdf::TempDir dir;
    testpdf::Options options;
    options.pages.clear();
    // Every page is 400 x 600; c is the crop rectangle, used only when crop is true.
    auto page = [](int rotate, bool crop, Box c) {
        testpdf::Page p;
        p.width = 400;
        p.height = 600;
        p.rotate = rotate;
        p.cropBox = crop;
        p.cropRect[0] = c.x0, p.cropRect[1] = c.y0, p.cropRect[2] = c.x1, p.cropRect[3] = c.y1;
        return p;
    };
    struct Case {
        testpdf::Page page;
        Box expected;
    };
    // The media box expected once the turn is drawn into the page: the crop box, or else the media
    // box, keeps its lower-left corner and swaps width and height for quarter turns. Worked:
    // rotate 90 with crop 20,30 to 320,530 (300 x 500) gives 20,30 to 520,330; 450 acts as 90,
    // turning 200 x 100 into 100 x 200; a zero-width crop box falls back to 400 x 600, turned to
    // 600 x 400.
    const Case cases[] = {
        {page(0, false, {}), {0, 0, 400, 600}},
        {page(90, true, {20, 30, 320, 530}), {20, 30, 520, 330}},
        {page(180, true, {20, 30, 320, 530}), {20, 30, 320, 530}},
        {page(-90, false, {}), {0, 0, 600, 400}},
        {page(270, true, {50, 50, 50, 400}), {0, 0, 600, 400}},  // an empty crop box: the media box
        {page(450, true, {10, 10, 210, 110}), {10, 10, 110, 210}},
    };
    for (const Case& c : cases) options.pages.push_back(c.page);
    const fs::path source = testpdf::Write(dir / "source.pdf", options);

    auto document = platform::PdfDocument::Open(source);
    ASSERT_TRUE(document);
    const std::vector<std::uint8_t> data = CreatePDFDataFromDocument(*document);
    ASSERT_FALSE(data.empty());
    const fs::path redrawn = dir / "redrawn.pdf";
    Write(redrawn, std::string(data.begin(), data.end()));

    std::string log;
    // qpdf --check exits with 0 for a file it finds valid.
    EXPECT_EQ(testimage::RunCommand("qpdf --check " + testimage::ShellQuote(redrawn), &log), 0) << log;
    const int n = static_cast<int>(std::size(cases));
    const auto boxes = PdfInfoBoxes(redrawn, n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Box& want = cases[i].expected;
        const Box& got = boxes[static_cast<std::size_t>(i)].first;
        EXPECT_NEAR(got.x0, want.x0, 0.01);
        EXPECT_NEAR(got.y0, want.y0, 0.01);
        EXPECT_NEAR(got.x1, want.x1, 0.01);
        EXPECT_NEAR(got.y1, want.y1, 0.01);
        EXPECT_EQ(boxes[static_cast<std::size_t>(i)].second, 0) << "the turn is in the drawing now";

        // The redrawn page looks like the source page as MuPDF shows it.
        const testimage::Decoded before = Draw(source, i + 1), after = Draw(redrawn, i + 1);
        ASSERT_TRUE(before.ok()) << before.error;
        ASSERT_TRUE(after.ok()) << after.error;
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        std::size_t differing = 0;
        // Samples differing by more than 8 levels are counted; at most 0.5 % of all samples may
        // differ.
        for (std::size_t k = 0; k < before.pixels.size(); ++k)
            if (std::abs(before.pixels[k] - after.pixels[k]) > 8) ++differing;
        EXPECT_LE(differing, before.pixels.size() / 200) << "samples differing";
    }
    // Vector content: no page became a picture.
    EXPECT_EQ(testimage::RunCommand("pdfimages -list " + testimage::ShellQuote(redrawn) + " | tail -n +3 | grep -q .",
                                    &log),
              1);
}

TEST(CreatePDFDataFromDocument, NothingForALockedDocument) {
    testpdf::TempDir dir;
    testpdf::Options options;
    options.encryption = testpdf::Encryption::AES_256;
    options.userPassword = "user";
    options.ownerPassword = "owner";
    auto document = platform::PdfDocument::Open(testpdf::Write(dir / "locked.pdf", options));
    ASSERT_TRUE(document);
    // AES-256 with a user password: nothing is produced until the document is unlocked.
    EXPECT_TRUE(CreatePDFDataFromDocument(*document).empty());
    ASSERT_TRUE(document->Unlock("user"));
    EXPECT_FALSE(CreatePDFDataFromDocument(*document).empty());
}

// --- Redrawn text in Type 1 fonts --------------------------------------------------------------

namespace {

// A file of `objects` (numbered from 1; the first is the catalogue) with its cross-reference table.
std::string PdfOf(const std::vector<std::string>& objects) { return RawPdf(objects, "%PDF-1.4\n"); }

// Length counts only the data; the newline before endstream lies outside it.
std::string Stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>stream\n" + data + "\nendstream";
}

// A Type 1 program of the system's fonts as a /FontFile holds it, with its three lengths.
std::string Type1FontFile(const fs::path& file) {
    // Splits the program at its markers. The clear part ends after "eexec" and its line breaks
    // (Length1), the binary part runs to the last line break before the 64 zeros (Length2), and
    // the rest is the trailer (Length3). Either marker missing gives an empty string.
    std::ifstream in(file, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t clear = program.find("eexec");
    if (clear == std::string::npos) return {};
    clear += 5;
    while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n')) ++clear;
    const std::size_t zeros = program.find(std::string(64, '0'), clear);
    if (zeros == std::string::npos) return {};
    std::size_t trailer = zeros;
    while (trailer > clear && (program[trailer - 1] == '\r' || program[trailer - 1] == '\n')) --trailer;
    return Stream("/Length1 " + std::to_string(clear) + " /Length2 " + std::to_string(trailer - clear) + " /Length3 " +
                      std::to_string(program.size() - trailer),
                  program);
}

const char* const kType1Program = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";

// The page drawn by each of three readers, grey, at 72 dpi.
struct Drawn {
    std::string reader;
    testimage::Decoded image;
};

// Output files are named stem-reader.png, with pdftoppm adding the suffix itself under
// -singlefile. Results keep this order, so mutool comes first, which a test relies on.
std::vector<Drawn> DrawByEveryReader(const fs::path& file, const fs::path& dir) {
    const std::string in = testimage::ShellQuote(file);
    const std::string stem = testimage::ShellQuote(dir / file.stem());
    const std::pair<std::string, std::string> commands[] = {
        {"mutool", "mutool draw -q -r 72 -c gray -o " + stem + "-mutool.png " + in + " 1"},
        {"pdftoppm", "pdftoppm -r 72 -gray -png -singlefile " + in + " " + stem + "-pdftoppm"},
        {"ghostscript", "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pnggray -r72 -dTextAlphaBits=4 "
                        "-dGraphicsAlphaBits=4 -sOutputFile=" + stem + "-ghostscript.png " + in},
    };
    std::vector<Drawn> result;
    for (const auto& [reader, command] : commands) {
        std::string log;
        Drawn d{reader, {}};
        // Standard error is merged into the log, so a failure carries the reader's message.
        if (testimage::RunCommand(command + " 2>&1", &log) != 0)
            d.image.error = log;
        else
            d.image = testimage::DecodeWithPil(dir / (file.stem().string() + "-" + reader + ".png"), "L");
        result.push_back(std::move(d));
    }
    return result;
}

// Samples that differ by more than a quarter of the range, and the ink (samples below half) of each.
struct Comparison {
    std::size_t differing = 0, inkA = 0, inkB = 0;
};

// Counts over the shorter picture; callers assert equal sizes first. 64 levels are a quarter of
// the range and 128 half.
Comparison Compare(const testimage::Decoded& a, const testimage::Decoded& b) {
    Comparison c;
    for (std::size_t k = 0; k < a.pixels.size() && k < b.pixels.size(); ++k) {
        if (std::abs(a.pixels[k] - b.pixels[k]) > 64) ++c.differing;
        if (a.pixels[k] < 128) ++c.inkA;
        if (b.pixels[k] < 128) ++c.inkB;
    }
    return c;
}

// Blocks of 4 x 4 samples whose means differ by more than a sixth of the range: another
// reader's rasteriser puts edges a little elsewhere and strokes a little bolder.
std::size_t BlocksDiffering(const testimage::Decoded& a, const testimage::Decoded& b) {
    std::size_t differing = 0;
    for (int y = 0; y + 4 <= a.height; y += 4)
        for (int x = 0; x + 4 <= a.width; x += 4) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    const std::size_t k = static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(a.width) +
                                          static_cast<std::size_t>(x + dx);
                    sum += a.pixels[k] - b.pixels[k];
                }
            // A block counts when its sum over 16 samples exceeds 16 * 42 = 672, a mean difference
            // over 42 levels. Blocks cut off at the right or bottom edge are skipped, and a's
            // width indexes both pictures, so the sizes must match.
            if (std::abs(sum) > 16 * 42) ++differing;
        }
    return differing;
}

std::vector<std::uint8_t> Redraw(const fs::path& source) {
    auto document = platform::PdfDocument::Open(source);
    // A file that cannot be opened gives no data.
    if (!document) return {};
    return CreatePDFDataFromDocument(*document);
}

}  // namespace

// Text in an embedded Type 1 font comes out in fonts every reader takes: it passes qpdf's
// check, each reader draws the redrawn page as it draws the source, and the text reads the same.
TEST(CreatePDFDataFromDocument, Type1TextDrawnAlikeByEveryReader) {
    if (!fs::exists(kType1Program)) GTEST_SKIP() << "no Type 1 fonts installed";
    testpdf::TempDir dir;
    // Exercises Tj, a kerned TJ array, the ' operator with the leading set by TL, text inside q/Q
    // with a cm shift, octal-escaped accented letters and a second, non-embedded standard font.
    const std::string content =
        "BT /F1 30 Tf 20 340 Td (Hello Type One) Tj 0 -50 Td (\\351t\\351 \\374ber AVAW) Tj "
        "0 -50 Td [(Ke) 120 (rned) -300 (words)] TJ 40 TL (\\(quoted\\)) ' ET "
        "q 1 0 0 1 300 60 cm BT /F1 18 Tf 0 0 Td (Inside a saved state) Tj ET Q "
        "BT /F2 20 Tf 20 40 Td (Helvetica beside it) Tj ET";
    // Objects are numbered from 1 in list order: page 3, content 4, embedded font 5 with
    // descriptor 6 and font file 7, Helvetica 8.
    const std::string source = PdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 400] /Resources << /Font << /F1 5 0 R /F2 8 0 R >> >> "
        "/Contents 4 0 R >>",
        Stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /Encoding /WinAnsiEncoding "
        "/FontDescriptor 6 0 R >>",
        "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-168 -281 1000 1053] "
        "/ItalicAngle 0 /Ascent 700 /Descent -200 /CapHeight 650 /StemV 80 /FontFile 7 0 R >>",
        Type1FontFile(kType1Program),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
    const fs::path sourceFile = dir / "source.pdf";
    Write(sourceFile, source);
    const std::vector<std::uint8_t> data = Redraw(sourceFile);
    ASSERT_FALSE(data.empty());
    const fs::path redrawn = dir / "redrawn.pdf";
    Write(redrawn, std::string(data.begin(), data.end()));

    std::string log;
    // Standard error is merged, so warnings land in the log checked below.
    EXPECT_EQ(testimage::RunCommand("qpdf --check " + testimage::ShellQuote(redrawn) + " 2>&1", &log), 0) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    // No composite font with a Type 1 program is left ("CID Type 0", where a CFF program makes
    // "CID Type 0C"); the program is embedded in a simple font.
    testimage::RunCommand("pdffonts " + testimage::ShellQuote(redrawn) + " 2>&1", &log);
    // The spaces match pdffonts' column layout after the font name.
    EXPECT_NE(log.find("NimbusRoman-Regular                  Type 1 "), std::string::npos) << log;
    EXPECT_EQ(log.find("CID Type 0 "), std::string::npos) << log;

    const std::vector<Drawn> before = DrawByEveryReader(sourceFile, dir.path());
    const std::vector<Drawn> after = DrawByEveryReader(redrawn, dir.path());
    for (std::size_t r = 0; r < before.size(); ++r) {
        SCOPED_TRACE(before[r].reader);
        ASSERT_TRUE(before[r].image.ok()) << before[r].image.error;
        ASSERT_TRUE(after[r].image.ok()) << after[r].image.error;
        ASSERT_EQ(after[r].image.width, before[r].image.width);
        ASSERT_EQ(after[r].image.height, before[r].image.height);
        const Comparison c = Compare(before[r].image, after[r].image);
        // More than 3000 ink samples show the source really drew text, so an empty page cannot
        // pass. Differing samples may be at most 2 % of that ink.
        EXPECT_GT(c.inkA, 3000u) << "the source's text is drawn";
        EXPECT_LE(c.differing, c.inkA / 50) << "ink " << c.inkA << " -> " << c.inkB;
    }

    // The text reads as before.
    std::string textBefore, textAfter;
    testimage::RunCommand("pdftotext -raw " + testimage::ShellQuote(sourceFile) + " -", &textBefore);
    testimage::RunCommand("pdftotext -raw " + testimage::ShellQuote(redrawn) + " -", &textAfter);
    EXPECT_NE(textAfter.find("Hello Type One"), std::string::npos) << textAfter;
    EXPECT_NE(textAfter.find("\xC3\xA9t\xC3\xA9 \xC3\xBC" "ber AVAW"), std::string::npos) << textAfter;
    // pdftotext must give the same text before and after.
    EXPECT_EQ(textAfter, textBefore);
}

// More than 256 glyphs of one Type 1 program, in a composite font of the source (which MuPDF
// reads): they spread over several simple fonts, switched within a string and a TJ array, and
// every reader draws what MuPDF draws from the source.
TEST(CreatePDFDataFromDocument, Type1FontOfManyGlyphsSpreadOverSimpleFonts) {
    if (!fs::exists(kType1Program)) GTEST_SKIP() << "no Type 1 fonts installed";
    testpdf::TempDir dir;
    std::string content = "BT /F1 11 Tf 12 TL 10 480 Td ";
    // Four hex digits plus the terminator, enough for codes up to 400.
    char hex[8];
    for (int line = 0; line < 20; ++line) {
        std::string glyphs;
        for (int k = 0; k < 20; ++k) {
            // Code = 1 + (index * 7) % 400 for index 0..399. Since 7 and 400 share no factor,
            // every code from 1 to 400 appears exactly once: index 0 gives 1, index 1 gives 8,
            // index 57 gives 400. So 400 distinct glyphs are used, more than one simple font
            // holds.
            std::snprintf(hex, sizeof hex, "%04X", 1 + (line * 20 + k) * 7 % 400);
            glyphs += hex;
        }
        // Odd lines split the glyphs into a TJ array of two strings, 40 hex digits (ten glyphs)
        // each, with a -200 adjustment between them.
        content += line % 2 ? "[<" + glyphs.substr(0, 40) + "> -200 <" + glyphs.substr(40) + ">] TJ T* "
                            : "<" + glyphs + "> Tj T* ";
    }
    content += "ET";
    const std::string source = PdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        Stream("", content),
        "<< /Type /Font /Subtype /Type0 /BaseFont /NimbusRoman-Regular /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NimbusRoman-Regular "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 /FontDescriptor 7 0 R >>",
        "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-168 -281 1000 1053] "
        "/ItalicAngle 0 /Ascent 700 /Descent -200 /CapHeight 650 /StemV 80 /FontFile 8 0 R >>",
        Type1FontFile(kType1Program),
    });
    const fs::path sourceFile = dir / "source.pdf";
    Write(sourceFile, source);
    const std::vector<std::uint8_t> data = Redraw(sourceFile);
    ASSERT_FALSE(data.empty());
    const fs::path redrawn = dir / "redrawn.pdf";
    Write(redrawn, std::string(data.begin(), data.end()));

    std::string log;
    EXPECT_EQ(testimage::RunCommand("qpdf --check " + testimage::ShellQuote(redrawn) + " 2>&1", &log), 0) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    testimage::RunCommand("pdffonts " + testimage::ShellQuote(redrawn) + " 2>&1", &log);
    std::size_t simple = 0;
    // Counts the " Type 1 " entries in pdffonts' list; the 400 glyphs are expected to land in
    // exactly two simple fonts.
    for (std::size_t at = log.find(" Type 1 "); at != std::string::npos; at = log.find(" Type 1 ", at + 1)) ++simple;
    EXPECT_EQ(simple, 2u) << log;

    const std::vector<Drawn> reference = DrawByEveryReader(sourceFile, dir.path());
    // MuPDF's drawing of the source is the reference for all three readers of the redrawn file.
    ASSERT_EQ(reference[0].reader, "mutool");
    ASSERT_TRUE(reference[0].image.ok()) << reference[0].image.error;
    for (const Drawn& d : DrawByEveryReader(redrawn, dir.path())) {
        SCOPED_TRACE(d.reader);
        ASSERT_TRUE(d.image.ok()) << d.image.error;
        ASSERT_EQ(d.image.width, reference[0].image.width);
        ASSERT_EQ(d.image.height, reference[0].image.height);
        const Comparison c = Compare(reference[0].image, d.image);
        EXPECT_GT(c.inkA, 3000u);
        // The redrawn ink must reach 90 % of the reference's, and at most inkA / 200 blocks may
        // differ.
        EXPECT_GT(c.inkB, c.inkA * 9 / 10);
        EXPECT_LE(BlocksDiffering(reference[0].image, d.image), c.inkA / 200) << "ink " << c.inkA << " -> " << c.inkB;
    }
}
