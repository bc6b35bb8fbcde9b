/*
 * Keeps the constant table of filter criteria and the lookups over it. Each row reaches its value
 * through a pointer to a Criteria member, so one row serves every Criteria object. The span and
 * the pointers handed out refer to the static table itself: they stay valid for the whole run and
 * nobody frees them. Both lookups scan from the top and return the first row that fits.
 */
#include "config/criteria_fields.h"

namespace pf {
namespace {

using enum FieldKind;
using enum FieldRole;

// A row fills either text or check, and the other stays null: SerieAll passes nullptr for text so
// that its bool member lands in check. Code that walks the table must look at kind before using
// either pointer. Rows follow the key order and not the pages, which is why the page 2 Type rows
// stand after page 3 ones.
constexpr CriterionField kFields[] = {
    {"Author", "author", "txtAuthor", 0, Include, Text, Authors, &Criteria::author},
    {"AuthorNot", "author-not", "txtAuthorNot", 0, Except, Text, Authors, &Criteria::authorNot},
    {"Country", "country", "txtCountry", 0, Include, Text, Countries, &Criteria::country},
    {"CountryNot", "country-not", "txtCountryNot", 0, Except, Text, Countries,
     &Criteria::countryNot},
    {"Translator", "translator", "txtTrans", 0, Include, Text, Translators, &Criteria::translator},
    {"TranslatorNot", "translator-not", "txtTransNot", 0, Except, Text, Translators,
     &Criteria::translatorNot},
    {"Title", "title", "txtTitle", 1, Include, Text, Title, &Criteria::title},
    {"TitleNot", "title-not", "txtTitleNot", 1, Except, Text, Title, &Criteria::titleNot},
    {"Serie", "serie", "txtSerie", 1, Include, Text, Series, &Criteria::serie},
    {"SerieNot", "serie-not", "txtSerieNot", 1, Except, Text, Series, &Criteria::serieNot},
    {"SerieAll", "serie-all", "chkSerieAll", 1, Include, Check, Series, nullptr,
     &Criteria::serieAll, "цели поредици"},
    {"Label", "label", "txtLabel", 2, Include, Text, Labels, &Criteria::label},
    {"LabelNot", "label-not", "txtLabelNot", 2, Except, Text, Labels, &Criteria::labelNot},
    {"Year", "year", "txtYear", 3, Include, Number, Year, &Criteria::year},
    {"YearNot", "year-not", "txtYearNot", 3, Except, Number, Year, &Criteria::yearNot},
    {"DateAddedBegin", "date-added-begin", "txtAddedBegin", 3, FirstDate, Date, Added,
     &Criteria::dateAddedBegin},
    {"DateAddedEnd", "date-added-end", "txtAddedEnd", 3, LastDate, Date, Added,
     &Criteria::dateAddedEnd},
    {"Type", "type", "txtType", 2, Include, Text, Form, &Criteria::type},
    {"TypeNot", "type-not", "txtTypeNot", 2, Except, Text, Form, &Criteria::typeNot},
    {"Number", "number", "txtNumber", 4, Include, Number, Id, &Criteria::number},
    {"NumberNot", "number-not", "txtNumberNot", 4, Except, Number, Id, &Criteria::numberNot},
    {"BookNumber", "book-number", "txtBookNumber", 4, Include, Number, Books,
     &Criteria::bookNumber},
    {"BookNumberNot", "book-number-not", "txtBookNumberNot", 4, Except, Number, Books,
     &Criteria::bookNumberNot},
    {"Rating", "rating", "txtRating", 5, Include, Number, Rating, &Criteria::rating},
    {"RatingNot", "rating-not", "txtRatingNot", 5, Except, Number, Rating, &Criteria::ratingNot},
    // The votes criterion has no except field.
    {"RatingNumber", "rating-number", "txtVotes", 5, Include, Number, Votes,
     &Criteria::ratingNumber},
};

}  // namespace

std::span<const CriterionField> CriterionFields() {
    return kFields;
}

// The name must match exactly, case included.
const CriterionField* FindCriterionField(std::string_view control) {
    for (const CriterionField& field : kFields) {
        if (field.control == control)
            return &field;
    }
    return nullptr;
}

// Column alone would not do: SerieAll and SerieNot share Series, but Check differs from Text, so
// the check box gets null while Serie gets SerieNot. RatingNumber and the two date fields get null
// because no Except row has their column.
const CriterionField* ExceptFieldOf(const CriterionField& include) {
    for (const CriterionField& field : kFields) {
        if (field.role == Except && field.column == include.column && field.kind == include.kind)
            return &field;
    }
    return nullptr;
}

}  // namespace pf
