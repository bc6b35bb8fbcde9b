/*
 * The table of filter fields is checked against the Criteria structure and against itself. One
 * test writes through each row's member pointer and compares the outcome with a structure filled
 * by hand. The others check that names are unique, that lookup by control name leads back to the
 * same row, and that include, except and date fields are matched up.
 */
#include "config/criteria_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pf {
namespace {

// Every criterion of the settings, written out by hand: a field the table forgets stays
// empty in the table's copy.
Criteria EveryCriterionSet() {
    // A member added to Criteria must be added here too: if it were absent from both this list and
    // the table, it would be empty on both sides and the comparison would still hold.
    Criteria c;
    for (std::string* text :
         {&c.author,        &c.authorNot,     &c.country,  &c.countryNot, &c.translator,
          &c.translatorNot, &c.title,         &c.titleNot, &c.serie,      &c.serieNot,
          &c.label,         &c.labelNot,      &c.year,     &c.yearNot,    &c.dateAddedBegin,
          &c.dateAddedEnd,  &c.type,          &c.typeNot,  &c.number,     &c.numberNot,
          &c.bookNumber,    &c.bookNumberNot, &c.rating,   &c.ratingNot,  &c.ratingNumber})
        *text = "x";
    c.serieAll = true;
    return c;
}

TEST(CriterionFields, EveryCriterionHasOneRow) {
    Criteria viaTable;
    for (const CriterionField& field : CriterionFields()) {
        SCOPED_TRACE(std::string(field.key));
        if (field.kind == FieldKind::Check) {
            // Exactly one member pointer must be set, the one that fits the kind. The assertion
            // ends the test before a null one is used below.
            ASSERT_TRUE(field.check != nullptr && field.text == nullptr);
            EXPECT_FALSE(viaTable.*field.check) << "two rows on one member";
            viaTable.*field.check = true;
        } else {
            ASSERT_TRUE(field.text != nullptr && field.check == nullptr);
            EXPECT_EQ(viaTable.*field.text, "") << "two rows on one member";
            viaTable.*field.text = "x";
        }
    }
    EXPECT_EQ(viaTable, EveryCriterionSet());
}

TEST(CriterionFields, NamesAreUniqueAndPagesInRange) {
    std::set<std::string_view> keys, options, controls;
    for (const CriterionField& field : CriterionFields()) {
        SCOPED_TRACE(std::string(field.key));
        EXPECT_TRUE(keys.insert(field.key).second);
        EXPECT_TRUE(options.insert(field.option).second);
        EXPECT_TRUE(controls.insert(field.control).second);
        EXPECT_GE(field.page, 0);
        EXPECT_LT(field.page, kFilterPages);
        // Addresses are compared, so the lookup has to return the table's own row and not a copy
        // or another row with equal contents.
        EXPECT_EQ(FindCriterionField(field.control), &field);
        // A check box's option has its --no- form, which no other option may take.
        EXPECT_FALSE(field.option.starts_with("no-"));
        EXPECT_EQ(field.kind == FieldKind::Check, !field.help.empty());
    }
    EXPECT_EQ(FindCriterionField("txtEmptyField"), nullptr);
}

// The filter run pairs the fields by role and column; a pair split across pages or kinds, or
// an except field without its include field, would test the wrong texts together.
TEST(CriterionFields, ExceptAndDateFieldsHaveTheirPartners) {
    int pairs = 0, unpaired = 0, firstDates = 0, lastDates = 0;
    for (const CriterionField& field : CriterionFields()) {
        SCOPED_TRACE(std::string(field.key));
        const bool criterion = field.kind == FieldKind::Text || field.kind == FieldKind::Number;
        switch (field.role) {
            case FieldRole::Include:
                if (!criterion)
                    break;
                if (const CriterionField* except = ExceptFieldOf(field)) {
                    ++pairs;
                    EXPECT_EQ(except->page, field.page);
                    EXPECT_EQ(except->key, std::string(field.key) + "Not");
                } else {
                    ++unpaired;
                }
                break;
            case FieldRole::Except: {
                EXPECT_TRUE(criterion);
                // The Include branch looks from a field to its partner; this looks back. A count
                // of 0 means an except field without an owner, 2 means that two include fields
                // share it.
                int includes = 0;
                for (const CriterionField& other : CriterionFields())
                    includes += other.role == FieldRole::Include && ExceptFieldOf(other) == &field;
                EXPECT_EQ(includes, 1);
                break;
            }
            case FieldRole::FirstDate:
                ++firstDates;
                EXPECT_EQ(field.kind, FieldKind::Date);
                break;
            case FieldRole::LastDate:
                ++lastDates;
                EXPECT_EQ(field.kind, FieldKind::Date);
                break;
        }
    }
    // These totals account for the 25 texts in EveryCriterionSet: 11 pairs make 22, and the votes
    // and the two dates make 3 more.
    EXPECT_EQ(pairs, 11);
    EXPECT_EQ(unpaired, 1);  // the votes
    EXPECT_EQ(firstDates, 1);
    EXPECT_EQ(lastDates, 1);
}

}  // namespace
}  // namespace pf
