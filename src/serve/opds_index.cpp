#include "serve/opds_index.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <stdexcept>
#include <tuple>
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

struct OpdsGroups::Building {
    // Group numbers, found by their names in the text buffer.
    struct Hash {
        using is_transparent = void;
        const OpdsGroups* groups;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
        size_t operator()(uint32_t group) const { return (*this)(groups->NameOf(group)); }
    };
    struct Equal {
        using is_transparent = void;
        const OpdsGroups* groups;
        std::string_view Of(std::string_view name) const { return name; }
        std::string_view Of(uint32_t group) const { return groups->NameOf(group); }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return Of(a) == Of(b);
        }
    };
    explicit Building(const OpdsGroups* groups) : known(16, Hash{groups}, Equal{groups}) {}
    std::unordered_set<uint32_t, Hash, Equal> known;
};

std::string_view OpdsGroups::NameOf(uint32_t group) const {
    const Record& r = m_groups[group];
    return std::string_view(m_text).substr(r.name, r.nameSize);
}

void OpdsGroups::Add(std::string_view name, uint32_t row) {
    if (!m_building)
        m_building = std::make_shared<Building>(this);
    auto it = m_building->known.find(name);
    if (it == m_building->known.end()) {
        const auto group = static_cast<uint32_t>(m_groups.size());
        m_groups.push_back(
            {static_cast<uint32_t>(m_text.size()), static_cast<uint32_t>(name.size()), 0, 0});
        m_text.append(name);
        it = m_building->known.insert(group).first;
    }
    ++m_groups[*it].count;
    m_added.emplace_back(*it, row);
}

void OpdsGroups::Finish() {
    m_building.reset();
    // The groups in name order; their rows placed in one pass, in the order they came.
    std::vector<uint32_t> order(m_groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return NameOf(a) < NameOf(b); });
    uint32_t offset = 0;
    for (uint32_t group : order)
        m_groups[group].rows = offset, offset += m_groups[group].count;
    m_rows.assign(offset, 0);
    {
        std::vector<uint32_t> next(m_groups.size());
        for (size_t i = 0; i < next.size(); ++i)
            next[i] = m_groups[i].rows;
        for (const auto& [group, row] : m_added)
            m_rows[next[group]++] = row;
    }
    std::deque<std::pair<uint32_t, uint32_t>>().swap(m_added);
    std::vector<Record> sorted;
    sorted.reserve(order.size());
    for (uint32_t group : order)
        sorted.push_back(m_groups[group]);
    m_groups = std::move(sorted);
    m_text.shrink_to_fit();
}

OpdsGroups::Iterator OpdsGroups::find(std::string_view name) const {
    const auto it = std::lower_bound(
        m_groups.begin(), m_groups.end(), name, [&](const Record& r, std::string_view wanted) {
            return std::string_view(m_text).substr(r.name, r.nameSize) < wanted;
        });
    const auto at = static_cast<size_t>(it - m_groups.begin());
    if (at == m_groups.size() || (*this)[at].first != name)
        return end();
    return {this, nullptr, at};
}

std::span<const uint32_t> OpdsGroups::at(std::string_view name) const {
    const Iterator it = find(name);
    if (it == end())
        throw std::out_of_range("no such group");
    return it->second;
}

const OpdsLetter* OpdsIndex::FindLetter(std::string_view letter) const {
    const auto it = std::lower_bound(
        authorLetters.begin(), authorLetters.end(), letter,
        [](const OpdsLetter& l, std::string_view wanted) { return l.letter < wanted; });
    return it != authorLetters.end() && it->letter == letter ? &*it : nullptr;
}

