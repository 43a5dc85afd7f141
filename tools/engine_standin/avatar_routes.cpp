/*
 * Keeps persona records as JSON objects in one shared Avatars list and answers the calls that
 * list, create, read, change and delete them. The built-in record is put in first, before the
 * routes are registered. Create and change run the body through type_error before they touch the
 * list, and identity_of brings the nested identity into a fixed shape. The returned lookup shares
 * the same list, so it sees names as they are at the time of the call.
 */
#include "avatar_routes.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversation_store.hpp"

namespace standin {

namespace {

using nlohmann::json;

// Used both for the built-in record and for the guard in DELETE, which must agree.
constexpr const char* default_id = "default";

// Persona records in creation order, the built-in one first.
struct Avatars {
    std::vector<json> records;
    std::uint64_t counter = 0;
    // Taken once when the list is made; the counter then tells apart the ids made from it.
    std::int64_t id_base = now_ms();

    // The pointer leads into the vector, so it holds only until a record is added or removed. The
    // handlers look it up anew per call.
    json* find(const std::string& id) {
        for (auto& record : records) {
            if (record["id"] == id) return &record;
        }
        return nullptr;
    }

    std::string new_id() {
        // The widths are minimums. Even two full 64-bit numbers need 32 digits and the end mark,
        // which fit in 40. With a base of 255 and a first counter of 1 the id is
        // "avt_000000000ff000001".
        char digits[40];
        std::snprintf(digits, sizeof digits, "%011llx%06llx", static_cast<unsigned long long>(id_base),
                      static_cast<unsigned long long>(++counter));
        return std::string("avt_") + digits;
    }
};

// Starts from the three empty texts and copies over only those given as texts. {"name": "A",
// "age": 3} gives name "A" and two empty texts, with age dropped; a value that is no object gives
// three empty texts.
json identity_of(const json& given) {
    json identity = {{"name", ""}, {"userName", ""}, {"soulProfile", ""}};
    if (!given.is_object()) return identity;
    for (const char* key : {"name", "userName", "soulProfile"}) {
        const auto it = given.find(key);
        if (it != given.end() && it->is_string()) identity[key] = *it;
    }
    return identity;
}

// The keys a body may carry, each of its one type; null when every given one has it.
const char* type_error(const json& body) {
    // The body must already be known to be an object. Each key is tested for presence first,
    // because reading a missing key from a const JSON object is not allowed. A key given as null
    // counts as a wrong type.
    for (const char* key : {"displayName", "briefIntro", "emoji"}) {
        if (body.contains(key) && !body[key].is_string())
            return "displayName, briefIntro and emoji must be texts";
    }
    if (body.contains("identity") && !body["identity"].is_object()) return "identity must be an object";
    if (body.contains("isPinned") && !body["isPinned"].is_boolean()) return "isPinned must be a boolean";
    return nullptr;
}

Reply no_avatar(const std::string& id) {
    return not_found("Avatar not found: " + id);
}

}  // namespace

AvatarNames add_avatar_routes(RouteTable& table) {
    auto avatars = std::make_shared<Avatars>();
    avatars->records.push_back({{"id", default_id},
                                {"displayName", "Tarnwick"},
                                {"briefIntro", "你的工作搭子"},
                                {"identity", identity_of(json())},
                                {"isPinned", false},
                                {"default", true}});

    // `directory` is accepted and, as in a single-workspace engine, changes nothing.
    table.add("GET", "/avatar", [avatars](const Call&) { return Reply{200, json(avatars->records), {}}; });

    table.add("POST", "/avatar", [avatars](const Call& call) {
        if (!call.body.is_object()) return bad_request("body must be an object");
        // Must come before the value() calls below, which throw when a present key has another
        // type than the default.
        if (const char* error = type_error(call.body)) return bad_request(error);
        json record = {{"id", avatars->new_id()},
                       {"displayName", call.body.value("displayName", "")},
                       {"briefIntro", call.body.value("briefIntro", "")},
                       {"identity", identity_of(call.body.value("identity", json()))},
                       {"isPinned", call.body.value("isPinned", false)},
                       {"default", false}};
        // Unlike the other fields, emoji has no default: the key is missing from the record unless
        // it was given.
        if (call.body.contains("emoji")) record["emoji"] = call.body["emoji"];
        avatars->records.push_back(record);
        return Reply{200, std::move(record), {}};
    });

    table.add("GET", "/avatar/{}", [avatars](const Call& call) {
        const json* record = avatars->find(call.params[0]);
        if (!record) return no_avatar(call.params[0]);
        return Reply{200, *record, {}};
    });

    table.add("PATCH", "/avatar/{}", [avatars](const Call& call) {
        json* record = avatars->find(call.params[0]);
        if (!record) return no_avatar(call.params[0]);
        if (!call.body.is_object()) return bad_request("body must be an object");
        // The lookup and both checks come before the first assignment, so a refused change leaves
        // the record as it was.
        if (const char* error = type_error(call.body)) return bad_request(error);
        // The given keys replace the stored ones; the id and the built-in mark stay.
        for (const auto& [key, value] : call.body.items()) {
            // An identity is replaced as a whole: {"identity": {"name": "A"}} empties userName and
            // soulProfile. Other keys are stored as given, including ones that type_error does not
            // test.
            if (key == "id" || key == "default") continue;
            (*record)[key] = key == "identity" ? identity_of(value) : value;
        }
        return Reply{200, *record, {}};
    });

    table.add("DELETE", "/avatar/{}", [avatars](const Call& call) {
        const std::string& id = call.params[0];
        // Refusing this id keeps the built-in record in the list, in first place.
        if (id == default_id) return bad_request("the default avatar cannot be deleted");
        if (!avatars->find(id)) return no_avatar(id);
        std::erase_if(avatars->records, [&id](const json& record) { return record["id"] == id; });
        return Reply{};
    });

    // Capturing the shared_ptr keeps the records alive for as long as the caller holds the lookup.
    return [avatars](const std::string& id) {
        const json* record = avatars->find(id);
        return record ? record->value("displayName", std::string()) : std::string();
    };
}

}  // namespace standin
