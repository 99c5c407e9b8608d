// The tagged value's integer conversions and the return mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "dispatch.h"
#include "engine_api.h"
#include "engine_host.h"
#include "php5_engine.h"
#include "pack/errors.h"
#include "tagged_value.h"

using kelvax::TTaggedValue;

namespace {

// Wraps SetBytes so that a value of kind Bytes can be written inline in a case table.
TTaggedValue Bytes(std::string bytes) {
    TTaggedValue value;
    value.SetBytes(std::move(bytes));
    return value;
}

// Turns EConvertError into nullopt, so that a refused conversion can stand in a table and be
// compared like a number. Any other exception passes through and fails the test.
std::optional<int64_t> To64(const TTaggedValue &value) {
    try {
        return value.AsInt64();
    } catch (const kelvax::EConvertError &) {
        return std::nullopt;
    }
}

// Asked separately from To64 because the two may differ for one value: the text 4294967296 gives
// nullopt here and a number there.
std::optional<int32_t> To32(const TTaggedValue &value) {
    try {
        return value.AsInt32();
    } catch (const kelvax::EConvertError &) {
        return std::nullopt;
    }
}

} // namespace

TEST(TaggedValue, ConversionsToIntegers) {
    struct Case {
        const char *what;
        TTaggedValue value;
        // For both widths, nullopt means that the conversion must throw.
        std::optional<int32_t> as32;
        std::optional<int64_t> as64;
    };
    // The 32-bit range applies to the rounded number, not to the double itself. 2147483647.4
    // rounds down to INT32_MAX and fits; 2147483647.5 is a tie, goes to the even 2147483648 and
    // fits 64 bits only. At the other end -2147483648.5 ties to the even INT32_MIN and still fits.
    // 1e19 is beyond 64 bits too. True is -1, not 1.
    const Case cases[] = {
        {"empty", TTaggedValue(), std::nullopt, std::nullopt},
        {"null", TTaggedValue::Null(), std::nullopt, std::nullopt},
        {"true", TTaggedValue::FromBoolean(true), -1, -1},
        {"false", TTaggedValue::FromBoolean(false), 0, 0},
        {"int", TTaggedValue::FromInt32(-123456), -123456, -123456},
        {"int max", TTaggedValue::FromInt32(INT32_MAX), INT32_MAX, INT32_MAX},
        // Doubles round to the nearest integer, ties to even.
        {"2.5", TTaggedValue::FromDouble(2.5), 2, 2},
        {"3.5", TTaggedValue::FromDouble(3.5), 4, 4},
        {"-2.5", TTaggedValue::FromDouble(-2.5), -2, -2},
        {"-3.5", TTaggedValue::FromDouble(-3.5), -4, -4},
        {"2.4999", TTaggedValue::FromDouble(2.4999), 2, 2},
        {"-0.6", TTaggedValue::FromDouble(-0.6), -1, -1},
        {"2147483647.4", TTaggedValue::FromDouble(2147483647.4), INT32_MAX, 2147483647},
        {"2147483647.5", TTaggedValue::FromDouble(2147483647.5), std::nullopt, 2147483648},
        {"-2147483648.5", TTaggedValue::FromDouble(-2147483648.5), INT32_MIN, -2147483648LL},
        {"-2147483649", TTaggedValue::FromDouble(-2147483649.0), std::nullopt, -2147483649LL},
        {"1e19", TTaggedValue::FromDouble(1e19), std::nullopt, std::nullopt},
        {"nan", TTaggedValue::FromDouble(std::nan("")), std::nullopt, std::nullopt},
        {"inf", TTaggedValue::FromDouble(INFINITY), std::nullopt, std::nullopt},
        // Texts parse as decimal or hexadecimal numbers.
        {"text 42", TTaggedValue::FromText("42"), 42, 42},
        {"text -7", TTaggedValue::FromText("-7"), -7, -7},
        {"text $1F", TTaggedValue::FromText("$1F"), 31, 31},
        {"text 0x10", TTaggedValue::FromText("0x10"), 16, 16},
        {"text 4294967296", TTaggedValue::FromText("4294967296"), std::nullopt, 4294967296LL},
        {"text empty", TTaggedValue::FromText(""), std::nullopt, std::nullopt},
        {"text 12a", TTaggedValue::FromText("12a"), std::nullopt, std::nullopt},
        {"text ' 1'", TTaggedValue::FromText(" 1"), std::nullopt, std::nullopt},
        {"text -", TTaggedValue::FromText("-"), std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(To32(c.value), c.as32);
        EXPECT_EQ(To64(c.value), c.as64);
    }
}

TEST(TaggedValue, AssignmentReplacesKindAndContent) {
    TTaggedValue value = TTaggedValue::FromText("hello");
    // Going from text to a number must drop the old text as well as change the kind; going back
    // must leave no trace of the number.
    value.SetUInt16(65535);
    EXPECT_EQ(value.Kind(), kelvax::TValueKind::UInt16);
    EXPECT_EQ(value.Unsigned(), 65535u);
    EXPECT_TRUE(value.Text().empty());
    value.SetText("again");
    EXPECT_EQ(value.Kind(), kelvax::TValueKind::Text);
    EXPECT_EQ(value.Text(), "again");
}

TEST(ReturnMapping, EachKindBecomesItsEngineValue) {
    kelvax::php5::TPHP5Engine engine;
    engine.Bind(kelvax::engine::Bind(kelvax::engine::kEngineLibrary));
    ASSERT_TRUE(engine.Functions().bound);
    // The thread's engine blocks before, which a test of the stand-in engine run earlier in the
    // same request may have left.
    const int blocks_before = host_live_blocks();

    TTaggedValue u8, u16, u32_top, u32_max, u32_mid;
    u8.SetUInt8(255);
    u16.SetUInt16(65535);
    u32_top.SetUInt32(2147483648u);
    u32_max.SetUInt32(4294967295u);
    u32_mid.SetUInt32(2147483647u);
    struct Case {
        const char *what;
        TTaggedValue value;
        uint8_t type;
        long integer;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", TTaggedValue(), IS_NULL, 0, ""},
        {"null", TTaggedValue::Null(), IS_NULL, 0, ""},
        {"true", TTaggedValue::FromBoolean(true), IS_BOOL, 1, ""},
        {"false", TTaggedValue::FromBoolean(false), IS_BOOL, 0, ""},
        {"int", TTaggedValue::FromInt32(-5), IS_LONG, -5, ""},
        {"u8", u8, IS_LONG, 255, ""},
        {"u16", u16, IS_LONG, 65535, ""},
        {"u32 2^31", u32_top, IS_LONG, -2147483648L, ""},
        {"u32 max", u32_max, IS_LONG, -1, ""},
        {"u32 2^31-1", u32_mid, IS_LONG, 2147483647L, ""},
        {"text", TTaggedValue::FromText("abc"), IS_STRING, 0, "abc"},
        {"text cut at zero", TTaggedValue::FromText(std::string("ab\0c", 4)), IS_STRING, 0, "ab"},
        {"empty text", TTaggedValue::FromText(""), IS_STRING, 0, ""},
        {"bytes whole", Bytes(std::string("ab\0c", 4)), IS_STRING, 0, std::string("ab\0c", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zval ret{};
        ret.type = 0xEE;
        kelvax::MapReturnValue(c.value, ret, engine);
        ASSERT_EQ(ret.type, c.type);
        if (c.type == IS_LONG || c.type == IS_BOOL) {
            EXPECT_EQ(ret.value.lval, c.integer);
        }
        if (c.type == IS_STRING) {
            ASSERT_EQ(ret.value.str.len, static_cast<int>(c.bytes.size()));
            EXPECT_EQ(std::string(ret.value.str.val, c.bytes.size()), c.bytes);
            EXPECT_EQ(ret.value.str.val[c.bytes.size()], '\0') << "engine strings end in a zero";
        }
        host_zval_dtor(&ret);
    }
    TTaggedValue dbl = TTaggedValue::FromDouble(-0.25);
    zval ret{};
    kelvax::MapReturnValue(dbl, ret, engine);
    EXPECT_EQ(ret.type, IS_DOUBLE);
    EXPECT_EQ(ret.value.dval, -0.25);
    EXPECT_EQ(host_live_blocks(), blocks_before);
}

// A value that held a large text or bytes does not keep their memory once it holds something else.
TEST(TaggedValue, LetsGoOfTheMemoryOfLargeBytes) {
    constexpr size_t kLarge = 1 << 20;
    struct Case {
        const char *what;
        // The step applied to a value that already holds kLarge bytes.
        std::function<void(TTaggedValue &)> next;
        kelvax::TValueKind kind;
    };
    // Short bytes are the subtle case: the kind stays Bytes, yet the large buffer must still go.
    const Case cases[] = {
        {"a scalar", [](TTaggedValue &v) { v.SetUInt8(7); }, kelvax::TValueKind::UInt8},
        {"null", [](TTaggedValue &v) { v.SetNull(); }, kelvax::TValueKind::Null},
        {"short bytes", [](TTaggedValue &v) { v.SetBytes(std::string("ab")); },
         kelvax::TValueKind::Bytes},
        {"released", [](TTaggedValue &v) { v.ReleaseBytes(); }, kelvax::TValueKind::Empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TTaggedValue value = Bytes(std::string(kLarge, 'x'));
        c.next(value);
        EXPECT_EQ(value.Kind(), c.kind);
        // Capacity is checked rather than size, because a std::string that is cleared or assigned
        // something shorter usually keeps its buffer. The limit leaves room for small buffers but
        // is far below the 1048576 bytes held before.
        EXPECT_LT(value.Text().capacity(), 1024u);
    }
    TTaggedValue text = TTaggedValue::FromText("joystick");
    // ReleaseBytes depends on the kind: it empties the Bytes value in the table above, but here
    // both the kind and the content must survive.
    text.ReleaseBytes();
    EXPECT_EQ(text.Kind(), kelvax::TValueKind::Text) << "only bytes are released";
    EXPECT_EQ(text.Text(), "joystick");
}
