/*
 * Makes FB2 books for the tests and reads the facts of a book back for comparison. An Fb2Book is
 * turned into UTF-8 text by Xml(), then FileBytes converts that text to the book's encoding and
 * packs it; GoodFb2Books and BrokenFb2Books build their rows from these pieces. ReadFb2Facts takes
 * the UTF-8 text and collects words, ids, links, people and pictures from its tree. The encoders
 * and packers throw std::runtime_error when a letter has no byte or a program is missing or fails,
 * so building the rows can throw.
 */
#include "support/fb2_books.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "base/cp1251.h"
#include "book/book_info.h"
#include "book/epub.h"
#include "platform/packer.h"
#include "platform/process.h"
#include "support/xml_tree.h"

namespace pf::test {

// Written once with python3 (zlib for the PNG; a JPEG of one grey 8×8 block whose Huffman
// tables hold one code each) and checked to decode.
const std::string kPng1x1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\xda\x63"
    "\x38\x61\x60\x00\x00\x02\xec\x01\x29\xec\x9c\xd8\x21\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    69);
// The length is given because the bytes contain zeros; without it the string would end at the
// first one, after four bytes.
const std::string kJpeg1x1(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb"
    "\x00\x43\x00\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xc4\x00\x14\x00\x01\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xc4\x00\x14\x10\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01"
    "\x00\x00\x3f\x00\x3f\xff\xd9",
    159);
const std::string kGif1x1(
    "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x2c\x00\x00"
    "\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    35);

// Judges by the first bytes alone, never by a declared type, so a JPEG stored as "cover.png" still
// gives "image/jpeg". Unknown or empty bytes give "".
std::string PictureType(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (bytes.starts_with("\xff\xd8\xff"))
        return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))
        return "image/gif";
    return "";
}

