#include "config/saved_filters.h"

#include <algorithm>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/criteria_fields.h"
#include "config/ini.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

constexpr std::string_view kWholeValueSuffix = ".Unicode";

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

// 0: no key of a filter; 1: a criterion's own key; 2: the escaped companion of one.
int KeyKind(std::string_view key) {
    for (const CriterionField& field : CriterionFields()) {
        if (EqualsIgnoringCase(key, field.key))
            return 1;
        if (key.size() == field.key.size() + kWholeValueSuffix.size() &&
            EqualsIgnoringCase(key.substr(0, field.key.size()), field.key) &&
            EqualsIgnoringCase(key.substr(field.key.size()), kWholeValueSuffix))
            return 2;
    }
    return 0;
}

// Why the section's lines are no filter, or nothing when they are one. A line the reader would
// pass over (a key misspelt, a criterion without "=") would widen the selection unseen, and a
// newer program's criterion is one this one cannot apply: either refuses the filter.
std::optional<std::string> UnreadableBecause(const std::vector<std::string_view>& lines) {
    bool criterion = false;
    for (std::string_view line : lines) {
        const std::string_view t = TrimBlanks(line);
        if (t.empty() || t.front() == ';')
            continue;
        const auto entry = IniEntryOf(t);
        const int kind = entry ? KeyKind(entry->key) : 0;
        if (kind == 0) {
            constexpr size_t kShown = 80;
            const std::string shown(utf8::Left(t, kShown));
            return "редът \"" + shown + (shown.size() < t.size() ? "…" : "") + "\" не е критерий.";
        }
        criterion = criterion || kind == 1;
    }
    if (!criterion)
        return std::string("в него няма нито един критерий.");
    return std::nullopt;
}

}  // namespace

Error FilterNotSaved(std::string_view name) {
    return Error::Make(ErrorNumber::IndexOutOfRange,
                       std::string(kFilterNotSaved) + "\"" + std::string(name) + "\".");
}

Error FilterUnreadable(std::string_view name, std::string_view reason) {
    return Error::Make(
        ErrorNumber::IndexOutOfRange,
        std::string(kFilterUnreadable) + "\"" + std::string(name) + "\": " + std::string(reason));
}

Result<std::string> CheckFilterName(std::string_view name) {
    const std::string_view kept = TrimBlanks(name);
    if (kept.empty())
        return Error::Make(ErrorNumber::TypeMismatch, std::string(kFilterNameEmpty));
    // The header must read back as the name. Brackets are refused although the rule reads
    // them, for readers that end a header at its first "]".
    const std::string line = "[" + std::string(kept) + "]";
    const auto header = SectionLineOf(line);
    const bool bad = !header || !header->header || header->name != kept ||
                     kept.find_first_of("[]\r\n") != std::string_view::npos ||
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
    filters.m_doc = std::move(doc).value();
    return filters;
}

std::vector<std::string> SavedFilters::Names() const {
    std::vector<std::string> names;
    for (std::string& section : m_doc.Sections()) {
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return SameSectionName(name, section);
        });
        if (!section.empty() && !listed)
            names.push_back(std::move(section));
    }
    return names;
}

bool SavedFilters::Has(std::string_view name) const {
    return !TrimBlanks(name).empty() && m_doc.SectionLines(name).has_value();
}

Result<Criteria> SavedFilters::Find(std::string_view name) const {
    const std::string_view kept = TrimBlanks(name);
    const auto lines = kept.empty() ? std::nullopt : m_doc.SectionLines(kept);
    if (!lines)
        return FilterNotSaved(name);
    if (const auto reason = UnreadableBecause(*lines))
        return FilterUnreadable(kept, *reason);
    return ReadCriteria(m_doc, kept);
}

Status SavedFilters::Save(std::string_view name, const Criteria& criteria) {
    auto kept = CheckFilterName(name);
    if (!kept)
        return kept.error();
    IniDocument changed = m_doc;
    // Replacing: the section's old lines go, hand-written ones too, its header and place stay.
    changed.ClearSection(*kept);
    WriteCriteria(changed, *kept, criteria);
    return Write(std::move(changed));
}

Status SavedFilters::Rename(std::string_view from, std::string_view to) {
    auto kept = CheckFilterName(to);
    if (!kept)
        return kept.error();
    if (!Has(from))
        return FilterNotSaved(from);
    if (Has(*kept) && !SameSectionName(from, *kept))
        return Error::Make(ErrorNumber::TypeMismatch, std::string(kFilterNameTaken) + *kept);
    IniDocument changed = m_doc;
    // A section listed again goes along: left behind, it would become the filter of the old name.
    changed.RenameSection(from, *kept);
    return Write(std::move(changed));
}

Status SavedFilters::Remove(std::string_view name) {
    if (!Has(name))
        return FilterNotSaved(name);
    IniDocument changed = m_doc;
    changed.RemoveSection(name);
    return Write(std::move(changed));
}

Status SavedFilters::Write(IniDocument changed) {
    if (Status saved = changed.Save(m_path); !saved)
        return saved;
    m_doc = std::move(changed);
    return Success();
}

}  // namespace pf
