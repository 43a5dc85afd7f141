/*
 * Parses the JSON of the skill metadata files into records, accepting each record as an object
 * with keys or as an array of values in a fixed order. A parser builds a table of `Field`s whose
 * callbacks write into its local result, and `read_record` drives that table over the shared
 * `JsonReader`. The reader only moves forward, so each callback must consume exactly its own
 * value. `read_list` repeats an element parser, and `read_whole` wraps the file-level parsers so
 * that nothing may follow the record. The first error is handed up unchanged and the partly filled
 * result is dropped.
 */
#include "skills/skill_readers.hpp"

#include <array>
#include <functional>
#include <span>

#include <fmt/format.h>

namespace tarnwick::skills {

namespace {

using common::json_strict::done;

// What the reader does when a field's key or array element is not there.
enum class Missing { fail, keep };  // keep: the field keeps its default, or stays absent

// One row of a record's table. Its position is also the value's place in the array form and the
// index a `KeyMatcher` answers, so reordering rows changes which arrays are accepted. The two
// `Missing` values are separate because a key may be optional in an object while an array must
// still reach that place.
struct Field {
    std::string_view key;
    Missing from_object;
    Missing from_array;
    // Holds references to the parser's local result, so a table must not outlive the call that
    // built it.
    std::function<done(JsonReader&)> read;
};

using KeyMatcher = std::function<int(std::string_view)>;

// The returned `unexpected` converts to `done` as well as to a `read_result` of another type,
// which lets an error cross functions with different results.
tl::unexpected<ReadError> failure(ReadError error) {
    return tl::unexpected(std::move(error));
}

// Reads one record in its object or array form.
done read_record(JsonReader& r, std::string_view description, std::string_view array_description,
                 std::span<const Field> fields, const KeyMatcher& match) {
    const auto c = r.peek();
    if (!c) return failure(r.error_at_peek("EOF while parsing a value"));
    if (*c == '{') {
        if (auto opened = r.begin_object(); !opened) return opened;
        // One mark per field, used twice: to refuse a repeated key, and after the closing brace to
        // find the missing ones.
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        for (;;) {
            auto key = r.next_key(first);
            if (!key) return failure(key.error());
            if (!*key) break;
            const int index = match(**key);
            // Tested before the colon, so the second value is not read: `{"name":"a","name":"b"}`
            // fails with "duplicate field `name`". Unknown keys have no index and may repeat.
            if (index >= 0 && seen[static_cast<std::size_t>(index)]) {
                return failure(r.error_here(fmt::format("duplicate field `{}`", fields[index].key)));
            }
            if (auto separated = r.colon(); !separated) return separated;
            if (index < 0) {
                // The value has to be consumed even though nobody wants it, or the next key would
                // be looked for in the middle of it.
                if (auto skipped = r.skip_value(); !skipped) return skipped;
                continue;
            }
            seen[static_cast<std::size_t>(index)] = true;
            if (auto value = fields[index].read(r); !value) return value;
        }
        if (auto closed = r.end_object(); !closed) return closed;
        // Runs in table order, not file order, and only once the object has closed: an empty
        // object for `CustomSkillMeta` reports `name`, and a syntax error comes before a missing
        // field.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].from_object == Missing::fail) {
                return failure(r.error_here(fmt::format("missing field `{}`", fields[i].key)));
            }
        }
        return {};
    }
    if (*c == '[') {
        if (auto opened = r.begin_array(); !opened) return opened;
        bool first = true;
        // Once the array has ended, the remaining fields are only checked for being optional; the
        // reader is not asked for another element.
        bool ended = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!ended) {
                auto more = r.next_element(first);
                if (!more) return failure(more.error());
                ended = !*more;
            }
            if (ended) {
                if (fields[i].from_array == Missing::fail) {
                    // The array is closed first, so a fault in the closing itself is reported
                    // before the length. For `CustomSkillMeta`, `["a","b"]` ends at i = 2, where
                    // `version` is required, and gives "invalid length 2, expected struct
                    // CustomSkillMeta with 5 elements".
                    if (auto closed = r.end_array(); !closed) return closed;
                    return failure(
                        r.error_here(fmt::format("invalid length {}, expected {}", i, array_description)));
                }
                continue;
            }
            if (auto value = fields[i].read(r); !value) return value;
        }
        // After the last field no further element is asked for, so it falls to `end_array` to meet
        // the bracket or whatever stands in its place.
        return r.end_array();
    }
    return failure(r.invalid_type(description));
}