namespace {

// A character's position is its six-bit value; Base64 indexes the string and DecodeBase64 searches
// it.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character is replaced once, so the ampersands it adds are not escaped again. The apostrophe
// is left alone, which is enough because the attributes here are written in double quotes.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Escapes the text but takes the name as it is. Markup must therefore not come through here;
// bodies and annotations are added to the book directly.
std::string Element(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + Escape(text) + "</" + std::string(name) + ">";
}

// An empty part writes no element at all, so a person known only by a nickname has just that one
// child.
std::string PersonXml(std::string_view tag, const Fb2Person& p) {
    std::string xml = "<" + std::string(tag) + ">";
    if (!p.first.empty())
        xml += Element("first-name", p.first);
    if (!p.middle.empty())
        xml += Element("middle-name", p.middle);
    if (!p.last.empty())
        xml += Element("last-name", p.last);
    if (!p.nickname.empty())
        xml += Element("nickname", p.nickname);
    return xml + "</" + std::string(tag) + ">";
}

// The name goes into the XML declaration and must fit the bytes FileBytes makes.
std::string_view EncodingName(Fb2Encoding encoding) {
    switch (encoding) {
        case Fb2Encoding::Utf8:
            return "utf-8";
        case Fb2Encoding::Windows1251:
            return "windows-1251";
        case Fb2Encoding::Koi8r:
            return "koi8-r";
        case Fb2Encoding::Utf16le:
            // Names no byte order, since the byte order mark that Utf16le writes tells it.
            return "UTF-16";
    }
    return "utf-8";
}

// KOI8-R's bytes 0xC0 to 0xFF, in the order of the code page.
constexpr std::string_view kKoi8Letters =
    "юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";

// Expects valid UTF-8, as the literals in this file are; malformed bytes are not detected.
std::vector<uint32_t> CodePoints(std::string_view utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. "Ж" is D0 96: 0xD0 & 0x1F is 0x10, and (0x10 << 6) | 0x16 gives 0x416.
        uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        // The second condition keeps a sequence cut off at the end from reading past it.
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

// A letter's byte is 0xC0 plus its position in kKoi8Letters: "а" is at position 1 and becomes
// 0xC1. ASCII passes unchanged, and a character in neither group throws, so a text with dashes or
// typographic quotes cannot be used in a KOI8-R book.
std::string Koi8r(std::string_view utf8) {
    const std::vector<uint32_t> letters = CodePoints(kKoi8Letters);
    std::string out;
    for (const uint32_t cp : CodePoints(utf8)) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // These two lie outside the run from 0xC0 to 0xFF and need bytes of their own.
        if (cp == 0x401 || cp == 0x451) {  // Ё, ё
            out.push_back(cp == 0x401 ? '\xb3' : '\xa3');
            continue;
        }
        size_t k = 0;
        while (k < letters.size() && letters[k] != cp)
            ++k;
        if (k == letters.size())
            throw std::runtime_error("no KOI8-R byte for U+" + std::to_string(cp));
        out.push_back(static_cast<char>(0xC0 + k));
    }
    return out;
}

std::string Utf16le(std::string_view utf8) {
    // The byte order mark, low byte first like the units after it.
    std::string out("\xff\xfe");
    const auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (const uint32_t cp : CodePoints(utf8)) {
        // Code points above 0xFFFF take two units. U+1F600 less 0x10000 is 0xF600, whose upper ten
        // bits give 0xD83D and lower ten 0xDE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Waits in steps of 200 ms with no limit in total, and throws when the program does not start or
// returns something other than 0.
void RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    auto child = StartProcess(program, arguments);
    if (!child)
        throw std::runtime_error("cannot start " + program);
    while (!child->WaitFor(std::chrono::milliseconds(200))) {
    }
    if (child->ExitCode() != 0)
        throw std::runtime_error(program + " failed");
}

// The ordinary book that broken, packed and encoded books start from.
Fb2Book Plain(std::string body) {
    // The fields not set here keep the defaults of Fb2Book. The body is XML and goes in unescaped,
    // after a title of its own.
    Fb2Book book;
    book.bodies = {"<body><title><p>Мостът над мъглата</p></title>" + std::move(body) + "</body>"};
    return book;
}

// An empty title writes no title element, which is how the rows make untitled sections. Title and
// inner are both taken as XML, not as plain text.
std::string Section(std::string_view title, std::string_view inner) {
    std::string xml = "<section>";
    if (!title.empty())
        xml += "<title><p>" + std::string(title) + "</p></title>";
    return xml + std::string(inner) + "</section>";
}

// The piece is given its index, counted from 0, so that repeated parts can differ.
std::string Repeated(const std::function<std::string(size_t)>& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece(i);
    return out;
}

// Its row must supply the binaries pic.png and dot.gif that the images name. One word is broken by
// emphasis in its middle, so words have to be joined across inline elements to match. The prefix
// l: is declared by Xml() on the root.
const char* const kEveryElement =
    "<body><title><p>Мостът над мъглата</p><p>Роман</p></title>"
    "<epigraph><p>Думите на епиграфа стоят отгоре.</p><text-author>Стоян Беловски</text-author>"
    "</epigraph>"
    "<section id=\"ch1\"><title><p>Първа глава</p></title>"
    "<epigraph><poem><stanza><v>Епиграф в стих</v></stanza></poem>"
    "<text-author>Неизвестен автор</text-author></epigraph>"
    "<p>Обикновен абзац с <emphasis>наклонени</emphasis> и <strong>удебелени</strong> думи, "
    "<strikethrough>зачеркнато</strikethrough>, индекс<sub>долен</sub>, индекс<sup>горен</sup> "
    "и <code>printf(\"%d\", n);</code> в текста.</p>"
    "<subtitle>Подзаглавие вътре</subtitle>"
    "<p>Вът<emphasis>ре</emphasis>шна <strong><emphasis>двойна</emphasis></strong> дума.</p>"
    "<empty-line/>"
    "<poem><title><p>Стихотворение</p></title><epigraph><p>Малък епиграф</p></epigraph>"
    "<stanza><title><p>Първа строфа</p></title><v>Ред едно</v><v>Ред две</v></stanza>"
    "<stanza><v>Ред три</v></stanza><text-author>Поетът</text-author><date>1923</date></poem>"
    "<cite><p>Цитат от друга книга.</p><text-author>Цитиран автор</text-author></cite>"
    "<table><tr><th>Име</th><th align=\"right\">Брой</th></tr>"
    "<tr><td>ябълки</td><td align=\"right\">12</td></tr>"
    "<tr><td colspan=\"2\" align=\"center\">слято</td></tr></table>"
    "<image l:href=\"#pic.png\"/>"
    "<p>Картинка <image l:href=\"#dot.gif\"/> в реда.</p>"
    "<p>Вижте <a l:href=\"#ch2\">втората глава</a> или "
    "<a l:href=\"https://library.example/books/42?part=2&amp;view=full\">страницата</a>.</p>"
    "</section>"
    "<section id=\"ch2\"><title><p>Втора глава</p></title><p>Край.</p></section></body>";

// Holds five calls marked as notes, n1 twice among them, and one plain link to n3-more, a
// paragraph inside the third note. ReadFb2Facts sorts by the type attribute, so that last one
// counts as an internal link.
const char* const kNotes =
    "<body><title><p>Бележки по пътя</p></title>"
    "<section><title><p>Единствена глава</p></title>"
    "<p>Първото твърдение<a l:href=\"#n1\" type=\"note\">[1]</a> и "
    "второто<a l:href=\"#n2\" type=\"note\">[2]</a>.</p>"
    "<p>Пак първото<a l:href=\"#n1\" type=\"note\">[1]</a>, после "
    "третото<a l:href=\"#n3\" type=\"note\">[3]</a> и "
    "коментарът<a l:href=\"#c1\" type=\"note\">[к1]</a>.</p>"
    "<p>Вижте и <a l:href=\"#n3-more\">продължението на третата бележка</a>.</p>"
    "</section></body>"
    "<body name=\"notes\"><title><p>Бележки</p></title>"
    "<section id=\"n1\"><title><p>1</p></title><p>Първа бележка.</p></section>"
    "<section id=\"n2\"><title><p>2</p></title><p>Втора бележка.</p></section>"
    "<section id=\"n3\"><title><p>3</p></title><p>Трета бележка.</p>"
    "<p id=\"n3-more\">Още към третата.</p></section></body>"
    "<body name=\"comments\"><section id=\"c1\"><title><p>к1</p></title>"
    "<p>Коментар на преводача.</p></section></body>";

// The text of the books in other encodings: every letter of the alphabet, both cases.
const char* const kAlphabet =
    "<section><title><p>Азбука</p></title>"
    "<p>Ах, чудна българска земьо, полюшвай цъфтящи жита.</p>"
    "<p>АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЬЮЯ абвгдежзийклмнопрстуфхцчшщъьюя</p>"
    "<p>Ёлка, ёж, ЭЫэы &amp; \"кавички\".</p></section>";

// Keeps the book twice: as the file's bytes, encoded and packed, and as UTF-8 text for
// ReadFb2Facts. The last field stays empty for these books.
Fb2TableRow Row(std::string name, std::string shows, const Fb2Book& book) {
    return {std::move(name), std::move(shows), FileBytes(book), book.Xml(), {}};
}

}  // namespace

// Turns three bytes into four characters and fills the end with "=": "Ma" becomes "TWE=" and "M"
// becomes "TQ==".
std::string Base64(std::string_view bytes) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero bits here; the tests below then write "=" in their
        // place.
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64[(n >> 18) & 63]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kBase64[n & 63] : '=');
        // Breaks the line after 76 characters, that is 57 bytes, but not after the last group, so
        // the text never ends in a line feed.
        if ((column += 4) == 76 && i + 3 < bytes.size()) {
            out.push_back('\n');
            column = 0;
        }
    }
    return out;
}

