#pragma once
// The works whose file is in the source folder, and the groups the feeds list them by. Built
// once over the catalogue, so that every feed and its page counts are exact without a look at
// the disk per request.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

using OpdsRows = std::vector<uint32_t>;

// Works grouped by the UTF-8 text of a cell, in the text's byte order: one array of rows for
// all the groups and one record per group, the names in one buffer. A million works have a few
// hundred thousand authors, and a node with its own name and vector for each cost more than
// the table they come from.
class OpdsGroups {
  public:
    struct Group {
        std::string_view first;            // the name
        std::span<const uint32_t> second;  // its works
    };
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Group;
        using difference_type = std::ptrdiff_t;
        using reference = Group;
        struct pointer {
            Group group;
            const Group* operator->() const { return &group; }
        };
        Iterator() = default;
        Iterator(const OpdsGroups* groups, const uint32_t* picks, size_t at)
            : m_groups(groups), m_picks(picks), m_at(at) {}
        Group operator*() const { return (*m_groups)[m_picks ? m_picks[m_at] : m_at]; }
        pointer operator->() const { return {**this}; }
        Iterator& operator++() { return ++m_at, *this; }
        Iterator operator++(int) {
            Iterator was = *this;
            return ++m_at, was;
        }
        Iterator& operator--() { return --m_at, *this; }
        Iterator operator--(int) {
            Iterator was = *this;
            return --m_at, was;
        }
        Iterator& operator+=(difference_type n) { return m_at += n, *this; }
        Iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        Iterator operator+(difference_type n) const {
            Iterator i = *this;
            return i += n;
        }
        Iterator operator-(difference_type n) const {
            Iterator i = *this;
            return i -= n;
        }
        difference_type operator-(const Iterator& o) const {
            return static_cast<difference_type>(m_at) - static_cast<difference_type>(o.m_at);
        }
        Group operator[](difference_type n) const { return *(*this + n); }
        bool operator==(const Iterator& o) const { return m_at == o.m_at; }
        auto operator<=>(const Iterator& o) const { return m_at <=> o.m_at; }
        size_t Position() const { return m_at; }

      private:
        const OpdsGroups* m_groups = nullptr;
        const uint32_t* m_picks = nullptr;  // the groups' numbers, or all of them in turn
        size_t m_at = 0;
    };
    // Some of the groups by their numbers, in that order.
    class Picked {
      public:
        Picked(const OpdsGroups* groups, std::span<const uint32_t> picks)
            : m_groups(groups), m_picks(picks) {}
        Iterator begin() const { return {m_groups, m_picks.data(), 0}; }
        Iterator end() const { return {m_groups, m_picks.data(), m_picks.size()}; }
        size_t size() const { return m_picks.size(); }

      private:
        const OpdsGroups* m_groups;
        std::span<const uint32_t> m_picks;
    };

    size_t size() const { return m_groups.size(); }
    bool empty() const { return m_groups.empty(); }
    Group operator[](size_t i) const {
        const Record& r = m_groups[i];
        return {std::string_view(m_text).substr(r.name, r.nameSize),
                std::span<const uint32_t>(m_rows).subspan(r.rows, r.count)};
    }
    Iterator begin() const { return {this, nullptr, 0}; }
    Iterator end() const { return {this, nullptr, m_groups.size()}; }
    Iterator find(std::string_view name) const;
    // Throws std::out_of_range for a name that is not there, as a map's at does.
    std::span<const uint32_t> at(std::string_view name) const;

    // Builds from each work's names in turn: Add for each name of a work, in the order of the
    // works, then Finish once.
    void Add(std::string_view name, uint32_t row);
    void Finish();
    // The rows of each group in an order of their own.
    template <class Less>
    void SortEach(Less less) {
        for (const Record& r : m_groups)
            std::stable_sort(m_rows.begin() + r.rows, m_rows.begin() + r.rows + r.count, less);
    }

  private:
    std::string_view NameOf(uint32_t group) const;
    struct Record {
        uint32_t name, nameSize, rows, count;
    };
    std::string m_text;
    std::vector<Record> m_groups;
    std::vector<uint32_t> m_rows;
    // While building: each (group, row) as it came, in blocks that grow without a copy, and
    // the groups by name.
    std::deque<std::pair<uint32_t, uint32_t>> m_added;
    struct Building;
    std::shared_ptr<Building> m_building;
};

// The authors under one first letter: which of them (their numbers in the authors' groups)
// and how many works they have, a work of several of them once.
struct OpdsLetter {
    std::string letter;
    uint32_t offset = 0, count = 0;
    size_t works = 0;
};

struct OpdsIndex {
    OpdsRows present;  // works with a file, in work-number order
    OpdsRows byId;     // the same by the text of their id, for a request that names one
    // Groups of the present works by the UTF-8 text of a cell (each of several authors or
    // labels on its own).
    OpdsGroups authors, series, labels, forms;
    // Authors by the first letter of their name (upper case), letters in byte order, the
    // authors of each in the authors' order.
    std::vector<OpdsLetter> authorLetters;
    std::vector<uint32_t> letterAuthors;
    const OpdsLetter* FindLetter(std::string_view letter) const;
    OpdsGroups::Picked AuthorsOf(const OpdsLetter& letter) const {
        return {&authors,
                std::span<const uint32_t>(letterAuthors).subspan(letter.offset, letter.count)};
    }
    // How many works each feed of groups holds, a work of several groups counted once: those
    // with an author, a series, a label, a form.
    size_t authoredWorks = 0, seriesWorks = 0, labelledWorks = 0, formWorks = 0;
    OpdsRows newest;     // date added, newest first
    OpdsRows bestRated;  // rating, highest first; unrated works left out
    // What each saved named filter selects, in the file's order, and what the settings'
    // criteria select; a filter that cannot be read or run is left out.
    std::vector<std::pair<std::string, OpdsRows>> filters;
    OpdsRows current;
    bool currentIsPresent = false;  // then current is left empty, not a copy of present
    std::span<const uint32_t> Current() const { return currentIsPresent ? present : current; }
    std::string updated;    // when it was built, RFC 3339
    std::string extension;  // the settings' extension, as the files have it
};

// Looks for every work's file as a copy would (plain, or packed for an FB2); a server source
// has no present works. The filters are run over the catalogue, whose counts of the last run
// are put back after.
OpdsIndex BuildOpdsIndex(Catalogue& catalogue, const Settings& settings);

// The present work of that id (its trimmed text); nothing when there is none.
std::optional<uint32_t> PresentRowOfId(const Catalogue& catalogue, const OpdsIndex& index,
                                       std::string_view id);

}  // namespace pf