// Captures the span, not the fields, so the table must stay alive while the matcher is used.
// Answers -1 for an unknown key, which `read_record` takes as a value to skip.
KeyMatcher match_in(std::span<const Field> fields) {
    return [fields](std::string_view key) -> int {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) return static_cast<int>(i);
        }
        return -1;
    };
}

// Looks at the first character before reading, so that a value of another kind is reported as a
// wrong type and not as a broken string. `out` changes only on success.
done read_text(JsonReader& r, std::string& out) {
    const auto c = r.peek();
    if (c && *c == '"') {
        auto text = r.read_string();
        if (!text) return failure(text.error());
        out = std::move(*text);
        return {};
    }
    return failure(r.invalid_type("a string"));
}

done read_optional_text(JsonReader& r, std::optional<std::string>& out) {
    const auto c = r.peek();
    // An `n` can only begin `null`, so anything else starting with it fails as a bad literal.
    // `null` clears the field, while a missing key leaves it untouched.
    if (c && *c == 'n') {
        if (auto null = r.read_literal("null"); !null) return null;
        out.reset();
        return {};
    }
    std::string text;
    if (auto read = read_text(r, text); !read) return read;
    out = std::move(text);
    return {};
}

done read_i64(JsonReader& r, Seconds& out) {
    const auto c = r.peek();
    if (c && (*c == '-' || (*c >= '0' && *c <= '9'))) {
        auto number = r.read_number();
        if (!number) return failure(number.error());
        // A whole number that is too large is told apart from one of the wrong kind:
        // 9223372036854775808 is one above the i64 maximum and is an "invalid value", while 1.5 is
        // an "invalid type".
        if (auto value = number->as_i64()) {
            out = *value;
            return {};
        }
        if (auto big = number->as_u64()) {
            return failure(r.error_here(fmt::format("invalid value: integer `{}`, expected i64", *big)));
        }
        return failure(r.error_here(fmt::format("invalid type: {}, expected i64", number->describe())));
    }
    return failure(r.invalid_type("i64"));
}

// Reads an array of any length with `element` called once per item; `[]` gives an empty list. One
// bad item fails the whole list, and the items read before it are dropped.
template <class T>
read_result<std::vector<T>> read_list(JsonReader& r,
                                      const std::function<read_result<T>(JsonReader&)>& element) {
    const auto c = r.peek();
    if (!c || *c != '[') return failure(r.invalid_type("a sequence"));
    if (auto opened = r.begin_array(); !opened) return failure(opened.error());
    std::vector<T> out;
    bool first = true;
    for (;;) {
        auto more = r.next_element(first);
        if (!more) return failure(more.error());
        if (!*more) break;
        auto item = element(r);
        if (!item) return failure(item.error());
        out.push_back(std::move(*item));
    }
    if (auto closed = r.end_array(); !closed) return failure(closed.error());
    return out;
}

// Turns `read_text`, which fills a reference, into the value-returning form `read_list` calls.
read_result<std::string> read_text_element(JsonReader& r) {
    std::string text;
    if (auto read = read_text(r, text); !read) return failure(read.error());
    return text;
}

// Reads a whole file: one record and nothing but whitespace around it.
template <class T>
read_result<T> read_whole(std::string_view text, const std::function<done(JsonReader&, T&)>& record) {
    JsonReader r(text);
    // Text with no value in it gets the end-of-file error here, before the record parser is asked.
    if (r.at_end()) return failure(r.error_at_peek("EOF while parsing a value"));
    // Default-constructed, so a field whose absence is allowed keeps the default its type gives
    // it.
    T out;
    if (auto read = record(r, out); !read) return failure(read.error());
    // A complete record is not enough: `{"skills":[]} x` fails on the `x`.
    if (!r.at_end()) return failure(r.error_at_peek("trailing characters"));
    return out;
}