// Collects six bits a character and writes a byte whenever eight are there. "TWE=" gives 18 bits:
// two bytes, with the last two bits dropped.
std::string DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = kBase64.find(c);
        if (value == std::string_view::npos)
            continue;  // blanks, line feeds and the padding
        // Old bits run out at the top of the 32, which does no harm: no more than 12 are waiting
        // at a time, and the mask below takes one byte of them.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The text is UTF-8 whatever the encoding field says; that field only fills the declaration, and
// FileBytes does the conversion. Titles, names and ids are escaped, while annotation and bodies
// are inserted as XML.
std::string Fb2Book::Xml() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + std::string(EncodingName(encoding)) +
                      "\"?>\n<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                      "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description><title-info>";
    for (const std::string& genre : genres)
        xml += Element("genre", genre);
    for (const Fb2Person& author : authors)
        xml += PersonXml("author", author);
    xml += Element("book-title", title);
    if (!annotation.empty())
        xml += "<annotation>" + annotation + "</annotation>";
    // The cover is the id of a binary. Nothing checks that the binary exists, which the row on
    // missing binaries makes use of.
    if (!cover.empty())
        xml += "<coverpage><image l:href=\"#" + Escape(cover) + "\"/></coverpage>";
    if (!lang.empty())
        xml += Element("lang", lang);
    for (const Fb2Person& translator : translators)
        xml += PersonXml("translator", translator);
    // The number is written only along with a series name, and 0 stands for no number.
    if (!series.empty()) {
        xml += "<sequence name=\"" + Escape(series) + "\"";
        if (seriesNumber != 0)
            xml += " number=\"" + std::to_string(seriesNumber) + "\"";
        xml += "/>";
    }
    xml += "</title-info><document-info>" + PersonXml("author", {"", "", "", "pf-tests"}) +
           "<date>2024</date>";
    if (!id.empty())
        xml += Element("id", id);
    xml += "<version>1.0</version></document-info></description>\n";
    for (const std::string& body : bodies)
        xml += body + "\n";
    for (const Fb2Binary& binary : binaries) {
        // The line feeds around the Base64 text are harmless, as decoding skips characters outside
        // the alphabet.
        xml += "<binary id=\"" + Escape(binary.id) + "\" content-type=\"" +
               Escape(binary.contentType) + "\">\n" + Base64(binary.bytes) + "\n</binary>\n";
    }
    return xml + "</FictionBook>\n";
}

