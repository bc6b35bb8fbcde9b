/*
 * Checks what the reader takes from a book's description and cover, and which problem it reports
 * when it cannot. Tables of books are written to a temporary folder, read both plain and packed,
 * and compared field by field through one shared check. Hostile books are read in a forked child,
 * which sends its time, memory growth and problem back through a pipe. Archives come from the real
 * 7-Zip, which must be installed for those tests, or are put together byte by byte where the
 * number of entries matters.
 */
#include "book/book_info.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/cp1251.h"
#include "book/book_libraries.h"
#include "platform/packer.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

// A small picture's bytes, and the same in base64 folded over lines as books carry it.
const std::string kCoverBytes("\x89PNG\r\n\x1a\n\x00\x01\x02\xfe\xff", 13);
// The line breaks and the indent must be skipped in decoding. What is left is 20 characters with
// two of padding, which give the 13 bytes of kCoverBytes.
const char* kCoverBase64 = "iVBORw0K\n  GgoAAQL+\n/w==";

// The pieces go in unescaped, so a caller can pass broken markup. The encoding is only declared
// here: the text stays UTF-8 until the caller recodes it, which lets a test make the declaration
// and the bytes disagree.
std::string Book(std::string_view encoding, std::string_view titleInfo, std::string_view rest) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + std::string(encoding) +
           "\"?>\n<FictionBook xmlns=\"http://fb2.example/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description><title-info>" +
           std::string(titleInfo) + "</title-info></description>\n" + std::string(rest) +
           "</FictionBook>\n";
}

// Another picture stands before the cover, so the reader must pick the binary by the id the
// coverpage names. The blanks in the second genre and the line break in the first paragraph test
// the tidying of text.
const std::string kFull = Book("utf-8",
                               "<genre>sf_space</genre><genre> humor </genre><lang> bg </lang>"
                               "<book-title>Мостът над мъглата</book-title>"
                               "<annotation><p>Първи   ред,\n  още от него.</p>"
                               "<p><emphasis>Втори</emphasis> ред.</p></annotation>"
                               "<coverpage><image l:href=\"#cover.png\"/></coverpage>",
                               std::string("<body><p>Текст</p></body>"
                                           "<binary id=\"other.png\" content-type=\"image/png\">"
                                           "AAAA</binary>"
                                           "<binary id=\"cover.png\" content-type=\"image/png\">") +
                                   kCoverBase64 + "</binary>");

// Without a cover the reading ends with the description: a broken body is never seen.
const std::string kNoCoverBrokenBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
    "<genre>prose</genre><annotation><p>Само това.</p></annotation></title-info>"
    "</description><body><p>без край";

// Fully expanded, &c; is only 800 letters: a is 10, b is ten of a, c is eight of b. The refusal
// expected for it therefore does not wait for a huge expansion.
const std::string kBomb =
    "<?xml version=\"1.0\"?><!DOCTYPE FictionBook [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
    "<FictionBook><description><title-info><annotation><p>&c;</p></annotation></title-info>"
    "</description></FictionBook>";

struct Expected {
    std::vector<std::string> genres;
    std::string annotation;
    std::string cover;
    std::string_view problem;  // a prefix of the problem; empty: none
    // Last and with a default, so that rows for books without a language can leave it out.
    std::string language = {};
};

// An empty expected problem is compared whole, because an empty prefix would match whatever was
// reported. A reported problem shorter than the prefix just compares unequal.
void Check(const BookInfo& info, const Expected& want) {
    EXPECT_EQ(info.genres, want.genres);
    EXPECT_EQ(info.annotation, want.annotation);
    EXPECT_EQ(info.cover, want.cover);
    EXPECT_EQ(info.language, want.language);
    if (want.problem.empty())
        EXPECT_EQ(info.problem, "");
    else
        EXPECT_EQ(info.problem.substr(0, want.problem.size()), want.problem) << info.problem;
}

