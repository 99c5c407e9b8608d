// The three parameter views of an engine value, and the float text they write.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "pack/format_settings.h"
#include "pack/zend_variable.h"

#ifndef _WIN32
#include <sys/mman.h>

#include "support/address_space.h"
#endif

using kelvax::TTaggedValue;
using kelvax::TValueKind;
using kelvax::TZendVariable;

namespace {

struct Value {
    zval z{};
    std::string bytes;
};

Value Make(uint8_t type, long integer = 0, double dval = 0, std::string bytes = {}) {
    Value v;
    v.z.type = type;
    v.bytes = std::move(bytes);
    if (type == IS_STRING) {
        v.z.value.str.val = v.bytes.data();
        v.z.value.str.len = static_cast<int>(v.bytes.size());
    } else if (type == IS_DOUBLE) {
        v.z.value.dval = dval;
    } else {
        v.z.value.lval = integer;
    }
    return v;
}

std::string Describe(const TTaggedValue &value) {
    switch (value.Kind()) {
    case TValueKind::Null:
        return "null";
    case TValueKind::Boolean:
        return value.Boolean() ? "true" : "false";
    case TValueKind::Int32:
        return "int " + std::to_string(value.Int32());
    case TValueKind::Double:
        return "double " + std::to_string(value.Double());
    case TValueKind::Text:
        return "text " + value.Text();
    default:
        return "other";
    }
}

} // namespace

TEST(Views, TextTruthAndValueOfEachEngineType) {
    struct Case {
        const char *what;
        Value value;
        std::string text;
        bool truth;
        std::string tagged;
    };
    Case cases[] = {
        {"null", Make(IS_NULL), "", false, "null"},
        {"int 1", Make(IS_LONG, 1), "1", true, "int 1"},
        {"int 2", Make(IS_LONG, 2), "2", false, "int 2"},
        {"int -42", Make(IS_LONG, -42), "-42", false, "int -42"},
        // A 64-bit engine integer is read through its low 32 bits.
        {"int 2^32+5", Make(IS_LONG, static_cast<long>(0x100000005LL)), "5", false, "int 5"},
        {"int 2^31", Make(IS_LONG, static_cast<long>(2147483648LL)), "-2147483648", false,
         "int -2147483648"},
        {"float", Make(IS_DOUBLE, 0, 1.5), "1.5", false, "double 1.500000"},
        {"true", Make(IS_BOOL, 1), "True", true, "true"},
        {"false", Make(IS_BOOL, 0), "False", false, "false"},
        {"bool 256", Make(IS_BOOL, 256), "False", false, "false"},
        {"bool 2", Make(IS_BOOL, 2), "False", false, "true"},
        {"array", Make(IS_ARRAY), "", false, "null"},
        {"object", Make(IS_OBJECT), "", false, "null"},
        {"resource", Make(IS_RESOURCE, 7), "7", false, "null"},
        {"resource 1", Make(IS_RESOURCE, 1), "1", true, "null"},
        {"unknown type", Make(42, 1), "", false, "null"},
        {"string", Make(IS_STRING, 0, 0, "abc"), "abc", false, "text abc"},
        {"empty string", Make(IS_STRING, 0, 0, ""), "", false, "text "},
        // Five bytes with a zero in the middle: the text view keeps all five, the value view two.
        {"string with zero", Make(IS_STRING, 0, 0, std::string("ab\0cd", 5)),
         std::string("ab\0cd", 5), false, "text ab"},
        {"TRUE", Make(IS_STRING, 0, 0, "TRUE"), "TRUE", true, "text TRUE"},
        {"true", Make(IS_STRING, 0, 0, "true"), "true", true, "text true"},
        {"tRuE", Make(IS_STRING, 0, 0, "tRuE"), "tRuE", true, "text tRuE"},
        {"1", Make(IS_STRING, 0, 0, "1"), "1", false, "text 1"},
        {" True", Make(IS_STRING, 0, 0, " True"), " True", false, "text  True"},
        {"True with zero", Make(IS_STRING, 0, 0, std::string("True\0", 5)),
         std::string("True\0", 5), false, "text True"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value.z.type == IS_STRING) {
            c.value.z.value.str.val = c.value.bytes.data();
        }
        TZendVariable variable;
        variable.Bind(&c.value.z);
        EXPECT_EQ(variable.AsText(), c.text);
        EXPECT_EQ(variable.AsTruth(), c.truth);
        EXPECT_EQ(Describe(variable.AsValue()), c.tagged);
    }

    TZendVariable unbound;
    EXPECT_EQ(unbound.AsText(), "");
    EXPECT_FALSE(unbound.AsTruth());
    EXPECT_EQ(Describe(unbound.AsValue()), "null");
}