// The name becomes the entry's name inside the archive, so the bytes are first written to a
// temporary file called that.
std::string SevenZipOf(std::string_view name, std::string_view bytes) {
    const TempDir dir;
    dir.Write(name, bytes);
    const auto packer = FindPacker(dir.internal());
    if (!packer)
        throw std::runtime_error("no 7-Zip (7za, 7z) on PATH");
    const std::string archive = (dir.path() / "packed.zip").string();
    // The "--" ends the switches and -spd turns off wildcards, so the names are taken literally.
    // The archive's ending tells 7-Zip to write a zip.
    RunToEnd(*packer, {"a", "-spd", "--", archive, (dir.path() / std::string(name)).string()});
    return dir.Read("packed.zip");
}

// Encodes first, then packs, so the archive holds the encoded bytes. Pictures are Base64 by then
// and pass through the one-byte encodings unchanged.
std::string FileBytes(const Fb2Book& book) {
    const std::string xml = book.Xml();
    std::string bytes;
    switch (book.encoding) {
        case Fb2Encoding::Utf8:
            bytes = xml;
            break;
        case Fb2Encoding::Windows1251:
            bytes = cp1251::Encode(xml);
            break;
        case Fb2Encoding::Koi8r:
            bytes = Koi8r(xml);
            break;
        case Fb2Encoding::Utf16le:
            bytes = Utf16le(xml);
            break;
    }
    switch (book.packing) {
        case Fb2Packing::None:
            return bytes;
        case Fb2Packing::SevenZip:
            return SevenZipOf("Мостът над мъглата.fb2", bytes);
        // Python's zipfile writes this one so that the archive comes from another program. The
        // note goes in first, so taking the first entry blindly would give the note instead of the
        // book.
        case Fb2Packing::TwoEntries: {
            const TempDir dir;
            dir.Write("book.fb2", bytes);
            dir.Write("readme.txt", "Прочети ме.\n");
            RunToEnd("python3",
                     {"-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    z.write(sys.argv[2], 'readme.txt')\n"
                      "    z.write(sys.argv[3], 'book.fb2')\n",
                      (dir.path() / "packed.zip").string(), (dir.path() / "readme.txt").string(),
                      (dir.path() / "book.fb2").string()});
            return dir.Read("packed.zip");
        }
    }
    return bytes;
}

