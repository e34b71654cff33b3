/*
 * Checks the C functions that build driver values: the order in which they test their arguments,
 * the type each one creates, and who owns what once a value is put into a list or map. Handles are
 * made through the C calls and then held in ValuePtr, and the tests look inside them through the
 * variant in data. Containers take copies: a list can be appended to itself, and a host may go on
 * changing a value it has already stored.
 */
#include "ChecksTable.hpp"

namespace qob::testing {
namespace {

// Wraps the out-parameter style of the create functions. A failed status is recorded without
// stopping the test, and the handle returned is then whatever the call left in value, null at the
// start.
ValuePtr create(int (*make)(qob_driver_value **, qob_driver_error **)) {
    qob_driver_value *value = nullptr;
    EXPECT_EQ(make(&value, nullptr), 0);
    return ValuePtr(value);
}

TEST(ValueBuildersTest, ArgumentChecksRunInOrder) {
    ValuePtr list = create(qob_driver_value_list_create);
    ValuePtr map = create(qob_driver_value_map_create);
    // The lambda captures nothing, so it converts to the plain function pointer that create takes,
    // with the number 3 fixed inside it.
    ValuePtr number =
        create([](qob_driver_value **out, qob_driver_error **e) { return qob_driver_value_int64_create(3, out, e); });
    // These two hold typed vectors rather than the list kind that list_create makes. The append
    // cases below expect them to be refused as "not a list", just like a number.
    ValuePtr floats(new qob_driver_value(makeValue(std::vector<float>{1.0f})));
    ValuePtr texts(new qob_driver_value(makeValue(std::vector<std::string>{"a"})));
    qob_driver_value *l = list.get(), *m = map.get(), *n = number.get();
    // Status 100 goes with a null argument and 400 with a value of the wrong type.
    const Outcome noOut = failed(100, "out_value must not be null");
    const Outcome noValue = failed(100, "value must not be null");
    const Outcome noList = failed(100, "list must not be null");
    const Outcome notList = failed(400, "value is not a list");
    const Outcome noMap = failed(100, "map must not be null");
    const Outcome notMap = failed(400, "value is not a map");
    const Outcome noKey = failed(100, "key must not be null");
    // Where a case passes several bad arguments, the expected message shows which check comes
    // first. For example, map_set_string with all three null reports the key; with a key given, it
    // reports the value before the map. The two successful calls stand last.
    runChecks({
        {"null create", [](auto e) { return qob_driver_value_null_create(nullptr, e); }, noOut},
        {"bool create", [](auto e) { return qob_driver_value_bool_create(true, nullptr, e); }, noOut},
        {"string create out first", [](auto e) { return qob_driver_value_string_create(nullptr, nullptr, e); }, noOut},
        {"string create value",
         [](auto e) {
             // The pointer is a non-null marker that is never dereferenced. The call must set it
             // to null before it refuses the missing value; otherwise the lambda returns -1, which
             // does not match the expected status.
             qob_driver_value *out = reinterpret_cast<qob_driver_value *>(1);
             const int status = qob_driver_value_string_create(nullptr, &out, e);
             return out == nullptr ? status : -1;
         },
         noValue},
        {"list create", [](auto e) { return qob_driver_value_list_create(nullptr, e); }, noOut},
        {"map create", [](auto e) { return qob_driver_value_map_create(nullptr, e); }, noOut},
        {"append to null", [](auto e) { return qob_driver_value_list_append_null(nullptr, e); }, noList},
        {"append to int64", [&](auto e) { return qob_driver_value_list_append_bool(n, true, e); }, notList},
        {"append to float list", [&](auto e) { return qob_driver_value_list_append_double(floats.get(), 1.0, e); },
         notList},
        {"append to string list", [&](auto e) { return qob_driver_value_list_append_int64(texts.get(), 1, e); },
         notList},
        {"append to map", [&](auto e) { return qob_driver_value_list_append_int64(m, 1, e); }, notList},
        {"append string value first", [](auto e) { return qob_driver_value_list_append_string(nullptr, nullptr, e); },
         noValue},
        {"append string list", [](auto e) { return qob_driver_value_list_append_string(nullptr, "s", e); }, noList},
        {"append value first", [](auto e) { return qob_driver_value_list_append_value(nullptr, nullptr, e); }, noValue},
        {"append value not list", [&](auto e) { return qob_driver_value_list_append_value(n, n, e); }, notList},
        {"set key before map", [](auto e) { return qob_driver_value_map_set_int64(nullptr, nullptr, 1, e); }, noKey},
        {"set on null map", [](auto e) { return qob_driver_value_map_set_null(nullptr, "k", e); }, noMap},
        {"set on list", [&](auto e) { return qob_driver_value_map_set_bool(l, "k", true, e); }, notMap},
        {"set string key first", [&](auto e) { return qob_driver_value_map_set_string(nullptr, nullptr, nullptr, e); },
         noKey},
        {"set string value before map",
         [](auto e) { return qob_driver_value_map_set_string(nullptr, "k", nullptr, e); }, noValue},
        {"set value before map", [](auto e) { return qob_driver_value_map_set_value(nullptr, "k", nullptr, e); },
         noValue},
        {"set value on list", [&](auto e) { return qob_driver_value_map_set_value(l, "k", n, e); }, notMap},
        {"append works", [&](auto e) { return qob_driver_value_list_append_string(l, "s", e); }, ok()},
        {"set works", [&](auto e) { return qob_driver_value_map_set_double(m, "d", 0.5, e); }, ok()},
    });
    // The table has one successful append for this list, yet two elements are expected because
    // that check is run twice. The refused calls on the list must add nothing.
    EXPECT_EQ(std::get<kValueList>(l->data)->elements.size(), 2u) << "two successful appends (with and without slot)";
    // Freeing a null handle with no error slot has only to return.
    qob_driver_value_free(nullptr, nullptr);
}

TEST(ValueBuildersTest, CreatedValuesHoldWhatWasAsked) {
    struct Case {
        const char *name;
        std::function<int(qob_driver_value **)> make;
        int type;
    };
    const Case cases[] = {
        {"null", [](auto out) { return qob_driver_value_null_create(out, nullptr); }, QOB_DRIVER_TYPE_NULL},
        {"bool", [](auto out) { return qob_driver_value_bool_create(false, out, nullptr); }, QOB_DRIVER_TYPE_BOOL},
        {"int64", [](auto out) { return qob_driver_value_int64_create(-1, out, nullptr); }, QOB_DRIVER_TYPE_INT64},
        {"double", [](auto out) { return qob_driver_value_double_create(1.5, out, nullptr); }, QOB_DRIVER_TYPE_DOUBLE},
        {"string", [](auto out) { return qob_driver_value_string_create("s", out, nullptr); }, QOB_DRIVER_TYPE_STRING},
        {"list", [](auto out) { return qob_driver_value_list_create(out, nullptr); }, QOB_DRIVER_TYPE_LIST},
        {"map", [](auto out) { return qob_driver_value_map_create(out, nullptr); }, QOB_DRIVER_TYPE_MAP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qob_driver_value *value = nullptr;
        // On failure this stops the test before value is read. On success ValuePtr takes the
        // handle over, so each round frees its own.
        ASSERT_EQ(c.make(&value), 0);
        ValuePtr owned(value);
        EXPECT_EQ(valueTypeOf(*value), c.type);
    }
}

// The list [1] becomes [1, [1]]. Storing the list itself instead of a clone would make it contain
// itself.
TEST(ValueBuildersTest, AListAppendedToItselfGainsACloneOfItsFormerState) {
    ValuePtr list = create(qob_driver_value_list_create);
    ASSERT_EQ(qob_driver_value_list_append_int64(list.get(), 1, nullptr), 0);
    ASSERT_EQ(qob_driver_value_list_append_value(list.get(), list.get(), nullptr), 0);
    const auto &elements = std::get<kValueList>(list->data)->elements;
    ASSERT_EQ(elements.size(), 2u);
    // One element, not two, shows that the clone was taken before the outer list grew.
    EXPECT_EQ(std::get<kValueList>(elements[1].data)->elements.size(), 1u);
    // The variant holds a pointer to the list, so this compares identity: the inner list must be a
    // separate object.
    EXPECT_NE(std::get<kValueList>(elements[1].data), std::get<kValueList>(list->data));
}

TEST(ValueBuildersTest, AMapKeySetTwiceKeepsTheSecondValueAndHostChangesStayOutside) {
    ValuePtr map = create(qob_driver_value_map_create);
    ValuePtr inner = create(qob_driver_value_list_create);
    ASSERT_EQ(qob_driver_value_map_set_string(map.get(), "k", "first", nullptr), 0);
    ASSERT_EQ(qob_driver_value_map_set_value(map.get(), "k", inner.get(), nullptr), 0);
    // The list is changed only after it was stored in the map. The order matters, since the last
    // check shows that this append does not reach the stored copy.
    ASSERT_EQ(qob_driver_value_list_append_null(inner.get(), nullptr), 0);
    const ValueMap &entries = *std::get<kValueMap>(map->data);
    // A single entry means that the second set replaced "first" rather than adding a duplicate
    // key, even though the type changed from string to list.
    ASSERT_EQ(entries.size(), 1u);
    // find gives a null pointer for a missing key, so this must hold before the next line
    // dereferences it.
    ASSERT_NE(entries.find("k"), nullptr);
    EXPECT_TRUE(std::get<kValueList>(entries.find("k")->data)->elements.empty());
}

} // namespace
} // namespace qob::testing
