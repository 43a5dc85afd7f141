/*
 * Checks the readers and writers of the skill records by comparing whole strings. Input text goes
 * through one of the four parsers, and the outcome is flattened to one string, either the record
 * printed back as compact JSON or the error, so that a single table can hold successes and
 * failures side by side. The later tests cover the nesting limit, which needs inputs too large for
 * a table, and the indented and compact printers. No state is shared between the tests beyond one
 * constant text.
 */
#include <gtest/gtest.h>

#include <string>

#include "skills/skill_readers.hpp"

namespace tarnwick::skills {
namespace {

// Selects the parser for a table row. A value is needed because the four parsers return different
// record types and so can't share one plain function pointer.
enum class File { skills_config, custom, evolution, market };

// The record as its compact JSON, or the reader's error: message only, or with position when
// the expectation carries " at line ".
std::string read(File file, const std::string& text, bool with_position) {
    // Generic so that one body serves all four result types; the matching to_json overload is
    // picked from the parsed type.
    const auto show = [&](const auto& parsed) -> std::string {
        // The error's text() carries the line and column, while message leaves them out, so a row
        // can ignore the position when it isn't the point.
        if (!parsed) return with_position ? parsed.error().text() : parsed.error().message;
        return to_json(*parsed).dump();
    };
    switch (file) {
        case File::skills_config:
            return show(parse_skills_config(text));
        case File::custom:
            return show(parse_custom_skills_config(text));
        case File::evolution:
            return show(parse_evolution_skills_config(text));
        case File::market:
            return show(parse_cloud_market_skills_config(text));
    }
    // Reached only by a value outside the four enumerators, as each case above returns.
    return {};
}

// One case of the table: the text given to the parser chosen by file, and the exact string that
// read() must give back for it.
struct Row {
    File file;
    std::string input;
    std::string expected;
};

// Wraps an entry in the outer object, so a row shows only the part it tests. The entry may be an
// object or a positional array: ["n", "CUSTOM"] becomes {"skills": [["n", "CUSTOM"]]}.
std::string custom_entry(const std::string& entry) {
    return R"({"skills": [)" + entry + "]}";
}
// The text is pasted in unchecked, so several entries separated by commas also work; the row about
// one bad entry passes four this way.
std::string evolution_entry(const std::string& entry) {
    return R"({"skills": [)" + entry + "]}";
}

// The record expected from three different inputs: optional keys left out, version given as null,
// and the positional form without its last element. Sharing the text shows that they all end in
// the same defaults, null for version and author and 0 for imported_time.
const std::string custom_defaults =
    R"({"skills":[{"name":"n","import_source":"CUSTOM","version":null,"author":null,"imported_time":0}]})";

// Records can be given as objects or as arrays in field order. An array may stop early only where
// the remaining fields have defaults: four of five elements suffice for a custom skill, but three
// don't, although the object form may omit version and author. When several required keys are
// absent, the first in field order is named, so {"version": "1"} reports name and not
// import_source. A repeated known key is an error even if its first value was null, whereas
// unknown keys may repeat freely.
TEST(SkillReaders, TableOfRecordsAndMessages) {
    // The time rows follow the edges of the number types. 9223372036854775808 is 2^63, one above
    // the largest i64 but still an unsigned 64-bit integer, so it is an invalid value.
    // 18446744073709551616 is 2^64, which fits neither, so it is read as floating point and
    // becomes an invalid type. The smallest i64, -9223372036854775808, is accepted. Whole numbers
    // written as 1.0 or 1e3 are still refused, and so is -0, which is read as -0.0.
    const std::vector<Row> rows{
        // SkillsConfig: forms, unknown and repeated keys.
        {File::skills_config, R"({"disabled_skills": []})", R"({"disabled_skills":[]})"},
        {File::skills_config, "{}", "missing field `disabled_skills`"},
        {File::skills_config, R"({"disabled_skills": ["a"], "other": {"x": [1, 2, {"y": null}]}})",
         R"({"disabled_skills":["a"]})"},
        {File::skills_config, R"({"disabled_skills": [], "disabled_skills": ["a"]})",
         "duplicate field `disabled_skills`"},
        {File::skills_config, R"({"other": 1, "other": 2, "disabled_skills": []})",
         R"({"disabled_skills":[]})"},
        {File::skills_config, R"({"Disabled_skills": []})", "missing field `disabled_skills`"},
        {File::skills_config, R"([["a", "b"]])", R"({"disabled_skills":["a","b"]})"},
        {File::skills_config, "[]", "invalid length 0, expected struct SkillsConfig with 1 element"},
        {File::skills_config, R"([["a"], 1])", "trailing characters"},
        {File::skills_config, R"([["a"],])", "trailing comma"},
        {File::skills_config, R"({"disabled_skills": ["a",]})", "trailing comma"},
        // Wrong types.
        {File::skills_config, "null", "invalid type: null, expected struct SkillsConfig"},
        {File::skills_config, "true", "invalid type: boolean `true`, expected struct SkillsConfig"},
        {File::skills_config, R"("x\"y")", R"(invalid type: string "x\"y", expected struct SkillsConfig)"},
        {File::skills_config, R"({"disabled_skills": null})", "invalid type: null, expected a sequence"},
        {File::skills_config, R"({"disabled_skills": [5]})", "invalid type: integer `5`, expected a string"},
        {File::skills_config, R"({"disabled_skills": ["a", null]})", "invalid type: null, expected a string"},
        {File::skills_config, R"({"disabled_skills": [{}]})", "invalid type: map, expected a string"},
        // Whole-text rules.
        {File::skills_config, "", "EOF while parsing a value at line 1 column 0"},
        {File::skills_config, " \n\t ", "EOF while parsing a value"},
        {File::skills_config, "{\"disabled_skills\": []}\n   \r\n", R"({"disabled_skills":[]})"},
        {File::skills_config, R"({"disabled_skills": []} x)", "trailing characters"},
        {File::skills_config, "\xEF\xBB\xBF{\"disabled_skills\": []}", "expected value at line 1 column 1"},
        {File::skills_config, R"({"disabled_skills": ["a\u00e9\ud83d\ude00"]})",
         "{\"disabled_skills\":[\"a\xC3\xA9\xF0\x9F\x98\x80\"]}"},

        // CustomSkillMeta.
        {File::custom, R"({"Skills": []})", "missing field `skills`"},
        {File::custom, "[]", "invalid length 0, expected struct CustomSkillsConfig with 1 element"},
        {File::custom, custom_entry(R"({"name": "n", "import_source": "CUSTOM"})"), custom_defaults},
        {File::custom, custom_entry(R"({"name": "n", "import_source": "CUSTOM", "version": null})"),
         custom_defaults},
        {File::custom, custom_entry(R"({"name": "n"})"), "missing field `import_source`"},
        {File::custom, custom_entry(R"({"version": "1"})"), "missing field `name`"},
        {File::custom, custom_entry(R"({"Name": "n", "import_source": "CUSTOM"})"), "missing field `name`"},
        {File::custom, custom_entry(R"(["n", "CUSTOM", null, null])"), custom_defaults},
        {File::custom, custom_entry(R"(["n", "CUSTOM"])"),
         "invalid length 2, expected struct CustomSkillMeta with 5 elements"},
        {File::custom, custom_entry(R"(["n", "CUSTOM", null])"),
         "invalid length 3, expected struct CustomSkillMeta with 5 elements"},
        {File::custom, custom_entry(R"(["n", "CUSTOM", "1", "me", -1])"),
         R"({"skills":[{"name":"n","import_source":"CUSTOM","version":"1","author":"me","imported_time":-1}]})"},
        {File::custom, custom_entry(R"(["n", "CUSTOM", null, null, 1, 2])"), "trailing characters"},
        {File::custom, custom_entry(R"(["n", "CUSTOM", null, null, 1,])"), "trailing comma"},
        {File::custom, custom_entry(R"({"name": "n", "import_source": "CUSTOM", "imported_time": null})"),
         "invalid type: null, expected i64"},
        {File::custom, custom_entry(R"({"name": 7, "import_source": "CUSTOM"})"),
         "invalid type: integer `7`, expected a string"},

        // EvolutionSkillMeta: times and optional texts.
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": 1})"),
         "missing field `updated_time`"},
        {File::evolution, evolution_entry(R"({"updated_time": 1})"), "missing field `name`"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": 1.5, "updated_time": 1})"),
         "invalid type: floating point `1.5`, expected i64"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": 1.0, "updated_time": 1})"),
         "invalid type: floating point `1.0`, expected i64"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": 1e3, "updated_time": 1})"),
         "invalid type: floating point `1000.0`, expected i64"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": -0, "updated_time": 1})"),
         "invalid type: floating point `-0.0`, expected i64"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": "1", "updated_time": 1})"),
         R"(invalid type: string "1", expected i64)"},
        {File::evolution, evolution_entry(R"({"name": "n", "created_time": null, "updated_time": 1})"),
         "invalid type: null, expected i64"},
        {File::evolution,
         evolution_entry(R"({"name": "n", "created_time": 9223372036854775808, "updated_time": 1})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {File::evolution,
         evolution_entry(R"({"name": "n", "created_time": 18446744073709551616, "updated_time": 1})"),
         "invalid type: floating point `18446744073709552000.0`, expected i64"},
        {File::evolution,
         evolution_entry(R"({"name": "n", "created_time": -9223372036854775808, "updated_time": -5})"),
         R"({"skills":[{"name":"n","created_time":-9223372036854775808,"updated_time":-5,"proxy_id":null,"session_id":null,"proxy_name":null,"session_name":null}]})"},
        {File::evolution, evolution_entry(R"(["n", 1, 2])"),
         R"({"skills":[{"name":"n","created_time":1,"updated_time":2,"proxy_id":null,"session_id":null,"proxy_name":null,"session_name":null}]})"},
        {File::evolution, evolution_entry(R"(["n", 1])"),
         "invalid length 2, expected struct EvolutionSkillMeta with 7 elements"},
        {File::evolution, evolution_entry(R"(["n", 1, 2, null, null, null, null, null])"),
         "trailing characters"},
        {File::evolution,
         evolution_entry(
             R"({"name": "n", "created_time": 1, "updated_time": 2, "proxy_id": null, "proxy_id": "p"})"),
         "duplicate field `proxy_id`"},
        {File::evolution,
         evolution_entry(R"({"name": "n", "x": 1, "x": 2, "created_time": 1, "updated_time": 2})"),
         R"({"skills":[{"name":"n","created_time":1,"updated_time":2,"proxy_id":null,"session_id":null,"proxy_name":null,"session_name":null}]})"},
        // One bad entry spoils the whole list.
        {File::evolution,
         evolution_entry(R"(["a", 1, 2], ["b", 1, 2], {"created_time": 1, "updated_time": 2}, ["d", 1, 2])"),
         "missing field `name`"},

        // CloudMarketSkillMeta: required, defaulted, and null where a default exists.
        {File::market, R"({"skills": [{"id": "i", "name": "n", "version": "1"}]})",
         R"({"skills":[{"id":"i","name":"n","version":"1","source":"OFFICIAL","author":"","updated_time":0}]})"},
        {File::market, R"({"skills": [["i", "n", "1"]]})",
         R"({"skills":[{"id":"i","name":"n","version":"1","source":"OFFICIAL","author":"","updated_time":0}]})"},
        {File::market, R"({"skills": [{"id": "i", "name": "n"}]})", "missing field `version`"},
        {File::market, R"({"skills": [{"version": "1"}]})", "missing field `id`"},
        {File::market, R"({"skills": [{"id": "i", "name": "n", "version": "1", "source": null}]})",
         "invalid type: null, expected a string"},
        {File::market, R"({"skills": [{"id": "i", "name": "n", "version": "1", "author": null}]})",
         "invalid type: null, expected a string"},
        {File::market, R"({"skills": [{"id": "i", "name": "n", "version": "1", "updated_time": null}]})",
         "invalid type: null, expected i64"},
        {File::market, R"({"skills": [["i", "n"]]})",
         "invalid length 2, expected struct CloudMarketSkillMeta with 6 elements"},
        {File::market, R"({"skills": [["i", "n", "1", "S", "a", 1, 2]]})", "trailing characters"},
        {File::market, "[]", "invalid length 0, expected struct CloudMarketSkillsConfig with 1 element"},

        // Positions on multi-line input: line from 1, column = bytes consumed on the line.
        {File::skills_config, "{\n  \"disabled_skills\": [\n    \"a\",\n    5\n  ]\n}",
         "invalid type: integer `5`, expected a string at line 4 column 5"},
        {File::custom, "{\n  \"skills\": [\n    {\"name\": \"n\"}\n  ]\n}",
         "missing field `import_source` at line 3 column 17"},
        {File::skills_config, "{\n  \"disabled_skills\": []\n}\nx", "trailing characters at line 4 column 1"},
        {File::skills_config, "{\"disabled_skills\": [],\n \"disabled_skills\": []}",
         "duplicate field `disabled_skills` at line 2 column 18"},
    };
    // Rows are independent and use a non-fatal check, so one run reports every row that differs.
    for (const Row& row : rows) {
        const bool with_position = row.expected.find(" at line ") != std::string::npos;
        // The input is added to the failure text because the row would otherwise be hard to find
        // in the table.
        EXPECT_EQ(read(row.file, row.input, with_position), row.expected) << "input: " << row.input;
    }
}