// Each row shows one feature, mostly by changing a few fields of a plain book. Two rows need
// outside programs, 7-Zip and python3, and without them the whole call throws.
std::vector<Fb2TableRow> GoodFb2Books() {
    std::vector<Fb2TableRow> rows;

    Fb2Book every;
    every.bodies = {kEveryElement};
    every.binaries = {{"pic.png", "image/png", kPng1x1}, {"dot.gif", "image/gif", kGif1x1}};
    rows.push_back(Row("elements",
                       "title, subtitle, epigraph and text-author, poem with stanza titles and "
                       "date, cite, empty-line, the inline styles, a table with align and "
                       "colspan, a block and an inline image, an internal and an external link",
                       every));

    Fb2Book notes;
    notes.bodies = {kNotes};
    rows.push_back(Row("notes",
                       "a notes body and a comments body; a note called twice; a link to an id "
                       "inside a note",
                       notes));

    Fb2Book cover = Plain(Section("Глава", "<p>Книга с корица.</p>"));
    cover.cover = "cover.jpg";
    cover.binaries = {{"cover.jpg", "image/jpeg", kJpeg1x1}};
    rows.push_back(Row("cover", "a cover page from coverpage", cover));

    // The declared types and the ids' endings contradict the bytes on purpose: the cover named png
    // holds a JPEG and the picture named jpg a PNG.
    Fb2Book lying = Plain(Section("Глава", "<p>Снимка:</p><image l:href=\"#pic.jpg\"/>"));
    lying.cover = "cover.png";
    lying.binaries = {{"cover.png", "image/png", kJpeg1x1}, {"pic.jpg", "image/jpeg", kPng1x1}};
    rows.push_back(
        Row("lying types", "a JPEG cover declared image/png, a PNG declared image/jpeg", lying));

    // Only here.gif has a binary. The last image has a bare "#", whose id is empty.
    Fb2Book missing =
        Plain(Section("Глава",
                      "<image l:href=\"#gone.png\"/><p>Тук <image l:href=\"#gone.gif\"/> липсва, "
                      "а тук <image l:href=\"#here.gif\"/> не.</p><image l:href=\"#\"/>"));
    missing.cover = "gone-cover.jpg";
    missing.binaries = {{"here.gif", "image/gif", kGif1x1}};
    rows.push_back(Row("missing binaries",
                       "a cover, a block and an inline image whose binaries are not there",
                       missing));

    Fb2Book unused = Plain(Section("Глава", "<image l:href=\"#used.png\"/>"));
    unused.binaries = {{"spare.jpg", "image/jpeg", kJpeg1x1}, {"used.png", "image/png", kPng1x1}};
    rows.push_back(Row("unused binary", "a binary that no image uses", unused));

    // Built from the inside out: level 60 is made first and each turn wraps it, so level 1 ends up
    // outermost and the titled depth is 60.
    std::string deep;
    for (size_t level = 60; level >= 1; --level) {
        deep = Section("Ниво " + std::to_string(level),
                       "<p>Текст на ниво " + std::to_string(level) + ".</p>" + deep);
    }
    rows.push_back(Row("60 deep", "titled sections nested 60 deep", Plain(deep)));

    // Three untitled sections in a row, the third with another untitled one inside. The run is
    // placed at the start, inside a titled section and at the end.
    const std::string untitledRun = Section("", "<p>Без заглавие едно.</p>") +
                                    Section("", "<p>Без заглавие две.</p>") +
                                    Section("", Section("", "<p>Вложено без заглавие.</p>"));
    rows.push_back(Row("untitled runs",
                       "runs of untitled sections, at the top, among titled ones and nested",
                       Plain(untitledRun + Section("Първа част", untitledRun) +
                             Section("Втора част", "<p>Обикновен текст.</p>") + untitledRun)));

    rows.push_back(Row("5000 sections", "5,000 titled sections at the top",
                       Plain(Repeated(
                           [](size_t i) {
                               const std::string n = std::to_string(i + 1);
                               return Section("Глава " + n, "<p>Текст на глава " + n + ".</p>");
                           },
                           5000))));

    // "слово" is 10 bytes in UTF-8; with a space and up to seven digits, the 1,200,000 words come
    // to about 20.5 million bytes.
    rows.push_back(Row(
        "20 MB paragraph", "a paragraph of 20 MB",
        Plain(Section(
            "Дълга глава",
            "<p>" +
                Repeated([](size_t i) { return "слово" + std::to_string(i) + " "; }, 1'200'000) +
                "</p>"))));

    // The same text serves three encodings, so a difference in the words points at the decoding
    // and not at the book.
    Fb2Book windows = Plain(kAlphabet);
    windows.encoding = Fb2Encoding::Windows1251;
    rows.push_back(Row("windows-1251", "a book in Windows-1251", windows));

    Fb2Book koi = Plain(kAlphabet);
    koi.encoding = Fb2Encoding::Koi8r;
    koi.lang = "ru";
    rows.push_back(Row("koi8-r", "a book in KOI8-R, in Russian", koi));

    Fb2Book utf16 = Plain(kAlphabet);
    utf16.encoding = Fb2Encoding::Utf16le;
    rows.push_back(Row("utf-16", "a book in UTF-16, little-endian with a byte order mark", utf16));

    Fb2Book sevenZip = Plain(Section("Глава", "<p>Пакетирана книга.</p>"));
    sevenZip.cover = "c.png";
    sevenZip.binaries = {{"c.png", "image/png", kPng1x1}};
    sevenZip.packing = Fb2Packing::SevenZip;
    rows.push_back(Row("7-zip", "a .fb2.zip packed by 7-Zip", sevenZip));

    Fb2Book twoEntries = Plain(Section("Глава", "<p>Книга след бележка.</p>"));
    twoEntries.packing = Fb2Packing::TwoEntries;
    rows.push_back(
        Row("two entries", "a zip of another program with a note before the book", twoEntries));

    Fb2Book noLang = Plain(Section("Глава", "<p>Без език.</p>"));
    // An empty lang or id makes Xml() leave the element out, rather than write an empty one.
    noLang.lang = "";
    rows.push_back(Row("no lang", "a book with no lang", noLang));

    Fb2Book noId = Plain(Section("Глава", "<p>Без номер.</p>"));
    noId.id = "";
    rows.push_back(Row("no id", "a book with no document id", noId));

    Fb2Book series = Plain(Section("Глава", "<p>Третата книга.</p>"));
    series.series = "Хроники на Пясъчния бряг";
    series.seriesNumber = 3;
    rows.push_back(Row("series", "a series with its number", series));

    Fb2Book translated = Plain(Section("Глава", "<p>Преведена книга.</p>"));
    translated.authors = {{"Walter", "", "Greenhill", ""}};
    translated.translators = {{"Мирела", "", "Дончева", ""}, {"Огнян", "Петров", "Стаматов", ""}};
    rows.push_back(Row("translators", "two translators", translated));

    Fb2Book authors = Plain(Section("Глава", "<p>Книга от трима.</p>"));
    // The third has no names but a nickname, so his element holds no first, middle or last name.
    authors.authors = {
        {"Ангел", "Иванов", "Карев", ""}, {"Вяра", "", "Сотирова", ""}, {"", "", "", "Мълчаливия"}};
    rows.push_back(Row("several authors", "three authors, one known by a nickname", authors));

    Fb2Book genres = Plain(Section("Глава", "<p>Книга от три жанра.</p>"));
    genres.genres = {"sf_space", "adventure", "humor_prose"};
    rows.push_back(Row("genres", "three genres", genres));

    return rows;
}

