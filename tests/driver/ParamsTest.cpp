/*
 * Checks how the driver's parameter setters validate, store and convert what a caller passes. The
 * tests call the C functions and then look straight into the params object's values map, so they
 * see what was stored and not just the return code. They cover refused arguments, replacing a
 * name, the engine value each kind turns into, and the independence of a stored value from the
 * caller's.
 */
#include "ChecksTable.hpp"

namespace qob::testing {
namespace {

TEST(ParamsTest, ArgumentChecksRunInOrder) {
    ParamsPtr params = newParams();
    qob_driver_params *p = params.get();
    const float floats[] = {1.0f};
    // The null sits after a good element, so the list can only be refused by looking past the
    // first entry.
    const char *const withNull[] = {"a", nullptr};
    ValuePtr value;
    {
        qob_driver_value *raw = nullptr;
        ASSERT_EQ(qob_driver_value_int64_create(1, &raw, nullptr), 0);
        value.reset(raw);
    }
    const qob_driver_value *v = value.get();
    const Outcome noParams = failed(100, "params must not be null");
    const Outcome noKey = failed(100, "key must not be null");
    // Rows with two bad arguments fix the order of the checks: null params with a null key must
    // report the params, and a null key with a null value must report the key. A null array is
    // refused with count 1 or 2 but accepted with count 0. The last two rows succeed and store "f"
    // and "", which the lines after the table read back.
    runChecks({
        {"create without out_params", [](auto e) { return qob_driver_params_create(nullptr, e); },
         failed(100, "out_params must not be null")},
        {"null before key", [](auto e) { return qob_driver_params_set_null(nullptr, nullptr, e); }, noParams},
        {"null key", [&](auto e) { return qob_driver_params_set_null(p, nullptr, e); }, noKey},
        {"bool params", [](auto e) { return qob_driver_params_set_bool(nullptr, "k", true, e); }, noParams},
        {"int64 key", [&](auto e) { return qob_driver_params_set_int64(p, nullptr, 1, e); }, noKey},
        {"double params", [](auto e) { return qob_driver_params_set_double(nullptr, "k", 1.0, e); }, noParams},
        {"string key before value", [&](auto e) { return qob_driver_params_set_string(p, nullptr, nullptr, e); },
         noKey},
        {"string value", [&](auto e) { return qob_driver_params_set_string(p, "k", nullptr, e); },
         failed(100, "value must not be null")},
        {"float list values", [&](auto e) { return qob_driver_params_set_float_list(p, "k", nullptr, 1, e); },
         failed(100, "values must not be null when count is non-zero")},
        {"float list params first",
         [&](auto e) { return qob_driver_params_set_float_list(nullptr, "k", floats, 1, e); }, noParams},
        {"string list values", [&](auto e) { return qob_driver_params_set_string_list(p, "k", nullptr, 2, e); },
         failed(100, "values must not be null when count is non-zero")},
        {"string list element", [&](auto e) { return qob_driver_params_set_string_list(p, "k", withNull, 2, e); },
         failed(100, "string list values must not be null")},
        {"value params", [&](auto e) { return qob_driver_params_set_value(nullptr, "k", v, e); }, noParams},
        {"value key", [&](auto e) { return qob_driver_params_set_value(p, nullptr, v, e); }, noKey},
        {"value null", [&](auto e) { return qob_driver_params_set_value(p, "k", nullptr, e); },
         failed(100, "value must not be null")},
        {"empty float list", [&](auto e) { return qob_driver_params_set_float_list(p, "f", nullptr, 0, e); }, ok()},
        {"empty key", [&](auto e) { return qob_driver_params_set_int64(p, "", 5, e); }, ok()},
    });
    EXPECT_TRUE(std::get<kFloatList>(p->values.at("f").data).empty());
    EXPECT_EQ(std::get<kInt64>(p->values.at("").data), 5);
    // Several rows above pass valid params and the key "k" with a bad value, so one insertion made
    // before its check would show up here.
    EXPECT_EQ(p->values.count("k"), 0u) << "a failed check must not insert the key";
    qob_driver_params_free(nullptr);
}

TEST(ParamsTest, SettingANameReplacesItsValueAndFailuresKeepTheOldOne) {
    ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "x", "text", nullptr), 0);
    // The second call changes the type as well as the value, so the old text must be gone entirely
    // and the map must still hold one entry.
    ASSERT_EQ(qob_driver_params_set_int64(params.get(), "x", 7, nullptr), 0);
    ASSERT_EQ(params->values.size(), 1u);
    EXPECT_EQ(std::get<kInt64>(params->values.at("x").data), 7);

    const char *const withNull[] = {"a", nullptr};
    // The first element is valid and the second null. The call must fail before it touches the
    // entry, leaving the 7 in place rather than a partial list.
    EXPECT_EQ(qob_driver_params_set_string_list(params.get(), "x", withNull, 2, nullptr), 100);
    EXPECT_EQ(std::get<kInt64>(params->values.at("x").data), 7);
}

TEST(ParamsTest, EveryKindReachesTheEngineAsItsEngineValue) {
    ParamsPtr params = newParams();
    qob_driver_params *p = params.get();
    // 0.5 is exact in binary but 0.1 is not, so the second float reveals how the widening to
    // double is done.
    const float floats[] = {0.5f, 0.1f};
    const char *const texts[] = {"1", "2.5", "x"};
    ASSERT_EQ(qob_driver_params_set_null(p, "null", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_bool(p, "bool", true, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_int64(p, "int", INT64_MIN, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_double(p, "double", -0.25, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string(p, "string", "héllo", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_float_list(p, "floats", floats, 2, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string_list(p, "texts", texts, 3, nullptr), 0);

    using graph::PropertyList;
    using graph::PropertyValue;
    // Floats are widened as they are: 0.1f becomes about 0.100000001, which differs from the
    // double 0.1, hence the cast. Elements of a string list are converted by their look: "1"
    // arrives as an integer, "2.5" as a double and "x" stays text.
    const std::pair<const char *, PropertyValue> expected[] = {
        {"null", PropertyValue()},
        {"bool", PropertyValue(true)},
        {"int", PropertyValue(std::int64_t{INT64_MIN})},
        {"double", PropertyValue(-0.25)},
        {"string", PropertyValue("héllo")},
        {"floats", PropertyValue(PropertyList{PropertyValue(0.5), PropertyValue(static_cast<double>(0.1f))})},
        {"texts", PropertyValue(PropertyList{PropertyValue(std::int64_t{1}), PropertyValue(2.5), PropertyValue("x")})},
    };
    for (const auto &[name, value] : expected) {
        // Names the parameter in a failure message, as the loop runs the same expectation for
        // every kind.
        SCOPED_TRACE(name);
        EXPECT_EQ(toEngineValue(p->values.at(name)), value);
    }
}

TEST(ParamsTest, SetValueStoresAClone) {
    ParamsPtr params = newParams();
    qob_driver_value *list = nullptr;
    ASSERT_EQ(qob_driver_value_list_create(&list, nullptr), 0);
    // The caller keeps ownership of the list even after set_value, so it is released here and not
    // by the params.
    ValuePtr owned(list);
    ASSERT_EQ(qob_driver_value_list_append_int64(list, 1, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_value(params.get(), "list", list, nullptr), 0);
    // Changes the caller's list after it was stored. The params must still hold one element; two
    // would mean that both share the same list.
    ASSERT_EQ(qob_driver_value_list_append_int64(list, 2, nullptr), 0);
    EXPECT_EQ(std::get<kValueList>(params->values.at("list").data)->elements.size(), 1u);
}

} // namespace
} // namespace qob::testing