// Packs name inside dir with the real 7-Zip as the program's packing does.
std::string Pack(const test::TempDir& dir, const std::string& name) {
    // Without a packer the result is empty, and the callers assert that it is not.
    const auto packer = FindPacker(dir.internal());
    if (!packer)
        return {};
    // The archive takes the file's full name and adds to it: book.fb2 becomes book.fb2.zip, the
    // name under which the tests read it.
    auto child =
        StartProcess(*packer, {"a", "-tzip", "-bd", (dir.path() / (name + ".zip")).string(),
                               (dir.path() / name).string()});
    if (!child)
        return {};
    // The archive can be read back only when the child has ended, so it is polled until then.
    while (!child->WaitFor(std::chrono::milliseconds(100))) {
    }
    return dir.Read(name + ".zip");
}

std::string Repeated(std::string_view piece, size_t times) {
    std::string out;
    // Reserving the whole size first spares the copying that growth over millions of pieces would
    // cause.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(BookInfo, ReadsPlainAndPackedBooksAlike) {
    struct Case {
        const char* name;
        std::string bytes;
        Expected want;
        BookLimits limits = {};
    };
    BookLimits smallCover;
    // The cover in kFull has 13 bytes, so 6 puts it over the limit. The other fields must still
    // arrive beside the problem.
    smallCover.maxCoverBytes = 6;
    // Recoding comes after the book is built, so that the bytes match the declared windows-1251.
    const std::string cp1251Book =
        cp1251::Encode(Book("windows-1251", "<annotation><p>Зимна приказка</p></annotation>", ""));
    // In the long book the piece "ж€x" is 2 + 3 + 1 bytes, repeated to 24 MiB. Six does not divide
    // a power of two, so the edges of such blocks can fall inside a character. Its cover is 4 MiB
    // of the letter A, which base64 turns into 3 MiB of zero bytes.
    const Case cases[] = {
        {"full",
         kFull,
         {{"sf_space", "humor"}, "Първи ред, още от него.\nВтори ред.", kCoverBytes, "", "bg"}},
        {"no cover, broken body", kNoCoverBrokenBody, {{"prose"}, "Само това.", "", ""}},
        {"windows-1251", cp1251Book, {{}, "Зимна приказка", "", ""}},
        {"cover over the limit",
         kFull,
         {{"sf_space", "humor"},
          "Първи ред, още от него.\nВтори ред.",
          "",
          kBookCoverTooLarge,
          "bg"},
         smallCover},
        {"broken description",
         "<?xml version=\"1.0\"?><FictionBook><description><title-info><genre>a</title-info>",
         {{}, "", "", kBookBrokenXml}},
        {"entity bomb", kBomb, {{}, "", "", kBookEntities}},
        {"unknown encoding",
         Book("x-mac-cyrillic", "<genre>a</genre>", ""),
         {{}, "", "", kBookBadEncoding}},
        {"declared utf-8, written in windows-1251",
         cp1251::Encode(Book("utf-8", "<annotation><p>Зима</p></annotation>", "")),
         {{}, "", "", kBookBrokenXml}},
        {"not xml at all", "just some words", {{}, "", "", kBookBrokenXml}},
        // A paragraph begins at the start of its line, whatever blanks its text begins or
        // ends with; a genre is one line.
        {"blanks around paragraphs and inside a genre",
         Book("utf-8",
              "<genre> sf&#10;space\t</genre><annotation><p> Първи</p>\n  <p>\n\tВтори  "
              "ред </p><p>  </p><empty-line/><p>&#10;Трети</p></annotation>",
              ""),
         {{"sf space"}, "Първи\nВтори ред\nТрети", "", ""}},
        // Text comes to the reader as it is read, however long its runs: only a token that
        // never ends is refused.
        {"a long body before a large cover",
         Book("utf-8", "<genre>prose</genre><coverpage><image l:href=\"#c\"/></coverpage>",
              "<body><p>" + Repeated("ж€x", 4u << 20) +
                  "</p></body><binary id=\"c\" content-type=\"image/png\">" +
                  std::string(4u << 20, 'A') + "</binary>"),
         {{"prose"}, "", std::string(3u << 20, '\0'), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case also means a fresh archive, since 7-Zip's "a" command adds
        // to one that exists.
        test::TempDir dir;
        dir.Write("book.fb2", c.bytes);
        {
            SCOPED_TRACE("plain");
            const BookInfo info = ReadBookInfo(dir.internal("book.fb2"), c.limits);
            Check(info, c.want);
            // The size reported is that of the file on disk: the book's own bytes here, but the
            // archive's size for the packed read below.
            EXPECT_EQ(info.fileSize, c.bytes.size());
        }
        const std::string packed = Pack(dir, "book.fb2");
        ASSERT_FALSE(packed.empty()) << "7-Zip is needed to pack the book";
        SCOPED_TRACE("packed");
        const BookInfo info = ReadBookInfo(dir.internal("book.fb2.zip"), c.limits);
        Check(info, c.want);
        EXPECT_EQ(info.fileSize, packed.size());
    }
}

TEST(BookInfo, BoundsWhatAHostileFileCanCost) {
    // A packed book whose text never ends its description: reading stops at the limit of the
    // unpacked size, however small the archive is.
    std::string endless =
        "<?xml version=\"1.0\"?><FictionBook><description><title-info>"
        "<annotation><p>";
    // Three MiB of one letter pack to very little, so the size of the archive gives no hint of
    // what comes out of it.
    endless.append(3u << 20, 'z');
    test::TempDir dir;
    dir.Write("endless.fb2", endless);
    const std::string packed = Pack(dir, "endless.fb2");
    ASSERT_FALSE(packed.empty());
    ASSERT_LT(packed.size(), 100u << 10) << "the archive should be small";
    BookLimits limits;
    // A third of the text is enough to reach this limit, and the plain file is held to it as well.
    limits.maxBookBytes = 1u << 20;
    BookInfo info = ReadBookInfo(dir.internal("endless.fb2.zip"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);
    info = ReadBookInfo(dir.internal("endless.fb2"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);

    // The annotation itself is held to its limit, cut on a character boundary.
    limits = {};
    // The letter takes two bytes, so 1001 bytes hold 500 letters and half of another. The cut must
    // fall at 1000, and cutting is not reported as a problem.
    limits.maxAnnotationBytes = 1001;
    std::string manyLetters;
    for (int i = 0; i < 2000; ++i)
        manyLetters += "ж";
    const std::string cyrillic =
        Book("utf-8", "<annotation><p>" + manyLetters + "</p></annotation>", "");
    info = ReadBookInfoFromBytes(cyrillic, limits);
    EXPECT_EQ(info.problem, "");
    EXPECT_EQ(info.annotation.size(), 1000u);

    // The file on disk over its limit is not read at all.
    limits = {};
    limits.maxFileBytes = 100;
    info = ReadBookInfo(dir.internal("endless.fb2"), limits);
    EXPECT_EQ(info.problem, kBookTooLarge);
    // The size is known even when the contents are refused.
    EXPECT_EQ(info.fileSize, endless.size());
}

// What one read of a book cost, measured in a child process so that neither other tests nor
// what this one set up count: its time and the growth of its resident memory at the peak.
struct Cost {
    double seconds = 0;     // of the clock
    double cpuSeconds = 0;  // of the processor, less blurred by a busy machine
    // The peak after the read less the peak before it, in the kilobytes that /proc reports.
    long growthKb = 0;
    std::string problem;
    bool ended = false;  // false: the read was still going after a minute, and was killed
};

// Reads one number from the process's own status, from a line such as "VmHWM:   1234 kB". The
// colon is compared too, so a field whose name only begins the same does not match. The result is
// -1 when the file cannot be opened or has no such field.
long StatusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// The child reads the book, writes one line of results into the pipe and exits. The parent
// collects that line for up to a minute, kills a child that is still reading, and reaps it in both
// cases. A failed pipe gives a default Cost, whose ended is false, so the caller's assertion
// fails.
Cost MeasureRead(const std::string& path) {
    // Loaded here, so that the child does not count the libraries.
    EXPECT_EQ(LoadedExpat().problem, "");
    EXPECT_EQ(LoadedZip().problem, "");
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The peak starts again from what the child holds now.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "we")) {
            // On Linux, writing 5 to clear_refs resets the peak resident size, which would
            // otherwise still show what the process held before the read.
            std::fputs("5", f);
            std::fclose(f);
        }
        // Taken after the reset, so that the growth counts only what the read adds.
        const long before = StatusKb("VmHWM");
        const auto start = std::chrono::steady_clock::now();
        const BookInfo info = ReadBookInfo(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // User and system time together, with the microseconds brought to seconds. The counters of
        // a forked child start at zero, so the parent's work is not in them.
        const double cpu =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        // The problem comes last because it may hold blanks, while the three numbers end at
        // theirs. After the report the child leaves by _exit, which runs no exit handlers and does
        // not flush output buffers copied from the parent.
        const std::string report = std::to_string(took.count()) + " " + std::to_string(cpu) + " " +
                                   std::to_string(StatusKb("VmHWM") - before) + " " + info.problem;
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    Cost cost;
    std::string report;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Waiting at most a second at a time brings the loop back to check the deadline even when the
    // child stays silent.
    while (std::chrono::steady_clock::now() < deadline && ::poll(&pfd, 1, 1000) >= 0) {
        // A wait that timed out sets no events. POLLHUP has to count too: once the child is gone
        // and the pipe is empty, it may be the only event.
        if (!(pfd.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The parent has closed its own writing end, so zero bytes mean that the child's end is
        // closed and the report is complete. Had that end stayed open here, this would not be
        // seen.
        if (n <= 0) {
            cost.ended = true;
            break;
        }
        report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Without the kill, the waitpid below would wait as long as the child went on reading.
    if (!cost.ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::istringstream in(report);
    in >> cost.seconds >> cost.cpuSeconds >> cost.growthKb;
    // Skips the blank before the problem. When the read succeeded nothing follows, and
    // cost.problem keeps its empty start value.
    std::getline(in >> std::ws, cost.problem);
    return cost;
}

// Writes the low byte first, as zip fields are laid out: 0x0201 in two bytes becomes 01 02. Bits
// above the given width are dropped.
void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k, value >>= 8)
        out += static_cast<char>(value & 0xFF);
}

// The CRC that zip headers carry, worked out bit by bit without a table. Empty data gives 0,
// because the start value is simply inverted back.
uint32_t Crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A zip archive of `empty` empty entries and then a book, all stored, with the zip64 end
// record that so many entries need.
std::string ManyEntries(uint32_t empty, std::string_view book) {
    // Local headers and data grow in one string while the central directory grows in the other, to
    // be appended once every entry is in place.
    std::string zip, directory;
    auto add = [&](const std::string& name, std::string_view data) {
        // Noted before the header is written, because the directory must point at the start of the
        // entry.
        const uint64_t offset = zip.size();
        const uint32_t crc = Crc32(data);
        // The two kinds of header share their middle fields, so one loop writes both and adds what
        // only the central one has.
        for (std::string* header : {&zip, &directory}) {
            const bool central = header == &directory;
            PutLittleEndian(*header, central ? 0x02014b50 : 0x04034b50, 4);
            if (central)
                PutLittleEndian(*header, 20, 2);              // made by
            for (const uint64_t field : {20, 0, 0, 0, 0x21})  // version, flags, method, time, date
                PutLittleEndian(*header, field, 2);
            PutLittleEndian(*header, crc, 4);
            // Packed and unpacked size, equal because the data is stored as it is.
            PutLittleEndian(*header, data.size(), 4);
            PutLittleEndian(*header, data.size(), 4);
            PutLittleEndian(*header, name.size(), 2);
            PutLittleEndian(*header, 0, 2);  // extra field
            if (central) {
                // comment, disk, attributes
                for (const int bytes : {2, 2, 2, 4})
                    PutLittleEndian(*header, 0, bytes);
                PutLittleEndian(*header, offset, 4);
            }
            *header += name;
        }
        // The data follows the local header and its name; the directory gets none of it.
        zip += data;
    };
    char name[16];
    for (uint32_t i = 0; i < empty; ++i) {
        // Seven digits keep the names distinct and of one length: entry 12 is "0000012".
        std::snprintf(name, sizeof name, "%07u", i);
        add(name, "");
    }
    // The book goes last, so a reader that walks the entries passes all the empty ones first.
    add("book.fb2", book);
    // Both values are taken before the directory is appended, when the size of zip is still the
    // directory's offset.
    const uint64_t entries = empty + 1, directoryAt = zip.size();
    zip += directory;
    const uint64_t end64At = zip.size();
    PutLittleEndian(zip, 0x06064b50, 4);
    // The length of what follows in this record: two versions of 2 bytes, 8 bytes of disk numbers
    // and four fields of 8 make 44.
    PutLittleEndian(zip, 44, 8);
    PutLittleEndian(zip, 45, 2);
    PutLittleEndian(zip, 45, 2);
    PutLittleEndian(zip, 0, 8);  // disks
    for (const uint64_t field : {entries, entries, uint64_t(directory.size()), directoryAt})
        PutLittleEndian(zip, field, 8);
    // The locator, which leads from the end of the archive back to the zip64 record at end64At.
    PutLittleEndian(zip, 0x07064b50, 4);
    PutLittleEndian(zip, 0, 4);
    PutLittleEndian(zip, end64At, 8);
    PutLittleEndian(zip, 1, 4);
    PutLittleEndian(zip, 0x06054b50, 4);
    PutLittleEndian(zip, 0, 4);  // disks
    // 0xFFFF in the old 16-bit counts tells the reader to take the number from the zip64 record.
    // It is written for small archives too, so ManyEntries(3, ...) has the same form as the large
    // ones.
    PutLittleEndian(zip, 0xFFFF, 2);
    PutLittleEndian(zip, 0xFFFF, 2);
    PutLittleEndian(zip, directory.size(), 4);
    PutLittleEndian(zip, directoryAt, 4);
    PutLittleEndian(zip, 0, 2);
    return zip;
}

// Books made to hurt: each is read within a set time and memory, and ends with a message.
TEST(BookInfo, AHostileBookCostsLittleTimeAndMemory) {
    test::TempDir dir;
    // Opening a pipe for reading normally blocks until a writer comes, so a reader that opens
    // whatever it is given would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.fb2").c_str(), 0600), 0);
    // This device yields zeros without end, so a read up to the end of the file would not finish.
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zeros.fb2");
    const std::string head = "<?xml version=\"1.0\"?><FictionBook><description><title-info>";
    {
        // The inner block frees these 60 MB before anything is measured. The three bytes of "<a>"
        // are repeated 20 million times and never closed, which makes each element a child of the
        // one before.
        std::string nested = head;
        nested.reserve(head.size() + 3 * 20'000'000);
        for (int i = 0; i < 20'000'000; ++i)
            nested += "<a>";
        dir.Write("nested.fb2", nested);
    }
    {
        // One attribute name of 60 MB, after which the book goes on as usual.
        std::string token = head + "<genre ";
        token.append(60u << 20, 'n');
        token += "=\"v\">sf</genre></title-info></description></FictionBook>";
        dir.Write("token.fb2", token);
    }
    dir.Write("many.fb2.zip", ManyEntries(300'000, "<FictionBook/>"));
    const std::string nestedZip = Pack(dir, "nested.fb2");
    ASSERT_LT(nestedZip.size(), 1u << 20) << "the archive should be small";
    ASSERT_FALSE(Pack(dir, "token.fb2").empty());
    struct Case {
        const char* name;
        std::string file;
        std::string_view problem;
    };
    // The nested book and the long name appear plain and packed, since both ways of reading must
    // stop for the same reason.
    const Case cases[] = {
        {"a link to /dev/zero", "zeros.fb2", kBookUnreadable},
        {"a named pipe with no writer", "pipe.fb2", kBookUnreadable},
        {"20M nested elements", "nested.fb2", kBookTooDeep},
        {"20M nested elements, packed", "nested.fb2.zip", kBookTooDeep},
        {"a 60 MB attribute name", "token.fb2", kBookLongToken},
        {"a 60 MB attribute name, packed", "token.fb2.zip", kBookLongToken},
        {"300,000 entries in the archive", "many.fb2.zip", kBookTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cost cost = MeasureRead((dir.path() / c.file).string());
        // If the child was killed there is no report, and the figures below would mean nothing.
        ASSERT_TRUE(cost.ended) << "still reading after a minute";
        EXPECT_EQ(cost.problem, c.problem);
        std::printf("%-32s %6.3f s, %6.3f s of processor, %8ld KB\n", c.name, cost.seconds,
                    cost.cpuSeconds, cost.growthKb);
        // The strict bound is on processor time, which other programs on the machine disturb less
        // than the clock.
        EXPECT_LE(cost.cpuSeconds, 2.0);
        EXPECT_LE(cost.seconds, 10.0) << "a generous bound: the machine may be busy";
        // 256 MiB, about four times the size of the largest books here.
        EXPECT_LE(cost.growthKb, 256 * 1024);
    }
}

TEST(BookInfo, ArchivesWithoutABookAndMissingFiles) {
    test::TempDir dir;
    dir.Write("notes.txt", "nothing to see");
    const std::string packed = Pack(dir, "notes.txt");
    ASSERT_FALSE(packed.empty());
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view problem;
    };
    // Bytes come without a file name, so the reader has to tell an archive by its contents. Half
    // an archive has lost the central directory at its end. The rows with 3 and 1001 empty entries
    // are built alike, so it is the count that makes the difference.
    const Case cases[] = {
        {"no fb2 inside", packed, kBookBrokenZip},
        {"cut short", packed.substr(0, packed.size() / 2), kBookBrokenZip},
        {"only the signature", std::string("PK\x03\x04", 4), kBookBrokenZip},
        {"a few entries before the book", ManyEntries(3, kFull), ""},
        {"more entries than a book's archive holds", ManyEntries(1001, kFull), kBookTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBookInfoFromBytes(c.bytes).problem, c.problem);
    }
    EXPECT_EQ(ReadBookInfo(dir.internal("missing.fb2")).problem, kBookNotFound);
}

// The XML and zip libraries are opened at the first read: one that is missing, or that lacks a
// function the reader calls, is a message that names it, never a crash.
TEST(BookLibraries, AMissingOrWrongLibraryIsAClearMessage) {
    struct Case {
        const char* name;
        std::string problem;
        std::string_view names;
    };
    ExpatLibrary xml;
    ZipLibrary zip;
    // The opens run while this table is built, and both library structs are looked at again after
    // the loop. The C library does load, so its rows reach the search for functions, and the
    // message must name one that is not there.
    const Case cases[] = {
        {"no such XML library", OpenExpat("libpavrenta-no-such-xml.so.1", xml),
         "libpavrenta-no-such-xml.so.1"},
        {"no such zip library", OpenZip("libpavrenta-no-such-zip.so.4", zip),
         "libpavrenta-no-such-zip.so.4"},
        {"not an XML library", OpenExpat("libc.so.6", xml), "XML_ParserCreate"},
        {"not a zip library", OpenZip("libc.so.6", zip), "zip_error_init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.problem.starts_with(kBookLibraryMissing)) << c.problem;
        EXPECT_NE(c.problem.find(c.names), std::string::npos) << c.problem;
    }
    // A failed open binds nothing.
    EXPECT_EQ(xml.parserCreate, nullptr);
    EXPECT_EQ(zip.errorInit, nullptr);
    // The failed opens above must not keep the real libraries from loading.
    EXPECT_EQ(LoadedExpat().problem, "");
    EXPECT_EQ(LoadedZip().problem, "");
}

}  // namespace
}  // namespace pf
