// Text comes in whole or not at all: through parameters, direct creation and
// string literals, what is not UTF-8 or would be cut at a NUL is refused with
// an error naming where it came from; what is accepted comes back unchanged.
#include "DriverDatabase.hpp"

#include <functional>

namespace qob::testing {
namespace {

// In Latin-1 the byte E9 is one letter, but in UTF-8 it opens a three-byte sequence. Here the
// terminating NUL follows it, so the sequence is incomplete and the text is invalid.
const char kLatin1[] = "caf\xE9";

// A string list may hold numerals and plain text side by side. Here "42" and "-3.5" become
// numbers, while "Nan", "inf", "0x1A" and " 42" with its leading space stay text.
TEST(TextIntakeTest, StringListElementsKeepTheirTextThroughAStoreAndAFind) {
    DriverDatabase db;
    ParamsPtr params = newParams();
    const char *const names[] = {"Nan", "Infinity", "inf", "0x1A", " 42", "42", "-3.5"};
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "names", names, 7, nullptr), 0);
    ASSERT_EQ(db.run("CREATE (:Codes {names: $names})", params.get()).outcome, ok());

    const Ran stored = db.run("MATCH (c:Codes) UNWIND c.names AS n RETURN n");
    ASSERT_EQ(stored.outcome, ok());
    // The printed rows look the same for a number and for its text, so this comparison checks
    // spelling and order only. The query with n + 1 tells the two kinds apart.
    const std::vector<std::vector<std::string>> expected = {{"Nan"},  {"Infinity"}, {"inf"}, {"0x1A"},
                                                            {" 42"}, {"42"},       {"-3.5"}};
    EXPECT_EQ(stored.rows, expected);
    // Numbers add, texts concatenate.
    const Ran added = db.run("MATCH (c:Codes) UNWIND c.names AS n RETURN n + 1 AS m");
    // The text " 42" gains a character and gives " 421", whereas "42" is added to and gives "43".
    const std::vector<std::vector<std::string>> sums = {{"Nan1"}, {"Infinity1"}, {"inf1"}, {"0x1A1"},
                                                        {" 421"}, {"43"},        {"-2.5"}};
    EXPECT_EQ(added.rows, sums);
    // The code is bound as a string, so a match needs the stored element to be text too. Had " 42"
    // been turned into the number 42, the count would not be 1.
    for (const char *code : {"inf", "0x1A", " 42"}) {
        ParamsPtr find = newParams();
        qob_driver_params_set_string(find.get(), "code", code, nullptr);
        const Ran found = db.run("MATCH (c:Codes) WHERE $code IN c.names RETURN count(c) AS n", find.get());
        EXPECT_EQ(found.rows, (std::vector<std::vector<std::string>>{{"1"}})) << code;
    }
}