// The XML field of these rows stays empty, as there is no readable book to take facts from.
std::vector<Fb2TableRow> BrokenFb2Books() {
    // Half of its bytes are used below. The closing elements are lost, so the text cannot be
    // well-formed wherever the cut falls.
    const std::string whole = Plain(Section("Глава", "<p>Книга, която свършва рано.</p>")).Xml();
    std::string deep = "<p>На дъното.</p>";
    // 1,000 sections around one paragraph, in well-formed XML; the nesting is the only thing wrong
    // with this book.
    for (size_t level = 0; level < 1000; ++level)
        deep = "<section>" + deep + "</section>";
    return {
        {"not xml", "plain text", "Това не е книга, а обикновен текст.\n", "", {}},
        {"cut off", "a book cut in the middle", whole.substr(0, whole.size() / 2), "", {}},
        {"not fictionbook", "an XML file whose root is not FictionBook",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html><body><p>Страница</p></body></html>\n",
         "", kEpubNotFb2},
        {"empty", "an empty file", "", "", kEpubEmpty},
        {"zip without fb2",
         "a zip archive holding only a note",
         SevenZipOf("бележка.txt", "Тук няма книга.\n"),
         "",
         {}},
        {"too deep",
         "sections nested past the reader's depth limit",
         FileBytes(Plain(deep)),
         "",
         {}},
    };
}

