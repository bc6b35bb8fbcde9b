#include "serve/opds_index.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>

#include "base/text.h"
#include "config/saved_filters.h"
#include "filter/filter_run.h"
#include "naming/source_path.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

// True when the cell named any group.
bool AddPieces(std::map<std::string, OpdsRows>& groups, const std::string& cell, uint32_t row) {
    bool any = false;
    for (std::string_view piece : Split(cell, '|')) {
        piece = TrimSpaces(piece);
        if (!piece.empty())
            groups[std::string(piece)].push_back(row), any = true;
    }
    return any;
}

// "dd.mm.yyyy" or "yyyy-mm-dd" as "yyyymmdd", so that dates sort as text.
std::string DateKey(std::string_view date) {
    date = TrimSpaces(date);
    if (date.size() == 10 && date[2] == '.' && date[5] == '.')
        return std::string(date.substr(6, 4)) + std::string(date.substr(3, 2)) +
               std::string(date.substr(0, 2));
    std::string key;
    for (char c : date)
        if (c != '-')
            key += c;
    return key;
}

std::string FirstLetter(std::string_view name) {
    if (name.empty())
        return {};
    const auto lead = static_cast<unsigned char>(name[0]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::string letter(name.substr(0, std::min(length, name.size())));
    // The Latin and Cyrillic letters in upper case; others as they are.
    if (length == 1 && letter[0] >= 'a' && letter[0] <= 'z')
        letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
    else if (length == 2 && lead == 0xD0 && static_cast<unsigned char>(letter[1]) >= 0xB0)
        letter[1] = static_cast<char>(static_cast<unsigned char>(letter[1]) - 0x20);
    else if (length == 2 && lead == 0xD1 && static_cast<unsigned char>(letter[1]) < 0x90) {
        letter[0] = static_cast<char>(0xD0);
        letter[1] = static_cast<char>(static_cast<unsigned char>(letter[1]) + 0x20);
    }
    return letter;
}

// Each of the work's authors under their names, the work once under each of their letters.
bool AddAuthors(OpdsIndex& index, const std::string& cell, uint32_t row) {
    std::vector<std::string> letters;
    for (std::string_view piece : Split(cell, '|')) {
        piece = TrimSpaces(piece);
        if (piece.empty())
            continue;
        index.authors[std::string(piece)].push_back(row);
        std::string letter = FirstLetter(piece);
        if (std::find(letters.begin(), letters.end(), letter) == letters.end())
            letters.push_back(std::move(letter));
    }
    for (const std::string& letter : letters)
        ++index.letterWorks[letter];
    return !letters.empty();
}

// The plain files of the folders the names lead to, each folder read once: a stat for each of
// a million works takes seconds, a listing of the folder a fraction of that.
class FolderFiles {
  public:
    bool Has(const std::string& path) {
        const size_t cut = path.rfind('\\');
        if (cut == std::string::npos)
            return FileExists(path);
        const std::string folder = path.substr(0, cut);
        auto it = m_folders.find(folder);
        if (it == m_folders.end())
            it = m_folders.emplace(folder, Read(folder)).first;
        const std::string name = path.substr(cut + 1);
        if (it->second.files.count(name))
            return true;
        // A link, or a name the listing could not type, is looked at itself.
        return it->second.others.count(name) && FileExists(path);
    }

  private:
    struct Listing {
        std::unordered_set<std::string> files, others;
    };
    static Listing Read(const std::string& folder) {
        Listing listing;
        DIR* dir = ::opendir(NativePath(folder).c_str());
        if (!dir)
            return listing;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_type == DT_REG)
                listing.files.insert(e->d_name);
            else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                listing.others.insert(e->d_name);
        }
        ::closedir(dir);
        return listing;
    }
    std::unordered_map<std::string, Listing> m_folders;
};

OpdsRows SelectedOf(Catalogue& catalogue, const OpdsRows& present, Criteria criteria) {
    OpdsRows rows;
    if (!RunFilter(catalogue, criteria).applied)
        return rows;
    for (uint32_t row : present)
        if (IsSelected(catalogue, row))
            rows.push_back(row);
    return rows;
}

