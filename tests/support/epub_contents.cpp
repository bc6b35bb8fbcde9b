/*
 * Unpacks a zip archive held in memory into entries, follows container.xml to the package
 * document, and parses the XHTML and NCX documents that its manifest lists. ReadEpub runs
 * ReadEntries first and ReadPackage only when that succeeded; both report through the problem
 * field, and the first problem ends the reading with what was gathered so far left in place. The
 * queries then search those entries, items and trees, and the pointers they return lead into the
 * EpubContents itself, so they hold only while it lives unchanged. ZipOf goes the other way and
 * builds an archive in memory from entries.
 */
#include "support/epub_contents.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pf::test {
namespace {

// The slash stays on the result so that a name can be appended directly: "OEBPS/content.opf" gives
// "OEBPS/", and a path without a slash gives "".
std::string Folder(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it is copied as it stands: "100%" stays "100%".
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // The length test comes first, so both digits exist before they are looked at.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A scheme is a letter followed by letters, digits, "+", "-" or "." up to the first colon.
// "mailto:x" has one; "ch1.xhtml#a:b" has none, because "#" stands before its colon.
bool HasScheme(std::string_view value) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = value[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

// Returns false with contents.problem set when the archive or one of its entries cannot be read.
bool ReadEntries(std::string_view bytes, EpubContents& contents) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the memory with the caller: libzip reads straight from bytes, which must last
    // until the archive is discarded below.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        contents.problem = std::string("zip: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    // ZIP_CHECKCONS asks libzip for stricter consistency checks, so an archive that a lenient
    // reader would open can still be reported as a problem.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        contents.problem = std::string("zip: ") + zip_error_strerror(&error);
        // The archive takes over the source only when it opens; after a failure it still has to be
        // freed here.
        zip_source_free(source);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && contents.problem.empty(); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            contents.problem = "zip: entry " + std::to_string(i) + " cannot be read";
            break;
        }
        // The string gets its full unpacked size beforehand, as zip_fread writes directly into it.
        EpubEntry entry{stat.name, stat.comp_method, std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // A short read is a failure too, not just an error return; an entry of size 0 passes with
        // 0 bytes read.
        if (file == nullptr ||
            zip_fread(file, entry.bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            contents.problem = "zip: " + entry.name + " cannot be read";
        if (file != nullptr)
            zip_fclose(file);
        contents.entries.push_back(std::move(entry));
    }
    // Nothing was changed, so the archive is dropped without writing; this also frees the source.
    zip_discard(archive);
    return contents.problem.empty();
}

// Needs the entries already read. Each step depends on the one before, from container.xml to
// package document to manifest to content documents, and a failing step sets the problem and
// returns.
void ReadPackage(EpubContents& contents) {
    const EpubEntry* container = contents.Entry("META-INF/container.xml");
    if (container == nullptr) {
        contents.problem = "no META-INF/container.xml";
        return;
    }
    const XmlDocument document = ParseXml(container->bytes);
    // A document without a root is treated like one without a rootfile; the parser's own problem
    // is added to the message to tell them apart.
    const XmlNode* rootfile = document.root ? document.root->Find("rootfile") : nullptr;
    if (rootfile == nullptr) {
        contents.problem = "container.xml names no rootfile: " + document.problem;
        return;
    }
    contents.packagePath = rootfile->AttributeOr("full-path");
    const EpubEntry* package = contents.Entry(contents.packagePath);
    if (package == nullptr) {
        contents.problem = "no package document " + contents.packagePath;
        return;
    }
    contents.package = ParseXml(package->bytes);
    if (!contents.package.problem.empty()) {
        contents.problem = contents.packagePath + ": " + contents.package.problem;
        return;
    }
    // The check of the problem just above stands in for a null test of the root.
    const XmlNode& root = *contents.package.root;
    contents.metadata = root.Child("metadata");
    if (const XmlNode* manifest = root.Child("manifest")) {
        for (const XmlNode* item : manifest->Children("item")) {
            EpubItem entry{item->AttributeOr("id"), item->AttributeOr("href"),
                           item->AttributeOr("media-type"), item->AttributeOr("properties"), ""};
            // With the package at "OEBPS/content.opf", the href "text/ch1.xhtml" becomes
            // "OEBPS/text/ch1.xhtml", which is the form of the archive's entry names.
            entry.path = ResolvePath(contents.packagePath, entry.href);
            contents.manifest.push_back(std::move(entry));
        }
    }
    if (const XmlNode* spine = root.Child("spine")) {
        contents.spineToc = spine->AttributeOr("toc");
        for (const XmlNode* itemref : spine->Children("itemref"))
            contents.spine.push_back(itemref->AttributeOr("idref"));
    }
    for (const EpubItem& item : contents.manifest) {
        // Pictures, style sheets and other items are not XML documents to compare, so they never
        // reach the parser.
        if (item.mediaType != "application/xhtml+xml" &&
            item.mediaType != "application/x-dtbncx+xml")
            continue;
        const EpubEntry* entry = contents.Entry(item.path);
        if (entry == nullptr)
            continue;  // the manifest's own check tells of it
        XmlDocument parsed = ParseXml(entry->bytes);
        // Only trees parsed without a problem enter documents; References and Ids rely on this
        // when they use a root without testing it.
        if (!parsed.problem.empty()) {
            contents.problem = item.path + ": " + parsed.problem;
            return;
        }
        contents.documents[item.path] = std::move(parsed);
    }
}

}  // namespace

bool IsXhtmlInline(std::string_view name) {
    // The length is written out by hand: a longer list does not compile, but a shorter one would
    // leave empty names at the end, and "" would then count as inline.
    static constexpr std::array<std::string_view, 28> kInline = {
        "abbr",   "b",   "bdi", "bdo",  "cite", "code", "data", "del",   "dfn",  "em",
        "i",      "ins", "kbd", "mark", "q",    "s",    "samp", "small", "span", "strike",
        "strong", "sub", "sup", "time", "tt",   "u",    "var",  "wbr"};
    return std::find(kInline.begin(), kInline.end(), name) != kInline.end();
}

// From "OEBPS/text/ch1.xhtml", "../img/a%20b.png" becomes "OEBPS/img/a b.png". A leading "/"
// starts from the archive's root instead of the base's folder. Only relative is decoded, and
// before the split, so an encoded slash separates parts as well.
std::string ResolvePath(std::string_view base, std::string_view relative) {
    const std::string joined = relative.starts_with("/") ? PercentDecoded(relative.substr(1))
                                                         : Folder(base) + PercentDecoded(relative);
    std::vector<std::string> parts;
    size_t start = 0;
    // The end may equal the length, so the last part is handled without a slash after it; start
    // then passes the length and the loop ends. An empty text makes one turn and adds nothing.
    while (start <= joined.size()) {
        const size_t end = std::min(joined.find('/', start), joined.size());
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // A ".." above the archive's root is dropped: "../../x" from "a.opf" gives "x".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// Names are compared exactly, case included, and the first of several equal names wins.
const EpubEntry* EpubContents::Entry(std::string_view name) const {
    for (const EpubEntry& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

const EpubItem* EpubContents::Item(std::string_view id) const {
    for (const EpubItem& item : manifest) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

// Searches by the resolved path, not by the href as written.
const EpubItem* EpubContents::ItemAt(std::string_view path) const {
    for (const EpubItem& item : manifest) {
        if (item.path == path)
            return &item;
    }
    return nullptr;
}

// Also "" when the manifest lists the item but the archive has no such entry, so an empty result
// does not tell which of these happened.
std::string EpubContents::ItemBytes(std::string_view id) const {
    const EpubItem* item = Item(id);
    const EpubEntry* entry = item ? Entry(item->path) : nullptr;
    return entry ? entry->bytes : std::string();
}

// Null for items that were not parsed, such as pictures. The map's default ordering cannot look up
// a string_view, hence the copy.
const XmlNode* EpubContents::Document(std::string_view path) const {
    const auto it = documents.find(std::string(path));
    return it == documents.end() ? nullptr : it->second.root.get();
}

std::vector<const XmlNode*> EpubContents::Metadata(std::string_view name) const {
    // The metadata is null when the package has none or when reading stopped before it.
    return metadata ? metadata->Children(name) : std::vector<const XmlNode*>{};
}

std::vector<std::string> EpubContents::Refinements(std::string_view id,
                                                   std::string_view property) const {
    std::vector<std::string> found;
    for (const XmlNode* meta : Metadata("meta")) {
        // For id "creator1" and property "role", this finds the meta elements whose refines is
        // "#creator1" and whose property is "role".
        if (meta->AttributeOr("refines") == "#" + std::string(id) &&
            meta->AttributeOr("property") == property)
            found.push_back(meta->Text());
    }
    return found;
}

std::string EpubContents::NamedMeta(std::string_view name) const {
    for (const XmlNode* meta : Metadata("meta")) {
        if (meta->AttributeOr("name") == name)
            return meta->AttributeOr("content");
    }
    return {};
}

// Goes from idref to item to tree to body. A link missing on the way skips that document without a
// word, so it shows up as missing words; a document listed twice gives its words twice.
std::vector<std::string> EpubContents::SpineWords() const {
    std::vector<std::string> words;
    for (const std::string& idref : spine) {
        const EpubItem* item = Item(idref);
        const XmlNode* root = item ? Document(item->path) : nullptr;
        // Taking the body alone keeps the title in the head out of the words.
        const XmlNode* body = root ? root->Find("body") : nullptr;
        if (body != nullptr)
            AppendWords(*body, IsXhtmlInline, words);
    }
    return words;
}

// Documents come in the order of their paths, not of the spine. An element with two of the
// attributes gives two references.
std::vector<EpubReference> EpubContents::References() const {
    std::vector<EpubReference> found;
    for (const auto& [path, document] : documents) {
        for (const XmlNode* node : document.root->Descendants()) {
            for (const char* attribute : {"href", "src", "xlink:href"}) {
                const std::string* value = node->Attribute(attribute);
                if (value == nullptr)
                    continue;
                EpubReference reference{path, node, *value, HasScheme(*value), "", ""};
                if (!reference.external) {
                    // In "text/ch1.xhtml", "ch2.xhtml#n%31" gives the target "text/ch2.xhtml" and
                    // the fragment "n1", while "#n1" has an empty file part and targets the
                    // document itself.
                    const size_t hash = value->find('#');
                    const std::string file = value->substr(0, hash);
                    if (hash != std::string::npos)
                        reference.fragment = PercentDecoded(value->substr(hash + 1));
                    reference.target = file.empty() ? path : ResolvePath(path, file);
                }
                found.push_back(std::move(reference));
            }
        }
    }
    return found;
}

std::map<std::string, std::map<std::string, const XmlNode*>> EpubContents::Ids() const {
    std::map<std::string, std::map<std::string, const XmlNode*>> ids;
    for (const auto& [path, document] : documents) {
        // Made before the ids are looked for, so a document without ids still has an empty map.
        auto& own = ids[path];
        for (const XmlNode* node : document.root->Descendants()) {
            // emplace does not replace, so a repeated id keeps its first element.
            if (const std::string* id = node->Attribute("id"))
                own.emplace(*id, node);
        }
        if (const std::string* id = document.root->Attribute("id"))
            own.emplace(*id, document.root.get());
    }
    return ids;
}

// Writes into an empty memory buffer and reads the result back. Returns "" when the archive cannot
// be opened or written.
std::string ZipOf(const std::vector<EpubEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr)
        return {};
    // The buffer outlives the archive's close, which writes into it.
    zip_source_keep(buffer);
    for (const EpubEntry& entry : entries) {
        // The bytes are borrowed, not copied, and libzip reads them only at zip_close, so the
        // entries must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // A refused entry, such as a second one of the same name, is left out, and its source
        // still belongs to this code.
        if (index < 0) {
            zip_source_free(data);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0);
    }
    std::string bytes;
    // The compressing and writing happen here. A failed close leaves the archive open, so it must
    // be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_source_stat(buffer, &stat);
        bytes.resize(stat.size);
        zip_source_read(buffer, bytes.data(), stat.size);
        zip_source_close(buffer);
    }
    // Gives back the reference taken by zip_source_keep.
    zip_source_free(buffer);
    return bytes;
}

// The caller should look at problem first: when it is not empty, the later fields may be unfilled.
EpubContents ReadEpub(std::string_view bytes) {
    EpubContents contents;
    if (ReadEntries(bytes, contents))
        ReadPackage(contents);
    return contents;
}

}  // namespace pf::test