TEST(Views, ValueViewOfAStringStopsAtItsLengthWithoutAZeroByte) {
    char bytes[4] = {'a', 'b', 'c', 'd'}; // no terminating zero within reach
    zval z{};
    z.type = IS_STRING;
    z.value.str.val = bytes;
    z.value.str.len = 3;
    TZendVariable variable;
    variable.Bind(&z);
    EXPECT_EQ(variable.AsValue().Text(), "abc");
    EXPECT_EQ(variable.AsText(), "abc");
}

#ifndef _WIN32
// Run in a child: the text view of a 1 GiB string when there is no room for its copy. The string's
// pages are reserved, never touched, so they take no memory.
void TextOfAStringWithoutRoomForItsCopy() {
    constexpr size_t kSize = size_t{1} << 30;
    void *bytes =
        mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (bytes == MAP_FAILED || !address_space::LeaveLittle()) {
        std::_Exit(2);
    }
    zval z{};
    z.type = IS_STRING;
    z.value.str.val = static_cast<char *>(bytes);
    z.value.str.len = static_cast<int>(kSize);
    TZendVariable variable;
    variable.Bind(&z);
    try {
        std::_Exit(variable.AsText().empty() ? 0 : 3);
    } catch (...) {
        std::_Exit(4);
    }
}

TEST(Views, TextOfAStringIsEmptyWhenItsCopyCannotBeMade) {
    SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    EXPECT_EXIT(TextOfAStringWithoutRoomForItsCopy(), testing::ExitedWithCode(0), "");
}
#endif

TEST(Views, FloatsInTheGeneralFormat) {
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {100.0, "100"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e15, "1E15"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-1.5e-7, "-1.5E-7"},
        {1.5e300, "1.5E300"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
        {NAN, "NAN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelvax::FormatFloatGeneral(c.value, '.'), c.text);
    }
    EXPECT_EQ(kelvax::FormatFloatGeneral(1.5, ','), "1,5");
}

// Switches the numeric locale to one with a decimal comma for its lifetime, when one can be found:
// the test build's own (made from the system's locale sources), an installed one, or Windows' name.
class CommaNumericLocale {
public:
    CommaNumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
#ifdef KELVAX_TEST_LOCALES
        const char *path = std::getenv("LOCPATH");
        saved_path_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
        setenv("LOCPATH", KELVAX_TEST_LOCALES, 1);
#endif
        for (const char *name :
             {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr &&
                std::localeconv()->decimal_point[0] == ',') {
                name_ = name;
                return;
            }
        }
    }
    ~CommaNumericLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
#ifdef KELVAX_TEST_LOCALES
        if (saved_path_) {
            setenv("LOCPATH", saved_path_->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
#endif
    }
    CommaNumericLocale(const CommaNumericLocale &) = delete;
    CommaNumericLocale &operator=(const CommaNumericLocale &) = delete;

    // Null when no such locale could be set.
    const char *Name() const { return name_; }

private:
    std::string saved_;
    std::optional<std::string> saved_path_;
    const char *name_ = nullptr;
};

// The digits must not depend on the numeric locale the process runs in at the time of the call: a
// script may have switched it to one that writes a comma.
TEST(Views, FloatTextIgnoresTheCurrentNumericLocale) {
    const CommaNumericLocale locale;
    if (locale.Name() == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    SCOPED_TRACE(locale.Name());
    EXPECT_EQ(kelvax::FormatFloatGeneral(1.5, ','), "1,5");
    EXPECT_EQ(kelvax::FormatFloatGeneral(-2.25, '.'), "-2.25");
    EXPECT_EQ(kelvax::FormatFloatGeneral(1234567890123456.0, ','), "1,23456789012346E15");
}

#if !defined(_WIN32) // there the separator is the user's Windows locale, which a test cannot switch
// The text view writes the separator of the numeric locale the library was loaded in, however the
// locale changes afterwards.
TEST(Views, FloatTextTakesTheSeparatorOfTheLocaleTheLibraryWasLoadedIn) {
    Value value = Make(IS_DOUBLE, 0, 1.5);
    TZendVariable variable;
    variable.Bind(&value.z);
    {
        const CommaNumericLocale locale;
        if (locale.Name() == nullptr) {
            GTEST_SKIP() << "no locale with a decimal comma is installed";
        }
        SCOPED_TRACE(locale.Name());
        EXPECT_EQ(variable.AsText(), "1.5") << "loaded in the C locale";
        kelvax::LoadFormatSettings();
        EXPECT_EQ(variable.AsText(), "1,5");
    }
    EXPECT_EQ(variable.AsText(), "1,5") << "the locale at the call counts for nothing";
    kelvax::LoadFormatSettings();
    EXPECT_EQ(variable.AsText(), "1.5");
}
#endif
