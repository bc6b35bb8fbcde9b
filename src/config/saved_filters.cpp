#include "config/saved_filters.h"

#include <algorithm>

#include "base/cp1251.h"
#include "base/text.h"
#include "config/criteria_fields.h"
#include "config/ini.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

// The section headers of the file, in their order.
std::vector<std::string> SectionsOf(std::string_view text) {
    std::vector<std::string> sections;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = TrimBlanks(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line = TrimBlanks(line.substr(0, line.size() - 1));
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            sections.emplace_back(line.substr(1, line.size() - 2));
        start = end + 1;
    }
    return sections;
}

Criteria ReadCriteria(const IniDocument& doc, std::string_view section) {
    Criteria criteria;
    for (const CriterionField& field : CriterionFields()) {
        const std::string value = doc.GetWhole(section, field.key, "");
        if (field.kind == FieldKind::Check)
            criteria.*field.check = NumberValue(value) == 1.0;
        else
            criteria.*field.text = value;
    }
    return criteria;
}

void WriteCriteria(IniDocument& doc, std::string_view section, const Criteria& criteria) {
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Check)
            doc.Set(section, field.key, criteria.*field.check ? "1" : "0");
        else
            doc.SetWhole(section, field.key, criteria.*field.text);
    }
}

}  // namespace

Error FilterNotSaved(std::string_view name) {
    return Error::Make(ErrorNumber::IndexOutOfRange,
                       std::string(kFilterNotSaved) + "\"" + std::string(name) + "\".");
}

Result<std::string> CheckFilterName(std::string_view name) {
    const std::string_view kept = TrimBlanks(name);
    if (kept.empty())
        return Error::Make(ErrorNumber::TypeMismatch, std::string(kFilterNameEmpty));
    const bool bad = kept.find_first_of("[]\r\n") != std::string_view::npos ||
                     cp1251::Decode(cp1251::Encode(kept)) != kept;
    if (bad)
        return Error::Make(ErrorNumber::TypeMismatch, std::string(kFilterNameBad));
    return std::string(kept);
}

Result<SavedFilters> SavedFilters::Load(std::string_view programFolder) {
    SavedFilters filters;
    filters.m_path = JoinPath(programFolder, kFiltersFileName);
    auto doc = IniDocument::Load(filters.m_path);
    if (!doc)
        return doc.error();
    for (const std::string& section : SectionsOf(doc->Text())) {
        // A section repeated by hand: the first one is the one read, as for every INI key.
        if (filters.FindFilter(section) == filters.m_filters.end())
            filters.m_filters.push_back({section, ReadCriteria(*doc, section)});
    }
    return filters;
}

std::vector<std::string> SavedFilters::Names() const {
    std::vector<std::string> names;
    for (const Filter& filter : m_filters)
        names.push_back(filter.name);
    return names;
}

std::vector<SavedFilters::Filter>::iterator SavedFilters::FindFilter(std::string_view name) {
    return std::find_if(m_filters.begin(), m_filters.end(), [&](const Filter& filter) {
        return EqualsIgnoringCase(filter.name, name);
    });
}

std::optional<Criteria> SavedFilters::Find(std::string_view name) const {
    auto* self = const_cast<SavedFilters*>(this);
    const auto it = self->FindFilter(TrimBlanks(name));
    if (it == m_filters.end())
        return std::nullopt;
    return it->criteria;
}

Status SavedFilters::Save(std::string_view name, const Criteria& criteria) {
    auto kept = CheckFilterName(name);
    if (!kept)
        return kept.error();
    const auto it = FindFilter(*kept);
    if (it != m_filters.end())
        it->criteria = criteria;
    else
        m_filters.push_back({*kept, criteria});
    return Write();
}

Status SavedFilters::Rename(std::string_view from, std::string_view to) {
    auto kept = CheckFilterName(to);
    if (!kept)
        return kept.error();
    const auto it = FindFilter(TrimBlanks(from));
    if (it == m_filters.end())
        return FilterNotSaved(from);
    const auto other = FindFilter(*kept);
    if (other != m_filters.end() && other != it)
        return Error::Make(ErrorNumber::TypeMismatch, std::string(kFilterNameTaken) + *kept);
    it->name = *kept;
    return Write();
}

Status SavedFilters::Remove(std::string_view name) {
    const auto it = FindFilter(TrimBlanks(name));
    if (it == m_filters.end())
        return FilterNotSaved(name);
    m_filters.erase(it);
    return Write();
}

Status SavedFilters::Write() const {
    IniDocument doc;
    for (const Filter& filter : m_filters)
        WriteCriteria(doc, filter.name, filter.criteria);
    return doc.Save(m_path);
}

}  // namespace pf