// Like IsXhtmlInline, this leaves out "a", so the words of a book and of its EPUB are divided the
// same way around a note's call.
bool IsFb2Inline(std::string_view name) {
    return name == "emphasis" || name == "strong" || name == "strikethrough" || name == "sub" ||
           name == "sup" || name == "code" || name == "style";
}

namespace {

// Removes blanks at the ends only; those inside stay, and a text of nothing but blanks gives "".
std::string Trimmed(std::string text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// A missing child and an empty one both give "", which fits PersonXml, where empty parts are not
// written. The order is that of Fb2Person's fields.
Fb2Person PersonOf(const XmlNode& node) {
    const auto part = [&node](std::string_view name) {
        const XmlNode* child = node.Child(name);
        return child ? Trimmed(child->Text()) : std::string();
    };
    return {part("first-name"), part("middle-name"), part("last-name"), part("nickname")};
}

// "#pic.png" gives "pic.png"; an address outside the book is returned whole. The books write
// l:href, so this relies on ParseXml giving the attribute under the name xlink:href.
std::string Target(const XmlNode& node) {
    const std::string href = node.AttributeOr("xlink:href");
    return href.starts_with("#") ? href.substr(1) : href;
}

// The section's nesting of titled sections below it and its own.
size_t ReadSections(const XmlNode& parent, Fb2Facts& facts) {
    size_t deepest = 0;
    for (const XmlNode* section : parent.Children("section")) {
        const XmlNode* title = section->Child("title");
        // One untitled section at any depth clears the flag, and nothing sets it again. The
        // title's words are added before the sections below are visited, which keeps them in
        // document order.
        if (title == nullptr)
            facts.allTitled = false;
        else
            AppendWords(*title, IsFb2Inline, facts.titleWords);
        // An untitled section adds no level of its own: titled, untitled, titled nested in each
        // other give 2.
        deepest = std::max(deepest, ReadSections(*section, facts) + (title ? 1 : 0));
    }
    return deepest;
}

}  // namespace

// When problem is set, the rest of the facts stays empty, so it has to be looked at first.
Fb2Facts ReadFb2Facts(std::string_view utf8Xml) {
    Fb2Facts facts;
    // The text is UTF-8 even when its declaration names another encoding, as Xml() writes it, so
    // the encoding is given here.
    const XmlDocument document = ParseXml(utf8Xml, "UTF-8");
    // The root is used only after the first test has found no problem.
    if (!document.problem.empty() || document.root->name != "FictionBook") {
        facts.problem = document.problem.empty() ? "not FictionBook" : document.problem;
        return facts;
    }
    const XmlNode& root = *document.root;
    const XmlNode* description = root.Child("description");
    // Missing parts of the description are no problem here; their facts just stay empty.
    const XmlNode* info = description ? description->Child("title-info") : nullptr;
    if (info != nullptr) {
        for (const XmlNode* genre : info->Children("genre"))
            facts.genres.push_back(Trimmed(genre->Text()));
        for (const XmlNode* author : info->Children("author"))
            facts.authors.push_back(PersonOf(*author));
        for (const XmlNode* translator : info->Children("translator"))
            facts.translators.push_back(PersonOf(*translator));
        if (const XmlNode* title = info->Child("book-title"))
            facts.title = Trimmed(title->Text());
        if (const XmlNode* lang = info->Child("lang"))
            facts.lang = Trimmed(lang->Text());
        if (const XmlNode* annotation = info->Child("annotation"))
            AppendWords(*annotation, IsFb2Inline, facts.annotationWords);
        if (const XmlNode* cover = info->Child("coverpage")) {
            if (const XmlNode* image = cover->Child("image"))
                facts.coverId = Target(*image);
        }
        if (const XmlNode* sequence = info->Child("sequence")) {
            // The number is kept as the text of the attribute, so a missing one stays distinct
            // from a written "0".
            facts.series = sequence->AttributeOr("name");
            facts.seriesNumber = sequence->AttributeOr("number");
        }
    }
    // The book's id is in document-info, apart from the title-info read above.
    if (const XmlNode* documentInfo = description ? description->Child("document-info") : nullptr) {
        if (const XmlNode* id = documentInfo->Child("id"))
            facts.id = Trimmed(id->Text());
    }
    for (const XmlNode* binary : root.Children("binary"))
        facts.binaries[binary->AttributeOr("id")] = DecodeBase64(binary->Text());

    // The main body is the one without a name; the others follow in their order.
    std::vector<const XmlNode*> bodies = root.Children("body");
    const auto main = std::find_if(bodies.begin(), bodies.end(), [](const XmlNode* body) {
        return body->Attribute("name") == nullptr;
    });
    // Moves the main body to the front and the ones before it back by one: notes, main, comments
    // becomes main, notes, comments. When each body has a name, the order stays and the first one
    // counts as main.
    if (main != bodies.end())
        std::rotate(bodies.begin(), main, main + 1);
    for (const XmlNode* body : bodies) {
        // Takes in the bodies' titles and the notes as well, the main body's words first.
        AppendWords(*body, IsFb2Inline, facts.words);
        for (const XmlNode* node : body->Descendants()) {
            // The ids go into a set, so repeats merge, while images and links are kept once for
            // each use.
            if (const std::string* id = node->Attribute("id"))
                facts.ids.insert(*id);
            if (node->name == "image") {
                facts.imageIds.push_back(Target(*node));
            } else if (node->name == "a") {
                // A target inside the book starts with "#" and is stored without it, as a note's
                // call or an ordinary link by its type. The rest counts as external and is stored
                // as written.
                const std::string href = node->AttributeOr("xlink:href");
                if (!href.starts_with("#"))
                    facts.externalLinks.push_back(href);
                else if (node->AttributeOr("type") == "note")
                    facts.noteLinks.push_back(href.substr(1));
                else
                    facts.internalLinks.push_back(href.substr(1));
            }
        }
    }
    // Relies on the rotation above: titles, their depth and the flag for untitled sections are
    // read from the main body alone, so the sections of the notes do not count.
    if (!bodies.empty())
        facts.titledDepth = ReadSections(*bodies.front(), facts);
    return facts;
}

}  // namespace pf::test
