#include "book/book_info.h"

#include <array>

#include "book/book_reading.h"

namespace pf {

namespace {

using namespace book_detail;

// Walks the parts of the FB2 the pane shows and stops the parser as soon as it has them, so a
// book's long body and its other pictures are never read.
class Fb2Reader : public XmlSink {
  public:
    Fb2Reader(BookInfo& info, const BookLimits& limits) : m_info(info), m_limits(limits) {}

    // What was read, once the parse has ended.
    void Finish() {
        std::string annotation = TidyAnnotation(m_annotation);
        CutUtf8(annotation, m_limits.maxAnnotationBytes);
        m_info.annotation = std::move(annotation);
        if (m_coverTooLarge && m_info.problem.empty())
            m_info.problem = kBookCoverTooLarge;
    }

  private:
    bool In(std::string_view a, std::string_view b) const {
        return m_depth >= 2 && m_names[0] == "FictionBook" && m_names[1] == a &&
               (b.empty() || (m_depth >= 3 && m_names[2] == b));
    }

    void OnStart(std::string_view name, const XML_Char** attrs) override {
        ++m_depth;
        // Only the names of the first levels are looked at, and only short ones can match.
        if (m_depth <= m_names.size())
            m_names[m_depth - 1] = name.substr(0, kNameBytes);
        if (In("description", "title-info")) {
            if (m_depth == 4 && name == "genre")
                m_inGenre = true, m_text.clear();
            if (m_depth == 4 && name == "lang")
                m_inLang = true, m_text.clear();
            if (m_depth >= 4 && m_names[3] == "annotation") {
                ++m_annotationDepth;
                if ((name == "p" || name == "empty-line") && AnnotationRoom() > 0)
                    m_annotation += '\n';
            }
            if (m_depth == 5 && m_names[3] == "coverpage" && name == "image") {
                const std::string_view href = AttributeValue(attrs, "href");
                if (m_coverId.empty() && href.size() > 1 && href.size() <= kAttributeBytes &&
                    href[0] == '#')
                    m_coverId = href.substr(1);
            }
        } else if (m_depth == 2 && name == "binary" && !m_coverId.empty() &&
                   AttributeValue(attrs, "id") == m_coverId) {
            m_inCover = true;
            m_coverType = AttributeValue(attrs, "content-type").substr(0, kAttributeBytes);
            m_text.clear();
        }
    }

    void OnEnd(std::string_view name) override {
        if (m_inGenre && name == "genre") {
            m_inGenre = false;
            std::string genre = TidyLine(m_text);
            if (!genre.empty() && m_info.genres.size() < m_limits.maxGenres)
                m_info.genres.push_back(std::move(genre));
        }
        if (m_inLang && name == "lang") {
            m_inLang = false;
            m_info.language = TidyLine(m_text);
        }
        if (m_annotationDepth > 0)
            --m_annotationDepth;
        if (m_inCover && name == "binary") {
            m_inCover = false;
            if (!m_coverTooLarge) {
                m_info.cover = DecodeBase64(m_text);
                m_info.coverType = m_coverType;
            }
            parser->Stop();
        }
        if (m_depth == 2 && name == "description" && m_coverId.empty())
            parser->Stop();
        --m_depth;
    }

    // What the annotation may still take before it is tidied: twice its limit, for the runs of
    // white space that tidying takes out.
    size_t AnnotationRoom() const {
        const size_t most = 2 * m_limits.maxAnnotationBytes;
        return m_annotation.size() < most ? most - m_annotation.size() : 0;
    }

    void OnText(std::string_view s) override {
        if (m_inGenre || m_inLang) {
            if (m_text.size() < kGenreBytes)
                m_text.append(s.substr(0, kGenreBytes - m_text.size()));
        } else if (m_annotationDepth > 0) {
            // Line breaks inside the text are white space; "\n" marks a new paragraph.
            for (char c : s.substr(0, AnnotationRoom()))
                m_annotation += c == '\n' || c == '\r' ? ' ' : c;
        } else if (m_inCover) {
            if (m_text.size() + s.size() > m_limits.maxCoverBytes / 3 * 4 + 8) {
                m_coverTooLarge = true;
                parser->Stop();
            } else {
                m_text.append(s);
            }
        }
    }

    BookInfo& m_info;
    const BookLimits& m_limits;
    static constexpr size_t kNameBytes = 32;         // longer than any name looked for
    static constexpr size_t kAttributeBytes = 1024;  // a cover's id and type
    static constexpr size_t kGenreBytes = 1024;

    size_t m_depth = 0;
    std::array<std::string, 5> m_names;  // of the open elements of the first levels
    std::string m_text;
    std::string m_annotation;
    std::string m_coverId;
    std::string m_coverType;
    int m_annotationDepth = 0;
    bool m_inGenre = false;
    bool m_inLang = false;
    bool m_inCover = false;
    bool m_coverTooLarge = false;
};

FeedOptions InfoFeed(const BookLimits& limits) {
    FeedOptions options;
    options.limits = limits;
    return options;
}

}  // namespace

BookInfo ReadBookInfoFromBytes(std::string_view bytes, const BookLimits& limits) {
    BookInfo info;
    info.fileSize = bytes.size();
    Fb2Reader reader(info, limits);
    FeedBookBytes(bytes, reader, InfoFeed(limits), info.problem);
    reader.Finish();
    return info;
}

BookInfo ReadBookInfo(std::string_view path, const BookLimits& limits) {
    BookInfo info;
    Fb2Reader reader(info, limits);
    FeedBookFile(path, reader, InfoFeed(limits), info.problem, info.fileSize);
    reader.Finish();
    return info;
}

}  // namespace pf