namespace {

// True when the cell named any group.
bool AddPieces(OpdsGroups& groups, const std::string& cell, uint32_t row) {
    bool any = false;
    for (std::string_view piece : Split(cell, '|')) {
        piece = TrimSpaces(piece);
        if (!piece.empty())
            groups.Add(piece, row), any = true;
    }
    return any;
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
bool AddAuthors(OpdsIndex& index, std::map<std::string, size_t>& letterWorks,
                const std::string& cell, uint32_t row) {
    std::vector<std::string> letters;
    for (std::string_view piece : Split(cell, '|')) {
        piece = TrimSpaces(piece);
        if (piece.empty())
            continue;
        index.authors.Add(piece, row);
        std::string letter = FirstLetter(piece);
        if (std::find(letters.begin(), letters.end(), letter) == letters.end())
            letters.push_back(std::move(letter));
    }
    for (const std::string& letter : letters)
        ++letterWorks[letter];
    return !letters.empty();
}

// The authors of each letter, letters in byte order and authors in theirs.
void AddLetters(OpdsIndex& index, const std::map<std::string, size_t>& letterWorks) {
    std::vector<uint32_t> letterOf(index.authors.size());
    std::vector<uint32_t> counts(letterWorks.size());
    std::vector<std::string_view> keys;
    keys.reserve(letterWorks.size());
    for (const auto& [letter, works] : letterWorks)
        keys.push_back(letter);
    for (size_t i = 0; i < index.authors.size(); ++i) {
        const std::string letter = FirstLetter(index.authors[i].first);
        letterOf[i] = static_cast<uint32_t>(
            std::lower_bound(keys.begin(), keys.end(), std::string_view(letter)) - keys.begin());
        ++counts[letterOf[i]];
    }
    uint32_t offset = 0;
    size_t n = 0;
    for (const auto& [letter, works] : letterWorks) {
        index.authorLetters.push_back({letter, offset, counts[n], works});
        offset += counts[n++];
    }
    index.letterAuthors.resize(offset);
    std::vector<uint32_t> next(index.authorLetters.size());
    for (size_t l = 0; l < next.size(); ++l)
        next[l] = index.authorLetters[l].offset;
    for (size_t i = 0; i < letterOf.size(); ++i)
        index.letterAuthors[next[letterOf[i]]++] = static_cast<uint32_t>(i);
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
        if (it == m_folders.end()) {
            // The works of a folder mostly come together: a few listings at a time are kept,
            // not the names of the whole mirror, and one needed again is read again.
            if (m_order.size() == kKept) {
                m_folders.erase(m_order.front());
                m_order.pop_front();
            }
            it = m_folders.emplace(folder, Read(folder)).first;
            m_order.push_back(folder);
        }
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
    static constexpr size_t kKept = 32;
    std::unordered_map<std::string, Listing> m_folders;
    std::deque<std::string> m_order;  // the kept folders, first read first
};

// Nothing in `all` when the criteria select every present work: the copy is not made.
OpdsRows SelectedOf(Catalogue& catalogue, const OpdsRows& present, Criteria criteria,
                    bool* all = nullptr) {
    OpdsRows rows;
    if (!RunFilter(catalogue, criteria).applied)
        return rows;
    const auto selected = static_cast<size_t>(std::count_if(
        present.begin(), present.end(), [&](uint32_t row) { return IsSelected(catalogue, row); }));
    if (all && (*all = !present.empty() && selected == present.size()))
        return rows;
    rows.reserve(selected);
    for (uint32_t row : present)
        if (IsSelected(catalogue, row))
            rows.push_back(row);
    return rows;
}

void RunFilters(Catalogue& catalogue, const Settings& settings, OpdsIndex& index) {
    const std::vector<int32_t> matchCounts = catalogue.works.MatchCounts();
    const FilterCounts counts = catalogue.filter;
    // Criteria that select every work are common; the copy of a million of them is not kept.
    index.current =
        SelectedOf(catalogue, index.present, settings.criteria, &index.currentIsPresent);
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

// "dd.mm.yyyy" or "yyyy-mm-dd" as "yyyymmdd", its first eight bytes in an order that sorts as
// the text does, made without a string: the newest of a million works are put in order by it.
uint64_t DateOrder(std::string_view date) {
    date = TrimSpaces(date);
    uint64_t order = 0;
    size_t taken = 0;
    const auto take = [&](char c) {
        if (taken < 8)
            order = order << 8 | static_cast<unsigned char>(c), ++taken;
    };
    if (date.size() == 10 && date[2] == '.' && date[5] == '.') {
        for (size_t i : {6, 7, 8, 9, 3, 4, 0, 1})
            take(date[i]);
    } else {
        for (char c : date)
            if (c != '-')
                take(c);
    }
    return taken == 0 ? 0 : order << 8 * (8 - taken);
}

OpdsIndex BuildOpdsIndex(Catalogue& catalogue, const Settings& settings) {
    OpdsIndex index;
    index.updated = NowRfc3339();
    index.extension = settings.extension;
    if (IsServerSource(settings.dirSource))
        return index;
    WorkTable& works = catalogue.works;
    {
        // The listings of the folders go before the groups are made.
        FolderFiles files;
        for (size_t row = 1; row <= works.WorkCount(); ++row) {
            const std::string source = ResolveSourcePath(catalogue, settings, row).source;
            if (files.Has(source) ||
                (EndsWith(FoldCase(source), ".fb2") && files.Has(source + ".zip")))
                index.present.push_back(static_cast<uint32_t>(row));
        }
    }
    index.present.shrink_to_fit();
    // One grouping at a time, so that only one of them is half made.
    std::map<std::string, size_t> letterWorks;
    for (const uint32_t r : index.present)
        index.authoredWorks += AddAuthors(index, letterWorks, works.Text(r, Authors), r);
    index.authors.Finish();
    for (const uint32_t r : index.present)
        index.labelledWorks += AddPieces(index.labels, works.Text(r, Labels), r);
    index.labels.Finish();
    for (const auto& [groups, column, count] :
         {std::tuple{&index.series, Series, &index.seriesWorks},
          std::tuple{&index.forms, Form, &index.formWorks}}) {
        for (const uint32_t r : index.present) {
            const std::string cell = works.Text(r, column);
            if (!TrimSpaces(cell).empty())
                groups->Add(TrimSpaces(cell), r), ++*count;
        }
        groups->Finish();
    }
    // A series in its order: by number, then by work number.
    index.series.SortEach([&](uint32_t a, uint32_t b) {
        return NumberValue(works.Raw(a, SeriesNumber)) < NumberValue(works.Raw(b, SeriesNumber));
    });
    AddLetters(index, letterWorks);
    index.newest = index.present;
    std::sort(index.newest.begin(), index.newest.end(), [&](uint32_t a, uint32_t b) {
        const uint64_t x = DateOrder(works.Raw(a, Added)), y = DateOrder(works.Raw(b, Added));
        return x > y || (x == y && a < b);
    });
    {
        std::vector<std::pair<double, uint32_t>> rated;
        rated.reserve(static_cast<size_t>(
            std::count_if(index.present.begin(), index.present.end(),
                          [&](uint32_t r) { return !TrimSpaces(works.Raw(r, Rating)).empty(); })));
        for (const uint32_t r : index.present)
            if (!TrimSpaces(works.Raw(r, Rating)).empty())
                rated.emplace_back(NumberValue(works.Raw(r, Rating)), r);
        std::sort(rated.begin(), rated.end(), [](const auto& a, const auto& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        });
        index.bestRated.reserve(rated.size());
        for (const auto& r : rated)
            index.bestRated.push_back(r.second);
    }
    // In place, ties in work order, as a stable sort would leave them without its buffer.
    index.byId = index.present;
    std::sort(index.byId.begin(), index.byId.end(), [&](uint32_t a, uint32_t b) {
        const std::string_view x = TrimSpaces(works.Raw(a, Id)), y = TrimSpaces(works.Raw(b, Id));
        return x < y || (x == y && a < b);
    });
    RunFilters(catalogue, settings, index);
    return index;
}

std::optional<uint32_t> PresentRowOfId(const Catalogue& catalogue, const OpdsIndex& index,
                                       std::string_view id) {
    const WorkTable& works = catalogue.works;
    // Ids are digits, the same in Windows-1251 as in UTF-8; another text names no work.
    for (char c : id)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    const OpdsRows& byId = index.byId;
    const auto it =
        std::lower_bound(byId.begin(), byId.end(), id, [&](uint32_t row, std::string_view wanted) {
            return TrimSpaces(works.Raw(row, Id)) < wanted;
        });
    if (id.empty() || it == index.byId.end() || TrimSpaces(works.Raw(*it, Id)) != id)
        return std::nullopt;
    return *it;
}

}  // namespace pf