// The single-field list records of the three list files.
template <class Config, class Entry>
read_result<Config> read_list_config(std::string_view text, std::string_view description,
                                     std::string_view array_description,
                                     read_result<std::vector<Entry>> (*list)(JsonReader&)) {
    // The three configurations differ only in their types, the names in the error messages and the
    // parser given as `list`. `skills` is required in both forms, so `{}` and `[]` fail, while
    // `{"skills":[]}` and `[[]]` give an empty list.
    return read_whole<Config>(text, [&](JsonReader& r, Config& out) -> done {
        const std::array<Field, 1> fields{
            Field{"skills", Missing::fail, Missing::fail, [&](JsonReader& rr) -> done {
                      auto items = list(rr);
                      if (!items) return failure(items.error());
                      out.skills = std::move(*items);
                      return {};
                  }}};
        return read_record(r, description, array_description, fields, match_in(fields));
    });
}

}  // namespace

// Compares exactly, case included, so `Name` is ignored. The numeric value of the result is used
// as an index into the table in `parse_evolution_skill_meta`; the enumerators and those rows must
// keep the same order.
EvolutionSkillMetaField match_evolution_skill_meta_key(std::string_view key) {
    using F = EvolutionSkillMetaField;
    if (key == "name") return F::name;
    if (key == "created_time") return F::created_time;
    if (key == "updated_time") return F::updated_time;
    if (key == "proxy_id") return F::proxy_id;
    if (key == "session_id") return F::session_id;
    if (key == "proxy_name") return F::proxy_name;
    if (key == "session_name") return F::session_name;
    return F::ignored;
}

read_result<CustomSkillMeta> parse_custom_skill_meta(JsonReader& r) {
    CustomSkillMeta out;
    // `version` and `author` may be missing from an object, but an array must hold something in
    // their places, if only `null`. `["a","b",null,null]` is therefore the shortest accepted
    // array, and `imported_time` then keeps its default.
    const std::array<Field, 5> fields{
        Field{"name", Missing::fail, Missing::fail, [&](JsonReader& rr) { return read_text(rr, out.name); }},
        Field{"import_source", Missing::fail, Missing::fail,
              [&](JsonReader& rr) { return read_text(rr, out.import_source); }},
        Field{"version", Missing::keep, Missing::fail,
              [&](JsonReader& rr) { return read_optional_text(rr, out.version); }},
        Field{"author", Missing::keep, Missing::fail,
              [&](JsonReader& rr) { return read_optional_text(rr, out.author); }},
        Field{"imported_time", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_i64(rr, out.imported_time); }},
    };
    if (auto read = read_record(r, "struct CustomSkillMeta", "struct CustomSkillMeta with 5 elements", fields,
                                match_in(fields));
        !read) {
        return failure(read.error());
    }
    return out;
}

read_result<EvolutionSkillMeta> parse_evolution_skill_meta(JsonReader& r) {
    EvolutionSkillMeta out;
    // Only the first three fields are required, in both forms: `["n",1,2]` is a full record and
    // leaves the four optional texts at their defaults.
    const std::array<Field, 7> fields{
        Field{"name", Missing::fail, Missing::fail, [&](JsonReader& rr) { return read_text(rr, out.name); }},
        Field{"created_time", Missing::fail, Missing::fail,
              [&](JsonReader& rr) { return read_i64(rr, out.created_time); }},
        Field{"updated_time", Missing::fail, Missing::fail,
              [&](JsonReader& rr) { return read_i64(rr, out.updated_time); }},
        Field{"proxy_id", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_optional_text(rr, out.proxy_id); }},
        Field{"session_id", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_optional_text(rr, out.session_id); }},
        Field{"proxy_name", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_optional_text(rr, out.proxy_name); }},
        Field{"session_name", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_optional_text(rr, out.session_name); }},
    };
    const KeyMatcher match = [](std::string_view key) {
        const auto field = match_evolution_skill_meta_key(key);
        // `ignored` must become -1, since `read_record` would use its number as an index
        // otherwise.
        return field == EvolutionSkillMetaField::ignored ? -1 : static_cast<int>(field);
    };
    if (auto read = read_record(r, "struct EvolutionSkillMeta", "struct EvolutionSkillMeta with 7 elements",
                                fields, match);
        !read) {
        return failure(read.error());
    }
    return out;
}