void RunFilters(Catalogue& catalogue, const Settings& settings, OpdsIndex& index) {
    const std::vector<int32_t> matchCounts = catalogue.works.MatchCounts();
    const FilterCounts counts = catalogue.filter;
    index.current = SelectedOf(catalogue, index.present, settings.criteria);
    if (Result<SavedFilters> saved = SavedFilters::Load(catalogue.programFolder)) {
        for (const std::string& name : saved->Names())
            if (Result<Criteria> criteria = saved->Find(name))
                index.filters.emplace_back(name, SelectedOf(catalogue, index.present, *criteria));
    }
    catalogue.works.MatchCounts() = matchCounts;
    catalogue.filter = counts;
}

std::string NowRfc3339() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

OpdsIndex BuildOpdsIndex(Catalogue& catalogue, const Settings& settings) {
    OpdsIndex index;
    index.updated = NowRfc3339();
    index.extension = settings.extension;
    if (IsServerSource(settings.dirSource))
        return index;
    WorkTable& works = catalogue.works;
    FolderFiles files;
    std::vector<std::pair<std::string, uint32_t>> added;
    std::vector<std::pair<double, uint32_t>> rated;
    for (size_t row = 1; row <= works.WorkCount(); ++row) {
        const std::string source = ResolveSourcePath(catalogue, settings, row).source;
        if (!files.Has(source) &&
            !(EndsWith(FoldCase(source), ".fb2") && files.Has(source + ".zip")))
            continue;
        const auto r = static_cast<uint32_t>(row);
        index.present.push_back(r);
        index.authoredWorks += AddAuthors(index, works.Text(row, Authors), r);
        index.labelledWorks += AddPieces(index.labels, works.Text(row, Labels), r);
        const std::string serie(TrimSpaces(works.Text(row, Series)));
        if (!serie.empty())
            index.series[serie].push_back(r), ++index.seriesWorks;
        const std::string form(TrimSpaces(works.Text(row, Form)));
        if (!form.empty())
            index.forms[form].push_back(r), ++index.formWorks;
        added.emplace_back(DateKey(works.Raw(row, Added)), r);
        if (!TrimSpaces(works.Raw(row, Rating)).empty())
            rated.emplace_back(NumberValue(works.Raw(row, Rating)), r);
    }
    // A series in its order: by number, then by work number.
    for (auto& [name, rows] : index.series)
        std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
            return NumberValue(works.Raw(a, SeriesNumber)) <
                   NumberValue(works.Raw(b, SeriesNumber));
        });
    index.byId = index.present;
    std::stable_sort(index.byId.begin(), index.byId.end(), [&](uint32_t a, uint32_t b) {
        return TrimSpaces(works.Raw(a, Id)) < TrimSpaces(works.Raw(b, Id));
    });
    RunFilters(catalogue, settings, index);
    for (const auto& [name, rows] : index.authors)
        index.authorLetters[FirstLetter(name)].push_back(name);
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& a : added)
        index.newest.push_back(a.second);
    std::stable_sort(rated.begin(), rated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& r : rated)
        index.bestRated.push_back(r.second);
    return index;
}

std::optional<uint32_t> PresentRowOfId(const Catalogue& catalogue, const OpdsIndex& index,
                                       std::string_view id) {
    const WorkTable& works = catalogue.works;
    // Ids are digits, the same in Windows-1251 as in UTF-8; another text names no work.
    for (char c : id)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    const auto it = std::lower_bound(index.byId.begin(), index.byId.end(), id,
                                     [&](uint32_t row, std::string_view wanted) {
                                         return TrimSpaces(works.Raw(row, Id)) < wanted;
                                     });
    if (id.empty() || it == index.byId.end() || TrimSpaces(works.Raw(*it, Id)) != id)
        return std::nullopt;
    return *it;
}

}  // namespace pf
