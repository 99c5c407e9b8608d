// The function table's lookups: by name (the first entry of a name, a to z folded), and by the
// position of a definition, which must find what a call by that definition's name finds. And a
// function's parameters: what each declared type admits, and their positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pack/errors.h"
#include "pack/function_params.h"
#include "pack/php_extension.h"

using kelvax::TFunctionDefinition;
using kelvax::TPHPFunction;
using kelvax::TPHPFunctions;

namespace {

const TFunctionDefinition kDefinitions[] = {
    {"port_alpha", {}, nullptr},
    {"port_beta", {}, nullptr},
    {"PORT_ALPHA", {}, nullptr}, // the same name as the first, folded: never found by name
    {"port_gamma", {}, nullptr},
};

TEST(FunctionTable, NamesFindTheFirstEntryWithoutRegardToTheCaseOfAToZ) {
    TPHPFunctions table(kDefinitions);
    struct Case {
        const char *name;
        int position; // -1: not found
    };
    const Case cases[] = {
        {"port_alpha", 0},   {"Port_Alpha", 0}, {"PORT_ALPHA", 0},
        {"port_beta", 1},    {"port_gamma", 3}, {"port_alph", -1},
        {"port_alphaa", -1}, {"", -1},          {"port_gamma ", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPHPFunction *found = table.Find(c.name);
        if (c.position < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, &table[static_cast<size_t>(c.position)]);
        }
    }
    EXPECT_EQ(table.Find(nullptr), nullptr);
}

TEST(FunctionTable, ADefinitionsPositionFindsWhatItsNameFinds) {
    TPHPFunctions table(kDefinitions);
    for (size_t position = 0; position < std::size(kDefinitions); ++position) {
        SCOPED_TRACE(kDefinitions[position].FunctionName);
        EXPECT_EQ(&table.ForDefinition(position), table.Find(kDefinitions[position].FunctionName));
    }
    EXPECT_EQ(&table.ForDefinition(2), &table[0]);
}

TEST(FunctionTable, ANameAtAnAddressFoundBeforeIsReadAgain) {
    // The same buffer names one function, then another, then none.
    TPHPFunctions table(kDefinitions);
    char name[16];
    std::strcpy(name, "port_beta");
    EXPECT_EQ(table.Find(name), &table[1]);
    std::strcpy(name, "port_gamma");
    EXPECT_EQ(table.Find(name), &table[3]);
    std::strcpy(name, "port_delta");
    EXPECT_EQ(table.Find(name), nullptr);
    std::strcpy(name, "port_beta");
    EXPECT_EQ(table.Find(name), &table[1]);
}

TEST(FunctionParams, EachDeclaredTypeAdmitsItsEngineTypesAndNull) {
    using kelvax::TParamType;
    // The engine's type codes; 8 and 200 are codes the module has no view for.
    const uint8_t types[] = {IS_NULL,   IS_LONG,   IS_DOUBLE,   IS_BOOL, IS_ARRAY,
                             IS_OBJECT, IS_STRING, IS_RESOURCE, 8,       200};
    struct Case {
        TParamType param;
        const char *admits; // a letter per type above: y or n
    };
    const Case cases[] = {
        {TParamType::tpString, "ynnnnnynnn"}, {TParamType::tpInteger, "yynynnnynn"},
        {TParamType::tpFloat, "yyynnnnnnn"},  {TParamType::tpBoolean, "ynnynnnnnn"},
        {TParamType::tpArray, "ynnnynnnnn"},  {TParamType::tpUnknown, "yyyyyyyyyy"},
    };
    for (const Case &c : cases) {
        std::string admits;
        for (const uint8_t type : types) {
            admits += kelvax::ParamTypeAccepts(c.param, type) ? 'y' : 'n';
        }
        EXPECT_EQ(admits, c.admits) << "declared type " << static_cast<int>(c.param);
    }
}

// The arguments as each front holds them: the PHP 5 engine's array of references to the arguments'
// pointers, or records side by side.
TEST(CallArguments, EachPositionIsItsOwnArgumentInEitherForm) {
    zval records[2] = {};
    zval *pointers[2] = {&records[1], &records[0]};
    zval **references[2] = {&pointers[0], &pointers[1]};
    const kelvax::TCallArguments by_reference(references, 2);
    const kelvax::TCallArguments side_by_side(records, 2);
    EXPECT_EQ(by_reference.Count(), 2);
    EXPECT_EQ(by_reference.At(0), &records[1]);
    EXPECT_EQ(by_reference.At(1), &records[0]);
    EXPECT_EQ(side_by_side.Count(), 2);
    EXPECT_EQ(side_by_side.At(0), &records[0]);
    EXPECT_EQ(side_by_side.At(1), &records[1]);
}

TEST(FunctionParams, EachPositionViewsItsOwnArgumentAndNoneBeyondRaisesAnError) {
    const kelvax::TParamDefinition declared[] = {{"value", kelvax::TParamType::tpInteger},
                                                 {"text", kelvax::TParamType::tpString}};
    zval records[2] = {};
    zval *const arguments[2] = {&records[1], &records[0]};
    const kelvax::TFunctionParams params(declared, arguments);
    EXPECT_EQ(params.Count(), 2u);
    EXPECT_STREQ(params[0].Name, "value");
    EXPECT_EQ(params[0].ParamType, kelvax::TParamType::tpInteger);
    EXPECT_EQ(params[0].Variable.Value(), &records[1]);
    EXPECT_STREQ(params[1].Name, "text");
    EXPECT_EQ(params[1].ParamType, kelvax::TParamType::tpString);
    EXPECT_EQ(params[1].Variable.Value(), &records[0]);
    EXPECT_EQ(params.Argument(1).Value(), &records[0]);
    EXPECT_THROW(params[2], kelvax::EListError);
    EXPECT_THROW(params.Argument(2), kelvax::EListError);
    EXPECT_THROW(params[static_cast<size_t>(-1)], kelvax::EListError);
}

} // namespace