// The limit has to hold for values under unknown keys too, since skipping such a value still walks
// through its nesting.
TEST(SkillReaders, NestingLimitCountsSkippedValues) {
    // The top object is one level; 126 arrays inside it make 127 open at once.
    const auto nested = [](int arrays) {
        // With arrays = 2 this gives {"disabled_skills": [], "x": [[]]}. The required key is
        // present, so depth is the only thing that can make the parse fail.
        return R"({"disabled_skills": [], "x": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The two calls pin the edge from both sides: 126 arrays plus the object are 127 levels and
    // pass, while 127 arrays plus the object are 128 and fail.
    EXPECT_TRUE(parse_skills_config(nested(126)).has_value());
    auto too_deep = parse_skills_config(nested(127));
    // Fatal, because the next line reads the error, which exists only after a failed parse.
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
    // A hostile depth fails the same way instead of exhausting the stack.
    EXPECT_EQ(parse_skills_config(nested(200000)).error().message, "recursion limit exceeded");
}

// The exact text matters here: two spaces per level, an empty list kept on one line as [], and no
// line break after the last brace.
TEST(SkillWriters, FileTextIsIndentedWithoutFinalLineBreak) {
    EXPECT_EQ(file_text(to_json(SkillsConfig{})).value(), "{\n  \"disabled_skills\": []\n}");

    CustomSkillsConfig config;
    config.skills.push_back(CustomSkillMeta{"a\"b\nc\x01技能", "MY_CREATE", std::nullopt, std::nullopt, -1});
    EXPECT_EQ(file_text(to_json(config)).value(),
              "{\n"
              "  \"skills\": [\n"
              "    {\n"
              "      \"name\": \"a\\\"b\\nc\\u0001技能\",\n"
              "      \"import_source\": \"MY_CREATE\",\n"
              "      \"version\": null,\n"
              "      \"author\": null,\n"
              "      \"imported_time\": -1\n"
              "    }\n"
              "  ]\n"
              "}");
    // Written text reads back equal.
    auto again = parse_custom_skills_config(file_text(to_json(config)).value());
    // Fatal, so that the list is not read from a failed parse.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skills.at(0).name, config.skills[0].name);

    // A text that is not UTF-8 is a printing failure, not an exception.
    EXPECT_FALSE(file_text(to_json(SkillsConfig{{"\xFF"}})).has_value());
}

// Unset optional fields must still appear as null, and the keys keep a fixed order, because the
// comparison is on the text and not on parsed JSON.
TEST(SkillWriters, ResultRecordsAreCompactWithEveryKey) {
    SkillInfo info;
    info.id = "builtin:x";
    info.name = "x";
    // is_enabled is left alone, so the true expected for it below comes from the record's own
    // default.
    info.is_builtin = true;
    EXPECT_EQ(
        compact_text(to_json(info)).value(),
        R"({"id":"builtin:x","name":"x","description":"","is_enabled":true,"is_builtin":true,)"
        R"("content":null,"source":null,"updated_time":null,"version":null,"author":null,"import_source":null})");

    // The values follow field order, ending with updated_time and is_enabled. Here is_enabled is
    // printed as the number 1 or 0, unlike the true or false of SkillInfo. Two elements also show
    // that the list order is kept.
    const std::vector<InstalledSkillInfo> installed{{"m1", "a", "1.0", "OFFICIAL", 5, 1},
                                                    {"m2", "b", "2.0", "CUSTOM", 6, 0}};
    EXPECT_EQ(
        compact_text(to_json(installed)).value(),
        R"([{"id":"m1","name":"a","version":"1.0","source":"OFFICIAL","updated_time":5,"is_enabled":1},)"
        R"({"id":"m2","name":"b","version":"2.0","source":"CUSTOM","updated_time":6,"is_enabled":0}])");
}

}  // namespace
}  // namespace tarnwick::skills