TEST(TextIntakeTest, TextThatIsNotUtf8IsRefusedWhereItComesIn) {
    ParamsPtr params = newParams();
    qob_driver_params *p = params.get();
    const char *const list[] = {"ok", kLatin1};
    qob_driver_value *map = nullptr;
    qob_driver_value_map_create(&map, nullptr);
    ValuePtr owned(map);
    // The status of this call is not looked at: the refusal is expected later, when the map is
    // bound as a parameter in the "map key" case.
    qob_driver_value_map_set_int64(map, kLatin1, 1, nullptr);
    const std::string refused = "holds text that is not valid UTF-8";
    struct Case {
        const char *name;
        std::function<int(qob_driver_error **)> call;
        Outcome expected;
    };
    // The list puts a valid element before the bad one, so the check has to go past the first. In
    // the last case the name itself is bad, and the expected message does not quote it.
    const std::vector<Case> cases = {
        {"string", [&](auto e) { return qob_driver_params_set_string(p, "s", kLatin1, e); },
         failed(QOB_DRIVER_INVALID_ARGUMENT, "parameter 's' " + refused)},
        {"string list", [&](auto e) { return qob_driver_params_set_string_list(p, "l", list, 2, e); },
         failed(QOB_DRIVER_INVALID_ARGUMENT, "parameter 'l' " + refused)},
        {"map key", [&](auto e) { return qob_driver_params_set_value(p, "m", map, e); },
         failed(QOB_DRIVER_INVALID_ARGUMENT, "parameter 'm' " + refused)},
        {"name", [&](auto e) { return qob_driver_params_set_int64(p, kLatin1, 1, e); },
         failed(QOB_DRIVER_INVALID_ARGUMENT, "parameter name is not valid UTF-8")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.call), c.expected);
    }
    // The four calls share one parameter set, so it stays empty only if no refused call leaves an
    // entry, not even the valid "ok" of the list.
    EXPECT_TRUE(p->values.empty());

    DriverDatabase db;
    std::uint64_t id = 0;
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_create_node(db.get(), kLatin1, nullptr, &id, e); }),
              failed(QOB_DRIVER_INVALID_ARGUMENT, "label is not valid UTF-8"));
    // This valid node serves as both ends of the edge, so the edge type is the only bad argument.
    const std::uint64_t a = db.createNode("A");
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_create_edge(db.get(), a, a, kLatin1, nullptr, &id, e); }),
              failed(QOB_DRIVER_INVALID_ARGUMENT, "edge_type is not valid UTF-8"));
    // The count of 1 is the node A alone: the refused label created no node.
    EXPECT_EQ(db.run("MATCH (n) RETURN count(n) AS n").rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

// A numeral in a string list is read as the double it spells down to the
// smallest subnormal; one beyond the double range is refused, not kept as text.
TEST(TextIntakeTest, StringListNumeralsOutsideTheDoubleRangeAreRefused) {
    DriverDatabase db;
    ParamsPtr params = newParams();
    // These are the smallest subnormal, the largest finite double, and a zero whose huge negative
    // exponent changes nothing. Zero is exact, so it is not out of range.
    const char *const kept[] = {"4.9e-324", "1.7976931348623157e308", "0e-999"};
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "l", kept, 3, nullptr), 0);
    // The comparisons show that the elements arrive as numbers. For 4.9e-324, x > 0 is true and x
    // = 0 is false, so it was not rounded down to zero.
    const Ran ran = db.run("UNWIND $l AS x RETURN x > 0 AS positive, x = 0 AS zero", params.get());
    ASSERT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"true", "false"}, {"true", "false"}, {"false", "true"}}));

    // The value 1e-400 is not zero but lies below the smallest subnormal, so reading it as 0 would
    // lose it. That sets it apart from 0e-999 above.
    for (const char *numeral : {"1e400", "-1e400", "1e-400"}) {
        ParamsPtr refused = newParams();
        const char *const list[] = {"ok", numeral};
        EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_params_set_string_list(refused.get(), "l", list, 2, e); }),
                  failed(QOB_DRIVER_INVALID_ARGUMENT, std::string("parameter 'l' holds the numeral ") + numeral +
                                                          ", which is out of the range of a 64-bit float"))
            << numeral;
        EXPECT_TRUE(refused->values.empty());
    }
}

// The engine holds no text with a NUL, so a C string handed out is the whole text.
TEST(TextIntakeTest, NulNeverEntersSoTextComesBackWhole) {
    DriverDatabase db;
    // The doubled backslash leaves the escape for the query parser to decode, so the C string
    // passed in holds no NUL itself.
    EXPECT_EQ(db.run("RETURN 'a\\u0000b' AS s").outcome.message,
              "Plan generation failed: String literal holds a NUL character (\\u0000)");
    const Ran ran = db.run("RETURN 'a\\u0001b' + 'c' AS s, size('a\\u0001b' + 'c') AS n");
    ASSERT_EQ(ran.outcome, ok());
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // split, b and c would become part of it.
    EXPECT_EQ(ran.rows[0][0], "a\x01" "bc");
    // The escape decodes to one character, so a, U+0001, b and c make 4.
    EXPECT_EQ(ran.rows[0][1], "4");
}

} // namespace
} // namespace qob::testing