read_result<CloudMarketSkillMeta> parse_cloud_market_skill_meta(JsonReader& r) {
    CloudMarketSkillMeta out;
    // `source` and `author` may be left out but not set to `null`, because they are read as plain
    // text; `"source": null` fails with a type error.
    const std::array<Field, 6> fields{
        Field{"id", Missing::fail, Missing::fail, [&](JsonReader& rr) { return read_text(rr, out.id); }},
        Field{"name", Missing::fail, Missing::fail, [&](JsonReader& rr) { return read_text(rr, out.name); }},
        Field{"version", Missing::fail, Missing::fail,
              [&](JsonReader& rr) { return read_text(rr, out.version); }},
        Field{"source", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_text(rr, out.source); }},
        Field{"author", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_text(rr, out.author); }},
        Field{"updated_time", Missing::keep, Missing::keep,
              [&](JsonReader& rr) { return read_i64(rr, out.updated_time); }},
    };
    if (auto read = read_record(r, "struct CloudMarketSkillMeta",
                                "struct CloudMarketSkillMeta with 6 elements", fields, match_in(fields));
        !read) {
        return failure(read.error());
    }
    return out;
}

// Works on a running reader and stops after the closing bracket, so it can be used for a list
// nested in a larger value, as `read_list_config` does.
read_result<std::vector<CustomSkillMeta>> parse_custom_skill_meta_list(JsonReader& r) {
    return read_list<CustomSkillMeta>(r, parse_custom_skill_meta);
}

read_result<std::vector<EvolutionSkillMeta>> parse_evolution_skill_meta_list(JsonReader& r) {
    return read_list<EvolutionSkillMeta>(r, parse_evolution_skill_meta);
}

read_result<std::vector<CloudMarketSkillMeta>> parse_cloud_market_skill_meta_list(JsonReader& r) {
    return read_list<CloudMarketSkillMeta>(r, parse_cloud_market_skill_meta);
}

read_result<SkillsConfig> parse_skills_config(std::string_view text) {
    return read_whole<SkillsConfig>(text, [](JsonReader& r, SkillsConfig& out) -> done {
        // Has its own table because the list holds plain strings under another key.
        // `{"disabled_skills":["a","b"]}` and `[["a","b"]]` give the same result; order and
        // repeated ids are kept.
        const std::array<Field, 1> fields{
            Field{"disabled_skills", Missing::fail, Missing::fail, [&](JsonReader& rr) -> done {
                      auto ids = read_list<std::string>(rr, read_text_element);
                      if (!ids) return failure(ids.error());
                      out.disabled_skills = std::move(*ids);
                      return {};
                  }}};
        return read_record(r, "struct SkillsConfig", "struct SkillsConfig with 1 element", fields,
                           match_in(fields));
    });
}

// One unusable record makes the whole file fail; no shortened list is returned.
read_result<CustomSkillsConfig> parse_custom_skills_config(std::string_view text) {
    return read_list_config<CustomSkillsConfig, CustomSkillMeta>(text, "struct CustomSkillsConfig",
                                                                 "struct CustomSkillsConfig with 1 element",
                                                                 parse_custom_skill_meta_list);
}

// The file and its records may mix the two forms: `{"skills":[["n",1,2]]}` gives one record.
read_result<EvolutionSkillsConfig> parse_evolution_skills_config(std::string_view text) {
    return read_list_config<EvolutionSkillsConfig, EvolutionSkillMeta>(
        text, "struct EvolutionSkillsConfig", "struct EvolutionSkillsConfig with 1 element",
        parse_evolution_skill_meta_list);
}

// An error inside a record comes up as it is, without naming the record:
// `{"skills":[{"id":"x","name":"y"}]}` gives "missing field `version`".
read_result<CloudMarketSkillsConfig> parse_cloud_market_skills_config(std::string_view text) {
    return read_list_config<CloudMarketSkillsConfig, CloudMarketSkillMeta>(
        text, "struct CloudMarketSkillsConfig", "struct CloudMarketSkillsConfig with 1 element",
        parse_cloud_market_skill_meta_list);
}

}  // namespace tarnwick::skills
